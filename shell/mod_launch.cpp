/*
 * Brings the user's mods into a launch and clears away what an earlier game session's mods had
 * set. The mod runtime is started on the mods folder, a plan is committed for the disc, and
 * reset_mod_owned_features_and_activate then resets the shared globals before the plug-ins write
 * their choices into them. Netplay takes its own commit path and settles the display aspect after
 * activation. The baseline and the commit counter live for the whole process, so a second game
 * starts from the first one's settings. Command line mod options are handled separately and yield
 * an exit status.
 */
#include "shell/mod_launch.h"

#include <cstdio>

#include "bus/bus.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "gte/pgxp.h"
#include "mods/launch_timing.h"
#include "mods/mod_commands.h"
#include "mods/mod_netplay.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/render_pass.h"
#include "present/present.h"
#include "psx_mod_plugin.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "shell/command_line.h"
#include "shell/game_handover.h"
#include "shell/gl_start.h"
#include "shell/netplay_glue.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"
#include "timing/timing.h"

namespace fs = std::filesystem;

namespace {

// The presentation values mods may change, as the first commit of the process found them; later commits put
// them back before the plug-ins choose again.
struct ModOwnedBaseline {
    // False until the first restore_baseline call, which records the values instead of restoring
    // them.
    bool recorded = false;
    int vsync = 0, interpolation = 0, interpolation_fps = 0, auto_skip_fmv = 0;
    double guest_frame_period_ms = 0, frame_period_ms = 0;
};
ModOwnedBaseline s_baseline;
unsigned s_commits = 0;

// Must run before the plug-ins activate. On the first call the globals still hold the user's own
// values, and recording them any later would make a mod's choice the baseline.
void restore_baseline() {
    if (!s_baseline.recorded) {
        // Filled by position, so this order must match the member order of ModOwnedBaseline.
        s_baseline = {true,
                      g_video_vsync,
                      g_frame_interpolation,
                      g_frame_interpolation_fps,
                      g_auto_skip_fmv,
                      g_guest_frame_period_ms,
                      g_frame_period_ms};
    } else {
        g_video_vsync = s_baseline.vsync;
        g_frame_interpolation = s_baseline.interpolation;
        g_frame_interpolation_fps = s_baseline.interpolation_fps;
        g_auto_skip_fmv = s_baseline.auto_skip_fmv;
        // The two frame periods are put back only if a mod had set a native vblank rate; otherwise
        // they keep their current values. The flag is cleared at the end of the function, after
        // this test has read it.
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = s_baseline.guest_frame_period_ms;
            g_frame_period_ms = s_baseline.frame_period_ms;
        }
    }
    g_mod_native_vblank_rate = 0;
}

}  // namespace

void start_mod_runtime(const fs::path& exe_dir, const std::string& game_id, uint32_t entry_pc,
                       const fs::path& game_exe) {
    std::string message;
    if (!KelvardinV4::mod_runtime_initialize(exe_dir / "mods", game_id, entry_pc, game_exe, &message))
        std::fprintf(stderr, "kelvardin: mods unavailable: %s\n", message.c_str());
}

void choose_netplay_content_negotiation(bool from_game_config) {
    // A title profile with a settings package negotiates those settings whatever game.toml says.
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    // The same result goes to the mod runtime and to netplay, so the two cannot disagree about
    // negotiation.
    const bool on = from_game_config || (profile && profile->settings_package);
    KelvardinV4::mod_runtime_set_netplay_content_negotiation(on);
    netplay_set_content_negotiation(on);
}

uint32_t netplay_profile_aspect_for(const PsxLobbyMatchCaps* caps) {
    // Widened to 64 bits so that the cross products below cannot overflow.
    int64_t num = g_video_aspect_num, den = g_video_aspect_den;
    if (caps && caps->valid) {
        num = caps->aspect_num;
        den = caps->aspect_den;
    }
    // Compares by cross-multiplying, which needs an exact ratio: 1920:1080 gives 17280 on both
    // sides of the 16:9 test and returns 1, while 3440:1440 gives 30960 against 30240 and ends as
    // 0. The check on den keeps 0:0 from passing as 21:9.
    if (den > 0 && num * 9 == den * 21) return 2;
    if (den > 0 && num * 9 == den * 16) return 1;
    return 0;
}

namespace {

// The session's mods: a title profile's plan, the host's offer mirrored, the LAN plan with its portable
// fingerprint, or only what changes this player's own view.
bool commit_netplay_mods(const fs::path& disc, std::string& message) {
    const bool negotiation = KelvardinV4::mod_runtime_netplay_content_negotiation();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // A title profile comes before the negotiation switch. Its aspect is set ahead of the commit,
    // with mode 0 as the fallback when the setter returns zero.
    if (psx_mod_netplay_profile()) {
        if (!psx_mod_netplay_set_aspect(netplay_profile_aspect_for(caps))) psx_mod_netplay_set_aspect(0);
        return KelvardinV4::mod_runtime_commit_netplay(disc, &message);
    }
    if (negotiation)
        return caps && caps->valid ? KelvardinV4::mod_runtime_commit_for_netplay(disc, &message)
                                   : KelvardinV4::mod_runtime_commit_for_direct_netplay(disc, &message);
    return KelvardinV4::mod_runtime_commit_netplay_view(disc, &message);
}

// The fixed display aspect of a title profile that restricts aspects: the mode chosen at the commit.
void apply_netplay_profile_aspect() {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    // A mask of 0 means the profile does not restrict aspects, so the current display aspect
    // stays.
    if (!profile || profile->aspect_mask == 0) return;
    // Indexed by the modes netplay_profile_aspect_for returns: 0 is 4:3, 1 is 16:9 and 2 is 21:9.
    // A mode outside that range falls back to 4:3.
    static const uint32_t kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    const int mode = psx_mod_netplay_aspect();
    const uint32_t* aspect = kAspects[mode >= 0 && mode < 3 ? mode : 0];
    present_set_fixed_display_aspect(aspect[0], aspect[1]);
}

}  // namespace

bool commit_mods_for_disc(const fs::path& disc, bool netplay_requested) {
    // Lives until the function returns, and both paths give it their outcome first.
    KelvardinV4::HostLaunchTimingScope commit(KelvardinV4::HostLaunchStage::RuntimeCommit);
    std::string message;
    if (netplay_requested) {
        const bool ok = commit_netplay_mods(disc, message);
        commit.set_ok(ok);
        if (!ok)
            std::fprintf(stderr,
                         KelvardinV4::mod_runtime_netplay_content_negotiation()
                             ? "kelvardin: cannot apply netplay mods: %s\n"
                             : "kelvardin: cannot clear mods for netplay: %s\n",
                         message.c_str());
        return ok;
    }
    const bool ok = KelvardinV4::mod_runtime_commit(disc, &message, true);
    commit.set_ok(ok);
    if (!ok)
        std::fprintf(stderr, "kelvardin: cannot launch with selected mods: %s\nkelvardin: %s\n", message.c_str(),
                     KelvardinV4::mod_runtime_refusal_hint(message).c_str());
    return ok;
}

void reset_mod_owned_features_and_activate(bool netplay_requested, int& p1_pad_mode, int& p2_pad_mode) {
    // False on the first call of the process and true from then on.
    const bool later_commit = s_commits++ > 0;
    // -1 means no mod has chosen a pad mode; after activation, values from 0 up replace the
    // caller's mode.
    host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = -1;
    mod_controller_source_reset();
    mod_pad_transform_reset();
    g_direct_shortcut_allowed = 0;
    g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
    host_input_state().p1_claimed_buttons = 0;

    // A new game session starts with savestates and rewind allowed; a mod may block them again.
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    mod_controller_policy_reset();

    // -1 marks "no mod chose this". Zero cannot serve for the load multiplier, because there it
    // means uncapped.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = false;

    psx_mod_internal_resolution_reset();
    psx_local_mouse_clear();
    restore_baseline();

    // Drops the mod's filter choice and gives the renderer the user's own filter again.
    g_mod_texfilter = -1;
    gr_set_texture_filter(g_video_texfilter);
    // The first call leaves these three as it finds them. Later calls drop what the previous
    // session left: the RAM size request, the texture bank resolver and its batching.
    if (later_commit) {
        psx_ram_reset_size_request();
        psx_mod_set_texture_bank_resolver(nullptr);
        psx_mod_set_texture_bank_batching(0);
    }

    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    gpu_ws_set_auto_ui_proportional(handover_state().auto_ui_proportional);
    mod_runtime_reset_widescreen_settings();
    psx_mod_set_guest_cycle_scale_gate(0);

    g_bezel_path.clear();
    psx_mod_bezel_artwork_reset();
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    render_pass_reset_session();

    // Set before activation, so the plug-ins already run under the session's view-only rule.
    gpu_ws_set_local_view_only(netplay_requested && KelvardinV4::mod_runtime_netplay_view_active() ? 1 : 0);
    // The dividing point of this function: the resets stand above because the plug-ins write the
    // same globals, and a reset moved below would erase their choices. The code that reads those
    // choices stands after it.
    KelvardinV4::mod_runtime_activate_plugins();
    if (netplay_requested) apply_netplay_profile_aspect();
    // Comes after the plug-ins and the profile, so a local viewport aspect has the last word.
    // Without netplay the call switches the local viewport off.
    apply_netplay_local_viewport_aspect(netplay_requested);

    if (*psx_mod_bezel_artwork()) {
        g_bezel_path = psx_mod_bezel_artwork();
        // Only OpenGL draws the bezel, so the plug-in's choice of it stands like the user's own: a software
        // rasteriser does not send the run back to the software back end, where the artwork would never show.
        if (g_video_renderer == 1) g_video_renderer_explicit = true;
    }
    if (host_input_state().mod_controller_mode_override[0] >= 0)
        p1_pad_mode = host_input_state().mod_controller_mode_override[0];
    if (host_input_state().mod_controller_mode_override[1] >= 0)
        p2_pad_mode = host_input_state().mod_controller_mode_override[1];
    // A multiplier of 4 turns load acceleration on at 4x with the audio sink enabled. 0 also turns
    // it on, uncapped and with the sink off, and -1 leaves the defaults set above.
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = true;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1;
        if (g_mod_load_wall_multiplier > 0)
            std::printf("kelvardin: mod selected %dx load acceleration (%d release frames)\n",
                        g_mod_load_wall_multiplier, g_mod_load_release_frames);
        else
            std::printf("kelvardin: mod selected uncapped load acceleration (%d release frames)\n",
                        g_mod_load_release_frames);
    }
}

std::optional<int> run_mod_command(const LaunchChoices& choices, const fs::path& exe_dir, const std::string& game_id,
                                   const std::string& game_exe) {
    const fs::path root = exe_dir / "mods";
    KelvardinV4::ModCommandGame game{game_id, game_exe, {}};
    // The disc the launch would mount: the command line's, else the remembered one.
    game.disc = choices.disc_path ? fs::path(*choices.disc_path) : read_cached_path(exe_dir, "disc.cfg");
    // The first option present decides, in this order, and the others are ignored. Installing and
    // enabling also receive the game and disc, while listing, disabling and removing work from the
    // folder alone.
    if (choices.install_mod) return KelvardinV4::mod_command_install(root, game, *choices.install_mod);
    if (choices.list_mods) return KelvardinV4::mod_command_list(root);
    if (choices.enable_mod) return KelvardinV4::mod_command_enable(root, game, *choices.enable_mod);
    if (choices.disable_mod) return KelvardinV4::mod_command_disable(root, *choices.disable_mod);
    if (choices.remove_mod) return KelvardinV4::mod_command_remove(root, *choices.remove_mod);
    // No mod option was given, so the caller carries on with a normal launch.
    return std::nullopt;
}
