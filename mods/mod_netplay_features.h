// Netplay feature lists: the short text a host's offer carries for each package, naming the features that are
// on and the option values they use, e.g. "widescreen,hud=scale~2+mode~wide". Plain 8-bit text without escapes:
// tokens split at ',', a token's feature id is the text before its first '=', the option list after it splits
// at '+' into assignments "option~value" (the option id before the first '~', never empty; the value may be
// empty or hold further '~').
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace KelvardinV4 {

// True when the list is null or empty, or when one of its tokens (its feature id: the token up to its first '=')
// names exactly this feature.
bool feat_csv_wants(const char* list, std::string_view feature_id);

// Sets one option of the feature; false with the setter's sentence (possibly empty) in message.
using FeatOptionSetter =
    std::function<bool(const std::string& option_id, const std::string& value, std::string* message)>;

// Applies the option values the list gives the feature: the first token of the feature with a non-empty option
// list is applied piece by piece and decides the result; tokens of other features and the feature's tokens
// without options are passed over. A malformed piece gives "<package>/<feature>: malformed option in netplay
// mod plan"; a refused one the setter's sentence, or "<package>/<feature>: unsupported netplay option <id>" when
// the setter gives none. Options set before a failing piece stay set: callers restore their manager.
bool feat_csv_apply_options(const FeatOptionSetter& set_option, const std::string& package_id,
                            const std::string& feature_id, const char* list, std::string* error);
// The same through the manager's set_feature_option.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                            const char* list, std::string* error);

}  // namespace KelvardinV4
