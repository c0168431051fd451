// Reading the feature lists of a netplay offer (see mod_netplay_features.h for the grammar). The lists come
// from another machine: nothing here trusts their shape, and a piece that is not "option~value" is refused
// before the manager sees it.
#include "mods/mod_netplay_features.h"

namespace KelvardinV4 {

namespace {

// Calls visit(token) for every ','-separated token of the list, in order, until visit returns true.
template <typename Visit>
bool any_token(std::string_view list, Visit visit) {
    for (;;) {
        const size_t comma = list.find(',');
        if (visit(list.substr(0, comma))) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

std::string_view token_feature(std::string_view token) { return token.substr(0, token.find('=')); }

}  // namespace

bool feat_csv_wants(const char* list, std::string_view feature_id) {
    if (list == nullptr || *list == '\0') return true;
    return any_token(list, [&](std::string_view token) { return token_feature(token) == feature_id; });
}

bool feat_csv_apply_options(const FeatOptionSetter& set_option, const std::string& package_id,
                            const std::string& feature_id, const char* list, std::string* error) {
    if (list == nullptr || *list == '\0') return true;
    std::string_view options;
    const bool found = any_token(list, [&](std::string_view token) {
        const size_t eq = token.find('=');
        if (eq == std::string_view::npos || token.substr(0, eq) != feature_id) return false;
        options = token.substr(eq + 1);
        return !options.empty();
    });
    if (!found) return true;

    // A '+' closing the list adds no piece; every other '+' ends one, so "a~1++b~2" holds an empty piece.
    if (options.back() == '+') options.remove_suffix(1);
    for (;;) {
        const size_t plus = options.find('+');
        const std::string_view piece = options.substr(0, plus);
        const size_t tilde = piece.find('~');
        if (tilde == std::string_view::npos || tilde == 0) {
            if (error) *error = package_id + "/" + feature_id + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option_id(piece.substr(0, tilde));
        std::string message;
        if (!set_option(option_id, std::string(piece.substr(tilde + 1)), &message)) {
            if (error)
                *error = !message.empty() ? message
                                          : package_id + "/" + feature_id + ": unsupported netplay option " + option_id;
            return false;
        }
        if (plus == std::string_view::npos) return true;
        options.remove_prefix(plus + 1);
    }
}

bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                            const char* list, std::string* error) {
    return feat_csv_apply_options(
        [&](const std::string& option_id, const std::string& value, std::string* message) {
            return manager.set_feature_option(package_id, feature_id, option_id, value, message);
        },
        package_id, feature_id, list, error);
}

}  // namespace KelvardinV4
