// The TOML loaders, one target each: game.toml (with the controller upsert that edits it), settings.toml
// (with the FOV reader and a save that must read back), game_options.toml and BIOS profiles.
#include <exception>
#include <string>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "config/user_settings_writer.h"
#include "gte/gte.h"
#include "tests/fuzz/fuzz_support.h"

using namespace KelvardinV4;

ZP_FUZZ_TARGET(game_toml) {
    const std::string path = zp_fuzz_write("game.toml", data, size);
    try {
        const GameConfig cfg = load_game_config(path);
        overlay_codegen_config_hash(cfg);
    } catch (const std::exception&) {
    }
    if (upsert_game_toml_controller_bool(path, "multitap", true)) {
        try {
            load_game_config(path);
        } catch (const std::exception&) {
        }
    }
}

ZP_FUZZ_TARGET(settings_toml) {
    const std::string path = zp_fuzz_write("settings.toml", data, size);
    const UserSettings settings = load_user_settings(path);
    psx_projection_scale_load_config(path.c_str());
    if (settings.syntax_error) return;
    // Whatever was accepted is written back in the reference layout, and that file must read again.
    const std::string saved = zp_fuzz_dir() + "/settings_saved.toml";
    if (save_user_settings(saved, settings) && load_user_settings(saved).syntax_error) {
        std::fprintf(stderr, "settings.toml written from accepted values does not read back\n");
        std::abort();
    }
}

ZP_FUZZ_TARGET(game_options_toml) {
    try {
        load_game_options(zp_fuzz_write("game_options.toml", data, size));
    } catch (const std::exception&) {
    }
}

ZP_FUZZ_TARGET(bios_profile_toml) {
    try {
        load_bios_config(zp_fuzz_write("bios.toml", data, size));
    } catch (const std::exception&) {
    }
}
