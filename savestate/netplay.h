// Savestates, the determinism self-check and the netplay, rollback, scheduler, lobby and rewind interfaces, as the
// rest of the system calls them. This build has no netplay library: every session interface answers as a machine
// that has no session, and callers take those answers as nothing to do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/netplay_hooks.h"
#include "mods/mod_netplay_offer.h"
#include "psx_runtime.h"
#include "sio/sio.h"

// The netplay start configuration: defaults, then the environment, then the host shell's command line.
struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t reserved0[2];
    int32_t host_spectates;
    int32_t reserved1[10];
    int32_t slot_count;
    int32_t reserved2[2];
    int32_t input_player;
    int32_t input_delay;
    int32_t prediction;
    int32_t reserved3[3];
    int32_t force_turn;
    int32_t transport;  // 0 not chosen, 1 ICE, 2 LAN
    int32_t mode;       // 1 rollback, 0 delay
    int32_t guest_memcard;
    char content_fingerprint[65];
    uint32_t session_id;
    char bind_addr[64];
    char peer_addr[64];
};

// One seat of the BIOS agreement, and the agreement reached.
struct NetplayBiosSeat {
    int32_t present, zidizedo_ok, dump_ok, wants_zidizedo;
    uint32_t dump_crc;
    int32_t wants_dump;
};
struct NetplayBiosVerdict {
    int32_t kind;  // 0 ZidiZEDO, 1 the shared dump, 2 refused
    uint32_t crc;
    int32_t seat_a, seat_b;
};

// Test hook: a scripted session. While one is set, the client interface's answers that the front end's admit
// barrier and present path read come from it instead of "no session"; the defaults are an idle running session
// that admits every tick.
struct NetplayScript {
    virtual ~NetplayScript() = default;
    virtual int active() { return 1; }
    virtual int is_running() { return 1; }
    virtual int is_spectator() { return 0; }
    virtual int input_player() { return 0; }
    virtual int local_port() { return 0; }
    virtual int local_slot() { return -1; }
    virtual uint32_t sim_tick() { return 0; }
    virtual void wait_info(char* buf, size_t size, uint32_t* sim, int* lead) {
        if (buf != nullptr && size != 0) buf[0] = 0;
        if (sim) *sim = sim_tick();
        if (lead) *lead = 0;
    }
    virtual void link_diag(char* buf, size_t size) {
        if (buf != nullptr && size != 0) buf[0] = 0;
    }
    virtual void pump() {}
    virtual void touch_peer_liveness() {}
    virtual int peer_disconnected(uint32_t) { return 0; }
    virtual int in_load_barrier() { return 0; }
    virtual uint32_t boot_mismatch_since_ms() { return 0; }
    virtual int load_apply_failed() { return 0; }
    virtual int input_desync(uint32_t*, uint32_t*, uint32_t*) { return 0; }
    virtual int tip_holding() { return 0; }
    virtual int needs_local_sample() { return 0; }
    virtual void stage_local(const PsxNetPad*) {}
    virtual int poll_admit() { return 1; }
    virtual void flush_resume() {}
    virtual void wait_recv(int) {}
    virtual void shutdown() {}
};
void psx_netplay_script_for_test(NetplayScript* script);
// Test hook: the host offer psx_lobby_match_caps returns instead of the empty record (null puts the empty record
// back). The program never calls it: in this build no lobby delivers an offer.
void psx_lobby_match_caps_for_test(const PsxLobbyMatchCaps* caps);
NetplayScript* psx_netplay_script(void);

extern "C" {

void savestate_poll(CPUState* ctx, uint32_t resume_pc);

// ---- selfcheck.cpp ----
int psx_selfcheck_enabled(void);
int psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
int psx_selfcheck_resim_active(void);
// 1 and the button word when the self-check supplies this VBlank's pad input.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(uint32_t port, const PsxNetPad* pad);
// Reads PSX_RB_SELFCHECK and its settings once, at start-up after savestates are configured.
void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
// Once per VBlank after the pads were sampled; no window starts while multitap_missing is not 0.
void psx_selfcheck_finish_frame(int multitap_missing);
// From the present path: a reload that is due is carried out at the next interrupt-check poll.
void psx_selfcheck_flush_load(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
// Compares two 132-byte rows part by part; writes the differing part names (comma-joined, 128 bytes) and returns
// how many differ.
int sc_diff_parts(const void* a_row, const void* b_row, char* names);
// Prints the registers (at most twelve) whose saved value differs from ctx's.
void sc_dump_gpr_diff(const uint32_t* saved, const CPUState* ctx, const char* tag);
// Test hooks.
void psx_selfcheck_reset_for_test(void);
void psx_selfcheck_settings_for_test(uint32_t* interval, uint32_t* span, int* fault, uint32_t* prime, int* mash,
                                     uint32_t* rate, uint32_t* seed);
void psx_selfcheck_set_next_window_for_test(uint32_t frame);
void psx_selfcheck_totals_for_test(uint32_t* pass, uint32_t* fail);

// ---- netplay.cpp: configuration, pads, Start diagnostics and the client interface ----
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
void psx_netplay_normalize_pad(PsxNetPad* pad);

int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_spin_log(void);
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
// The offline sampling's frame of a port at the VBlank numbered frame: its start-consumer line, and on port 0
// its start-bisect line.
void psx_start_diag_sampled(uint32_t port, uint32_t frame, const PsxNetPad* pad);
// Test hook: forget every cached diagnostic switch and counter.
void psx_start_diagnostics_reset_for_test(void);

int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_is_spectator(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
int psx_netplay_rollback_mode(void);
int psx_netplay_peer_seats(void);
int psx_netplay_ice_failed(void);
int psx_netplay_host_spectates(void);
int psx_netplay_content_note(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_remote_lead(void);
uint32_t psx_netplay_hash_confirm_through(void);

int psx_netplay_start(const PsxNetplayConfig* cfg);
int psx_netplay_local_port(void);
int psx_netplay_local_slot(void);
const char* psx_netplay_transport_name(void);
uint32_t psx_netplay_running_liveness_timeout_ms(void);
int psx_netplay_poll_admit(void);
int psx_netplay_input_delay(void);

void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(CPUState* ctx);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
void psx_netplay_local_view_clear(void);
void psx_netplay_pump(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(int slot, int one, int start_held, uint16_t buttons);
void psx_netplay_wait_recv(int ms);

int psx_netplay_diag_snapshot(char* buf, size_t size, int* a, int* b);
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim, int* lead);
void psx_netplay_link_diag(char* buf, size_t size);
int psx_netplay_live_pad_buttons(uint16_t* out);

// ---- netplay_texts.cpp: agreements and texts ----
void netplay_bios_settle(NetplayBiosVerdict* out, const NetplayBiosSeat* seats, int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosVerdict* v, const NetplayBiosSeat* seats, int count, char* buf,
                                   size_t size);
const char* netplay_exit_reason_text(const char* reason);
void netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                int sys_error, const char* sys_text, char* out, size_t size);
int bind_error_kind(int error);
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);
int psx_transport_decide(int transport, int force, int direct, int a, int b, int allow, int available);
int psx_ice_hub_map_seats(const int* slot_seats, int use_table, int slot_count, int seat_offset, const int* conn_seats,
                          uint32_t conn_count, int* conn_slots, int* error);
const char* psx_ice_hub_map_error_text(uint32_t code);

// ---- netplay_offline.cpp: rewind, rollback engine, netplay scheduler and lobby as idle engines ----
int psx_rewind_title_blocked(void);
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_snap_count(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
void psx_rewind_configure(uint32_t bios_checksum, const char* game_token);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
void psx_rewind_present_tick(uint32_t ms);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t arg);
int psx_rewind_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
PsxRewindSlide psx_rewind_slide(void);

int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* resume_pc);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);

uint32_t np_sched_wire_for_sim(uint32_t tick);
int np_sched_real_delay_enabled(void);
int np_sched_pre_admit(void);
int np_sched_on_remote_miss(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char** tag);
const char* np_sched_admit_stall_tag(void);

const char* psx_lobby_default_url(void);
const char* psx_lobby_game_version(void);
int psx_lobby_settle_session_bios(char* token, size_t size, int* crc, char* text, size_t text_size);
int psx_lobby_replay_room(const void* x, char* buf, size_t size);
int psx_lobby_ingest_record(const void* x, char* buf, size_t size);
int psx_lobby_json_str(const void* x, const void* y, char* out, size_t size);
int psx_lobby_mod_xfer_failed(char* out, size_t size);
int psx_lobby_seat_valid(uint32_t seat);
int psx_lobby_spectator_slot_base(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const void* psx_lobby_join_info(void);
const void* psx_lobby_mod_offer(void);
const void* psx_lobby_turn_credentials(void);
const void* psx_lobby_bios_offer(void);
const void* psx_lobby_memcard_offer(void);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_ice_launch_error(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_automatch_error(void);

}  // extern "C"

// The lobby members that answer a fixed number whatever they are given: refused (-1), nothing (0), or no effect.
// clang-format off
#define ZP_LOBBY_REFUSED(X) \
    X(connect) \
    X(create) \
    X(join) \
    X(leave) \
    X(ice_take_hub) \
    X(kick) \
    X(spectator_slot) \
    X(local_wire_slot) \
    X(move_member) \
    X(mod_xfer_start) \
    X(mod_xfer_progress) \
    X(set_match_caps) \
    X(member_latency_ms) \
    X(send_server_chat) \
    X(send_signal) \
    X(request_turn_credentials) \
    X(set_ready) \
    X(send_chat) \
    X(report_chat) \
    X(set_blocks) \
    X(automatch_request_rulesets) \
    X(automatch_queue) \
    X(automatch_cancel) \
    X(automatch_accept) \
    X(seat_move_self) \
    X(seat_swap_request) \
    X(seat_swap_respond) \
    X(request_start) \
    X(ready_message) \
    X(start_message)
#define ZP_LOBBY_ZERO(X) \
    X(connected) \
    X(connecting) \
    X(list_count) \
    X(list_get) \
    X(online_count) \
    X(online_get) \
    X(relay_host_pref) \
    X(host_relay_status) \
    X(relay_via_ice_pref) \
    X(ice_available) \
    X(host_ice_status) \
    X(ice_take_guest_agent) \
    X(allow_spectators_pref) \
    X(allow_spectators) \
    X(max_spectators) \
    X(spectator_count) \
    X(local_is_spectator) \
    X(in_lobby) \
    X(is_host) \
    X(need_mods_count) \
    X(need_mods_get) \
    X(need_mods_can_transfer) \
    X(encode_match_caps) \
    X(decode_match_caps) \
    X(member_count) \
    X(member_get) \
    X(server_chat_count) \
    X(server_chat_get) \
    X(member_is_host) \
    X(poll_signal) \
    X(local_ready) \
    X(all_ready) \
    X(automatch_available) \
    X(automatch_ruleset_count) \
    X(automatch_ruleset_get) \
    X(automatch_state) \
    X(automatch_queued_secs) \
    X(automatch_pool) \
    X(automatch_found_get) \
    X(automatch_room) \
    X(seat_swap_incoming) \
    X(seat_swap_outgoing) \
    X(chat_count) \
    X(chat_get) \
    X(handoff_active) \
    X(launch_pending)
#define ZP_LOBBY_NOTHING(X) \
    X(disconnect) \
    X(set_display_name) \
    X(pump) \
    X(request_list) \
    X(set_game_identity) \
    X(set_disc_fp) \
    X(set_max_slots) \
    X(set_relay_host_pref) \
    X(host_relay_release_port) \
    X(set_relay_via_ice_pref) \
    X(ice_discard) \
    X(ice_destroy_agent) \
    X(set_allow_spectators) \
    X(set_mod_offer) \
    X(mod_xfer_cancel) \
    X(set_local_match_caps) \
    X(resume_waiting_room_rtt) \
    X(clear_signals) \
    X(set_ice_signal_accept) \
    X(set_bios_offer) \
    X(set_memcard_offer) \
    X(automatch_refuse_local) \
    X(seat_swap_clear) \
    X(chat_clear) \
    X(set_last_error) \
    X(clear_launch_pending)
// clang-format on

// Their arguments are the callers' business (C variadic): nothing here reads them.
#define ZP_LOBBY_DECLARE_INT(name) int psx_lobby_##name(...);
#define ZP_LOBBY_DECLARE_VOID(name) void psx_lobby_##name(...);
extern "C" {
ZP_LOBBY_REFUSED(ZP_LOBBY_DECLARE_INT)
ZP_LOBBY_ZERO(ZP_LOBBY_DECLARE_INT)
ZP_LOBBY_NOTHING(ZP_LOBBY_DECLARE_VOID)
}
