#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <string>
#include <climits>

#include "config/game_config.h"
#include "config/game_options.h"
#include "debug/debug_transport.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/precise_slice.h"
#include "cpu/scheduler.h"
#include "diag/diag_state.h"
#include "diag/diag.h"
#include "platform/env.h"
#include "timing/timing.h"
#include "disc/disc_image.h"
#include "mods/launch_timing.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/overlay_loader.h"
#include "present/present.h"
#include "mods/mod_netplay.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "shell/bios_select.h"
#include "shell/command_line.h"
#include "shell/disc_select.h"
#include "shell/exit_trace.h"
#include "shell/frontend.h"
#include "shell/host_events.h"
#include "shell/runtime_hooks.h"
#include "shell/game_handover.h"
#include "shell/guest_devices.h"
#include "shell/guest_start.h"
#include "shell/mod_launch.h"
#include "platform/host_paths.h"
#include "shell/launcher_settings.h"
#include "shell/netplay_glue.h"
#include "shell/netplay_start.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"
#include "xlate/text_xlate.h"

extern "C" const char zp_build_hash[];

namespace fs = std::filesystem;

namespace {

constexpr char kDiscPickerFilter[] = "*.cue;*.bin;*.img;*.iso;*.car;*.chd";

// A start-up failure that ends the process with its exit code; the message was printed already.
struct StartupExit {
    int code;
};

bool exists_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// The plug-in audit: the arguments after the option, up to the next option, are folders of manifests.
int run_audit(int argc, char** argv) {
    int first = argc;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) {
            first = i + 1;
            break;
        }
    std::vector<fs::path> folders;
    for (int i = first; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) folders.emplace_back(argv[i]);
    const KelvardinV4::ModPluginAudit audit = KelvardinV4::mod_audit_registered_plugins(folders);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), KelvardinV4::mod_registered_plugin_ids().size());
    for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// Tries one disc candidate: normalised, then validated.
bool try_disc(const fs::path& candidate, const std::string& serial, fs::path& chosen) {
    // What the resolution did beside the chosen file (another file mounted, part of a sheet left out) is said
    // once the disc is taken.
    const KelvardinV4::DiscPathResolution resolved = KelvardinV4::resolve_disc_path(candidate);
    const fs::path normal = normalize_disc_path_for_launch(candidate);
    if (!validate_disc_for_launch(normal, serial)) return false;
    if (!resolved.message.empty() && (resolved.fell_back || resolved.is_cue)) {
        if (resolved.owning_cue)
            std::printf("kelvardin: %s\n", resolved.message.c_str());
        else
            launcher_warning("Disc Image Warning", resolved.message);
    }
    chosen = normal;
    return true;
}

fs::path choose_disc(const LaunchChoices& choices, const KeptGameValues& kept, const fs::path& exe_dir,
                     const fs::path& settings_disc) {
    fs::path chosen;
    if (choices.disc_path && !choices.disc_path->empty()) {
        // A refused --disc chooses nothing: the user named this disc, another one must not start instead.
        if (try_disc(*choices.disc_path, kept.id, chosen)) return chosen;
        std::fprintf(stderr, "kelvardin: no disc image selected; exiting.\n");
        throw StartupExit{1};
    }
    if (!settings_disc.empty()) {
        fs::path p = settings_disc;
        if (!p.is_absolute()) {
            const fs::path found = resolve_existing_runtime_path(p.string().c_str(), exe_dir);
            if (!found.empty()) p = found;
        }
        if (exists_file(normalize_disc_path_for_launch(p)) && try_disc(p, kept.id, chosen)) return chosen;
    }
    const fs::path remembered = read_cached_path(exe_dir, "disc.cfg");
    if (!remembered.empty() && exists_file(remembered) && try_disc(remembered, kept.id, chosen)) return chosen;

    const std::string title =
        "Select " + handover_state().picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    const PickerKind kind = picker_kind();
    if (kind == PickerKind::Refused || kind == PickerKind::Unavailable) {
        pick_runtime_file(title.c_str(), kDiscPickerFilter, chosen, "--disc");
        std::fprintf(stderr, "kelvardin: no disc image given. Run:  zorvane-port --disc <image.cue|.bin|.iso|.chd>\n");
        throw StartupExit{2};
    }
    fs::path picked;
    while (pick_runtime_file(title.c_str(), kDiscPickerFilter, picked, "--disc")) {
        if (try_disc(picked, kept.id, chosen)) {
            write_cached_path(exe_dir, "disc.cfg", chosen);
            return chosen;
        }
        // A scripted answer never changes: asking again would never end.
        if (kind == PickerKind::Scripted) break;
    }
    std::fprintf(stderr, "kelvardin: no disc image selected; exiting.\n");
    throw StartupExit{1};
}

fs::path choose_bios(const SettingsLocals& choices, const fs::path& exe_dir) {
    const PsxBiosBackend* built_in = psx_bios_bundled();
    const bool built_in_allowed = handover_state().zidizedo_allowed && built_in;
    const bool built_in_only =
        !psx_bios_has_selectable() && (s_bios_exe_dir.empty() || !psx_bios_module_supported(s_bios_exe_dir.c_str()));
    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it "
                         "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    // A BIOS the user named that the built-in image will stand in for (missing, unreadable, not an image, or
    // one this build cannot run) is not used, and one line says why.
    fs::path given;
    if (choices.bios_given && !choices.bios_path.empty()) {
        given = resolve_bios_path(choices.bios_path.c_str(), exe_dir);
        std::string problem = built_in_allowed ? bios_file_problem(given) : std::string();
        if (problem.empty() && built_in_allowed && built_in_only &&
            bios_backend_for_file(given, nullptr, nullptr) != built_in)
            problem = "is not the image this build runs";
        if (!problem.empty()) {
            std::fprintf(stderr, "kelvardin: --bios %s %s; using the built-in BIOS image instead\n",
                         choices.bios_path.c_str(), problem.c_str());
            given.clear();
        }
    }
    if (!(built_in_allowed && built_in_only)) {
        fs::path candidate;
        if (choices.bios_given && !choices.bios_path.empty())
            candidate = given;
        else if (fs::path cached = read_cached_path(exe_dir, "bios.cfg"); exists_file(cached))
            candidate = cached;
        if (exists_file(candidate)) {
            if (validate_bios_for_launch(candidate)) return candidate;
            if (!built_in_allowed) return {};
        }
    }
    if (built_in_allowed) {
        const fs::path p = resolve_bios_path(s_bundled_bios_rel.c_str(), exe_dir);
        if (exists_file(p) && bios_backend_for_file(p, nullptr, nullptr) == built_in && psx_bios_activate(built_in))
            return p;
        launcher_warning("Bundled BIOS Missing",
                         std::string("This build ships its own BIOS (") +
                             (built_in->image->id ? built_in->image->id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                             "\n\nReinstall or rebuild.");
        return {};
    }
    show_dialog(
        DialogIcon::Information, (handover_state().picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed").c_str(),
        handover_state().picker_game_name +
            " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn "
            "the next window, select your PlayStation BIOS dump. This build requires the exact image it was "
            "compiled from: " +
            bios_accepted_images() +
            ". Usually named SCPH1001.BIN and exactly 512 KB. Dump "
            "from your own console or otherwise legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that "
            "is asked for next.)");
    const std::string title = handover_state().picker_game_name +
                              " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + bios_accepted_images() + ")";
    fs::path picked;
    while (pick_runtime_file(title.c_str(), "*.bin", picked, "--bios")) {
        if (validate_bios_for_launch(picked)) {
            write_cached_path(exe_dir, "bios.cfg", picked);
            return picked;
        }
        if (picker_kind() == PickerKind::Scripted) break;
    }
    return {};
}

// The writable-state folder: --memcard-dir (created when missing), else the settings' folder, else the
// executable's folder.
bool prepare_state_folder(const LaunchChoices& choices, const fs::path& exe_dir, SettingsLocals& locals) {
    if (choices.memcard_dir) {
        fs::path p = *choices.memcard_dir;
        if (!KelvardinV4::host_path_is_absolute(p)) p = exe_dir / p;
        p = p.lexically_normal();
        locals.memcard_dir = p;
        locals.card1_path.clear();
        locals.card2_path.clear();
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) {
            std::fprintf(stderr, "kelvardin: cannot create --memcard-dir %s: %s\n", p.string().c_str(),
                         ec.message().c_str());
            return false;
        }
        std::printf("kelvardin: CLI writable-state directory = %s\n", p.string().c_str());
    }
    if (locals.memcard_dir.empty()) locals.memcard_dir = exe_dir;
    return true;
}

// Game options beside game.toml are saved per game in the writable-state folder at exit.
void arm_game_options(const KeptGameValues& kept, const fs::path& state_folder) {
    try {
        const fs::path list = fs::path(handover_state().config_path).parent_path() / "game_options.toml";
        const KelvardinV4::GameOptions options = KelvardinV4::load_game_options(list);
        if (options.options.empty()) return;
        const fs::path file = state_folder / ((kept.id.empty() ? std::string("game") : kept.id) + ".options");
        std::vector<uint32_t> addresses;
        std::vector<uint8_t> widths;
        std::vector<const char*> names;
        std::vector<int32_t> minimums, maximums;
        for (const KelvardinV4::GameOption& o : options.options) {
            addresses.push_back(o.addr);
            widths.push_back(uint8_t(o.size));
            names.push_back(o.name.c_str());
            minimums.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
            maximums.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
        }
        game_options_set_guest_reader(psx_guest_read_byte);
        game_options_configure(file.string().c_str(), addresses.data(), widths.data(), names.data(), minimums.data(),
                               maximums.data(), int(addresses.size()));
        std::printf("kelvardin: game options persistence armed (%d field(s)) -> %s\n", int(addresses.size()),
                    file.string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvardin: game_options.toml ignored: %s\n", e.what());
    }
}

int run(int argc, char** argv) {
    runtime_install_hooks();
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // Worked out once, before anything changes the current folder, and handed on from here.
    StartupPaths paths;
    paths.exe_dir = exe_dir_from_argv(argv0);
    // Before anything reads or writes a file: asking for the options changes nothing on disk.
    if (command_line_has(argc, argv, "--help") || command_line_has(argc, argv, "-h")) {
        print_command_line_help(stdout);
        return 0;
    }
    if (command_line_has(argc, argv, "--version")) {
        std::printf("zorvane-port %s\nPS1_ZORVANE_BUILD:%s\n", k_zorvane_port_version, zp_build_hash);
        return 0;
    }
    if (command_line_has(argc, argv, "--zorvane-runtime-info")) {
        std::printf("PS1_ZORVANE_BUILD:%s\n", zp_build_hash);
        return 0;
    }
    std::printf("PS1_ZORVANE_BUILD:%s\nPS1_PGXP_HOOKS:1\n", zp_build_hash);
    std::fflush(stdout);

    // The launcher settings reach the environment before any thread exists (setenv is not thread-safe).
    zorvane_port.load(paths.exe_dir / "zorvane-port.ini");
    // The players and button maps are read from the same record, now and after every controller-menu change.
    input_set_launcher_settings(&zorvane_port.values);
    zorvane_port_environment();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    if (command_line_has(argc, argv, "--zorvane-settings-info")) {
        for (const auto& [k, v] : zorvane_port.values) std::printf("%s=%s\n", k.c_str(), v.c_str());
        std::printf("effective_fill=%s\n", zorvane_env("PS1_ZORVANE_FILL_SCREEN").c_str());
        return 0;
    }
    static char out_buf[512], err_buf[512];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    std::fprintf(stderr, "kelvardin: main() entered\n");
    std::fprintf(stderr, "kelvardin: execution=%s identity=%s\n", "ENHANCED", zp_build_hash);
    std::fflush(stderr);
    if (command_line_has(argc, argv, "--audit-mod-plugins")) return run_audit(argc, argv);

    // Crash handlers first: SIGINT and SIGTERM become a request to leave through the normal shutdown, which
    // during start-up ends the process if no step of it reaches a safe point soon.
    psx_crash_trace_install_handlers();
    psx_crash_trace_set_startup(1);
    // Runs before the process's static objects go, whichever way it ends.
    std::atexit(stop_runtime_threads);
    std::deque<std::string> owned;
    const LaunchChoices choices = parse_command_line(argc, argv, owned, stderr);
    g_headless = choices.headless;
    g_headless_opengl = choices.headless_opengl;
    g_hidden_window = choices.hidden_window;
    if (platform_env_flag("PSX_HEADLESS")) g_headless = true;

    // Game configuration.
    KeptGameValues kept;
    const std::optional<fs::path> config_path = discover_game_config(choices.game_path, paths.exe_dir);
    if (config_path) {
        try {
            const KelvardinV4::GameConfig config = KelvardinV4::load_game_config(*config_path);
            game_config_handover(config, kept);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelvardin: failed to load --game %s: %s\n", config_path->string().c_str(), e.what());
            return 1;
        }
    }
    if (const std::optional<int> status = run_mod_command(choices, paths.exe_dir, kept.id, kept.exe)) return *status;
    choose_netplay_content_negotiation(kept.netplay_content_negotiation);
    // User settings, the writable-state folder and the game options.
    SettingsLocals locals;
    locals.bios_path = choices.bios_path;
    locals.bios_given = choices.bios_given;
    locals.disc_given = choices.disc_path.has_value();
    locals.memcard_dir = kept.memcard_dir;
    locals.language = kept.language;
    locals.p1_device = kept.p1_device;
    locals.p2_device = kept.p2_device;
    locals.p1_pad_mode = kept.p1_pad_mode;
    locals.p2_pad_mode = kept.p2_pad_mode;
    locals.base_deadzone = kept.base_deadzone;
    locals.p1_deadzone = kept.p1_deadzone;
    locals.p2_deadzone = kept.p2_deadzone;
    locals.fast_boot = kept.fast_boot;
    locals.bios_hle = kept.bios_hle;
    apply_user_settings(paths.exe_dir / "settings.toml", kept.discs, kept.players, kept.offer_vulkan, kept.lock_mode,
                        kept.p1_pad_mode, kept.p2_pad_mode, paths.exe_dir, locals);
    if (!prepare_state_folder(choices, paths.exe_dir, locals)) return 1;
    if (kept.has_config) arm_game_options(kept, locals.memcard_dir);
    start_mod_runtime(paths.exe_dir, kept.id, kept.entry_pc, kept.exe);
    if (kept.overlay_cache) {
        // The overlay bootstrap, on a worker joined at once: sequential start-up work off the main thread.
        KelvardinV4::HostLaunchTimingScope worker(KelvardinV4::HostLaunchStage::OverlayWorker);
        worker.set_ok(overlay_bootstrap_on_worker(overlay_bootstrap_inputs(kept, paths.exe_dir)));
    }

    // Disc, then BIOS.
    s_bios_exe_dir = paths.exe_dir.string();
    // Every run needs a disc: without one there is nothing for the BIOS to boot.
    paths.disc = choose_disc(choices, kept, paths.exe_dir, locals.settings_disc_path);
    const fs::path& disc = paths.disc;
    // Ctrl+C while a picker or dialog waited: leave now, through the exit handlers.
    psx_crash_trace_soft_exit_poll();
    // A disc no game configuration describes is named by what it carries, not by the configured game's title.
    std::string title = choices.window_title ? *choices.window_title : kept.window_title;
    if (!choices.window_title && !kept.has_config) {
        const std::string named = disc_window_title(disc);
        if (!named.empty()) title = named;
    }
    if (!commit_mods_for_disc(disc, choices.netplay.enabled != 0)) return 1;
    reset_mod_owned_features_and_activate(choices.netplay.enabled != 0, locals.p1_pad_mode, locals.p2_pad_mode);
    text_xlate_set_language(locals.language.c_str());
    // The command line's renderer wins over the configuration and the settings.
    if (choices.renderer_request >= 0) {
        g_video_renderer = choices.renderer_request;
        g_video_renderer_explicit = choices.renderer_request != 0;
    }
    paths.bios = choose_bios(locals, paths.exe_dir);
    const fs::path& bios = paths.bios;
    psx_crash_trace_soft_exit_poll();
    if (bios.empty()) {
        std::fprintf(stderr, "kelvardin: no BIOS selected; exiting.\n");
        return 1;
    }
    const std::string session_disc = disc.empty() ? std::string() : session_disc_path(disc);
    std::printf("kelvardin runtime: loading BIOS from %s%s\n", bios.string().c_str(), "");
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    if (!validate_bios_for_launch(bios)) {
        std::fprintf(stderr, "kelvardin: BIOS activate failed for %s%s\n", bios.string().c_str(), "");
        return 1;
    }
    memory_init(bios.string().c_str());
    apply_renderer_settings(choices.netplay.enabled != 0);

    // The freeze watchdog (with the devices) and SDL (with the front end) start threads from here on: the
    // environment is not written again.
    zorvane_port_environment_freeze();

    // Guest devices, players and the disc.
    GuestDeviceChoices devices;
    devices.p1_pad_mode = locals.p1_pad_mode;
    devices.p2_pad_mode = locals.p2_pad_mode;
    devices.p1_device = locals.p1_device;
    devices.p2_device = locals.p2_device;
    devices.p1_deadzone = locals.p1_deadzone;
    devices.p2_deadzone = locals.p2_deadzone;
    devices.session_disc = session_disc;
    devices.disc_index = locals.disc_index;
    devices.memcard_dir = locals.memcard_dir;
    devices.card1_path = locals.card1_path;
    devices.card2_path = locals.card2_path;
    devices.card1_enabled = locals.card1_enabled;
    devices.card2_enabled = locals.card2_enabled;
    devices.netplay = choices.netplay.enabled != 0;
    if (!start_guest_devices(devices, kept)) return 1;

    // Front end.
    // Guest pad input stays blocked while the input guard after a host menu holds.
    pad_ext_set_guard_source([] { return savestate_input_guard_active() != 0; });
    const auto input = [&] {
        start_host_input(paths.exe_dir, locals.base_deadzone, locals.p1_deadzone, locals.p2_deadzone);
    };
    if (!frontend_start(title, g_setting_records.audio, input, paths.exe_dir)) return 1;
    frontend_set_frame_limit(env_number_or("ZORVANE_EXIT_AFTER_FRAMES", 0));

    // A run whose netplay record asks for a session starts it before the guest runs; a start that fails ends
    // the run (this build has no netplay library, so every start fails).
    if (choices.netplay.enabled) {
        PsxNetplayConfig cfg = choices.netplay;
        write_netplay_content_fingerprint(cfg);
        const int code = psx_netplay_start(&cfg);
        if (code < 0) {
            netplay_start_failure(code, cfg);
            return 1;
        }
        const char* transport = psx_netplay_transport_name();
        std::printf("kelvardin: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                    "session=%u\n",
                    transport, cfg.slot, cfg.input_player, cfg.input_delay, cfg.force_turn, cfg.bind_addr,
                    std::strcmp(transport, "ice") == 0 ? "(ice)" : cfg.peer_addr, cfg.session_id);
        apply_netplay_local_viewport_aspect(true);
        // The first admission: the guest's first tick waits for the session like every later one.
        netplay_barrier_admit(-1);
        if (psx_return_to_lobby_requested()) {
            teardown_game_session_keep_lobby();
            KelvardinV4::mod_runtime_end_netplay();
            psx_lobby_disconnect();
        } else
            g_netplay_vsync_forced_off = 1;
    }

    // Guest context at the reset vector.
    static CPUState ctx;
    load_host_keymap(paths.exe_dir);
    GuestStartChoices start{locals.bios_hle, kept.bios_hle_keep_intro ? 1 : 0, locals.fast_boot, kept.entry_pc,
                            locals.memcard_dir};
    start.has_disc = !session_disc.empty();
    start.disc = session_disc;
    if (kept.discs.size() >= 2) {
        // The slots belong to the disc in the drive: its place in the roster when the roster names it.
        const int found = session_disc.empty() ? -1 : roster_index_for_disc(kept.discs, session_disc);
        start.disc_scope = found >= 0 ? found + 1 : locals.disc_index;
    }
    prepare_guest_context(&ctx, start);

    // The debug server, when asked for: started before the guest's first instruction so that its start-up
    // arming acts from there; a client's quit leaves through the normal shutdown.
    const int debug_port = debug_port_to_start(choices.debug_port, kept.debug_port);
    if (debug_port >= 0) {
        debug_server_set_quit_action(end_run);
        debug_server_init(debug_port);
    }

    psx_crash_trace_set_startup(0);
    psx_crash_trace_note_guest_started();
    psx_scheduler_run(&ctx);

    // The top-level dispatch ended.
    write_exit_trace("psx_cps_exit_trace.json", ctx.pc, ctx.gpr[31], ctx.gpr[29], ctx.read_word);
    if (platform_env_flag("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("kelvardin runtime: execution completed, PC=0x%08X\n", ctx.pc);
    std::printf("kelvardin runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                g_slice_exit_want);
    shutdown_runtime();
    frontend_release();
    return frontend_guest_stopped() ? 1 : 0;
}

}  // namespace

int shell_main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const StartupExit& e) {
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvardin: start-up failed: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "kelvardin: start-up failed with an unknown error\n");
        return 1;
    }
}
