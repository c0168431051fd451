// How host gamepads press the console's pad buttons: the default map, input.ini with per-device maps keyed
// by the SDL GUID, and the two player records the launcher settings fill.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/text.h"
#include "sio/host_input.h"

namespace {
// Builds the tables that turn gamepad buttons and axes into pad bits, and fills the player
// records, all inside one shared record that other code reaches through host_input_state. A load
// rebuilds the default map and then lets the ini text replace sources entry by entry; a device
// section works on its own copy of the default map. zorvane_apply_players lays the launcher
// settings over that result and ends by refreshing the devices. The load has to come first,
// because it discards the device maps, including those made from launcher settings.
HostInputState s_host_input;
}

HostInputState& host_input_state() { return s_host_input; }

// Written out when input.ini is missing, but not parsed in that run: the map then comes from
// kEntries, so the sources here and there must stay the same.
const char kDefaultInputIni[] =
    "; Kelvardin input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

// One row of the built-in map. A button row has a mask, a left-stick row has only the d-pad bit it
// shares, and a right-stick row has neither.
struct EntryDefault {
    const char* name;
    uint16_t mask;
    uint16_t stick_dpad_mask;
    const char* sources;
};

// The row number is also the index into ControllerMap::entries. Names must be lower case, since
// parse_file lowers the keys before they are compared exactly. As an example of the shared bit,
// ls_up carries 0x0010, the mask of up.
constexpr EntryDefault kEntries[kButtonMapEntries] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},     {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},    {"cross", 0x4000, 0, "a"},         {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},      {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"},  {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},   {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},      {"ls_up", 0, 0x0010, "lefty-"},    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},       {"rs_left", 0, 0, "rightx-"},      {"rs_right", 0, 0, "rightx+"},
};

// Set back to true by each load; it acts once the whole file has been read.
bool s_enabled = true;
// Borrowed, not copied: the settings must still exist whenever zorvane_apply_players runs.
const LauncherSettings* s_settings = nullptr;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sets the masks and names too, which nothing later in the load changes; the ini lines replace
// only the sources. It has to run before any device map is copied from this one.
void reset_default_map() {
    for (int i = 0; i < kButtonMapEntries; ++i) {
        PsxButtonMap& e = host_input_state().map.entries[i];
        e.mask = kEntries[i].mask;
        e.name = kEntries[i].name;
        e.stick_dpad_mask = kEntries[i].stick_dpad_mask;
        e.sources = parse_source_list(kEntries[i].sources);
    }
}

// A new device starts as a copy of the default map as it stands at that moment, so entries the
// device does not name keep the default sources. Lines under [mapping] that come after the copy do
// not reach it. The GUID must already be lower case, as controller_map_for looks it up that way.
ControllerMap& device_map(const std::string& guid) {
    auto it = host_input_state().maps_by_guid.find(guid);
    if (it == host_input_state().maps_by_guid.end())
        it = host_input_state().maps_by_guid.emplace(guid, host_input_state().map).first;
    return it->second;
}

// The kind holds a ControllerSourceKind value and the index an SDL button number, so several
// spellings can lead to one button.
struct Named {
    const char* name;
    uint32_t kind;
    uint32_t index;
};

// Names with a fixed meaning; kind 0 marks the stick axes, which need a direction.
constexpr Named kNames[] = {
    {"a", 1, 0},
    {"b", 1, 1},
    {"x", 1, 2},
    {"y", 1, 3},
    {"back", 1, 4},
    {"view", 1, 4},
    {"select", 1, 4},
    {"guide", 1, 5},
    {"start", 1, 6},
    {"menu", 1, 6},
    {"leftstick", 1, 7},
    {"rightstick", 1, 8},
    {"leftshoulder", 1, 9},
    {"lb", 1, 9},
    {"l1", 1, 9},
    {"rightshoulder", 1, 10},
    {"rb", 1, 10},
    {"r1", 1, 10},
    {"dpup", 1, 11},
    {"dpadup", 1, 11},
    {"dpdown", 1, 12},
    {"dpaddown", 1, 12},
    {"dpleft", 1, 13},
    {"dpadleft", 1, 13},
    {"dpright", 1, 14},
    {"dpadright", 1, 14},
};

// Adds at most one source; empty items, "none" and names nobody knows add nothing and print
// nothing. Fixed names are tried first and SDL's own names last.
void parse_item(std::string item, std::vector<ControllerSource>& out) {
    item = lower(text_trim(item));
    if (item.empty() || item == "none" || item == "disabled") return;
    int dir = 0;
    if (item.size() >= 2 && (item.back() == '+' || item.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
        // The sign counts as a direction only after a letter, digit or underscore. "lefty-"
        // becomes "lefty" with direction -1, which ends up as axis 1, negative.
        if (std::isalnum(before) || before == '_') {
            dir = item.back() == '+' ? 1 : -1;
            item.pop_back();
        }
    }
    for (const Named& n : kNames) {
        if (item == n.name) {
            out.push_back({n.kind, n.index});
            return;
        }
    }
    // Without a sign the positive side is taken, so a bare "lefttrigger" means axis 4 pressed.
    const uint32_t axis_kind = dir < 0 ? CONTROLLER_SOURCE_AXIS_NEGATIVE : CONTROLLER_SOURCE_AXIS_POSITIVE;
    if (item == "lefttrigger" || item == "lt" || item == "l2") return out.push_back({axis_kind, 4});
    if (item == "righttrigger" || item == "rt" || item == "r2") return out.push_back({axis_kind, 5});
    static const char* const kSticks[4] = {"leftx", "lefty", "rightx", "righty"};
    for (uint32_t a = 0; a < 4; ++a) {
        if (item == kSticks[a]) {
            // A bare stick axis would not say which way to push, so it adds no source.
            if (dir != 0) out.push_back({axis_kind, a});
            return;
        }
    }
    // These names carry the direction themselves, and a sign after them is ignored. SDL's y axes
    // grow downwards, hence -1 for up.
    struct Fixed {
        const char* name;
        uint32_t axis;
        int dir;
    } static const kFixed[] = {{"lsright", 0, 1}, {"lsleft", 0, -1}, {"lsdown", 1, 1}, {"lsup", 1, -1},
                               {"rsright", 2, 1}, {"rsleft", 2, -1}, {"rsdown", 3, 1}, {"rsup", 3, -1}};
    for (const Fixed& f : kFixed) {
        if (item == f.name) {
            out.push_back({f.dir < 0 ? CONTROLLER_SOURCE_AXIS_NEGATIVE : CONTROLLER_SOURCE_AXIS_POSITIVE, f.axis});
            return;
        }
    }
    // Reaches SDL buttons the table above does not list.
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(item.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) return out.push_back({CONTROLLER_SOURCE_BUTTON, uint32_t(b)});
    const SDL_GameControllerAxis ax = SDL_GameControllerGetAxisFromString(item.c_str());
    if (ax != SDL_CONTROLLER_AXIS_INVALID) out.push_back({axis_kind, uint32_t(ax)});
}

// A failed write is only reported; the load goes on with the built-in map already in memory. The
// size leaves out the string's closing zero.
void write_default_file(const std::string& path) {
    std::string error;
    if (!platform_write_file_atomic(path, kDefaultInputIni, sizeof(kDefaultInputIni) - 1, &error))
        std::fprintf(stderr, "input: %s\n", error.c_str());
}

void skip(const std::string& path, int line_no, const char* why) {
    std::fprintf(stderr, "%s:%d: %s; line skipped\n", path.c_str(), line_no, why);
}

// A non-null target means the current section is a mapping and every line goes into it; otherwise
// only the controller section's keys are read.
void parse_file(std::istream& in, const std::string& path) {
    std::string raw, section;
    ControllerMap* target = nullptr;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        // A '#' or ';' starts a comment anywhere in the line, so no value can contain either.
        const size_t comment = raw.find_first_of("#;");
        const std::string line = text_trim(comment == std::string::npos ? raw : raw.substr(0, comment));
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                skip(path, line_no, "section header without ']'");
                // The section and target stay as they were, so the lines that follow still belong
                // to the section before this one.
                continue;
            }
            section = lower(text_trim(line.substr(1, line.size() - 2)));
            target = nullptr;
            if (section == "mapping") {
                target = &host_input_state().map;
            } else if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                // The pointer stays good while more devices are added, because std::unordered_map
                // does not move its elements when it grows. The 8 is the length of "mapping.", and
                // a header with nothing after it is ignored.
                target = &device_map(section.substr(8));
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            skip(path, line_no, "no '=' in the line");
            continue;
        }
        const std::string key = lower(text_trim(line.substr(0, eq)));
        const std::string value = text_trim(line.substr(eq + 1));
        if (target != nullptr) {
            apply_sources_to_map(target->entries, key.c_str(), value.c_str());
        } else if (section == "controller") {
            if (key == "deadzone") {
                char* end = nullptr;
                // Text after the digits is ignored, and a number too large for the type is held at
                // its limit, so the clamp below still gives 32767.
                const long long v = std::strtoll(value.c_str(), &end, 10);
                if (end == value.c_str()) {
                    skip(path, line_no, "deadzone is not a number");
                    continue;
                }
                host_input_state().deadzone = int32_t(std::clamp<long long>(v, 0, 32767));
            } else if (key == "enabled") {
                const std::string v = lower(value);
                // Any other word leaves the switch as it is.
                if (v == "1" || v == "on" || v == "yes" || v == "true") s_enabled = true;
                if (v == "0" || v == "no" || v == "off" || v == "false") s_enabled = false;
            }
        }
    }
}

// A missing key and an empty value look the same to the callers.
std::string setting(const LauncherSettings& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
}

// The fallback covers a missing, empty or non-numeric value; callers pass the present value so
// that it is kept.
long long setting_number(const LauncherSettings& s, const std::string& key, long long fallback) {
    const std::string v = text_trim(setting(s, key));
    if (v.empty()) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    return end == v.c_str() ? fallback : n;
}

// Stops running motors while the handle is still open, then forgets everything tied to that
// device. The player's kind, GUID, mode and deadzone are kept. Calling it with no gamepad open
// just resets the fields.
void close_player_gamepad(PlayerInput& p) {
    if (p.gamepad != nullptr) {
        if (p.last_small != 0 || p.last_large != 0) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
    }
    p.gamepad = nullptr;
    p.instance = -1;
    p.last_small = p.last_large = p.rumble_sent = p.rumble_error_reported = 0;
    p.wheel = 0;
}

}  // namespace

// Empty text gives an empty list, which is how "cross =" leaves a button without any source.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) parse_item(item, out);
    return out;
}

// Replaces the entry's whole source list. Names are compared exactly, case included, and an
// unknown name changes nothing.
void apply_sources_to_map(PsxButtonMap map[kButtonMapEntries], const char* name, const char* sources) {
    if (map == nullptr || name == nullptr) return;
    for (int i = 0; i < kButtonMapEntries; ++i)
        if (std::strcmp(kEntries[i].name, name) == 0) map[i].sources = parse_source_list(sources ? sources : "");
}

// The result points into the shared state: a device's map is gone after the next load, so callers
// should fetch it again instead of storing it.
const PsxButtonMap* controller_map_for(const PlayerInput& player) {
    if (player.guid[0] != '\0') {
        auto it = host_input_state().maps_by_guid.find(lower(player.guid));
        if (it != host_input_state().maps_by_guid.end()) return it->second.entries;
    }
    return host_input_state().map.entries;
}

InputFileOpen input_file_read(const std::string& path, std::string& text, const char* tag) {
    FileReadError error;
    if (platform_read_regular_file(path, kInputIniMaxBytes, text, &error)) return InputFileOpen::Opened;
    // Nothing there (a link to a file not made yet counts as nothing: the write goes where it points).
    if (error.fault == FileReadFault::cannot_open && error.os_error == ENOENT) return InputFileOpen::Missing;
    std::fprintf(stderr, "%s: %s %s; it is left as it is and the defaults are used\n", tag, path.c_str(),
                 platform_file_read_problem(error).c_str());
    return InputFileOpen::Unreadable;
}

void load_input_config_file(const std::string& ini_path) {
    reset_default_map();
    host_input_state().maps_by_guid.clear();
    s_enabled = true;
    std::string text;
    const InputFileOpen opened = input_file_read(ini_path, text, "input");
    // An unreadable file takes neither branch, so it is not overwritten and the built-in map
    // stays.
    if (opened == InputFileOpen::Missing) {
        write_default_file(ini_path);
    } else if (opened == InputFileOpen::Opened) {
        std::istringstream in(text);
        parse_file(in, ini_path);
        // Done after the whole file is read, since the switch may stand before or after the
        // mapping sections. Clearing the sources keeps the masks and names in place.
        if (!s_enabled) {
            for (PsxButtonMap& e : host_input_state().map.entries) e.sources.clear();
            for (auto& [guid, map] : host_input_state().maps_by_guid)
                for (PsxButtonMap& e : map.entries) e.sources.clear();
        }
    }
    psx_keybinds_init(ini_path.c_str());
}

void load_input_config(const std::filesystem::path& exe_dir) {
    load_input_config_file((exe_dir / "input.ini").string());
}

void input_set_launcher_settings(const LauncherSettings* settings) { s_settings = settings; }

// May be called again after the settings change. Without settings it only refreshes the devices.
int zorvane_apply_players(void) {
    if (s_settings != nullptr) {
        const LauncherSettings& s = *s_settings;
        for (int i = 0; i < 2; ++i) {
            PlayerInput& p = host_input_state().players[i];
            const std::string prefix = "player" + std::to_string(i) + ".";
            const std::string guid = setting(s, prefix + "guid");
            const std::string kind = setting(s, prefix + "kind");
            // Without a kind the player keeps its device and GUID, but deadzone and mode below are
            // still read. With one, the old gamepad is closed before the record changes, so its
            // handle is not lost.
            if (!kind.empty()) {
                close_player_gamepad(p);
                p.kind = uint32_t(std::clamp<long long>(setting_number(s, prefix + "kind", p.kind), 0, 2));
                // Cuts the text to 39 characters; SDL's GUID string has 32.
                std::snprintf(p.guid, sizeof(p.guid), "%s", guid.c_str());
                p.preferred_instance = -1;
            }
            p.deadzone = int32_t(std::clamp<long long>(setting_number(s, prefix + "deadzone", p.deadzone), 0, 32767));
            // Anything but 2 becomes 1, so the mode is always one of the two known values.
            p.mode = setting_number(s, prefix + "mode", p.mode) == 2 ? 2 : 1;
        }
        for (const auto& [key, value] : s) {
            if (key.compare(0, 4, "map.") != 0) continue;
            // Splits at the first dot after "map.": in "map.0300ab.cross" it is at 10, giving the
            // GUID "0300ab" and the entry "cross". A key without that dot is passed over.
            const size_t dot = key.find('.', 4);
            if (dot == std::string::npos) continue;
            ControllerMap& m = device_map(lower(key.substr(4, dot - 4)));
            apply_sources_to_map(m.entries, key.substr(dot + 1).c_str(), value.c_str());
        }
    }
    return refresh_player_devices();
}

// The environment is read on the first call only; later changes to the variable have no effect.
bool dev_any_input_enabled(void) {
    static int cached = -1;
    if (cached < 0) {
        const char* v = platform_env_string("PSX_DEV_INPUT");
        const std::string t = lower(text_trim(v ? v : ""));
        cached = (t == "1" || t == "on" || t == "yes" || t == "true") ? 1 : 0;
    }
    return cached == 1;
}
