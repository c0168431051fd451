// settings.toml reader. Forgiving by design: a missing file gives the defaults, a file that does not parse
// sets syntax_error, and a key of the wrong type or with an unacceptable value is skipped, with a line in
// `refused` that names it. Every key but the controller ports is read as the settings table describes it.
#include "config/config_internal.h"
#include "config/pref_parsers.h"
#include "config/settings_table.h"
#include "config/user_settings.h"

namespace KelvardinV4 {

UserSettings::~UserSettings() = default;

namespace {

using namespace cfg;

// Runs f on the key's value when the key is present; any exception (a wrong type) skips the key.
template <typename F>
void with_key(const toml::value& section, const char* key, F&& f) {
    if (!section.contains(key)) return;
    try {
        f(section.at(key));
    } catch (const std::exception&) {
    }
}

template <typename T>
void accept(Given<T>& g, T v) {
    g.value = std::move(v);
    g.given = true;
}

// The value as the file wrote it, for the line that names a refused one.
std::string written(const toml::value& v) {
    if (v.is_string()) return "\"" + v.as_string().str + "\"";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) return fmt::format("{}", v.as_floating());
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_table()) return "a table";
    if (v.is_array()) return "an array";
    return "a date or time";
}

// The nearest candidate; a tie goes to the smaller one.
int32_t snap(int64_t v, std::span<const SettingChoice> candidates) {
    int32_t best = candidates.front().code;
    uint64_t best_diff = UINT64_MAX;
    for (const SettingChoice& c : candidates) {
        const uint64_t diff = v > c.code ? static_cast<uint64_t>(v - c.code) : static_cast<uint64_t>(c.code - v);
        if (diff < best_diff) {
            best = c.code;
            best_diff = diff;
        }
    }
    return best;
}

enum class Read { Taken, Skipped, Refused };

// One row's value into its field. An empty text is no value (skipped without a word); anything else the row
// cannot take is refused.
Read read_row(const SettingDesc& row, const toml::value& v, UserSettings& s) {
    const UserField& f = row.field;
    switch (row.kind) {
    case SettingKind::Boolean:
        if (!v.is_boolean()) return Read::Refused;
        accept(*f.boolean(s), v.as_boolean());
        return Read::Taken;
    case SettingKind::Integer:
    case SettingKind::IntegerSet:
    case SettingKind::Snap:
    case SettingKind::ZeroOrAtLeast:
    case SettingKind::Index: {
        if (!v.is_integer()) return Read::Refused;
        const int64_t n = v.as_integer();
        int32_t value = 0;
        if (row.kind == SettingKind::Integer) {
            if (n < row.min || n > row.max) return Read::Refused;
            value = static_cast<int32_t>(n);
        } else if (row.kind == SettingKind::IntegerSet) {
            bool found = false;
            for (const SettingChoice& c : row.choices) found = found || c.code == n;
            if (!found) return Read::Refused;
            value = static_cast<int32_t>(n);
        } else if (row.kind == SettingKind::Snap) {
            value = snap(n, row.choices);
        } else if (row.kind == SettingKind::ZeroOrAtLeast) {
            if (n != 0 && (n < row.min || n > row.max)) return Read::Refused;
            value = static_cast<int32_t>(n);
        } else {
            if (n > INT32_MAX) return Read::Refused;
            value = n < 1 ? 1 : static_cast<int32_t>(n);
        }
        accept(*f.integer(s), value);
        return Read::Taken;
    }
    case SettingKind::Choice:
    case SettingKind::LowerChoice: {
        if (!v.is_string()) return Read::Refused;
        const std::string& given = v.as_string().str;
        if (given.empty()) return Read::Skipped;
        const std::string text = row.kind == SettingKind::LowerChoice ? lower_ascii(given) : given;
        for (const SettingChoice& c : row.choices) {
            if (text != c.name) continue;
            if (f.text)
                accept(*f.text(s), text);
            else
                accept(*f.integer(s), c.code);
            return Read::Taken;
        }
        return Read::Refused;
    }
    case SettingKind::Number:
    case SettingKind::Fraction: {
        if (!v.is_integer() && !v.is_floating()) return Read::Refused;
        double d = v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_floating();
        if (row.kind == SettingKind::Fraction) d = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
        accept(*f.number(s), d);
        return Read::Taken;
    }
    case SettingKind::Resolution: {
        if (v.is_integer()) {
            const int64_t n = v.as_integer();
            if (n < 2 || n > 8640) return Read::Refused;
            accept(*f.integer(s), static_cast<int32_t>(n));
            return Read::Taken;
        }
        if (!v.is_string()) return Read::Refused;
        const std::string& text = v.as_string().str;
        int32_t code = 0;
        if (psx_ir_parse(text.c_str(), &code)) {
            accept(*f.integer(s), code);
            return Read::Taken;
        }
        // A scale instead of lines: the internal scale itself, and no line request over it.
        if (const int32_t scale = row.scale.set() ? setting_parse_scale(text) : 0) {
            accept(*row.scale.integer(s), scale);
            *f.integer(s) = {};
            return Read::Taken;
        }
        return Read::Refused;
    }
    case SettingKind::Aspect: {
        if (!v.is_string()) return Read::Refused;
        AspectRatio ar;
        if (!parse_aspect_ratio(v.as_string().str, &ar.num, &ar.den)) return Read::Refused;
        accept(*f.aspect(s), ar);
        return Read::Taken;
    }
    case SettingKind::Fullscreen:
        if (v.is_integer()) {
            const int64_t n = v.as_integer();
            accept(*f.integer(s), (n == 0 || n == 1 || n == 2) ? static_cast<int32_t>(n) : 0);
            return Read::Taken;
        }
        if (!v.is_boolean()) return Read::Refused;
        accept(*f.integer(s), v.as_boolean() ? 1 : 0);
        return Read::Taken;
    case SettingKind::Text:
    case SettingKind::Path: {
        if (!v.is_string()) return Read::Refused;
        const std::string& text = v.as_string().str;
        if (text.empty()) return Read::Skipped;
        if (f.path)
            accept(*f.path(s), std::filesystem::path(text));
        else
            accept(*f.text(s), text);
        return Read::Taken;
    }
    case SettingKind::Table: return Read::Refused;
    }
    return Read::Refused;
}

void read_controller(const toml::value& s, UserSettings::Controller& c) {
    for (int p = 0; p < UserSettings::Controller::kPorts; ++p) {
        with_key(s, kDevKeys[p], [&](const toml::value& v) {
            const std::string& text = v.as_string().str;
            if (text.empty()) return;
            c.device[p] = text;
            c.has_device[p] = true;
        });
        with_key(s, kAnalogKeys[p], [&](const toml::value& v) {
            c.mode[p] = v.as_boolean() ? 1 : 2;
            c.has_mode[p] = true;
        });
        with_key(s, kModeKeys[p], [&](const toml::value& v) {
            const std::string& text = v.as_string().str;
            if (text.empty()) return;
            c.mode[p] = pad_mode_from_settings_string(text, 1);
            c.has_mode[p] = true;
        });
        with_key(s, kDzKeys[p], [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n < 0 || n > 32767) return;
            c.port_deadzone[p] = static_cast<int32_t>(n);
            c.has_deadzone[p] = true;
        });
    }
    with_key(s, "multitap", [&](const toml::value& v) { accept(c.multitap, v.as_boolean()); });
    with_key(s, "multitap_analog", [&](const toml::value& v) { accept(c.multitap_analog, v.as_boolean()); });
    with_key(s, "deadzone", [&](const toml::value& v) {
        const int64_t n = v.as_integer();
        if (n >= 0 && n <= 32767) accept(c.deadzone, static_cast<int32_t>(n));
    });
    if (c.deadzone.given) {
        for (int p = 0; p < UserSettings::Controller::kPorts; ++p) {
            if (c.has_deadzone[p]) continue;
            c.port_deadzone[p] = c.deadzone.value;
            c.has_deadzone[p] = true;
        }
    }
}

// A section bound to something other than a table cannot hold settings; it is skipped like a missing one.
const toml::value* section(const toml::value& root, const char* name) {
    if (!root.contains(name)) return nullptr;
    const toml::value& v = root.at(name);
    return v.is_table() ? &v : nullptr;
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return s;
    // A file that is no regular file (a folder, a FIFO, a device) or is too large is not a syntax error: it is
    // named for what it is and left where it is.
    std::string bytes;
    s.unreadable = read_file_problem(path, bytes);
    if (!s.unreadable.empty()) return s;
    toml::value root;
    try {
        root = parse_toml_text(bytes, path);
        if (!root.is_table()) throw std::runtime_error("not a table");
    } catch (const std::exception&) {
        s.syntax_error = true;
        return s;
    }

    for (const SettingDesc& row : settings_table()) {
        if (!row.field.set()) continue;
        const toml::value* t = section(root, row.section);
        if (!t || !t->contains(row.key)) continue;
        const toml::value& v = t->at(row.key);
        if (read_row(row, v, s) == Read::Refused)
            s.refused.push_back(fmt::format("kelvardin: settings.toml [{}] {} = {} ignored (accepted: {})", row.section,
                                            row.key, written(v), setting_accepted_text(row)));
    }
    if (const toml::value* t = section(root, "controller")) read_controller(*t, s.controller);
    return s;
}

}  // namespace KelvardinV4
