// The program's own hotkeys: ten host actions bound to keys with modifier classes, read from the KeyMap
// section of "config.ini".
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/text.h"
#include "sio/host_input.h"

namespace {

// Keeps one table of key bindings that a load fills and two kinds of lookup read: matching a
// single key event, and asking whether a bound key is held in a keyboard-state array. A load
// clears the table, lets the file's lines fill their actions, and only then gives default keys to
// the actions the file did not set. Modifiers are compared as classes, so the left and right keys
// count alike. Until the first load the table is empty and no lookup matches.
constexpr uint32_t kModCtrl = 0xC0, kModShift = 0x03, kModAlt = 0x300;
constexpr int kMaxBindings = 4;

struct HostKeyBinding {
    uint32_t keycode, scancode, mods;
};

// A count of 0 has two meanings, told apart by explicitly_unbound: when set, a file line left the
// action without keys and the defaults must not refill it; when clear, the file did not set the
// action.
struct ActionBindings {
    HostKeyBinding bindings[kMaxBindings];
    int32_t count;
    int32_t explicitly_unbound;
};

ActionBindings s_actions[kHostKeyActions];

// The position is the action number that callers pass in and that apply_defaults uses, so
// reordering the names would move every binding to another action.
const char* const kActionNames[kHostKeyActions] = {"Fullscreen",  "Turbo",      "VolumeUp",      "VolumeDown",
                                                   "DisplayPerf", "Rewind",     "SaveStateMenu", "Scanlines",
                                                   "TurboToggle", "CaptureMark"};

// Bindings past the fourth are dropped silently; the action must already be in range.
void add(int action, uint32_t keycode, uint32_t scancode, uint32_t mods) {
    ActionBindings& a = s_actions[action];
    if (a.count < kMaxBindings) a.bindings[a.count++] = {keycode, scancode, mods};
}

// Must run after the file is parsed, since an action that has keys or was unbound on purpose is
// left alone. Rewind (5) gets no default. Plain F (4) and Ctrl+F (0) can share a key because their
// modifier classes differ.
void apply_defaults() {
    auto def = [](int action, auto... bindings) {
        ActionBindings& a = s_actions[action];
        if (a.count != 0 || a.explicitly_unbound) return;
        (add(action, bindings.keycode, bindings.scancode, bindings.mods), ...);
    };
    def(0, HostKeyBinding{13, 40, kModAlt}, HostKeyBinding{0x66, 9, kModCtrl});
    def(1, HostKeyBinding{9, 43, 0});
    def(2, HostKeyBinding{0x40000057, 87, 0});
    def(3, HostKeyBinding{0x40000056, 86, 0});
    def(4, HostKeyBinding{0x66, 9, 0});
    def(6, HostKeyBinding{0x40000040, 64, 0});
    def(7, HostKeyBinding{0x4000003F, 63, 0});
    def(8, HostKeyBinding{0x40000042, 66, 0});
    def(9, HostKeyBinding{0x6D, 16, kModCtrl});
}

// Folds SDL's left and right bits into one bit per modifier and drops the rest, such as Num Lock.
// Left Ctrl alone (0x40) and a binding's 0xC0 both give 1, so they compare equal.
uint32_t classes(uint32_t mods) {
    return ((mods & kModCtrl) ? 1u : 0u) | ((mods & kModAlt) ? 2u : 0u) | ((mods & kModShift) ? 4u : 0u);
}

bool iequals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Changes the string only when the prefix matches, ignoring case.
bool strip_prefix(std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n || !iequals(s.substr(0, n), prefix)) return false;
    s.erase(0, n);
    return true;
}

// Splits at commas, so a literal comma cannot name a key here. Empty items and the words for "no
// key" add nothing, and an unknown key name costs only its own item.
void parse_bindings(int action, const std::string& path, int line_no, std::string text) {
    if (text.size() > 255) text.resize(255);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text_trim(text.substr(start, comma - start), " \t\r\n");
        start = comma + 1;
        if (item.empty() || iequals(item, "(unbound)") || iequals(item, "none")) continue;
        uint32_t mods = 0;
        // Repeats until a pass strips nothing, which allows the prefixes in any order:
        // "Ctrl+Shift+F5" loses "Ctrl+" in the first pass and "Shift+" in the second.
        for (bool more = true; more;) {
            more = false;
            if (strip_prefix(item, "Shift+")) mods |= kModShift, more = true;
            if (strip_prefix(item, "Ctrl+")) mods |= kModCtrl, more = true;
            if (strip_prefix(item, "Alt+")) mods |= kModAlt, more = true;
        }
        item = text_trim(item, " \t\r\n");
        const SDL_Keycode key = SDL_GetKeyFromName(item.c_str());
        if (key == SDLK_UNKNOWN) {
            std::fprintf(stderr, "host_keymap: unknown key '%s' (%s:%d)\n", item.c_str(), path.c_str(), line_no);
            continue;
        }
        // SDL gives scancode 0 for a name it has no scancode for; such a binding can match events
        // by keycode but is never found by host_keymap_down.
        add(action, uint32_t(key), uint32_t(SDL_GetScancodeFromName(item.c_str())), mods);
    }
    // Also reached when every name in the line was unknown, so that action stays without keys as
    // well.
    if (s_actions[action].count == 0) s_actions[action].explicitly_unbound = 1;
}

void parse_file(std::istream& in, const std::string& path) {
    std::string raw;
    bool in_keymap = false;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        if (raw.size() > 511) raw.resize(511);
        const std::string line = text_trim(raw, " \t");
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its bracket also ends the KeyMap section; the lines after it are
            // ignored until the next good header.
            in_keymap = close != std::string::npos && iequals(line.substr(1, close - 1), "KeyMap");
            if (close == std::string::npos)
                std::fprintf(stderr, "%s:%d: section header without ']'; line skipped\n", path.c_str(), line_no);
            continue;
        }
        if (!in_keymap) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "%s:%d: no '=' in the line; line skipped\n", path.c_str(), line_no);
            continue;
        }
        const std::string name = text_trim(line.substr(0, eq), " \t\r\n");
        int action = -1;
        for (int i = 0; i < kHostKeyActions; ++i)
            if (iequals(name, kActionNames[i])) action = i;
        if (action < 0) {
            std::fprintf(stderr, "%s:%d: unknown action '%s'; line skipped\n", path.c_str(), line_no, name.c_str());
            continue;
        }
        // A later line for the same action replaces the earlier one instead of adding to it.
        s_actions[action].count = 0;
        s_actions[action].explicitly_unbound = 0;
        parse_bindings(action, path, line_no, line.substr(eq + 1));
    }
}

// Both characters of a shifted pair give the same word; null means the name is shown as it is.
const char* label_word(char c) {
    switch (c) {
    case '"':
    case '\'': return "APOS";
    case '+': return "PLUS";
    case ',':
    case '<': return "COMMA";
    case '-':
    case '_': return "MINUS";
    case '.':
    case '>': return "DOT";
    case '/':
    case '?': return "SLASH";
    case ':':
    case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[':
    case '{': return "LBRK";
    case '\\':
    case '|': return "BSLH";
    case ']':
    case '}': return "RBRK";
    case '`':
    case '~': return "GRAVE";
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

void host_keymap_load(const char* path) {
    std::memset(s_actions, 0, sizeof(s_actions));
    if (path != nullptr && path[0] != '\0') {
        std::string text;
        if (input_file_read(path, text, "host_keymap") == InputFileOpen::Opened) {
            std::istringstream in(text);
            parse_file(in, path);
        }
    }
    apply_defaults();
}

// Either the keycode or the scancode may match, but the modifier classes must be equal: F with
// Ctrl held does not fire a plain F binding. Requiring a scancode above 0 keeps an event without
// one from matching bindings whose scancode is also 0.
bool host_keymap_match_event(int action, uint32_t keycode, int32_t scancode, uint32_t mods) {
    if (action < 0 || action >= kHostKeyActions) return false;
    const ActionBindings& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.bindings[i];
        const bool key = b.keycode == keycode || (scancode > 0 && b.scancode == uint32_t(scancode));
        if (key && classes(b.mods) == classes(mods)) return true;
    }
    return false;
}

// Looks at scancodes only, as they index the array; the bounds 1 to 511 keep the read inside SDL's
// 512 entries.
bool host_keymap_down(int action, const uint8_t* keystate, uint32_t mods) {
    if (action < 0 || action >= kHostKeyActions || keystate == nullptr) return false;
    const ActionBindings& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && keystate[b.scancode] && classes(b.mods) == classes(mods))
            return true;
    }
    return false;
}

// Shows the first binding only, cut to the buffer's size.
const char* host_keymap_label(int action, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return "";
    buf[0] = '\0';
    if (action < 0 || action >= kHostKeyActions) return buf;
    const ActionBindings& a = s_actions[action];
    std::string label;
    if (a.count == 0) {
        // Reached only before the first load, because a load gives this action its F7 default
        // unless the file unbound it.
        if (action == 6 && !a.explicitly_unbound) label = "F7";
    } else {
        const HostKeyBinding& b = a.bindings[0];
        if (b.mods & kModCtrl) label += "Ctrl+";
        if (b.mods & kModAlt) label += "Alt+";
        if (b.mods & kModShift) label += "Shift+";
        const char* n = SDL_GetKeyName(SDL_Keycode(b.keycode));
        std::string name = (n != nullptr && n[0] != '\0') ? n : "?";
        // Must come before the loop below, which would turn a lone '[' (91) into '?' instead of
        // leaving it to become "LBRK".
        if (name.size() == 1 && label_word(name[0]) != nullptr) name = label_word(name[0]);
        // Leaves only characters 32 to 90 after upper-casing; each byte of a UTF-8 letter becomes
        // its own '?'.
        for (char& c : name) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 90) c = '?';
        }
        label += name;
    }
    std::snprintf(buf, size, "%s", label.c_str());
    return buf;
}

}  // extern "C"
