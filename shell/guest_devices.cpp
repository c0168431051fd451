/*
 * Brings up the emulated devices in one fixed pass and turns the player settings into pad state.
 * start_guest_devices initialises the devices, fills both player records, shapes the serial ports
 * from them, mounts the disc, and then gives the drive its roster, routes, video standard and
 * speed before the memory cards follow. The player records live in the shared host_input_state(),
 * so start_host_input writes its deadzones into the same records. A chosen disc that does not
 * mount ends the pass early, before cards and exit handlers are reached.
 */
#include "shell/guest_devices.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "config/game_options.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/diag.h"
#include "disc/cdrom.h"
#include "disc/disc_image.h"
#include "gpu/gpu.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_runtime_state.h"
#include "shell/disc_select.h"
#include "shell/runtime_files.h"
#include "sio/host_input.h"
#include "platform/text.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The exit handlers and the watchdog belong to the process: a second start of the guest leaves them be.
bool s_process_handlers_armed = false;

}  // namespace

// The index is masked to 0 or 1, so it cannot leave the two-record array. The name is cleared
// before the kind is chosen, so a name from an earlier fill never survives a change to the
// keyboard or to any gamepad. For example " My Pad " gives PLAYER_GAMEPAD with the name "My Pad",
// cut short if it does not fit the field.
void player_from_device(int player, int pad_mode, const std::string& device, int deadzone) {
    PlayerInput& p = host_input_state().players[player & 1];
    const std::string text = text_trim(device);
    const std::string key = lower(text);
    p.mode = pad_mode;
    p.guid[0] = '\0';
    if (key.empty() || key == "none") {
        p.kind = PLAYER_NONE;
    } else if (key == "keyboard") {
        p.kind = PLAYER_KEYBOARD;
    } else {
        p.kind = PLAYER_GAMEPAD;
        // A named gamepad is looked for by that name; the generic words take any gamepad.
        if (key != "auto" && key != "gamepad" && key != "controller")
            std::snprintf(p.guid, sizeof p.guid, "%s", text.c_str());
    }
    // SDL instance IDs are never negative, so -1 drops any particular device the record held
    // before.
    p.preferred_instance = -1;
    p.deadzone = deadzone;
}

void connect_player_pads() {
    for (uint32_t port = 0; port < 2; ++port) {
        const PlayerInput& p = host_input_state().players[port];
        // Port 1 also answers to the developer input switch when its player has no source.
        const bool connected = p.kind != PLAYER_NONE || (port == 0 && dev_any_input_enabled());
        // A port on the multitap without its analog switch is forced to mode 2, whatever the
        // player chose. Mode 1 turns analog on, mode 2 also takes away the configuration
        // capability, and any other mode is digital but configurable. The four 128 values are
        // centred sticks.
        const int mode = (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) ? 2 : p.mode;
        sio_set_pad_connected(port, connected);
        sio_set_pad_analog(port, mode == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(port, mode != 2);
    }
}

// The comparison is exact, so "4X" or " 4x" falls through to 1.
int disc_speed_divisor(const std::string& text) {
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

bool start_guest_devices(const GuestDeviceChoices& c, const KeptGameValues& kept) {
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();

    // Both records have to be filled before connect_player_pads reads their kind and mode.
    player_from_device(0, c.p1_pad_mode, c.p1_device, c.p1_deadzone);
    player_from_device(1, c.p2_pad_mode, c.p2_device, c.p2_deadzone);
    // In netplay connect_player_pads is skipped, so the local device choices do not shape the
    // ports here.
    if (c.netplay)
        sio_netplay_canonicalize_session_pads();
    else
        connect_player_pads();

    spu_init();

    const std::string& disc = c.session_disc;
    // No disc is passed on as null and is not an error; only a disc that was named and is then
    // missing from the drive stops the start.
    cdrom_init(disc.empty() ? nullptr : disc.c_str());
    if (!disc.empty() && !cdrom_has_disc()) {
        const KelvardinV4::DiscPathResolution mount = KelvardinV4::resolve_disc_path(disc);
        std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the "
                           "game would boot with an empty drive.\n\nSelected:\n" +
                           disc;
        if (!mount.mount_path.empty() && mount.mount_path != fs::path(disc))
            text += "\nMounted as:\n" + mount.mount_path.string();
        if (!mount.message.empty()) text += "\n" + mount.message;
        text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                "directly also works.";
        launcher_warning("Disc Could Not Be Mounted", text);
        return false;
    }

    if (kept.discs.size() >= 2) {
        std::vector<std::string> paths;
        for (const fs::path& p : kept.discs) paths.push_back(normalize_disc_path_for_launch(p).string());
        // The pointers are collected in a second pass, once paths has its final size. Taking them
        // while paths still grows would leave them dangling when the vector moves its strings.
        std::vector<const char*> texts;
        for (const std::string& p : paths) texts.push_back(p.c_str());
        // The found index counts from 0 and the roster call takes a 1-based one: the second disc
        // is found as 1 and passed as 2. A disc outside the roster, or no disc, falls back to the
        // configured disc_index.
        const int found = disc.empty() ? -1 : roster_index_for_disc(kept.discs, disc);
        cdrom_disc_roster_set(texts.data(), int(texts.size()), found >= 0 ? found + 1 : c.disc_index);
    }
    for (const auto& route : kept.warm_cd_routes) {
        cdrom_register_warm_route(route.arm_lba, route.lbas.data(), int(route.lbas.size()),
                                  route.instant_max_per_frame);
        std::printf("kelvardin: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                    route.lbas.size(), route.instant_max_per_frame);
    }

    // Only a region of exactly "PAL" selects mode 1; no disc or an unknown region leaves mode 0.
    bool pal = false;
    if (!disc.empty()) {
        const KelvardinV4::DiscIdentity id =
            KelvardinV4::identify_disc(disc, kept.id, kept.disc_crc, kept.has_disc_crc, false, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("kelvardin: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    if (kept.has_config) arm_text_image_guard(kept.exe, kept.load_address, disc);
    // From here on the drive's reads carry the committed plan's disc patches.
    mod_runtime_enable_disc_patches();

    // A plug-in's disc speed wins over the game's.
    const int divisor = g_mod_disc_speed_divisor >= 0 ? g_mod_disc_speed_divisor : disc_speed_divisor(kept.disc_speed);
    cdrom_set_game_speed(divisor);
    // The plug-in's rate counts only above zero, while its divisor above counts from zero because
    // 0 means instant there. If neither rate is positive, the drive keeps the one it has.
    const int budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : kept.instant_max_per_frame;
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("kelvardin: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());

    // The strings are named locals because slots keeps bare pointers into them, which must stay
    // valid until memcard_init_slots returns.
    const std::string card1 = c.card1_path.string(), card2 = c.card2_path.string();
    const MemcardSlotPaths slots{card1.empty() ? nullptr : card1.c_str(), c.card1_enabled != 0,
                                 card2.empty() ? nullptr : card2.c_str(), c.card2_enabled != 0};
    memcard_init_slots(c.memcard_dir.string().c_str(), &slots);
    // A card that cannot be used is shown as a disc that cannot be mounted is: the game would otherwise find an
    // empty port, the reason only on stderr (where a headless run has it already).
    for (uint32_t slot = 0; slot < 2 && !g_headless; ++slot) {
        const std::string problem = memcard_slot_problem(slot);
        if (problem.empty()) continue;
        launcher_warning("Memory Card Problem", "Memory card " + std::to_string(slot + 1) + ": " + problem +
                                                    "\n\nThe game runs with the port as it is; fix or replace the "
                                                    "file and start again to use it.");
    }

    // A start that failed at the disc returned before this point, so the flag is still clear and
    // the next successful start arms the handlers.
    if (!s_process_handlers_armed) {
        s_process_handlers_armed = true;
        // Run in reverse order at exit: the game options are saved, then the cards are flushed.
        std::atexit([] { memcard_flush_all(); });
        std::atexit(game_options_save_now);
        freeze_heartbeat_start("psx-runtime");
    }
    if (kept.entry_pc) fntrace_set_game_range(kept.entry_pc);
    return true;
}

// With base -1, player 1 at 500 and player 2 at -1, the base becomes 3277, the players get 500 and
// 3277, and the global value is 500. A value of 40000 is cut to 32767, the largest SDL axis value.
void apply_player_deadzones(int base_deadzone, int p1_deadzone, int p2_deadzone) {
    const int base = base_deadzone >= 0 ? (base_deadzone > 32767 ? 32767 : base_deadzone) : 3277;
    auto player = [base](int dz) { return dz < 0 ? base : (dz > 32767 ? 32767 : dz); };
    host_input_state().players[0].deadzone = player(p1_deadzone);
    host_input_state().players[1].deadzone = player(p2_deadzone);
    host_input_state().deadzone = host_input_state().players[0].deadzone;
}

// The deadzones are written after the configuration is loaded, so these arguments win over
// anything it put in the same fields, and before zorvane_apply_players runs.
void start_host_input(const std::filesystem::path& exe_dir, int base_deadzone, int p1_deadzone, int p2_deadzone) {
    load_input_config(exe_dir);
    apply_player_deadzones(base_deadzone, p1_deadzone, p2_deadzone);
    zorvane_apply_players();
}
