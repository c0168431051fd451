// Host input: keyboard bindings, the host key map, gamepad mapping and player records, the player devices
// and local pad capture, the per-VBlank pad resolution with plug-in input, and the local mouse as port 1's
// right stick.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sio/sio.h"
#include "psx_mod_plugin.h"

// ---- keybinds.cpp: keyboard bindings (keybinds.ini) --------------------------------------------------
constexpr int kKeybindPlayers = 5;
constexpr int kKeybindRows = 24;
constexpr int32_t kKeybindMouseFirst = 513;  // Mouse1; up to Mouse5 = 517
constexpr int32_t kKeybindCodeLimit = 517;

extern "C" {
void psx_keybinds_init(const char* path);
void psx_keybinds_save(void);
const int32_t (*psx_keybinds_get(void))[kKeybindRows];
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);
int32_t psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
void psx_keybinds_reset_player(int player);
uint16_t psx_keybinds_pad_word(const uint8_t* state, int player);
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t out[4]);
bool psx_keybinds_dpad_active(const uint8_t* state, int player);
void psx_keybinds_suppress_control(int player, int32_t code);
void psx_keybinds_release_control(int player, int32_t code);
int psx_keybinds_control_suppressed(int player, int32_t code);
void psx_keybinds_host_keys(const uint8_t* state, uint8_t out[512]);
// Test hook: where the mouse buttons are read (SDL's mouse state when null).
void psx_keybinds_set_mouse_source_for_test(uint32_t (*buttons)(void));
}

// ---- host_keymap.cpp: host hotkeys (KeyMap section of config.ini) -------------------------------------
constexpr int kHostKeyActions = 10;

extern "C" {
void host_keymap_load(const char* path);
bool host_keymap_match_event(int action, uint32_t keycode, int32_t scancode, uint32_t mods);
bool host_keymap_down(int action, const uint8_t* keystate, uint32_t mods);
const char* host_keymap_label(int action, char* buf, size_t size);
}

// ---- input_config.cpp: gamepad mapping and player records ---------------------------------------------
enum ControllerSourceKind : uint32_t {
    CONTROLLER_SOURCE_NONE = 0,
    CONTROLLER_SOURCE_BUTTON = 1,
    CONTROLLER_SOURCE_AXIS_POSITIVE = 2,
    CONTROLLER_SOURCE_AXIS_NEGATIVE = 3,
};

struct ControllerSource {
    uint32_t kind;
    uint32_t index;  // gamepad button or axis number
    bool operator==(const ControllerSource&) const = default;
};

struct PsxButtonMap {
    uint16_t mask;  // the console button bit; 0 for stick entries
    const char* name;
    std::vector<ControllerSource> sources;
    uint16_t stick_dpad_mask;  // the d-pad bit a left-stick entry also clears on a digital pad
};

constexpr int kButtonMapEntries = 24;

struct ControllerMap {
    PsxButtonMap entries[kButtonMapEntries];
};

struct PlayerInput {
    uint32_t kind = 0;  // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {};
    int32_t mode = 1;      // 1 analog, 2 digital only
    int32_t deadzone = 0;  // below 1: the global deadzone
    SDL_GameController* gamepad = nullptr;
    int32_t instance = -1;
    int32_t preferred_instance = -1;
    uint8_t last_small = 0, last_large = 0, rumble_sent = 0, rumble_error_reported = 0;
    uint8_t wheel = 0;
};

enum PlayerKind : uint32_t { PLAYER_NONE = 0, PLAYER_KEYBOARD = 1, PLAYER_GAMEPAD = 2 };

// The launcher settings a player record is read from ("player0.kind", "map.<guid>.<entry>", ...).
using LauncherSettings = std::map<std::string, std::string>;

// The host input's shared state, one record owned by input_config.cpp.
struct HostInputState {
    PlayerInput players[2];
    int32_t deadzone = 3277;  // the global stick deadzone
    int32_t anti_deadzone = 0;
    ControllerMap map;  // the mapping of gamepads without their own
    std::unordered_map<std::string, ControllerMap> maps_by_guid;
    // The port 1 buttons a plug-in's pad claims; the local capture leaves them alone.
    uint32_t p1_claimed_buttons = 0;
    // Per player the mode a plug-in chose, -1 for none; the host shell puts both back to -1 before plug-ins activate.
    int32_t mod_controller_mode_override[2] = {-1, -1};
    // Set by the host shell: 2 until a game configuration says fewer players.
    int32_t offline_pad_count = 2;
};
HostInputState& host_input_state();

extern const char kDefaultInputIni[];

void load_input_config(const std::filesystem::path& exe_dir);
// The same with input.ini at the given path; keybinds.ini goes beside it.
void load_input_config_file(const std::string& ini_path);
std::vector<ControllerSource> parse_source_list(const std::string& text);
void apply_sources_to_map(PsxButtonMap map[kButtonMapEntries], const char* name, const char* sources);
const PsxButtonMap* controller_map_for(const PlayerInput& player);
// Reads one of the input settings files (input.ini, keybinds.ini, the host key map) whole into text, as a
// regular file of at most kInputIniMaxBytes opened without blocking. Missing: the caller writes the defaults.
// Unreadable: it exists but cannot be read (no permission, a folder, a FIFO, a device, too large, a link loop);
// the reason was printed on stderr under tag, and the file must be left as it is while the defaults are used.
inline constexpr size_t kInputIniMaxBytes = size_t(1) << 20;
enum class InputFileOpen { Opened, Missing, Unreadable };
InputFileOpen input_file_read(const std::string& path, std::string& text, const char* tag);
// The launcher settings zorvane_apply_players reads; null = none (every player keeps its record).
void input_set_launcher_settings(const LauncherSettings* settings);
int zorvane_apply_players(void);
bool dev_any_input_enabled(void);

// ---- player_devices.cpp: player devices and local pad capture -----------------------------------------
int refresh_player_devices(void);
bool psx_controller_name_is_wheel(const char* name);
uint16_t controller_pad_buttons(const PsxButtonMap map[kButtonMapEntries], SDL_GameController* pad,
                                bool exclude_stick_axes, int32_t deadzone, uint32_t ignored_buttons);
void pad_sticks_for(const PlayerInput& player, int32_t player_number, uint8_t out[4]);
void psx_stick_to_dualshock(int16_t x, int16_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y);
void dev_any_controller_sticks(uint8_t out[4]);
bool capture_pad_slot_view(int32_t port, PsxNetPad* out, bool suppress, bool want_sticks);
bool capture_pad_slot_exclusive(int32_t port, PsxNetPad* out, int32_t unused);
extern "C" bool psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);
bool hotkey_shortcut_down(int32_t action, int32_t code);
// The host shell's shortcut switches: actions whose one-button chords need no Back, and the rewind facts.
void hotkey_set_direct_shortcuts(uint32_t allowed_mask, bool rewind_enabled, bool rewind_blocked);
void env_pad_hold_apply(void);
// Puts a button word on port 1 (left stick following the d-pad in analog mode); returns the pad frame it applied.
PsxNetPad apply_input_override_to_sio(uint16_t buttons);
// The keyboard state the capture reads (SDL's when null); test hook.
void input_set_keyboard_state_source_for_test(const uint8_t* (*source)(void));
const uint8_t* input_keyboard_state(void);

// ---- pad_plugins.cpp: plug-in controller sources, pad transforms and controller policies --------------
struct PSXModControllerState {
    uint32_t struct_size, buttons, lx, ly, rx, ry, analog;
};
struct PSXModPadFrame {
    uint32_t struct_size, player, buttons, lx, ly, rx, ry, type, host_flags, left_trigger, right_trigger;
};
struct PSXModPadOutput {
    uint32_t struct_size, buttons, type, axes[4], negcon_i, negcon_ii, negcon_l;
};
using PSXModPadTransformFn = int (*)(const PSXModPadFrame* frame, PSXModPadOutput* result);
struct PSXModPadTransform {
    uint32_t struct_size, allowed_types, initial_type;
    PSXModPadTransformFn callback;
};
using PSXModControllerSourceFn = int (*)(uint32_t player, PSXModControllerState* state);

struct PadSources {
    bool own, keyboard, all_gamepads;
};

extern "C" {
bool psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback);
bool psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);
}
void mod_controller_source_reset(void);
void mod_controller_source_begin_frame(void);
bool mod_controller_source_present(uint32_t player);
bool mod_controller_source_sample(uint32_t player, PSXModControllerState* out, int32_t* released);
void mod_pad_transform_reset(void);
int32_t mod_pad_transform_initial_type(uint32_t player);
bool mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* host,
                           PSXModPadOutput* out);
// No policy for either player, as before any plug-in ran; the host shell clears them before plug-ins activate.
void mod_controller_policy_reset(void);
// The installed policy of a port: false when none.
bool mod_controller_policy_for(uint32_t port, uint32_t* initial_mode, bool* config_capable);
// The port's mode override, -1 for none.
int32_t mod_controller_mode_override(uint32_t port);
// Asks the port's policy with the facts already known; the given mode without a policy or on a bad answer.
int32_t controller_policy_ask(int32_t port, int32_t player_number, int32_t mode, bool stick_moved, bool dpad_pressed,
                              uint16_t buttons, const uint8_t sticks[4]);
int32_t controller_policy_resolve_mode(int32_t port, int32_t player_number, int32_t mode, const PadSources& sources,
                                       const PlayerInput& player, uint16_t buttons, const uint8_t sticks[4]);

// ---- pad_resolve.cpp: per-VBlank pad resolution -------------------------------------------------------
struct PadExtLiveness {
    uint32_t reserved, headless, netplay_active, netplay_resimulating, selfcheck_locked, selfcheck_resim, render_pass,
        savestate_menu_open, rewind_open, input_guard;
};

struct PadExtHooks {
    void* user;
    bool (*guard_active)(void* user);
    bool (*capture_local)(void* user, uint32_t port, PsxNetPad* out, bool suppress);
    bool (*source_sample)(void* user, uint32_t port, PSXModControllerState* state, int32_t* released);
    void (*source_release)(void* user, uint32_t port, PsxNetPad* out);
    void (*source_resolve)(void* user, uint32_t port, const PSXModControllerState* state, bool suppress,
                           PsxNetPad* out);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, bool supplied, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, uint32_t port, uint32_t* flags, uint32_t* left, uint32_t* right);
    bool (*pad_transform)(void* user, uint32_t port, const PSXModPadFrame* frame, const PSXModPadOutput* host,
                          PSXModPadOutput* out);
    bool (*host_pad)(void* user, uint32_t port, uint16_t* buttons, uint8_t axes[4]);
};

// Where the input guard (input blocked after a host menu) is read; null: never blocked.
void pad_ext_set_guard_source(bool (*guard)(void));
bool pad_ext_resolve(const PadExtHooks* hooks, uint32_t port, PsxNetPad* out);
void sample_pad_into_sio(int32_t unused);
bool pad_ext_live(const PadExtLiveness* liveness);
void pad_ext_source_release(uint32_t port, PsxNetPad* out);
void pad_ext_source_resolve(uint32_t port, const PSXModControllerState* state, bool suppress, PsxNetPad* out);
void pad_ext_host_extras(uint32_t port, uint32_t* flags, uint32_t* left, uint32_t* right);

// ---- local_mouse.cpp: the local mouse as port 1's right stick -----------------------------------------
struct PSXModMouseEvent {
    uint32_t struct_size, kind;
    uint64_t time;
    double dx, dy;
};
struct PSXModMouseSample {
    uint32_t struct_size, active, x, y;
};
struct PSXModMousePolicy {
    uint32_t struct_size, hold_mode;
    int (*predicate)(uint32_t host_buttons);
    void (*event_sink)(const PSXModMouseEvent* event);
    void (*sample)(uint64_t time_ns, PSXModMouseSample* sample);
};

namespace psx {

enum MouseControl : uint32_t {
    MOUSE_LEFT = 1,
    MOUSE_MIDDLE = 2,
    MOUSE_RIGHT = 3,
    MOUSE_X1 = 4,
    MOUSE_X2 = 5,
    MOUSE_ESCAPE = 6,
    MOUSE_LEFT_ALT = 7,
};

struct LocalMouseHost {
    uint32_t buttons = 0xFFFF;
    uint8_t window_focused = 0, keyboard_focus = 0, supplied = 0, analog = 0, right_stick_active = 0, start_pressed = 0,
            hold_bound = 0;
};

// The capture state machine; the host feeds it facts, events and the clock (nanoseconds).
class LocalMousePolicy {
public:
    using CaptureFn = bool (*)(void* user, bool on);
    using SuppressFn = void (*)(void* user, uint32_t control);
    using NoticeFn = void (*)(void* user, const char* text);

    LocalMousePolicy(void* user, CaptureFn capture, SuppressFn suppress, NoticeFn notice);
    bool install(const PSXModMousePolicy* policy);
    bool installed() const { return installed_; }
    void reset();
    void clear();
    void dispatch(uint32_t kind, uint64_t time, double x, double y);
    uint32_t hold_control() const;
    bool allowed() const;
    void update(uint64_t now, const LocalMouseHost& host);
    bool valid_time(uint64_t event_time, uint64_t now);
    bool control(uint64_t event_time, uint64_t now, uint32_t control, bool pressed, bool repeat);
    void sync_left(uint64_t now);
    void motion(uint64_t event_time, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t& rx, uint8_t& ry);
    bool captured() const { return captured_; }
    bool left_down() const { return left_down_; }
    bool hold_down() const { return hold_down_; }

private:
    void release();
    bool fresh(uint64_t event_time, uint64_t now) const;

    void* user_;
    CaptureFn capture_;
    SuppressFn suppress_;
    NoticeFn notice_;
    PSXModMousePolicy policy_{};
    bool installed_ = false;
    LocalMouseHost host_;
    uint64_t last_update_ = 0;
    uint64_t last_event_ = 0;
    uint64_t epoch_ = 0;
    bool updated_ = false, event_time_valid_ = false, captured_ = false, hold_down_ = false, hold_latched_ = false,
         left_down_ = false, capture_started_ = false, hold_pending_ = false, hold_notice_shown_ = false,
         capture_failure_notice_shown_ = false;
};

}  // namespace psx

extern "C" bool psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
bool psx_local_mouse_installed(void);
void psx_local_mouse_clear(void);
void psx_local_mouse_reset(void);
void psx_local_mouse_begin(SDL_Window* window, bool focused);
bool psx_local_mouse_event(const SDL_Event& event);
void psx_local_mouse_pad(bool supplied, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry);
