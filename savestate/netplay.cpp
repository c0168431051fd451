// The netplay start configuration, the normal form of a pad frame, the Start-button diagnostics and
// the netplay client interface of a build without the netplay library (no session ever runs).
#include "savestate/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "psx_mod_plugin.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// ---- Start diagnostics state ------------------------------------------------------------------------------------

struct StartDiagnostics {
    // Each switch is -1 until its variable is read, then holds 0 or 1 for the rest of the run.
    // Zero cannot serve as the starting value because it already means off.
    int bisect = -1, no_gc_update = -1, no_tiphold = -1, no_catchup = -1, no_replay = -1, spin = -1, consumer = -1;
    uint32_t bisect_lines = 0;
    uint32_t consumer_lines = 0;
    uint32_t offline_frame = 0;
    // This array and the next two share an index, the slot 0 to 2. The last tick and Start state
    // of a slot mean something only once its logged flag is set.
    uint32_t last_tick[3] = {};
    int last_start[3] = {};
    bool logged[3] = {};
};
StartDiagnostics s_diag;

// Reads a switch once: on only for the exact value "1"; the first time it turns on, the line is written.
int cached_switch(int& cache, const char* variable, const char* on_line) {
    // The environment is consulted only while the cache is negative, so a later change to the
    // variable has no effect until the diagnostics state is reset.
    if (cache < 0) {
        const char* v = platform_env_string(variable);
        cache = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (cache && on_line != nullptr) {
            std::fputs(on_line, stderr);
            std::fflush(stderr);
        }
    }
    return cache;
}

// Unset and empty variables both come back as null, so an empty value leaves a setting as it was.
const char* non_empty_env(const char* name) {
    const char* v = platform_env_string(name);
    return v != nullptr && *v != 0 ? v : nullptr;
}

// Only the first character counts: "0" and "01" are off, while "1", "yes" and "no" are all on.
bool on_unless_zero(const char* v) { return v[0] != '0'; }

// Up to 63 characters plus the terminator fit the field, and longer text is cut. Taking the array
// by reference keeps sizeof at 64 rather than the size of a pointer.
void copy_addr(char (&field)[64], const char* v) { std::snprintf(field, sizeof field, "%.63s", v); }

// A borrowed pointer that is never deleted here; whoever sets it must keep the script alive until
// it is replaced or set back to null. Null means there is no session.
NetplayScript* s_script = nullptr;

}  // namespace

void psx_netplay_script_for_test(NetplayScript* script) { s_script = script; }
NetplayScript* psx_netplay_script(void) { return s_script; }

extern "C" {

// ---- configuration ------------------------------------------------------------------------------------------------

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (cfg == nullptr) return;
    // Clearing first gives every field not set below its zero meaning: transport not chosen, delay
    // mode, no peer address.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    copy_addr(cfg->bind_addr, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (cfg == nullptr) return;
    // Each variable overwrites its field only when it is set and not empty, so cfg must already
    // hold valid values, normally the defaults.
    const char* v;
    // This can only switch netplay on; "0" leaves enabled as it already was.
    if ((v = non_empty_env("PSX_NETPLAY")) && on_unless_zero(v)) cfg->enabled = 1;
    // Numbers are read as decimal up to the first character that does not fit: "3x" gives 3, and
    // text without leading digits gives 0.
    if ((v = non_empty_env("PSX_NET_SLOT"))) cfg->slot = int32_t(std::strtol(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_SLOTS"))) cfg->slot_count = int32_t(std::strtol(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_INPUT_PLAYER"))) cfg->input_player = int32_t(std::strtol(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_DELAY"))) cfg->input_delay = int32_t(std::strtol(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_PREDICTION"))) cfg->prediction = int32_t(std::strtol(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_SESSION_ID"))) cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if ((v = non_empty_env("PSX_NET_BIND"))) copy_addr(cfg->bind_addr, v);
    if ((v = non_empty_env("PSX_NET_PEER"))) copy_addr(cfg->peer_addr, v);
    // Only all-lower or all-upper spellings match; another word, such as "Ice", leaves the
    // transport unchanged.
    if ((v = non_empty_env("PSX_NET_TRANSPORT"))) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            cfg->transport = 2;
    }
    if ((v = non_empty_env("PSX_NET_FORCE_TURN")) && on_unless_zero(v)) cfg->force_turn = 1;
    if ((v = non_empty_env("PSX_NET_MODE"))) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            cfg->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            cfg->mode = 0;
    }
    // Unlike enabled and force_turn, this and the next setting can be turned off as well as on,
    // since any non-empty value is stored.
    if ((v = non_empty_env("PSX_NET_GUEST_MEMCARD"))) cfg->guest_memcard = on_unless_zero(v) ? 1 : 0;
    if ((v = non_empty_env("PSX_NET_HOST_SPECTATES"))) cfg->host_spectates = on_unless_zero(v) ? 1 : 0;
    // A title's netplay profile may forbid rollback whatever the environment asks.
    if (!psx_mod_netplay_rollback_supported()) cfg->mode = 0;
}

// ---- pads ---------------------------------------------------------------------------------------------------------

void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (pad == nullptr) return;
    pad->supplied = 1;
    // A type above the known range becomes digital before the switch, so its axes are centred too.
    if (pad->type > PSX_PAD_NEGCON) pad->type = PSX_PAD_DIGITAL;
    auto dead_zone = [](uint8_t& axis) {
        // The zone reaches 23 steps to either side of 128 and includes both ends: 105 and 151
        // become 128, while 104 and 152 pass unchanged. The remaining travel is not rescaled.
        if (axis >= 105 && axis <= 151) axis = 128;
    };
    switch (pad->type) {
    // Axis bytes carry nothing for a digital pad, so fixing them at the centre keeps leftover
    // values from making equal frames differ.
    case PSX_PAD_DIGITAL: std::memset(pad->axes, 128, sizeof pad->axes); break;
    case PSX_PAD_ANALOG:
    case PSX_PAD_JOGCON:
        for (uint8_t& axis : pad->axes) dead_zone(axis);
        break;
    default: dead_zone(pad->axes[0]); break;  // the NeGcon's twist only; L, I and II keep their travel
    }
}

// ---- Start diagnostics --------------------------------------------------------------------------------------------

int psx_start_bisect_enabled(void) {
    return cached_switch(s_diag.bisect, "PSX_START_BISECT",
                         "kelvardin: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold "
                         "Start 1s offline + online; compare streams)\n");
}
int psx_start_bisect_no_gc_update_in_admit(void) {
    return cached_switch(s_diag.no_gc_update, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                         "kelvardin: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture(void) {
    return cached_switch(s_diag.no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                         "kelvardin: start-bisect NO TipHold capture refresh\n");
}
// With no line to print, this switch turns on silently.
int psx_start_bisect_spin_log(void) { return cached_switch(s_diag.spin, "PSX_START_BISECT_SPIN", nullptr); }

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    if (!psx_start_bisect_enabled()) return;
    // A negative sample means the stage has no value and prints as "na"; any other non-zero value
    // prints as "1".
    auto tri = [](int v) { return v < 0 ? "na" : v ? "1" : "0"; };
    // Counted only when a line is written, so n has no gaps.
    ++s_diag.bisect_lines;
    std::fprintf(stderr,
                 "kelvardin: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_diag.bisect_lines, "offline", path ? path : "?", uint32_t(psx_host_mono_ms()), sim, tri(sdl),
                 tri(cap), tri(deb), tri(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

int psx_start_consumer_enabled(void) {
    return cached_switch(s_diag.consumer, "PSX_START_CONSUMER",
                         "kelvardin: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold "
                         "Start offline + online; compare game-visible timelines)\n");
}

// The first call with the switch on returns 1. While it is off the counter stands still and the
// result is 0.
uint32_t psx_start_consumer_offline_frame(void) { return psx_start_consumer_enabled() ? ++s_diag.offline_frame : 0; }

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 2) return;
    // Button bits are active low, so Start is held when bit 3 is clear: 0xFFF7 gives 1 and 0xFFFF
    // gives 0.
    const int held = (buttons & 0x0008u) == 0 ? 1 : 0;
    const char* arrow = held ? "↓" : "↑";
    const char* edge = "-";
    // The first sample of a slot has nothing to compare with, so its edge stays "-" even if Start
    // is already held.
    if (s_diag.logged[slot]) {
        const bool changed = held != s_diag.last_start[slot];
        // A repeat of the same tick with the same state is dropped. A change within one tick is
        // still logged, and a new tick is logged even without a change.
        if (sim == s_diag.last_tick[slot] && !changed) return;
        if (changed) edge = arrow;
    }
    ++s_diag.consumer_lines;
    std::fprintf(stderr,
                 "kelvardin: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_diag.consumer_lines, "offline", sim, slot, held, edge, unsigned(buttons),
                 uint32_t(psx_host_mono_ms()), 0);
    std::fflush(stderr);
    s_diag.logged[slot] = true;
    s_diag.last_tick[slot] = sim;
    s_diag.last_start[slot] = held;
}

void psx_start_diag_sampled(uint32_t port, uint32_t frame, const PsxNetPad* pad) {
    if (pad == nullptr) return;
    // Runs before the port test because the consumer line covers other ports as well and has its
    // own switch.
    psx_start_consumer_note(int(port), frame, pad->buttons);
    if (port != 0 || !psx_start_bisect_enabled()) return;
    // Start on player 1's own device, in the sampled frame, and in what the serial port now hands the guest.
    const int in_frame = (pad->buttons & 0x0008u) == 0 ? 1 : 0;
    // This reads the serial port's current state, so the call belongs after the sampled frame has
    // been handed over; earlier, it would show the previous buttons.
    const int in_sio = (sio_get_pad_buttons_slot(0) & 0x0008u) == 0 ? 1 : 0;
    // The offline path has one frame value for both cap and deb, and passes fixed latch, tip-hold
    // and resim values.
    psx_start_bisect_log("offline", frame, host_start_held(0), in_frame, in_frame, in_sio, 1, 0, 0);
}

// A fresh struct puts the switches back to -1, so the next query reads the environment again.
void psx_start_diagnostics_reset_for_test(void) { s_diag = StartDiagnostics{}; }

// ---- the client interface: no session --------------------------------------------------------------------------------

int psx_netplay_active(void) { return s_script ? s_script->active() : 0; }
// This answer is fixed even while a script is set; only the functions that test s_script can be
// scripted.
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_running(void) { return s_script ? s_script->is_running() : 0; }
int psx_netplay_is_spectator(void) { return s_script ? s_script->is_spectator() : 0; }
int psx_netplay_input_player(void) { return s_script ? s_script->input_player() : 0; }
uint32_t psx_netplay_sim_tick(void) { return s_script ? s_script->sim_tick() : 0; }
int psx_netplay_local_view_shed(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return s_script ? s_script->needs_local_sample() : 0; }
// Without a script the three outputs are left unwritten, so callers must check the result before
// reading them.
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    return s_script ? s_script->input_desync(tick, local_hash, remote_hash) : 0;
}
int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
    return s_script ? s_script->peer_disconnected(timeout_ms) : 0;
}
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier(void) { return s_script ? s_script->in_load_barrier() : 0; }
int psx_netplay_consume_load_apply_failed(void) { return s_script ? s_script->load_apply_failed() : 0; }
int psx_netplay_catchup_budget(void) { return 0; }
uint32_t psx_netplay_resolved_through(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
int psx_netplay_peer_seats(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_content_note(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_sim_pad(void) { return 0; }
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
uint32_t psx_netplay_hash_confirm_through(void) { return 0; }

// Starting fails whatever the configuration holds, and a script does not change that.
int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
int psx_netplay_local_port(void) { return s_script ? s_script->local_port() : -1; }
// The answer without a session is -1 because 0 would name a real slot.
int psx_netplay_local_slot(void) { return s_script ? s_script->local_slot() : -1; }
const char* psx_netplay_transport_name(void) { return "none"; }
uint32_t psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
// Here the answer without a session is 1, admitted, so a caller waiting for admission is not held
// up.
int psx_netplay_poll_admit(void) { return s_script ? s_script->poll_admit() : 1; }
int psx_netplay_input_delay(void) { return 2; }

void psx_netplay_shutdown(void) {
    // The script stays set after this, so later queries still go to it.
    if (s_script) s_script->shutdown();
}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_netplay_local_view_clear(void) {}
void psx_netplay_pump(void) {
    if (s_script) s_script->pump();
}
void psx_netplay_touch_peer_liveness(void) {
    if (s_script) s_script->touch_peer_liveness();
}
void psx_netplay_stage_local(const PsxNetPad* pad) {
    if (s_script) s_script->stage_local(pad);
}
void psx_netplay_pad_trace_dev(int, int, int, uint16_t) {}
void psx_netplay_wait_recv(int ms) {
    if (s_script) s_script->wait_recv(ms);
}

int psx_netplay_diag_snapshot(char* buf, size_t size, int* a, int* b) {
    // The size check protects the write, and a short buffer gets cut text: size 3 receives "of".
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "%s", "off");
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim, int* lead) {
    // The script takes over all the outputs, including any null checks on them.
    if (s_script) {
        s_script->wait_info(buf, size, sim, lead);
        return;
    }
    if (buf != nullptr && size != 0) {
        buf[0] = 0;
        // A one-byte buffer keeps just the terminator written above; size 2 receives "o" and size
        // 4 the whole word.
        if (size >= 2) std::snprintf(buf, size, "%s", "off");
    }
    if (sim) *sim = 0;
    if (lead) *lead = 0;
}

void psx_netplay_link_diag(char* buf, size_t size) {
    if (s_script) {
        s_script->link_diag(buf, size);
        return;
    }
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "%s", "off");
}

int psx_netplay_live_pad_buttons(uint16_t* out) {
    // With active-low buttons, 0xFFFF means nothing is pressed, so even a caller that ignores the
    // 0 result sees an idle pad.
    if (out) *out = 0xFFFF;
    return 0;
}

}  // extern "C"
