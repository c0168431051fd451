// Game configuration discovery and the hand-over of its values to the subsystems and the later start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "overlay/overlay_bootstrap.h"

// Values the later start-up keeps (the configuration record itself is destroyed after the hand-over).
struct KeptGameValues {
    bool has_config = false;
    bool netplay_content_negotiation = false;  // [netplay] content_negotiation
    std::string name, id, region;
    int players = 1;
    std::string exe;
    uint32_t load_address = 0, entry_pc = 0;
    std::vector<std::filesystem::path> discs;
    std::filesystem::path first_disc;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::filesystem::path memcard_dir;
    std::string window_title = "[SLUS-04817] Tolvex - The Video Game";
    std::string language = "en";
    std::string disc_speed;
    int instant_max_per_frame = 0;
    std::vector<KelvardinV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    int p1_pad_mode = 1, p2_pad_mode = 1;
    std::string p1_device = "keyboard", p2_device = "none";
    int p1_deadzone = 3277, p2_deadzone = 3277, base_deadzone = -1;
    bool lock_mode = false;
    bool fast_boot = false;
    bool bios_hle = false;  // true by default only with a game configuration
    bool bios_hle_keep_intro = false;
    bool offer_vulkan = false;
    // [runtime] debug_port: a non-zero port starts the debug server.
    int debug_port = 0;
    // [runtime] overlay_cache: the overlay bootstrap runs, with the code-generation configuration hash.
    bool overlay_cache = false;
    uint32_t overlay_config_hash = 0;
    // The rest of the overlay start-up's inputs.
    std::filesystem::path project_root;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    std::vector<uint32_t> overlay_native_block;
    std::string overlay_backend, overlay_autocompile_cmd, overlay_autocompile_cmd_tcc;
};

// What the hand-over keeps for the rest of the program (game_handover.cpp's record).
struct HandoverState {
    // The game configuration in use (empty: none); the mod interface and the game options list read it.
    std::string config_path;
    // [runtime] zidizedo: the built-in BIOS may be chosen.
    int zidizedo_allowed = 1;
    // The name the disc and BIOS pickers show.
    std::string picker_game_name = "Kelvardin";
    // [widescreen] auto_ui_size: a new game session gives the widescreen engine this value back.
    uint8_t auto_ui_proportional = 0;
};
HandoverState& handover_state();

// The game.toml in use: the --game path (an absolute one as given; a relative one found as a runtime file,
// else as given), or the nearest game.toml as a runtime file; none when there is none.
std::optional<std::filesystem::path> discover_game_config(const std::optional<std::string>& game_arg,
                                                          const std::filesystem::path& exe_dir);
// Hands the configuration's values over; prints the lines of the hand-over to stdout/stderr.
void game_config_handover(const KelvardinV4::GameConfig& config, KeptGameValues& kept);
// The overlay start-up's inputs from the kept values (the game configuration in use is handover_state().config_path).
OverlayBootstrapInputs overlay_bootstrap_inputs(const KeptGameValues& kept, const std::filesystem::path& exe_dir);
// Runs the overlay start-up on a worker thread joined at once: sequential start-up work off the calling thread.
// An exception is reported as "kelvardin: overlay cache init failed: ..." and start-up goes on; true when the
// start-up ran to its end.
bool overlay_bootstrap_on_worker(const OverlayBootstrapInputs& in);
