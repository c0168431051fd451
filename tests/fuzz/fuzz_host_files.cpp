// The host-side ini files, one target each: input.ini (gamepad maps, with keybinds.ini beside it),
// keybinds.ini (which must read back as it was saved), the KeyMap section of config.ini, and the launcher's
// zorvane-port.ini with the player records and exports read from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "shell/launcher_settings.h"
#include "sio/host_input.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A folder of its own inside the scratch folder, for loaders that put files beside the one they read.
std::string folder(const char* name) {
    const std::string dir = zp_fuzz_dir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// Every key down (and every key up): what the bindings make of the keyboard either way.
void read_bindings() {
    static uint8_t down[512], up[512];
    std::memset(down, 1, sizeof down);
    uint8_t keys[512], sticks[4];
    for (int p = 0; p < kKeybindPlayers; ++p)
        for (const uint8_t* state : {down, up}) {
            psx_keybinds_pad_word(state, p);
            psx_keybinds_sticks(state, p, sticks);
            psx_keybinds_dpad_active(state, p);
        }
    psx_keybinds_host_keys(down, keys);
}

uint32_t no_mouse_buttons() { return 0x1F; }

}  // namespace

ZP_FUZZ_TARGET(input_ini) {
    folder("input");
    load_input_config_file(zp_fuzz_write("input/input.ini", data, size));
    PlayerInput player;
    player.kind = PLAYER_GAMEPAD;
    for (const auto& [guid, map] : host_input_state().maps_by_guid) {
        std::snprintf(player.guid, sizeof player.guid, "%s", guid.c_str());
        controller_map_for(player);
    }
}

ZP_FUZZ_TARGET(keybinds_ini) {
    const std::string dir = folder("keys");
    zp_fuzz_write("keys/keybinds.ini", data, size);
    psx_keybinds_set_mouse_source_for_test(no_mouse_buttons);
    psx_keybinds_init((dir + "/").c_str());
    read_bindings();
    // Whatever was accepted is written back, and must read again as the same bindings.
    std::vector<int32_t> loaded, reread;
    for (int p = 0; p < kKeybindPlayers; ++p)
        for (int r = 0; r < kKeybindRows; ++r) {
            loaded.push_back(psx_keybinds_get_button(p, r));
            loaded.push_back(psx_keybinds_get_button_alt(p, r));
        }
    psx_keybinds_save();
    psx_keybinds_init((dir + "/").c_str());
    for (int p = 0; p < kKeybindPlayers; ++p)
        for (int r = 0; r < kKeybindRows; ++r) {
            reread.push_back(psx_keybinds_get_button(p, r));
            reread.push_back(psx_keybinds_get_button_alt(p, r));
        }
    if (loaded != reread) {
        std::fprintf(stderr, "keybinds.ini written from accepted bindings reads back different\n");
        std::abort();
    }
}

ZP_FUZZ_TARGET(keymap_ini) {
    host_keymap_load(zp_fuzz_write("config.ini", data, size).c_str());
    static uint8_t down[512];
    std::memset(down, 1, sizeof down);
    char label[128];
    for (int action = 0; action < kHostKeyActions; ++action) {
        host_keymap_label(action, label, sizeof label);
        host_keymap_down(action, down, 0);
        host_keymap_match_event(action, 'a', 4, 0);
    }
}

ZP_FUZZ_TARGET(launcher_ini) {
    // As after start-up: exports go to the runtime's own copy, not into the process environment.
    static const bool frozen = (zorvane_port_environment_freeze(), true);
    (void)frozen;
    ZorvanePortConfig config;
    config.load(zp_fuzz_write("zorvane-port.ini", data, size));
    config.number("player0.deadzone", 0);
    input_set_launcher_settings(&config.values);
    zorvane_apply_players();
    input_set_launcher_settings(nullptr);
    zorvane_port = config;
    zorvane_port_environment();
}
