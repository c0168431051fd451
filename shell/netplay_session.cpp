// The front end's side of a running netplay session: the session's renderer choice, the per-disc expectation,
// the soft exit that ends a match, the teardown that keeps the lobby, the held picture while the session stalls,
// and the per-tick admit barrier. This build never starts a session, so outside tests the barrier returns at
// once and the rest is reached only through a session put behind the netplay interface.
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/scheduler.h"
#include "devices/audio_output.h"
#include "diag/diag.h"
#include "disc/disc_image.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "mods/mod_netplay.h"
#include "platform/env.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "shell/exit_trace.h"
#include "shell/frontend.h"
#include "shell/gl_start.h"
#include "shell/netplay_glue.h"
#include "shell/runtime_files.h"
#include "sio/host_input.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// Handed out as it stands for an image whose stem is not in the table below; both are replaced
// together by netplay_set_disc_expectations.
KelvardinV4::NetplayDiscExpect s_default_expect;
// Searched from the front, so the first of two equal stems wins. Only the image's stem is
// upper-cased before the comparison, so a key with lower-case letters would not match.
std::vector<std::pair<std::string, std::string>> s_disc_fingerprints;  // upper-cased stem, TOC fingerprint

// Glue-clock time of the last successful held present; 0 means none yet.
uint32_t s_hold_last_present = 0;
// Limits the input desync message to one per stall: set when it is printed, cleared when a tick is
// admitted.
bool s_desync_logged = false;
// Milliseconds; a negative value means the environment has not been read yet.
int32_t s_admit_stall_limit_ms = -1;
bool s_content_negotiation = false;

const char* g_netplay_exit_reason_text = nullptr;

// Reads the variable once and accepts 2000 to 600000 ms. "5000" gives five seconds, while "500" or
// "abc" leaves the default of 20000.
int32_t admit_stall_limit_ms() {
    if (s_admit_stall_limit_ms < 0) {
        s_admit_stall_limit_ms = 20000;
        if (const char* v = platform_env_string("PSX_NET_ADMIT_STALL_MS"); v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end != v && n >= 2000 && n <= 600000) s_admit_stall_limit_ms = int32_t(n);
        }
    }
    return s_admit_stall_limit_ms;
}

// Button bits are active low, so 0xFFFF means nothing is pressed; 128 is the centre of an axis.
PsxNetPad neutral_pad() {
    PsxNetPad pad{};
    pad.buttons = 0xFFFF;
    std::memset(pad.axes, 128, sizeof pad.axes);
    pad.type = PSX_PAD_ANALOG;
    pad.supplied = 1;
    return pad;
}

// A pad built from a button word: analog or digital as player 1's pad is (or as the mod's policy says), the left
// stick following the d-pad in analog mode.
PsxNetPad pad_from_word(uint16_t buttons) {
    PsxNetPad pad{};
    pad.buttons = buttons;
    // When player 1 has no device but input from any device is enabled, the pad counts as analog
    // whatever mode is stored.
    int mode = (host_input_state().players[0].kind == PLAYER_NONE && dev_any_input_enabled())
                   ? 1
                   : host_input_state().players[0].mode;
    const uint8_t centre[4] = {128, 128, 128, 128};
    // The d-pad is bits 4 to 7, active low: one cleared bit is enough to count as a direction
    // held.
    const bool dpad = (buttons & 0xF0u) != 0xF0u;
    // The policy's answer replaces the mode, so it has to be asked before the axes and the type
    // are derived from it.
    mode = controller_policy_ask(0, 1, mode, false, dpad, buttons, centre);
    std::memset(pad.axes, 128, sizeof pad.axes);
    if (mode == 1) {
        // The word 0xFFDF has only bit 0x20 cleared and gives axis 0 = 255 and axis 1 = 128. When
        // opposite directions are held, 0x20 wins over 0x80 and 0x40 over 0x10.
        pad.axes[0] = !(buttons & 0x20u) ? 255 : (!(buttons & 0x80u) ? 0 : 128);
        pad.axes[1] = !(buttons & 0x40u) ? 255 : (!(buttons & 0x10u) ? 0 : 128);
    }
    // A wheel decides the type before the mode does, but the axes above still follow the mode.
    pad.type = host_input_state().players[0].wheel ? PSX_PAD_JOGCON : (mode == 1 ? PSX_PAD_ANALOG : PSX_PAD_DIGITAL);
    pad.supplied = 1;
    return pad;
}

// A plug-in with the netplay input role reshapes the local pad before it is handed to the session; the mod
// runtime's answer is polled every tick and costs no allocation and no lock.
PsxNetPad through_mod_pad_transform(PsxNetPad pad, bool forced) {
    if (!KelvardinV4::mod_runtime_netplay_input_active() || psx_netplay_is_spectator()) return pad;
    const int slot = psx_netplay_local_slot();
    // The slot is passed on as an unsigned index, so a negative one must not get past this point.
    if (slot != 0 && slot != 1) return pad;
    PSXModPadFrame frame = {sizeof(PSXModPadFrame),
                            uint32_t(slot),
                            pad.buttons,
                            pad.axes[0],
                            pad.axes[1],
                            pad.axes[2],
                            pad.axes[3],
                            pad.type,
                            0,
                            0,
                            0};
    // A forced word does not come from a device, so its host flags and triggers stay 0.
    if (!forced) {
        int player = psx_netplay_input_player();
        if (player != 0 && player != 1) player = 0;
        pad_ext_host_extras(uint32_t(player), &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    }
    PSXModPadOutput out{};
    // The pad is changed only after the transform succeeds; otherwise the session gets the sampled
    // pad untouched.
    if (!mod_pad_transform_run(uint32_t(slot), &frame, nullptr, &out)) return pad;
    pad.buttons = uint16_t(out.buttons);
    pad.type = uint8_t(out.type);
    // A digital pad has no sticks, so its axes are centred whatever the plug-in wrote into them.
    if (pad.type == PSX_PAD_DIGITAL) {
        std::memset(pad.axes, 128, sizeof pad.axes);
    } else if (pad.type == PSX_PAD_NEGCON) {
        // A NeGcon frame carries twist, L, I and II.
        pad.axes[0] = uint8_t(out.axes[0]);
        pad.axes[1] = uint8_t(out.negcon_l);
        pad.axes[2] = uint8_t(out.negcon_i);
        pad.axes[3] = uint8_t(out.negcon_ii);
    } else {
        for (int i = 0; i < 4; ++i) pad.axes[i] = uint8_t(out.axes[i]);
    }
    return pad;
}

// A forced word comes first, then the headless idle input, then the devices. Each path normalizes
// the pad before returning it.
PsxNetPad sample_device_pad(int forced_buttons) {
    if (forced_buttons < 0 && g_headless) {
        if (!s_content_negotiation) {
            PsxNetPad pad = neutral_pad();
            psx_netplay_normalize_pad(&pad);
            return pad;
        }
        // Going through pad_from_word lets the idle pad's type follow player 1's mode and the mod
        // policy, where neutral_pad is fixed to analog.
        forced_buttons = 0xFFFF;
    }
    if (forced_buttons >= 0) {
        PsxNetPad pad = pad_from_word(uint16_t(forced_buttons));
        psx_netplay_normalize_pad(&pad);
        return pad;
    }
    int p = psx_netplay_input_player();
    if (p != 0 && p != 1) p = 0;
    int slot = psx_netplay_local_slot();
    // Without a local slot the input player's index stands in, so the capture below gets 0 or 1 at
    // the least.
    if (slot < 0) slot = p;
    PsxNetPad pad{};
    int used = p;
    // The input player's device is tried first, then the other player's, so a controller assigned
    // to the other side still works. used remembers which one answered, so the Start state and the
    // trace below refer to the device really read.
    if (capture_pad_slot_exclusive(p, &pad, slot)) {
        pad.supplied = 1;
    } else if (capture_pad_slot_exclusive(1 - p, &pad, slot)) {
        pad.supplied = 1;
        used = 1 - p;
    } else {
        pad = neutral_pad();
    }
    psx_netplay_normalize_pad(&pad);
    const int held = host_start_held(used);
    psx_netplay_pad_trace_dev(used, 1, held, pad.buttons);
    psx_start_bisect_log("cap", psx_netplay_sim_tick(), -1, held, -1, -1, 0, psx_netplay_rb_tip_holding(),
                         psx_netplay_is_resimulating());
    return pad;
}

// Only the caller's own word counts as forced here; the idle word of a headless run does not.
PsxNetPad sample_local_pad(int forced_buttons) {
    return through_mod_pad_transform(sample_device_pad(forced_buttons), forced_buttons >= 0);
}

// Does nothing unless the session had forced vsync off. The flag is cleared before the cadence is
// applied again, so a second call has no effect.
void restore_vsync_after_session() {
    if (!g_netplay_vsync_forced_off) return;
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
}

}  // namespace

// Compares the text, so these strings must stay equal to those passed to netplay_soft_exit; a
// change on one side alone would turn the user's own end into exit status 1. A null reason counts
// as a failure.
bool netplay_reason_is_users_own(const char* reason) {
    return reason && (!std::strcmp(reason, "netplay_barrier_escape") || !std::strcmp(reason, "netplay_escape") ||
                      !std::strcmp(reason, "sdl_window_close"));
}

void netplay_set_content_negotiation(bool on) { s_content_negotiation = on; }

int netplay_gl_dual_quality(void) {
    return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual() ? 1 : 0;
}

void netplay_set_disc_expectations(const KelvardinV4::NetplayDiscExpect& fallback,
                                   std::vector<std::pair<std::string, std::string>> by_stem) {
    s_default_expect = fallback;
    s_disc_fingerprints = std::move(by_stem);
}

KelvardinV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& image) {
    KelvardinV4::NetplayDiscExpect e = s_default_expect;
    if (s_disc_fingerprints.empty()) return e;
    std::string stem = image.stem().string();
    // toupper is undefined for negative values, hence the cast to unsigned char. An image "Game
    // One.cue" is looked up as "GAME ONE".
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [key, fp] : s_disc_fingerprints)
        if (key == stem) {
            // Only the fingerprint comes from the table; the other fields keep their default
            // values.
            e.toc_fingerprint = fp;
            break;
        }
    return e;
}

// The first successful call chooses OpenGL or software and sets the lock. Later calls only confirm
// the settings while the chosen present path is still usable; otherwise they fall through and do
// the whole set-up again.
extern "C" void psx_frontend_netplay_force_sw_gpu(void) {
    sw_set_faithful_authority(1);
    // Limited to 1..32, so 0 becomes 1 and 40 becomes 32. Only the OpenGL path uses it; the
    // software path runs at 1.
    const int scale = g_video_scale < 1 ? 1 : (g_video_scale > 32 ? 32 : g_video_scale);
    if (s_netplay_sw_gpu_locked) {
        if (g_gl_active && s_netplay_gl_present && !g_gl_fbo_present) {
            if (gl_renderer_cpu_auth_dual()) {
                gr_set_backend(1);
                gl_renderer_set_cpu_auth_dual(1);
                gr_set_scale(scale);
                s_netplay_sim_native_scale = 1;
            }
            std::fflush(stderr);
            return;
        }
        // The lock alone is not enough for the software path: without OpenGL, the SDL renderer,
        // its texture and the pixel buffer must all still exist, or the set-up below runs again.
        if ((g_gl_active && g_gl_fbo_present) || (!g_gl_active && present_sdl_renderer() &&
                                                  present_sdl_texture(nullptr, nullptr) && present_pixel_buffer())) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            std::fflush(stderr);
            return;
        }
    }
    // Has to run before dual mode is switched on below, because its own condition requires that
    // mode to be off.
    if (g_gl_active && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    if (g_gl_active) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr, "kelvardin: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     scale);
    } else {
        // Setting this flag makes the tests for dual presentation fail, among them the one in
        // netplay_gl_dual_quality.
        g_gl_fbo_present = 1;
        gl_renderer_set_cpu_auth_dual(0);
        gr_set_backend(0);
        gr_set_scale(1);
        s_netplay_sim_native_scale = 1;
        s_netplay_gl_present = 0;
        // The lock is set only on success. After a failure it stays clear, so the next call tries
        // the full set-up again instead of returning early.
        if (ensure_sw_sdl_present() != 0) {
            std::fprintf(stderr,
                         "kelvardin: netplay SW GPU forced but present path failed (expect black/empty window — will "
                         "retry)\n");
        } else {
            s_netplay_sw_gpu_locked = 1;
            latency_ring_set_backend("software");
            std::fprintf(stderr, "kelvardin: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        }
    }
    std::fflush(stderr);
}

// Works through the session's state before ending it: the reason is settled and its sentence
// fetched first, then the session is shut down, and the runtime last.
[[noreturn]] void netplay_soft_exit(const char* reason) {
    // A peer that drops while a boot digest mismatch is pending is reported as the mismatch. The
    // pending time is read here because the session is shut down further on.
    if (reason && !std::strcmp(reason, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        reason = "netplay_boot_mismatch";
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    restore_vsync_after_session();
    psx_netplay_shutdown();
    if (g_netplay_exit_reason_text) std::fprintf(stderr, "kelvardin: %s\n", g_netplay_exit_reason_text);
    std::fflush(stderr);
    std::fflush(stdout);
    shutdown_runtime();
    // The user's own end of a match (Escape, closing the window) is a normal exit; a lost peer, a mismatch, a failed
    // shared load or a time-out is a failure and says so in the status.
    std::exit(netplay_reason_is_users_own(reason) ? 0 : 1);
}

// Follows the order of dependence: the vsync setting is restored while the window still exists,
// the session ends before the devices close, and OpenGL is released before its window is
// destroyed.
void teardown_game_session_keep_lobby(void) {
    restore_vsync_after_session();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    sdl_audio_shutdown();
    close_controller();
    if (g_gl_active) opengl_release();  // the OpenGL back end and the hidden window
    frontend_destroy_window();
    // With the lock cleared, the next session's psx_frontend_netplay_force_sw_gpu does the full
    // set-up instead of confirming a renderer that is gone.
    s_netplay_sw_gpu_locked = 0;
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    sw_set_faithful_authority(0);
    // A return request left standing would make the next session's barrier return without
    // admitting a tick.
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
}

void netplay_hold_last_present_tick(void) {
    const uint32_t now = netplay_glue_ticks();
    const uint32_t interval = netplay_hold_last_interval_ms(g_frame_period_ms);
    // Comes before the interval test, so interpolation is suspended even on calls that present
    // nothing.
    if (g_gl_active) gl_renderer_set_interpolation_suspended(1);
    // With a 17 ms interval and a last present at 1000, a call at 1010 returns and one at 1017
    // presents. A clock reading below the stored time, as after a wrap, counts as due.
    if (s_hold_last_present && s_hold_last_present <= now && now - s_hold_last_present < interval) return;
    // A present that fails leaves the stored time alone, so the next call tries again without
    // waiting out the interval.
    if (g_gl_active) {
        if (!gl_renderer_present_hold_last()) return;
    } else if (!present_sdl_hold_redraw()) {
        return;
    }
    if (psx_netplay_active()) netplay_note_present();
    // 0 is reserved for "none yet", so a present at clock value 0 is stored as 1.
    s_hold_last_present = now ? now : 1;
}

// Each pass services the network, looks for a reason to end the match, stages the local pad when
// one is wanted and asks for admission. If refused, it handles window events and waits briefly.
// Besides the two returns inside the loop, the way out is netplay_soft_exit, which does not come
// back.
void netplay_barrier_admit(int forced_buttons) {
    if (!psx_netplay_active()) return;
    SDL_PumpEvents();
    // The pump first moves pending system events into SDL's queue, so this drops every quit
    // request made before the wait. Only one that arrives during the wait reaches the event loop
    // below.
    SDL_FlushEvent(SDL_QUIT);
    const uint32_t entry = netplay_glue_ticks();
    const bool timing = netplay_present_timing_on();
    const uint64_t entry_counter = SDL_GetPerformanceCounter();
    if (timing) netplay_timing_note_guest(entry_counter);
    // Waiting for a peer is not a freeze, so the heartbeat is paused meanwhile; both returns from
    // the loop must lift the pause.
    freeze_heartbeat_set_paused(1);
    uint32_t stall_start = 0;
    int highest_lead = 0;
    bool first = true;
    uint32_t last_progress = entry;
    for (;;) {
        const uint32_t now = netplay_glue_ticks();
        const bool running = psx_netplay_is_running() != 0;
        if (running) {
            char text[8];
            uint32_t tick = 0;
            int lead = 0;
            psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
            // Starts on the first running pass and restarts only when the lead passes its highest
            // value. A lead of 3 seen at 1000 starts the count there, a rise to 4 at 5000 restarts
            // it, and a fall back to 2 changes nothing.
            if (stall_start == 0 || lead > highest_lead) {
                stall_start = now ? now : 1;
                if (lead > highest_lead) highest_lead = lead;
            }
        }
        psx_netplay_pump();
        // Done once per barrier, after the first pump, so that the time the guest ran between two
        // barriers is not held against the peer.
        if (first) psx_netplay_touch_peer_liveness();
        first = false;
        const bool load_barrier = psx_netplay_in_load_barrier() != 0;
        // The running timeout applies only outside a load barrier; loading and linking are bounded
        // by the 90-second limits below.
        const uint32_t liveness = running && !load_barrier ? psx_netplay_running_liveness_timeout_ms() : 0;
        if (psx_netplay_peer_disconnected(liveness)) netplay_soft_exit("netplay_peer_disconnect");
        // A mismatch must last 3000 ms to be final. The message below repeats that number, so the
        // two must change together.
        if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), uint32_t(psx_host_mono_ms()),
                                        3000)) {
            std::fprintf(stderr, "kelvardin: netplay boot digest mismatch held %u ms — returning to lobby\n", 3000u);
            netplay_soft_exit("netplay_boot_mismatch");
        }
        if (psx_netplay_consume_load_apply_failed()) netplay_soft_exit("netplay_load_failed");

        // Does not return, because netplay_soft_exit ends the process. The format must take the
        // tick, the stall text and the lead in that order, and size must not exceed the 96 bytes
        // of the buffer.
        auto time_out = [&](size_t size, const char* format, const char* reason) {
            char text[96];
            uint32_t tick = 0;
            int lead = 0;
            psx_netplay_admit_wait_info(text, size, &tick, &lead);
            std::fprintf(stderr, format, tick, text[0] ? text : "?", lead);
            netplay_soft_exit(reason);
        };
        const uint32_t since_entry = now - entry;
        if (load_barrier && since_entry >= 90000)
            time_out(96, "kelvardin: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                     "netplay_load_stall");
        if (!running && !load_barrier && since_entry >= 90000)
            time_out(64, "kelvardin: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                     "netplay_link_stall");
        // Counted from the last new highest lead, not from entry, so a session whose lead still
        // grows gets more time than the two limits above would give.
        if (running && !load_barrier && stall_start != 0 && now - stall_start >= uint32_t(admit_stall_limit_ms()))
            time_out(64, "kelvardin: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                     "netplay_admit_stall");

        // last_progress is the time of the last report, not of any advance in the session; a
        // report follows every two seconds or so.
        if (now - last_progress >= 2000) {
            char text[96];
            uint32_t tick = 0;
            int lead = 0;
            psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
            const uint32_t since = running && stall_start != 0 ? now - stall_start : since_entry;
            std::fprintf(stderr, "kelvardin: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick,
                         text[0] ? text : "?", lead, static_cast<unsigned long long>(since),
                         running ? "" : ", linking");
            if (!running) {
                char diag[320];
                psx_netplay_link_diag(diag, sizeof diag);
                std::fprintf(stderr, "kelvardin: netplay link not up: %s\n", diag);
            }
            last_progress = now;
        }
        // The main thread is held in this loop, so the lobby has to be serviced from here.
        psx_lobby_pump();

        uint32_t desync_tick = 0, local = 0, remote = 0;
        // A desynced session is not asked for admission; the pass ends here after 16 ms while the
        // time limits above go on counting.
        if (psx_netplay_input_desync(&desync_tick, &local, &remote)) {
            if (!s_desync_logged) {
                std::printf("kelvardin: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", desync_tick,
                            local, remote);
                std::fflush(stdout);
                s_desync_logged = true;
            }
            netplay_glue_wait_ms(16);
            continue;
        }

        const int tip_hold = psx_netplay_rb_tip_holding();
        // During a held tip the pad is sampled on every pass, even when the session asks for none,
        // so the staged input keeps following the device.
        if (psx_netplay_needs_local_sample() || (tip_hold && !psx_start_bisect_no_tiphold_capture())) {
            const PsxNetPad pad = sample_local_pad(forced_buttons);
            psx_netplay_stage_local(&pad);
        } else if (psx_start_bisect_spin_log() && !g_headless) {
            int p = psx_netplay_input_player();
            if (p < 0) p = 0;
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), host_start_held(p), -1, -1, -1, !tip_hold, tip_hold,
                                 psx_netplay_is_resimulating());
        }

        // Asked after the pad is staged, so a sample taken in this pass can already count towards
        // the admission.
        if (psx_netplay_poll_admit()) {
            s_desync_logged = false;
            if (timing) netplay_timing_note_admit(entry_counter, SDL_GetPerformanceCounter());
            freeze_heartbeat_set_paused(0);
            return;
        }
        // The pause is lifted only around the resume, so that call runs with the heartbeat active.
        freeze_heartbeat_set_paused(0);
        psx_netplay_rb_flush_resume();
        freeze_heartbeat_set_paused(1);
        // Reached only when admission was refused; a tick admitted on the first pass leaves the
        // window events queued for the caller. Key 27 below is Escape.
        if (!g_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                if (e.type == SDL_KEYDOWN && e.key.keysym.sym == 27) netplay_soft_exit("netplay_barrier_escape");
                if (e.type == SDL_QUIT) netplay_soft_exit("sdl_window_close");
                if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED)
                    refresh_player_devices();
            }
            if (!psx_start_bisect_no_gc_update_in_admit()) SDL_GameControllerUpdate();
        }
        // Returns with no tick admitted, so the caller has to check the request before it runs the
        // guest.
        if (psx_return_to_lobby_requested()) {
            freeze_heartbeat_set_paused(0);
            return;
        }
        // A held tip, a media keyframe in the making or rollback movie media keep the last picture on screen.
        if (tip_hold || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();
        // Waits for the network instead of spinning; an argument this small keeps window events
        // and the limits above checked often.
        psx_netplay_wait_recv(1);
        starvation_watchdog_heartbeat();
    }
}

// Covers only the state this file defines; the renderer flags set by
// psx_frontend_netplay_force_sw_gpu are not touched.
void netplay_session_reset_for_test(void) {
    s_hold_last_present = 0;
    s_desync_logged = false;
    s_admit_stall_limit_ms = -1;
    s_content_negotiation = false;
    g_netplay_exit_reason_text = nullptr;
    s_default_expect = {};
    s_disc_fingerprints.clear();
}
