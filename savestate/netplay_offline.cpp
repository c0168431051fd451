// Rewind, the rollback engine, the netplay scheduler and the lobby client as this build carries them: idle
// engines whose answers tell every caller there is nothing to do. Only the rewind title block holds state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "savestate/netplay.h"

namespace {

// Answers the rewind, rollback, scheduler and lobby calls of an idle build mostly with constants:
// zero, an empty string or a pointer to a fixed record. Setters and polls drop their arguments,
// while calls with result buffers usually clear them so that a caller reads no leftovers. Two
// variables can change the answers, the title flag below and the match caps a test installs. Three
// rollback calls instead ask the object behind psx_netplay_script() whenever there is one, so a
// script can stage a held tip or a boot mismatch.
int s_rewind_title_blocked = 0;

// The lobby service's WebSocket endpoint when PSX_NET_LOBBY_URL does not name another.
constexpr const char* kDefaultLobbyUrl = "ws://lobby.zorvane-port.invalid:8765";

const PsxLobbyMatchCaps s_match_caps{};
// Borrowed, not copied: the caps a test passes in must outlive their use here. Null selects
// s_match_caps.
const PsxLobbyMatchCaps* s_test_match_caps = nullptr;
// Handed out as const void*, so the compiler cannot check the type a caller reads through it. No
// more than these 64 bytes may be read.
struct LobbyRecord {
    uint8_t bytes[64];
};
// Static storage keeps these pointers valid for the whole run, and they are never null.
const LobbyRecord s_join_info{}, s_mod_offer{}, s_turn_credentials{}, s_bios_offer{}, s_memcard_offer{};

// Makes the buffer an empty string; a null buffer or one of size 0 is left alone, so callers may
// pass optional outputs straight through.
void empty_text(char* out, size_t size) {
    if (out != nullptr && size != 0) out[0] = 0;
}

}  // namespace

extern "C" {

// ---- rewind -------------------------------------------------------------------------------------------------------

int psx_rewind_title_blocked(void) { return s_rewind_title_blocked; }
// Stores any nonzero value as 1 and returns what it stored, not the earlier setting: passing 5
// yields 1.
int psx_rewind_set_title_blocked(int blocked) { return s_rewind_title_blocked = blocked ? 1 : 0; }
int psx_rewind_snap_count(void) { return 0; }
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_toggle(void) { return 0; }
int psx_rewind_cancel(void) { return 0; }
int psx_rewind_accept(void) { return 0; }
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(uint32_t, const char*) {}
void psx_rewind_shutdown(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_rewind_present_tick(uint32_t) {}
void psx_rewind_nav_held(int, int, int, int, uint32_t) {}

// Each output is optional. Those given are cleared, so even a caller that ignores the 0 result
// sees a null image of size 0 by 0.
int psx_rewind_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    if (out_pixels) *out_pixels = nullptr;
    if (out_width) *out_width = 0;
    if (out_height) *out_height = 0;
    return 0;
}

PsxRewindSlide psx_rewind_slide(void) { return PsxRewindSlide{{0.0f, 0.0f, 0.0f, 0.0f}}; }

// ---- rollback engine ------------------------------------------------------------------------------------------------

int psx_netplay_rb_top_level_resume_active(void) { return 0; }
// The scheduler set the resume word to 0 beforehand; an idle engine leaves it so.
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
int psx_netplay_rb_begin_rewind(void) { return 0; }
int psx_netplay_rb_tip_extend(void) { return 0; }
int psx_netplay_rb_rewind_suppressed(void) { return 0; }
int psx_netplay_rb_fmv_defer_rewind(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible(void) { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(void) { return 0; }
int psx_netplay_rb_media_kf_probe_match(void) { return 0; }
int psx_netplay_rb_media_kf_on_ready(void) { return 0; }
int psx_netplay_rb_media_kf_busy(void) { return 0; }
int psx_netplay_rb_take_promote_sweep(void) { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
// The script's timestamp, or 0 without a script. netplay_boot_mismatch_final never treats a start
// time of 0 as final.
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) {
    return psx_netplay_script() ? psx_netplay_script()->boot_mismatch_since_ms() : 0;
}
int psx_netplay_rb_active(void) { return 0; }
int psx_netplay_rb_is_resimulating(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return psx_netplay_script() ? psx_netplay_script()->tip_holding() : 0; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_tip_hold_invent_slack(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) { return 0; }
int psx_netplay_rb_tip_runway(void) { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit(void) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(void) { return 0; }
int psx_netplay_rb_load_pending(void) { return 0; }
int psx_netplay_rb_baseline_fork_cap(void) { return 0; }
int psx_netplay_rb_try_admit(void) { return 0; }
uint32_t psx_netplay_rb_confirmed_frontier(void) { return 0; }
uint32_t psx_netplay_rb_confirmed_remaining(void) { return 0; }
uint32_t psx_netplay_rb_episode_count(void) { return 0; }
uint32_t psx_netplay_rb_take_replay_ticks(void) { return 0; }
uint64_t psx_netplay_rb_replay_ticks_total(void) { return 0; }
int psx_netplay_rb_phase(void) { return 0; }
int psx_netplay_rb_snap_count(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
// Has an effect only while a script is present.
void psx_netplay_rb_flush_resume(void) {
    if (psx_netplay_script()) psx_netplay_script()->flush_resume();
}

// A digest of the copy does not depend on where the guest stopped.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
    // With either pointer null, dst keeps its old contents.
    if (dst == nullptr || src == nullptr) return;
    *dst = *src;
    // Has to follow the whole-struct copy, which would otherwise bring the source's pc back.
    dst->pc = 0;
}

// ---- netplay scheduler ------------------------------------------------------------------------------------------

uint32_t np_sched_wire_for_sim(uint32_t tick) { return tick; }
int np_sched_real_delay_enabled(void) { return 1; }
int np_sched_pre_admit(void) { return 0; }
// Ignores the tick numbers and always returns 1. The optional tag points at a string literal, so
// the caller must not free it.
int np_sched_on_remote_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char** tag) {
    if (tag != nullptr) *tag = "stub";
    return 1;
}
const char* np_sched_admit_stall_tag(void) { return ""; }

// ---- lobby client -----------------------------------------------------------------------------------------------------

const char* psx_lobby_default_url(void) {
    const char* v = platform_env_string("PSX_NET_LOBBY_URL");
    // A variable set to an empty string counts as unset. Any other value is returned without
    // checking its form.
    return v != nullptr && *v != 0 ? v : kDefaultLobbyUrl;
}

const char* psx_lobby_game_version(void) { return "0.0.0"; }

int psx_lobby_settle_session_bios(char* token, size_t size, int* crc, char* text, size_t text_size) {
    // The word is eight characters long and needs a ninth byte for its terminator. Refusing here
    // leaves crc and text unwritten, so a caller must not read them after -1.
    if (token == nullptr || size < 9) return -1;
    std::snprintf(token, size, "%s", "zidizedo");
    // Zero goes with this token, just as netplay_bios_settle reports CRC 0 whenever it chooses
    // kind 0.
    if (crc) *crc = 0;
    empty_text(text, text_size);
    return 0;
}

// Always fails; the message is cut to fit the buffer and still terminated.
int psx_lobby_replay_room(const void*, char* buf, size_t size) {
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "%s", "this build has no lobby client");
    return -1;
}

int psx_lobby_ingest_record(const void*, char* buf, size_t size) {
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "%s", "this build has no lobby client");
    return -1;
}

int psx_lobby_json_str(const void*, const void*, char* out, size_t size) {
    empty_text(out, size);
    return 0;
}

int psx_lobby_mod_xfer_failed(char* out, size_t size) {
    empty_text(out, size);
    return 0;
}

// Seats 0 to 7 pass. The parameter is unsigned, so a caller's -1 arrives as 4294967295 and is
// refused.
int psx_lobby_seat_valid(uint32_t seat) { return seat < 8 ? 1 : 0; }
int psx_lobby_spectator_slot_base(void) { return 64; }
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return s_test_match_caps ? s_test_match_caps : &s_match_caps; }
const void* psx_lobby_join_info(void) { return &s_join_info; }
const void* psx_lobby_mod_offer(void) { return &s_mod_offer; }
const void* psx_lobby_turn_credentials(void) { return &s_turn_credentials; }
const void* psx_lobby_bios_offer(void) { return &s_bios_offer; }
const void* psx_lobby_memcard_offer(void) { return &s_memcard_offer; }
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_ice_launch_error(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_automatch_error(void) { return ""; }

// Each list macro applies one of these definers to every name it holds. The bare ellipsis accepts
// whatever arguments a caller passes and reads none of them; C linkage leaves the parameters out
// of the symbol.
#define ZP_LOBBY_DEFINE_REFUSED(name) \
    int psx_lobby_##name(...) { return -1; }
#define ZP_LOBBY_DEFINE_ZERO(name) \
    int psx_lobby_##name(...) { return 0; }
#define ZP_LOBBY_DEFINE_NOTHING(name) \
    void psx_lobby_##name(...) {}
// A name may stand in only one list and must not also be written out above, or it would be defined
// twice.
ZP_LOBBY_REFUSED(ZP_LOBBY_DEFINE_REFUSED)
ZP_LOBBY_ZERO(ZP_LOBBY_DEFINE_ZERO)
ZP_LOBBY_NOTHING(ZP_LOBBY_DEFINE_NOTHING)

}  // extern "C"

// Keeps the pointer itself; a test passes null to bring the default caps back.
void psx_lobby_match_caps_for_test(const PsxLobbyMatchCaps* caps) { s_test_match_caps = caps; }
