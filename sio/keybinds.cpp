// Keyboard (and mouse-button) bindings of the five player slots to the 24 pad inputs, kept in
// "keybinds.ini", and the latch that lets the host ignore a control consumed elsewhere until it is released.
#include <SDL.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/text.h"
#include "sio/host_input.h"

namespace {

// The position of a Row in kRows is the row number used by the tables and the psx_keybinds_*
// calls. The mask is the row's bit in the pad word; stick rows have 0 because they act through
// psx_keybinds_sticks() instead.
struct Row {
    const char* key;
    const char* label;
    uint16_t mask;
    int32_t primary;  // default scancode
};

constexpr Row kRows[kKeybindRows] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

using Table = std::array<std::array<int32_t, kKeybindRows>, kKeybindPlayers>;

Table defaults() {
    Table t{};
    for (auto& player : t)
        for (int r = 0; r < kKeybindRows; ++r) player[r] = kRows[r].primary;
    return t;
}

// Both tables are indexed [player - 1][row]. Code 0 means unbound, 1..511 are SDL scancodes, and
// mouse buttons start at 513 (Mouse1). Filling the primaries here gives usable bindings even
// before psx_keybinds_init().
Table s_binds = defaults();
Table s_alt_binds{};
// Nonzero latches that code for that player. The extra element makes kKeybindCodeLimit itself a
// valid index; latchable() keeps every other out-of-range code, and 0, away from it.
uint8_t s_suppressed[kKeybindPlayers][kKeybindCodeLimit + 1] = {};
std::string s_ini_path;
uint32_t (*s_mouse_buttons)(void) = nullptr;

constexpr char kHeader[] = "# Kelvardin Keyboard Keybinds (keyboard -> DualShock).\n"
                           "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
                           "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
                           "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
                           "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
                           "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
                           "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
                           "# Each input accepts an optional SECOND binding after a comma - both\n"
                           "# assert the input:  cross = X, Mouse1\n"
                           "#\n"
                           "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
                           "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
                           "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
                           "#\n"
                           "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
                           "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
                           "\n";

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }
bool valid_row(int row) { return row >= 0 && row < kKeybindRows; }
bool latchable(int32_t code) { return code >= 1 && code <= kKeybindCodeLimit; }

uint32_t mouse_buttons() {
    if (s_mouse_buttons) return s_mouse_buttons();
    return SDL_GetMouseState(nullptr, nullptr);
}

// state needs 512 entries, as scancodes up to 511 index it. Mouse codes ignore it and test one bit
// of the button mask instead, the first mouse code being bit 0. Code 0 reads as up, so an unbound
// row is never held.
bool code_down(const uint8_t* state, int32_t code) {
    if (code >= kKeybindMouseFirst && code <= kKeybindCodeLimit)
        return (mouse_buttons() >> (code - kKeybindMouseFirst)) & 1u;
    if (code >= 1 && code <= 511) return state[code] != 0;
    return false;
}

// One code of a row: a latched code counts only after it has been seen up once.
bool code_held(int player, const uint8_t* state, int32_t code) {
    // The real state is read before the latch is consulted, since only a reading of "up" can end
    // the latch.
    const bool down = code_down(state, code);
    if (latchable(code) && s_suppressed[player - 1][code]) {
        // Polling has a side effect: the call that finds the code up clears the latch and still
        // reports it as not held, so the next press is the first one that counts.
        if (!down) s_suppressed[player - 1][code] = 0;
        return false;
    }
    return down;
}

bool row_held(int player, const uint8_t* state, int row) {
    // Both codes are polled before they are combined. With a short-circuit, a held primary would
    // hide the release of a latched alternate, whose next press would then be ignored.
    const bool primary = code_held(player, state, s_binds[player - 1][row]);
    const bool alternate = code_held(player, state, s_alt_binds[player - 1][row]);
    return primary || alternate;
}

// The code presses one of the player's d-pad directions (rows 0..3, primary or alternate).
bool on_dpad_row(int player, int32_t code) {
    // Unbound slots hold 0, so without this test an unbound stick code would match an unbound
    // d-pad slot.
    if (code == 0) return false;
    for (int r = 0; r < 4; ++r)
        if (s_binds[player - 1][r] == code || s_alt_binds[player - 1][r] == code) return true;
    return false;
}

// A stick direction held by a code that does not also press a d-pad direction. One key is one control: a key
// on both (the arrows are, by default) presses the d-pad only, since a program may take the stick as a second
// d-pad and see the two cancel, as the 240p suite's menu does.
bool stick_row_held(int player, const uint8_t* state, int row) {
    const int32_t primary = s_binds[player - 1][row], alternate = s_alt_binds[player - 1][row];
    // code_held() stands first so that the latch is updated even for a code the d-pad claims. With
    // the defaults, 82 is on both "up" and "ls_up", so it moves the stick only once the d-pad no
    // longer uses it.
    const bool by_primary = code_held(player, state, primary) && !on_dpad_row(player, primary);
    const bool by_alternate = code_held(player, state, alternate) && !on_dpad_row(player, alternate);
    return by_primary || by_alternate;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= kKeybindMouseFirst && code <= kKeybindCodeLimit) return "Mouse" + std::to_string(code - 512);
    // A scancode that SDL has no name for is written as "None" and so comes back from the ini as
    // unbound.
    const char* n = (code >= 1 && code <= 511) ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return (n != nullptr && n[0] != '\0') ? n : "None";
}

// 0 for unbound; -1 for a name that is neither a key nor "none".
int32_t name_to_code(const std::string& name) {
    if (name.empty()) return 0;
    // SDL's own names are tried first, without regard to case. The aliases add short forms such as
    // "lshift" and the mouse names.
    const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    const std::string n = lower(name.substr(0, 31));
    struct Alias {
        const char* name;
        int32_t code;
    } static const kAliases[] = {
        {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
        {"backslash", 49},    {"esc", 41},         {"escape", 41},    {"backspace", 42},     {"none", 0},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const Alias& a : kAliases)
        if (n == a.name) return a.code;
    // "mouse3" gives 512 + 3 = 515, the same code as "rmb"; "mouse6" falls through to -1.
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 512 + (n[5] - '0');
    return -1;
}

std::string ini_text() {
    std::string out = kHeader;
    char line[128];
    for (int p = 0; p < kKeybindPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int r = 0; r < kKeybindRows; ++r) {
            const std::string primary = code_name(s_binds[p][r]);
            if (s_alt_binds[p][r] != 0)
                std::snprintf(line, sizeof(line), "%-9s = %s, %s\n", kRows[r].key, primary.c_str(),
                              code_name(s_alt_binds[p][r]).c_str());
            else
                std::snprintf(line, sizeof(line), "%-9s = %s\n", kRows[r].key, primary.c_str());
            out += line;
        }
        out += "\n";
    }
    return out;
}

void write_ini() {
    const std::string text = ini_text();
    std::string error;
    if (!platform_write_file_atomic(s_ini_path, text.data(), text.size(), &error)) {
        std::fprintf(stderr, "keybinds: %s\n", error.c_str());
        return;
    }
    std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

void skip(const std::string& path, int line_no, const std::string& why) {
    std::fprintf(stderr, "%s:%d: %s; line skipped\n", path.c_str(), line_no, why.c_str());
}

int32_t parse_binding(const std::string& path, int line_no, const std::string& name) {
    const int32_t code = name_to_code(name);
    if (code >= 0) return code;
    skip(path, line_no, "unknown key name '" + name + "'");
    return -2;
}

// Works on tables that already hold the defaults, so an input the file does not mention keeps its
// default. If an input appears twice in a section, the later line replaces both of its bindings.
void load_ini(std::istream& in) {
    std::string raw;
    int line_no = 0;
    int player = 0;  // 0: outside a player section
    while (std::getline(in, raw)) {
        ++line_no;
        std::string line = text_trim(raw.size() > 255 ? raw.substr(0, 255) : raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Leaving the old section first means that the lines below a broken or unknown header
            // are ignored instead of changing the previous player's bindings.
            player = 0;
            const size_t close = line.find(']');
            if (close == std::string::npos) {
                skip(s_ini_path, line_no, "section header without ']'");
                continue;
            }
            const std::string name = lower(text_trim(line.substr(1, close - 1)));
            // "[Player2]" becomes "player2" and leaves the digits "2". The size test guarantees at
            // least one digit, and the limit of three digits keeps std::stoi from overflowing. A
            // number that is no player slot leaves player at 0.
            if (name.size() > 6 && name.compare(0, 6, "player") == 0) {
                const std::string digits = name.substr(6);
                if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 4) {
                    const int n = std::stoi(digits);
                    if (valid_player(n)) player = n;
                }
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            skip(s_ini_path, line_no, "no '=' in the line");
            continue;
        }
        if (player == 0) continue;
        const std::string key = lower(text_trim(line.substr(0, eq)));
        int row = -1;
        for (int r = 0; r < kKeybindRows; ++r)
            if (key == kRows[r].key) row = r;
        if (row < 0) {
            skip(s_ini_path, line_no, "unknown input '" + key + "'");
            continue;
        }
        // Only the first comma splits: "X, Mouse1" gives primary "X" and alternate "Mouse1".
        // Without a comma the alternate becomes 0, so such a line also clears an earlier
        // alternate.
        const std::string value = text_trim(line.substr(eq + 1));
        const size_t comma = value.find(',');
        const int32_t primary =
            parse_binding(s_ini_path, line_no, text_trim(comma == std::string::npos ? value : value.substr(0, comma)));
        const int32_t alternate =
            comma == std::string::npos ? 0 : parse_binding(s_ini_path, line_no, text_trim(value.substr(comma + 1)));
        s_binds[player - 1][row] = primary < 0 ? 0 : primary;
        s_alt_binds[player - 1][row] = alternate < 0 ? 0 : alternate;
    }
    // A slot whose primaries are all unbound after loading gets the default map back. Its
    // alternates are neither tested nor changed.
    const Table def = defaults();
    for (int p = 0; p < kKeybindPlayers; ++p) {
        bool any = false;
        for (int r = 0; r < kKeybindRows; ++r) any = any || s_binds[p][r] != 0;
        if (!any) s_binds[p] = def[p];
    }
}

}  // namespace

extern "C" {

// The defaults go in first because a missing file is written out from the tables and a partial
// file overrides only what it names.
void psx_keybinds_init(const char* path) {
    s_binds = defaults();
    s_alt_binds = Table{};
    std::memset(s_suppressed, 0, sizeof(s_suppressed));
    std::string folder;
    if (path != nullptr && path[0] != '\0') {
        const std::string p = std::string(path).substr(0, 1023);
        const size_t sep = p.find_last_of("/\\");
        const std::string last = sep == std::string::npos ? p : p.substr(sep + 1);
        // The path may name a folder or a file next to the ini: "data/" and "data" both give
        // "data/", "data/game.cfg" gives "data/", and "game.cfg" gives the working directory. A
        // dot in the last part marks it as a file.
        if (p.back() == '/' || p.back() == '\\')
            folder = p;
        else if (last.find('.') == std::string::npos)
            folder = p + "/";
        else
            folder = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    }
    s_ini_path = (folder + "keybinds.ini").substr(0, 1023);
    std::string text;
    const InputFileOpen opened = input_file_read(s_ini_path, text, "keybinds");
    // Only a missing file is created. After any other failure the file is left alone and the
    // defaults stay in force.
    if (opened == InputFileOpen::Missing) write_ini();
    if (opened != InputFileOpen::Opened) return;
    std::istringstream in(text);
    load_ini(in);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

void psx_keybinds_save(void) {
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    write_ini();
}

const int32_t (*psx_keybinds_get(void))[kKeybindRows] {
    return reinterpret_cast<const int32_t(*)[kKeybindRows]>(s_binds.data());
}

const char* psx_keybinds_button_name(int row) { return valid_row(row) ? kRows[row].key : ""; }
const char* psx_keybinds_button_label(int row) { return valid_row(row) ? kRows[row].label : ""; }

int32_t psx_keybinds_get_button(int player, int row) {
    return valid_player(player) && valid_row(row) ? s_binds[player - 1][row] : 0;
}

void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!valid_player(player) || !valid_row(row)) return;
    auto& primary = s_binds[player - 1];
    auto& alternate = s_alt_binds[player - 1];
    // Setting a code takes it away from the same player's other inputs: giving 29 to "cross"
    // unbinds "square" if it still has its default. An alternate with that code goes too, even in
    // the same row. Code 0 just unbinds the row, and other players are not affected.
    if (code != 0) {
        for (int r = 0; r < kKeybindRows; ++r) {
            if (r != row && primary[r] == code) primary[r] = 0;
            if (alternate[r] == code) alternate[r] = 0;
        }
    }
    primary[row] = code;
}

// An out-of-range player reads slot 1 here, whereas psx_keybinds_get_button() returns 0. The
// setter below has the same fallback.
int32_t psx_keybinds_get_button_alt(int player, int row) {
    if (!valid_row(row)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][row];
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (!valid_row(row)) return;
    if (!valid_player(player)) {
        s_alt_binds[0][row] = code;
        return;
    }
    auto& primary = s_binds[player - 1];
    auto& alternate = s_alt_binds[player - 1];
    // The mirror of psx_keybinds_set_button(): choosing the row's own primary as its alternate
    // moves the code over and leaves the primary unbound.
    if (code != 0) {
        for (int r = 0; r < kKeybindRows; ++r) {
            if (primary[r] == code) primary[r] = 0;
            if (r != row && alternate[r] == code) alternate[r] = 0;
        }
    }
    alternate[row] = code;
}

void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    s_binds[player - 1] = defaults()[player - 1];
    s_alt_binds[player - 1] = {};
}

uint16_t psx_keybinds_pad_word(const uint8_t* state, int player) {
    if (!valid_player(player) || state == nullptr) return 0xFFFF;
    // The word is active low: a held row clears its bit. Cross and up together give 0xFFFF &
    // ~0x4000 & ~0x0010 = 0xBFEF.
    uint16_t word = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (row_held(player, state, r)) word &= uint16_t(~kRows[r].mask);
    return word;
}

// The bytes are left X, left Y, right X, right Y. A byte with neither direction held keeps what
// the caller put there, so the caller must fill in the resting values first.
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t out[4]) {
    if (!valid_player(player) || state == nullptr || out == nullptr) return;
    // Rows in pairs (negative, positive direction) per output byte; the second named wins.
    static const int kPairs[4][2] = {{18, 19}, {16, 17}, {22, 23}, {20, 21}};
    for (int axis = 0; axis < 4; ++axis) {
        if (stick_row_held(player, state, kPairs[axis][0])) out[axis] = 0;
        if (stick_row_held(player, state, kPairs[axis][1])) out[axis] = 255;
    }
}

bool psx_keybinds_dpad_active(const uint8_t* state, int player) {
    if (!valid_player(player) || state == nullptr) return false;
    bool any = false;
    // row_held() stands left of the || so that all four rows are polled even after one is found
    // held; otherwise their latches could miss a release.
    for (int r = 0; r < 4; ++r) any = row_held(player, state, r) || any;
    return any;
}

// A bound code is unlatched by the first poll that finds it up. A code on none of the player's
// rows is not polled, so its latch lasts until psx_keybinds_release_control() or
// psx_keybinds_init().
void psx_keybinds_suppress_control(int player, int32_t code) {
    if (valid_player(player) && latchable(code)) s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, int32_t code) {
    if (valid_player(player) && latchable(code)) s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int32_t code) {
    return valid_player(player) && latchable(code) ? s_suppressed[player - 1][code] : 0;
}

void psx_keybinds_host_keys(const uint8_t* state, uint8_t out[512]) {
    if (out == nullptr) return;
    if (state == nullptr) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, state, 512);
    // Player 1's latches hide keys from the host as well, but copying does not clear them. Mouse
    // codes lie beyond this array.
    for (int code = 1; code <= 511; ++code)
        if (s_suppressed[0][code]) out[code] = 0;
}

void psx_keybinds_set_mouse_source_for_test(uint32_t (*buttons)(void)) { s_mouse_buttons = buttons; }

}  // extern "C"
