// settings.toml writer (the file's reference layout) and the text edit that sets one boolean key of
// game.toml's [controller] section. Both replace their file through a temporary name, so a failed write
// never leaves a half-written file behind.
#include <sstream>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/pref_parsers.h"
#include "config/settings_table.h"
#include "config/user_settings.h"
#include "config/user_settings_writer.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;

// A TOML basic string, with the escapes that let the reader get the same text back.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up, the parts of a UTF-8 character, go to the last
    // branch and are copied as they are. As a signed char, 0xC3 would be negative, pass the `<
    // 0x20` test and be written as an escape.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Paths are stored relative to the settings file's folder when they lie inside it, with forward slashes.
std::string settings_path_text(const std::filesystem::path& file, const std::filesystem::path& p) {
    std::string text = relative_to_folder(p, file.parent_path()).string();
    // Done before quoted() sees the text, which would otherwise double each backslash: saves\card1
    // ends up in the file as saves/card1.
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Default stream formatting keeps six significant digits and drops a bare fraction: 0.5 gives 0.5,
// but 1.0 gives 1, which TOML reads as an integer. That loads again only because read_row takes an
// integer for Number and Fraction rows too.
std::string float_text(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// A resolution preset's key in quotes, a bare line count, or nothing for a value that is neither.
bool resolution_text(int32_t value, std::string& out) {
    // Presets come first, so a value that is both a preset and a legal line count is written by
    // its name.
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (p.value == value) {
            out = quoted(p.key);
            return true;
        }
    }
    // The same bounds as read_row uses for a bare integer, so a number written here is accepted on
    // the next load. For a value outside them that is no preset, write_row leaves the line out.
    if (value >= 2 && value <= 8640) {
        out = std::to_string(value);
        return true;
    }
    return false;
}

// The setting's line, when the record holds it and the value has a written form.
template <typename Line>
void write_row(const SettingDesc& row, const std::filesystem::path& file, UserSettings& s, Line&& line) {
    const UserField& f = row.field;
    const char* prefix = row.written_as;
    switch (row.kind) {
    case SettingKind::Boolean:
        if (f.boolean(s)->given) line(prefix, bool_text(f.boolean(s)->value));
        return;
    case SettingKind::Number:
    case SettingKind::Fraction:
        if (f.number(s)->given) line(prefix, float_text(f.number(s)->value));
        return;
    case SettingKind::Aspect:
        if (f.aspect(s)->given)
            line(prefix, (quoted)(fmt::format("{}:{}", f.aspect(s)->value.num, f.aspect(s)->value.den)));
        return;
    case SettingKind::Text:
    case SettingKind::LowerChoice:
        // The accessor is tested first because read_row lets a LowerChoice row store into an
        // integer field instead; such a row gets no line here.
        if (f.text && f.text(s)->given) line(prefix, (quoted)(f.text(s)->value));
        return;
    case SettingKind::Path:
        if (f.path(s)->given) line(prefix, (quoted)(settings_path_text(file, f.path(s)->value)));
        return;
    default: break;
    }
    // The kinds that get this far are written from an int32_t field, so a row with a `written_as`
    // prefix and one of these kinds must have its integer accessor set.
    const Given<int32_t>& g = *f.integer(s);
    if (!g.given) return;
    if (row.kind == SettingKind::Resolution) {
        std::string text;
        if (resolution_text(g.value, text)) line(prefix, text);
        return;
    }
    // Plain numbers, Fullscreen among them: a file that said `true` was read as 1 and is written
    // back as 1, which the reader takes as well.
    if (row.kind != SettingKind::Choice) {
        line(prefix, std::to_string(g.value));
        return;
    }
    // Picks the text for a Choice code. A negative code takes `write_negative` when the row has
    // one, and the loop below then cannot override it; otherwise the first choice with that code
    // wins, so among names sharing a code the earliest in the table is written. A code that
    // matches nothing falls back to `write_other`.
    const char* name = g.value < 0 && row.write_negative ? row.write_negative : row.write_other;
    for (const SettingChoice& c : row.choices) {
        if (c.code == g.value && !(g.value < 0 && row.write_negative)) {
            name = c.name;
            break;
        }
    }
    line(prefix, (quoted)(name));
}

// Builds the whole file in memory from the record alone. Settings that are not `given` stay out,
// so a value the reader refused is absent after the next save, as are comments and unknown keys of
// the old file.
std::string render_settings(const std::filesystem::path& file, const UserSettings& s) {
    std::string o;
    // The prefix carries the key, its padding and the equals sign; the value must already be TOML
    // text, quoted where it is a string.
    auto line = [&](const char* prefix, const std::string& value) {
        o += prefix;
        o += value;
        o += '\n';
    };
    auto b = [&](const char* prefix, const Given<bool>& g) {
        if (g.given) line(prefix, bool_text(g.value));
    };
    auto i = [&](const char* prefix, const Given<int32_t>& g) {
        if (g.given) line(prefix, std::to_string(g.value));
    };
    auto path = [&](const char* prefix, const Given<std::filesystem::path>& g) {
        if (g.given) line(prefix, quoted(settings_path_text(file, g.value)));
    };

    o += "# kelvardin user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    o += "[video]\n";
    // [video] and [audio] are written as the settings table gives them: one line per setting the record holds.
    UserSettings record = s;  // the table's accessors reach fields of a record they may change
    // Starts as "video" because that header is already out. A header is added whenever the section
    // changes, so the table must keep the rows of each of these two sections together: going back
    // to video after audio would write [video] twice, which TOML rejects.
    const char* section = "video";
    for (const SettingDesc& row : settings_table()) {
        if (std::string_view(row.section) != "video" && std::string_view(row.section) != "audio") continue;
        if (std::string_view(row.section) != section) {
            section = row.section;
            o += fmt::format("\n[{}]\n", section);
        }
        if (row.written_as) write_row(row, file, record, line);
    }

    const UserSettings::Hotkeys& h = s.hotkeys;
    // This test has to name every key written below it; one missing here would be dropped whenever
    // it is the only hotkey given. The same holds for the sections that follow.
    if (h.rewind_pad.given || h.save_state_menu_pad.given || h.fast_forward_pad.given ||
        h.fast_forward_toggle_pad.given) {
        o += "\n[hotkeys]\n";
        i("rewind_pad = ", h.rewind_pad);
        i("save_state_menu_pad = ", h.save_state_menu_pad);
        i("fast_forward_pad = ", h.fast_forward_pad);
        i("fast_forward_toggle_pad = ", h.fast_forward_toggle_pad);
    }
    if (s.launcher.skip_launcher.given) {
        o += "\n[launcher]\n";
        b("skip_launcher = ", s.launcher.skip_launcher);
    }
    // An empty text is left out even when given, and with both empty the section header goes too.
    const bool name = s.netplay.player_name.given && !s.netplay.player_name.value.empty();
    const bool lobby = s.netplay.lobby_url.given && !s.netplay.lobby_url.value.empty();
    if (name || lobby) {
        o += "\n[netplay]\n";
        if (name) line("player_name = ", quoted(s.netplay.player_name.value));
        if (lobby) line("lobby_url = ", quoted(s.netplay.lobby_url.value));
    }
    if (s.bios.path.given) {
        o += "\n[bios]\n";
        path("path = ", s.bios.path);
    }
    if (s.disc.path.given || s.disc.selected.given) {
        o += "\n[disc]\n";
        path("path = ", s.disc.path);
        i("selected = ", s.disc.selected);
    }
    const UserSettings::Memcard& m = s.memcard;
    if (m.dir.given || m.card1.given || m.card2.given || m.enable1.given || m.enable2.given) {
        o += "\n[memcard]\n";
        path("dir     = ", m.dir);
        path("card1   = ", m.card1);
        path("card2   = ", m.card2);
        b("enable1 = ", m.enable1);
        b("enable2 = ", m.enable2);
    }
    const UserSettings::Controller& c = s.controller;
    bool any_port = false;
    for (int p = 0; p < UserSettings::Controller::kPorts; ++p)
        any_port = any_port || c.has_device[p] || c.has_mode[p] || c.has_deadzone[p];
    if (any_port || c.deadzone.given || c.multitap.given || c.multitap_analog.given) {
        o += "\n[controller]\n";
        for (int p = 0; p < UserSettings::Controller::kPorts; ++p) {
            if (c.has_device[p]) o += std::string(kDevKeys[p]) + " = " + quoted(c.device[p]) + "\n";
            // Modes are written under the mode key even if the file used the boolean analog key:
            // `false` there was read as 2 and comes back as "digital". Any mode other than 2 is
            // written as "analog".
            if (c.has_mode[p])
                o += std::string(kModeKeys[p]) + "   = " + quoted(c.mode[p] == 2 ? "digital" : "analog") + "\n";
            if (c.has_deadzone[p]) o += std::string(kDzKeys[p]) + " = " + std::to_string(c.port_deadzone[p]) + "\n";
        }
        b("multitap  = ", c.multitap);
        b("multitap_analog = ", c.multitap_analog);
        // The shared line follows port 0 when that port has a value. Loading `deadzone = 5000`
        // alone marks all five ports as having 5000, so the next save writes five port lines plus
        // this one; if port 0 is then changed to 8000, this line says 8000 while the other ports
        // keep their own 5000.
        if (c.deadzone.given || c.has_deadzone[0])
            line("deadzone  = ", std::to_string(c.has_deadzone[0] ? c.port_deadzone[0] : c.deadzone.value));
    }
    if (s.localization.language.given) {
        o += "\n[localization]\n";
        line("language = ", quoted(s.localization.language.value));
    }
    const UserSettings::TamblinTiming& t = s.tamblin_timing;
    if (t.mode.given || t.extra_early.given || t.extra_late.given) {
        o += "\n[tamblin_timing]\n";
        if (t.mode.given) line("mode = ", quoted(t.mode.value));
        i("extra_early = ", t.extra_early);
        i("extra_late = ", t.extra_late);
    }
    return o;
}

bool starts_section(const std::string& line) {
    // Array-of-tables headers such as [[item]] count as well, since they also end the section
    // before them.
    const size_t i = line.find_first_not_of(" \t");
    return i != std::string::npos && line[i] == '[';
}

bool is_controller_header(const std::string& line) {
    if (!starts_section(line)) return false;
    // Compares the text between the first brackets exactly. `[controller] # pads` matches; `[
    // controller ]`, `[[controller]]` and `[controller.x]` do not.
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    return close != std::string::npos && close > open && line.compare(open + 1, close - open - 1, "controller") == 0;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Returns false when the text does not parse as TOML.
bool parses(const std::string& text, const std::filesystem::path& name) {
    // Checked ahead of the parser, so bad UTF-8 counts as not parsing whatever toml::parse would
    // make of it.
    if (utf8_invalid_offset(text) != std::string_view::npos) return false;
    try {
        std::istringstream in(text);
        (void)toml::parse(in, name.string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings) {
    if (file.has_parent_path()) {
        std::error_code ec;
        // The error is not looked at here: if the folder is still missing, the write below has
        // nowhere to go, and its result is what the caller gets.
        std::filesystem::create_directories(file.parent_path(), ec);
    }
    return write_file_atomic(file, render_settings(file, settings));
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& game_toml, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    // A game.toml that cannot be read or does not parse is left alone: rewriting it from an empty text would
    // replace the whole game description by one section.
    std::string text;
    if (!read_file_bytes(game_toml, text) || !parses(text, game_toml)) return false;

    const std::string new_line = std::string(key) + " = " + bool_text(value);
    std::string result;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        // blank() knows only spaces and tabs, so a leftover \r would make an empty line look
        // filled. Lines joined again below therefore end in a plain \n.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        start = end + 1;
    }

    size_t header = lines.size();
    for (size_t n = 0; n < lines.size(); ++n) {
        if (is_controller_header(lines[n])) {
            header = n;
            break;
        }
    }
    if (header == lines.size()) {
        // Appends to the original text rather than the split lines, so what was there stays byte
        // for byte. The extra newline makes sure a blank line separates the new section from a
        // last line that had no line end.
        result = text;
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += "\n[controller]\n" + new_line + "\n";
    } else {
        // `end` is one past the section's last line. A subtable such as [controller.x] ends it
        // too, so keys in there are not touched.
        size_t end = header + 1;
        while (end < lines.size() && !starts_section(lines[end])) ++end;
        bool replaced = false;
        const std::string k(key);
        for (size_t n = header + 1; n < end && !replaced; ++n) {
            const std::string& l = lines[n];
            const size_t first = l.find_first_not_of(" \t");
            if (first == std::string::npos || l[first] == '#') continue;
            if (l.compare(first, k.size(), k) != 0) continue;
            const std::string rest = l.substr(first + k.size());
            // Requiring the equals sign keeps `multitap` from matching `multitap_analog = true`,
            // where the rest is `_analog = true`. Wider spacing before the sign is no match
            // either; the line added below then repeats the key, and the final parse turns the
            // edit down.
            if (rest.rfind(" =", 0) == 0 || rest.rfind("=", 0) == 0) {
                // The whole line is replaced, so its indentation and any comment after the value
                // go with it.
                lines[n] = new_line;
                replaced = true;
            }
        }
        if (!replaced) {
            // The new key goes after the last filled line, keeping the blank lines before the next
            // section where they separate the two. With the header at 4, a key at 5, a blank at 6
            // and the next header at 7, it is inserted at 6.
            size_t insert_at = header + 1;
            for (size_t n = header + 1; n < end; ++n)
                if (!blank(lines[n])) insert_at = n + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
        }
        for (size_t n = 0; n < lines.size(); ++n) {
            if (n) result += '\n';
            result += lines[n];
        }
        // The split yields no empty last line for a text ending in a newline, and the join puts
        // newlines only between lines, so the final one is restored here.
        if (!text.empty() && text.back() == '\n') result += '\n';
    }
    // An edit that would leave game.toml unreadable (a [controller] written some other way, say) is refused.
    if (!parses(result, game_toml)) return false;
    return write_file_atomic(game_toml, result);
}

}  // namespace KelvardinV4
