// The determinism self-check: at a safe point it snapshots the machine, records the pads and the state digests of
// the next frames, then reloads the snapshot and replays the same pads several times, comparing the digests frame by
// frame. Rollback and rewind are only as good as a restored machine's replay, and this is where that is proven.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"
#include "devices/spu.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "overlay/overlay_loader.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_slots.h"
#include "timing/timing.h"

extern "C" {
extern uint64_t s_frame_count;
extern uint32_t g_psx_ram_size;
void psx_frontend_on_rb_snap_loaded(void);
}

namespace {

// Sizes every per-frame array below; psx_selfcheck_init clamps the span to 4..120, so an index
// under the span always fits.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kPorts = 8;

// One frame of a window: the pads noted that frame, then the machine's digests after it.
struct SelfcheckRow {
    // Input to the replay, not part of the comparison: row_part never reads these.
    PsxNetPad pads[kPorts];
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
};
static_assert(sizeof(SelfcheckRow) == 132, "a row is 132 bytes");

// The numeric order matters, because in_phase tests ranges: Recording..Replaying must stay
// adjacent, with LoadPoint and Replaying last. A full window runs Waiting, SnapPoint, Recording,
// then LoadPoint and Replaying once per reload, then back to Waiting.
enum class Phase : int { Off = 0, Waiting = 1, SnapPoint = 2, Recording = 3, LoadPoint = 4, Replaying = 5 };

// Defaults for settings that are unset; psx_selfcheck_init overwrites them with clamped values.
struct Settings {
    uint32_t interval = 600, span = 32, prime = 1, mash_rate = 75, mash_seed = 12648430;
    int fault = 0, mash = 0;
};

Settings s_set;
Phase s_phase = Phase::Off;
// Borrowed from the caller, never freed here. The digests and register copies read the machine
// through it, so each reload points it at the context being resumed.
CPUState* s_cpu = nullptr;
uint32_t s_bios_checksum = 0, s_entry_pc = 0;
// s_boundary counts finished frames and never goes back on a reload, unlike s_frame_count. Window
// starts and deadlines are measured in it.
uint32_t s_boundary = 0, s_next_window = 0, s_arm_deadline = 0, s_window_no = 0;
// Owned here and released with free in drop_snapshot. It has to outlive every reload of its
// window, since all passes start from the same bytes.
uint8_t* s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;
// Pads noted since the last frame end. They are copied into the row of that frame and then zeroed,
// so a port that reports nothing in the next frame stays unsupplied.
PsxNetPad s_staged[kPorts];
// The original run: its pads drive every replay, and its digests are compared with the first
// counted replay only.
SelfcheckRow s_rec[kMaxSpan];
// The baseline of the counted replays. Pass 1 fills it, pass 2 compares against it and then
// overwrites it, and pass 3 compares against what pass 2 left.
SelfcheckRow s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];
// The counted replay in progress, 1 to 3; 0 while none has begun. sc_do_load raises it, so a
// reload that fails does not count as a pass.
int s_pass = 0;
// Warm-up replays still to run before the counted ones. With the default prime of 1 a window
// reloads four times: one warm-up and three counted passes.
uint32_t s_prime_left = 0;
bool s_warming = false;
uint32_t s_replay_idx = 0;
uint32_t s_drift = 0, s_drift_first_idx = 0;
char s_drift_parts[128];
uint32_t s_cold_mismatches = 0, s_cold_first_idx = 0;
uint32_t s_mismatches = 0, s_first_bad_idx = 0;
uint32_t s_windows_pass = 0, s_windows_fail = 0;
// Set once counted pass 1 has stored the machine as it stood right after its reload; passes 2 and
// 3 compare their own reload with it.
bool s_post_load_r1_valid = false;
SelfcheckRow s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc = 0;
uint64_t s_post_load_r1_cyc = 0, s_post_load_r1_host_frame = 0;
bool s_load_after_present = false;
// A reload asked for by the present path waits for the next interrupt-check poll: the present path may lie below
// C++ frames that own resources, and the reload's long jump must never cross them.
bool s_load_marked_from_present = false;
// Active-low button word: a clear bit is a pressed button, so 0xFFFF presses nothing.
uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_hold_left = 0;
// The boundary the current word was settled for; -1 matches no boundary, so the first query counts
// as a new one.
int64_t s_mash_latched_boundary = -1;
uint32_t s_mash_edges = 0;
uint32_t s_mash_rng = 12648430;

constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Indexed like row_part: name i must describe the digest row_part returns for i, or the log blames
// the wrong part.
constexpr const char* kPartNames[14] = {"cpu", "clk",  "tim", "ram",  "dirty", "av",   "aux",
                                        "cd",  "spad", "dma", "sioR", "sioP",  "sioM", "sioT"};

bool in_phase(Phase lo, Phase hi) { return int(s_phase) >= int(lo) && int(s_phase) <= int(hi); }

// An unsigned decimal setting; unset and empty read as absent.
bool read_setting(const char* name, uint32_t* out) {
    // Text that does not start with a number reads as 0 and still counts as present, so the
    // caller's clamp decides what it becomes; an interval of "abc" ends up as 120.
    const char* v = platform_env_string(name);
    if (!v || !*v) return false;
    *out = uint32_t(std::strtoul(v, nullptr, 10));
    return true;
}

// Gives the digests an index so that sc_diff_parts can loop over them. A new part needs a case
// here, a name in kPartNames and a larger count in the loop; core.total is left out because it is
// only logged.
uint32_t row_part(const SelfcheckRow& r, int i) {
    switch (i) {
    case 0: return r.core.cpu;
    case 1: return r.core.clk;
    case 2: return r.core.tim;
    case 3: return r.core.ram;
    case 4: return r.core.dirty;
    case 5: return r.av;
    case 6: return r.aux;
    case 7: return r.cd;
    case 8: return r.spad;
    case 9: return r.dma;
    case 10: return r.sio.registers;
    case 11: return r.sio.pads;
    case 12: return r.sio.memory_cards;
    default: return r.sio.state_machine;
    }
}

// Clearing the pointer makes a second call harmless and lets sc_do_load recognise that there is no
// snapshot.
void drop_snapshot() {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Switched on when a window opens, before its snapshot, and off again by the report, by sc_cancel
// and by the netplay shutdown. A new way to end a window has to switch it off as well.
void set_freeze(int on) { overlay_loader_set_load_freeze(on); }

// Ends the window from any phase without touching the pass and fail totals. The next window is due
// a full interval after the current boundary, so a condition that persists does not cause a retry
// on every frame.
void sc_cancel(const char* why) {
    std::fprintf(stderr, "kelvardin: selfcheck win#%u aborted (%s)\n", s_window_no, why);
    drop_snapshot();
    set_freeze(0);
    s_load_after_present = false;
    s_load_marked_from_present = false;
    s_warming = false;
    s_phase = Phase::Waiting;
    s_next_window = s_boundary + s_set.interval;
}

// Fills everything except row->pads, which the caller sets. It works on a copy of the CPU state,
// so the running machine keeps its pc.
void sc_capture_digests(SelfcheckRow* row) {
    // The pc never takes part: the same machine may be caught at a different resume point of the same frame.
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &row->core);
    row->av = netplay_av_digest();
    row->aux = netplay_aux_digest();
    row->cd = netplay_cdrom_digest();
    row->spad = netplay_spad_digest();
    row->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&row->sio);
}

// Called before the digests of a replayed frame are taken. The pad is copied before its type is
// adjusted because the recorded row must stay identical for the passes that follow.
void sc_apply_rows(const SelfcheckRow& row) {
    for (uint32_t port = 0; port < kPorts; ++port) {
        if (!row.pads[port].supplied) continue;
        PsxNetPad pad = row.pads[port];
        if (pad.type >= 4) pad.type = 0;
        psx_pad_apply_to_sio(port, &pad);
    }
}

// Kept for diagnosis only: the values are printed when the digests of frame i differ in the next
// pass, but they never cause a mismatch themselves.
void keep_registers(uint32_t i) {
    std::memcpy(s_r1_gpr[i], s_cpu->gpr, sizeof s_r1_gpr[i]);
    s_r1_cyc[i] = psx_cycle_count;
    s_r1_csv[i] = interrupts_get_cycles_since_vblank();
    s_r1_pc[i] = s_cpu->pc;
}

// Tells whether the guest can be resumed at this pc after a reload. It must be word aligned,
// dispatchable and not one of the exception vectors.
bool snap_pc_qualifies(uint32_t pc) {
    if (pc & 3) return false;
    // The ROM vector has to be refused by name, since the ROM range below would otherwise accept
    // it.
    if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
    if (!psx_is_dispatchable(pc)) return false;
    if (pc >= 0xBFC00000u && pc < 0xBFD00000u) return true;
    // Strips the segment so that the cached, uncached and user views of RAM share one range check.
    // For example, 0x80010000 gives segment 0x80000000 and physical 0x10000 and passes in 2 MB of
    // RAM, while 0xA0000080 gives physical 0x80 and is refused for lying in the first 4096 bytes.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    const uint32_t seg = pc & 0xE0000000u;
    const bool ram_segment = seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u;
    return ram_segment && phys >= 4096 && phys < g_psx_ram_size;
}

// Runs from the poll while the phase is SnapPoint. On success it moves to Recording, and the frame
// in progress becomes row 0.
void take_snapshot(CPUState* ctx, uint32_t hint) {
    // In order of preference: the first address that qualifies wins. gpr[31] is the MIPS return
    // address register.
    const uint32_t candidates[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[31], ctx->pc};
    uint32_t pc = 0;
    bool found = false;
    for (uint32_t c : candidates)
        if (snap_pc_qualifies(c)) {
            pc = c;
            found = true;
            break;
        }
    // The phase stays SnapPoint, so polling goes on until psx_selfcheck_finish_frame finds the
    // deadline passed.
    if (!found) return;  // try again at the next poll
    // The chosen pc goes into the snapshot only; the live context runs on from where it is. A
    // reload resumes at this pc.
    CPUState copy = *ctx;
    copy.pc = pc;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        // Leaves nothing for the drop inside sc_cancel to free after a failed save.
        s_blob = nullptr;
        s_blob_len = 0;
        sc_cancel("snap save failed");
        return;
    }
    // Row indices are counted from this boundary. The two values after it are kept beside the blob
    // and written back by hand in sc_do_load.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = Phase::Recording;
    std::fprintf(stderr,
                 "kelvardin: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_set.span, s_snap_csv,
                 (unsigned long long)s_snap_host_frame, pc != hint ? " (picked)" : "");
}

int registered_overlays() { return overlay_loader_registered_count(); }
int load_frozen() { return overlay_loader_load_frozen(); }

// Takes the current boundary and allows ten more for the reload: armed at 932, the deadline is 942
// and the window is cancelled at 943. The flag makes the poll hold the reload back until
// psx_selfcheck_flush_load has marked it.
void arm_reload(uint32_t c) {
    s_phase = Phase::LoadPoint;
    s_load_after_present = true;
    s_arm_deadline = c + 10;
}

// The verdict rests on pass 3 against pass 2 alone. Restore drift (pass 1 against the recording)
// and cold mismatches (pass 2 against pass 1) are printed but cannot fail a window.
void sc_report() {
    char drift[192];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_set.span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_set.span);
    if (s_mismatches == 0) {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "kelvardin: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_set.span, s_set.span, s_cold_mismatches, s_set.span, drift, s_windows_pass,
                     s_windows_fail);
    } else {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "kelvardin: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_set.span, s_first_bad_idx, s_cold_mismatches, s_set.span,
                     s_cold_first_idx, drift, s_windows_pass, s_windows_fail);
    }
    if (s_set.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fprintf(stderr, "\n");
    set_freeze(0);
}

// Each shift step is reversible, so a nonzero state never becomes 0. A state of 0 would stay 0 for
// good, which is why it is replaced by a constant.
uint32_t xorshift(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s ? s : 0xA5A5A5A5u;
}

// Draws the next word and how long to hold it. Every choice comes from the seeded generator, so a
// seed gives the same sequence of words on each run.
void mash_decide() {
    const uint32_t r0 = xorshift(s_mash_rng);
    uint16_t word;
    // At the default rate of 75, remainders 0 to 74 press buttons and 75 to 99 release them all; a
    // rate of 100 never releases.
    if (r0 % 100 >= s_set.mash_rate) {
        word = 0xFFFF;
        const uint32_t r1 = xorshift(r0);
        s_mash_rng = r1;
        // Counts further boundaries after this one: 0 to 2 here, so a release lasts one to three
        // boundaries.
        s_mash_hold_left = r1 % 3;
    } else {
        const uint32_t r1 = xorshift(r0);
        // Number of extra draws, 0 to 2, on top of the first button. A button drawn twice is
        // simply merged, so a word holds one to three buttons from the table.
        const uint32_t n = r1 % 3;
        uint32_t r = xorshift(r1);
        uint16_t buttons = sc_mash_bits[r % 12];
        if (n >= 1) {
            r = xorshift(r);
            buttons |= sc_mash_bits[r % 12];
        }
        if (n == 2) {
            r = xorshift(r);
            buttons |= sc_mash_bits[r % 12];
        }
        const uint32_t r5 = xorshift(r);
        // An 8 in 100 chance for a bit that is not in the table.
        if (r5 % 100 < 8) buttons |= 0x0008;
        // Inverts to active low: buttons 0x4010 become the word 0xBFEF.
        word = uint16_t(~buttons);
        const uint32_t r6 = xorshift(r5);
        s_mash_rng = r6;
        // 1 to 3 further boundaries, so a press lasts two to four.
        s_mash_hold_left = r6 % 3 + 1;
    }
    // Counts changes of the word, not decisions: drawing the same word again adds nothing.
    if (word != s_mash_word) ++s_mash_edges;
    s_mash_word = word;
}

// Leaves s_mash_rng alone; psx_selfcheck_init seeds it from the settings afterwards.
void reset_state() {
    drop_snapshot();
    s_set = Settings{};
    s_phase = Phase::Off;
    s_cpu = nullptr;
    s_bios_checksum = s_entry_pc = 0;
    s_boundary = s_next_window = s_arm_deadline = s_window_no = 0;
    s_pass = 0;
    s_prime_left = 0;
    s_warming = false;
    s_replay_idx = 0;
    s_drift = s_drift_first_idx = s_cold_mismatches = s_cold_first_idx = s_mismatches = s_first_bad_idx = 0;
    s_drift_parts[0] = 0;
    s_windows_pass = s_windows_fail = 0;
    s_post_load_r1_valid = false;
    s_load_after_present = s_load_marked_from_present = false;
    std::memset(s_staged, 0, sizeof s_staged);
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = -1;
    s_mash_edges = 0;
}

void sc_do_load(CPUState* ctx, const char* via);

}  // namespace

extern "C" {

// Returns how many of the 14 parts differ and lists their names, separated by commas. Both
// pointers must refer to SelfcheckRow objects, and names must hold 128 bytes; the longest list,
// with all parts, takes 60 characters and the terminator.
int sc_diff_parts(const void* a_row, const void* b_row, char* names) {
    const SelfcheckRow& a = *static_cast<const SelfcheckRow*>(a_row);
    const SelfcheckRow& b = *static_cast<const SelfcheckRow*>(b_row);
    int n = 0;
    size_t len = 0;
    names[0] = 0;
    for (int i = 0; i < 14; ++i) {
        if (row_part(a, i) == row_part(b, i)) continue;
        const int w = std::snprintf(names + len, 128 - len, "%s%s", n ? "," : "", kPartNames[i]);
        if (w > 0) len = std::min<size_t>(127, len + size_t(w));
        ++n;
    }
    return n;
}

// Prints differing registers as saved/current. It stops after 12 to keep the line short, and the
// trailing dots show that this limit was reached.
void sc_dump_gpr_diff(const uint32_t* saved, const CPUState* ctx, const char* tag) {
    char text[512];
    size_t len = 0;
    int n = 0;
    text[0] = 0;
    for (int r = 0; r < 32 && n < 12; ++r) {
        if (saved[r] == ctx->gpr[r]) continue;
        const int w =
            std::snprintf(text + len, sizeof text - len, "%sr%d=%08x/%08x", n ? " " : "", r, saved[r], ctx->gpr[r]);
        if (w > 0) len = std::min(sizeof text - 1, len + size_t(w));
        ++n;
    }
    std::fprintf(stderr, "kelvardin: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? text : "(none)",
                 n == 12 ? " ..." : "");
}

void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    const char* on = platform_env_string("PSX_RB_SELFCHECK");
    // Unset, empty or anything starting with 0 leaves the check off, before any state is touched.
    if (!on || !*on || on[0] == '0') return;
    // A reload abandons the current host stack and resumes the guest through the scheduler, which
    // only the HLE scheduler offers.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "kelvardin: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    reset_state();
    // Only the pointer is kept, so the context must stay alive for as long as the check is
    // enabled.
    s_cpu = ctx;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    uint32_t v;
    // Clamped to 120..1000000: 50 becomes 120 and 2000000 becomes 1000000.
    if (read_setting("PSX_RB_SELFCHECK_INTERVAL", &v)) s_set.interval = v <= 120 ? 120 : v >= 1000000 ? 1000000 : v;
    if (read_setting("PSX_RB_SELFCHECK_SPAN", &v)) s_set.span = v <= 4 ? 4 : v >= kMaxSpan ? kMaxSpan : v;
    if (read_setting("PSX_RB_SELFCHECK_FAULT", &v)) s_set.fault = v != 0;
    // 0 is allowed and skips the warm-up, so the first reload is already counted pass 1.
    if (read_setting("PSX_RB_SELFCHECK_PRIME", &v)) s_set.prime = v > 4 ? 4 : v;
    if (read_setting("PSX_RB_SELFCHECK_MASH", &v)) s_set.mash = v != 0;
    if (read_setting("PSX_RB_SELFCHECK_MASH_RATE", &v)) s_set.mash_rate = v == 0 ? 1 : v > 100 ? 100 : v;
    if (read_setting("PSX_RB_SELFCHECK_MASH_SEED", &v)) s_set.mash_seed = v == 0 ? 1 : v;
    s_mash_rng = s_set.mash_seed;
    s_phase = Phase::Waiting;
    // The earliest boundary for the first window, whatever the interval.
    s_next_window = 900;
    if (g_idle_skip_enabled) {
        psx_idle_skip_set_enabled(0);
        std::fprintf(stderr, "kelvardin: selfcheck — idle_skip forced off\n");
    }
    std::fprintf(stderr, "kelvardin: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_set.interval, s_set.span, s_set.fault, s_set.prime, s_set.mash, s_set.mash_rate, s_set.mash_seed);
}

int psx_selfcheck_enabled(void) { return s_phase != Phase::Off; }
int psx_selfcheck_resim_active(void) { return in_phase(Phase::Recording, Phase::Replaying); }
int psx_selfcheck_input_locked(void) { return in_phase(Phase::Recording, Phase::Replaying); }
// Starts at LoadPoint, when the recording is complete. Recording is excluded because its pads
// still come from live input.
int psx_selfcheck_replay_input(void) { return in_phase(Phase::LoadPoint, Phase::Replaying); }

// Stores the pad for the frame in progress; a later note for the same port replaces an earlier
// one. SnapPoint is accepted too, because the snapshot may be taken after this frame's pads were
// noted, and they then belong to row 0.
void psx_selfcheck_note_pad(uint32_t port, const PsxNetPad* pad) {
    if (!pad || port >= kPorts) return;
    if (s_phase != Phase::SnapPoint && s_phase != Phase::Recording) return;
    s_staged[port] = *pad;
    // Marks the port as present in the row; sc_apply_rows skips ports without this mark.
    s_staged[port].supplied = 1;
}

// Returns 1 when it has written a word and 0 when the caller should keep its own input. It stays
// out of LoadPoint and Replaying, where the recorded pads apply and the generator must not
// advance.
int psx_selfcheck_mash_override(uint16_t* word) {
    if (!s_set.mash || !word) return 0;
    if (s_phase == Phase::Off || s_phase == Phase::LoadPoint || s_phase == Phase::Replaying) return 0;
    // Decides at most once per boundary, so several queries within a frame all get the same word.
    if (int64_t(s_boundary) != s_mash_latched_boundary) {
        s_mash_latched_boundary = s_boundary;
        if (s_mash_hold_left)
            --s_mash_hold_left;
        else
            mash_decide();
    }
    *word = s_mash_word;
    return 1;
}

// Drives the window once per finished frame; psx_selfcheck_poll performs the snapshot and the
// reloads it arms.
void psx_selfcheck_finish_frame(int multitap_missing) {
    if (s_phase == Phase::Off) return;
    // Netplay switches the check off for good, not just for this window: only another
    // psx_selfcheck_init enables it again.
    if (psx_netplay_active()) {
        std::fprintf(stderr, "kelvardin: selfcheck off (netplay active)\n");
        drop_snapshot();
        set_freeze(0);
        s_phase = Phase::Off;
        return;
    }
    if (s_phase == Phase::Replaying) psx_scheduler_top_level_resume_clear();
    // b numbers the frame that just ended, and c is the count including it.
    const uint32_t b = s_boundary++;
    const uint32_t c = s_boundary;
    switch (s_phase) {
    case Phase::Waiting:
        // The boundary is compared with >=, so a window that is blocked when due opens at the
        // first later frame that meets every condition.
        if (multitap_missing == 0 && c >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            std::memset(s_staged, 0, sizeof s_staged);
            set_freeze(1);
            s_phase = Phase::SnapPoint;
            s_arm_deadline = c + 10;
        }
        break;
    case Phase::SnapPoint:
        // No snapshot was taken during this frame, so its pads must not leak into row 0.
        std::memset(s_staged, 0, sizeof s_staged);
        if (c > s_arm_deadline) sc_cancel("no BB-edge save opportunity");
        break;
    case Phase::Recording: {
        // A user's save or load takes precedence: a load would replace the machine in the middle
        // of the recording.
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            break;
        }
        // With a snapshot at boundary 900 and a span of 32, the frame that ends as b = 900 fills
        // row 0 and b = 931 fills row 31; c is then 932, which completes the span and arms the
        // first reload.
        const uint32_t i = b - s_snap_boundary;
        if (i < s_set.span) {
            std::memcpy(s_rec[i].pads, s_staged, sizeof s_staged);
            sc_capture_digests(&s_rec[i]);
            std::memset(s_staged, 0, sizeof s_staged);
        }
        if (c - s_snap_boundary >= s_set.span) {
            s_pass = 0;
            s_prime_left = s_set.prime;
            s_warming = s_set.prime != 0;
            arm_reload(c);
        }
        break;
    }
    case Phase::LoadPoint:
        if (c > s_arm_deadline) sc_cancel("no BB-edge load opportunity");
        break;
    case Phase::Replaying: {
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            break;
        }
        const uint32_t i = s_replay_idx;
        if (i >= s_set.span) {
            s_phase = Phase::Waiting;
            break;
        }
        // The pads go in before the capture, so that the digests describe a machine that has
        // received this frame's recorded input.
        sc_apply_rows(s_rec[i]);
        SelfcheckRow cur;
        std::memcpy(cur.pads, s_rec[i].pads, sizeof cur.pads);
        sc_capture_digests(&cur);
        char names[128];
        if (s_warming) {
            // Ambient priming warms the machine's caches; nothing is compared.
        } else if (s_pass == 1) {
            // Pass 1 becomes the baseline. Its difference from the recording is logged as drift,
            // which separates the effect of restoring from the repeatability of the replay.
            s_r1[i] = cur;
            keep_registers(i);
            if (sc_diff_parts(&s_rec[i], &cur, names)) {
                if (s_drift++ == 0) {
                    s_drift_first_idx = i;
                    std::memcpy(s_drift_parts, names, sizeof s_drift_parts);
                }
            }
        } else if (s_pass == 2) {
            // Only the first mismatch is logged in detail, as later frames tend to inherit it. The
            // comparison has to precede the store below, which makes this pass the baseline for
            // pass 3.
            if (sc_diff_parts(&s_r1[i], &cur, names)) {
                if (s_cold_mismatches++ == 0) {
                    s_cold_first_idx = i;
                    std::fprintf(stderr, "kelvardin: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                                 s_window_no, i, names, s_r1_pc[i], s_cpu->pc);
                    char tag[64];
                    std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", s_window_no, i);
                    sc_dump_gpr_diff(s_r1_gpr[i], s_cpu, tag);
                    interrupts_log_last_vblank_irqctx(tag);
                }
            }
            s_r1[i] = cur;
            keep_registers(i);
        } else if (s_pass == 3) {
            // The deciding comparison: both sides started from the same snapshot after earlier
            // replays had already run. Every differing frame is logged, but registers are dumped
            // for the first one only.
            if (sc_diff_parts(&s_r1[i], &cur, names)) {
                const bool first = s_mismatches++ == 0;
                if (first) s_first_bad_idx = i;
                const SelfcheckRow& p = s_r1[i];
                // The cycle difference is printed as signed, so a replay that is 10 cycles short
                // shows as -10.
                const uint64_t cyc = psx_cycle_count;
                std::fprintf(stderr,
                             "kelvardin: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                             "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x "
                             "cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                             s_window_no, i, names, p.core.total, cur.core.total, p.core.ram, cur.core.ram, p.core.cpu,
                             cur.core.cpu, p.core.clk, cur.core.clk, p.av, cur.av, p.cd, cur.cd, p.sio.state_machine,
                             cur.sio.state_machine, (unsigned long long)s_r1_cyc[i], (unsigned long long)cyc,
                             (long long)(cyc - s_r1_cyc[i]), s_r1_csv[i], interrupts_get_cycles_since_vblank(),
                             (unsigned long long)s_frame_count, s_r1_pc[i], s_cpu->pc);
                if (first) {
                    char tag[64];
                    std::snprintf(tag, sizeof tag, "win#%u idx=%u", s_window_no, i);
                    sc_dump_gpr_diff(s_r1_gpr[i], s_cpu, tag);
                    interrupts_log_last_vblank_irqctx(tag);
                }
            }
        }
        // Until the span is complete, the replay just runs on into its next frame.
        if (++s_replay_idx < s_set.span) break;
        if (s_warming) {
            // With a prime of 2, the first warm-up leaves 1 and reloads for another; the second
            // leaves 0 and hands over to the counted passes.
            if (s_prime_left) --s_prime_left;
            if (s_prime_left) {
                std::fprintf(stderr, "kelvardin: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                             s_prime_left);
            } else {
                std::fprintf(stderr, "kelvardin: selfcheck win#%u ambient-prime done — starting counted resims\n",
                             s_window_no);
                s_warming = false;
                s_pass = 0;
            }
            arm_reload(c);
        } else if (s_pass < 3) {
            if (s_pass == 1 && s_set.fault) {
                // Flips one bit in the stored digest, not in guest RAM. With a span of 32 this is
                // row 16, and pass 2 meets the altered value when it compares, before it stores
                // its own row there.
                s_r1[s_set.span / 2].core.ram ^= 1u;
                std::fprintf(stderr, "kelvardin: selfcheck win#%u fault injected idx=%u\n", s_window_no,
                             s_set.span / 2);
            }
            arm_reload(c);
        } else {
            sc_report();
            drop_snapshot();
            s_phase = Phase::Waiting;
            // Counted from the end of the window, so its length does not shorten the pause before
            // the next one.
            s_next_window = c + s_set.interval;
        }
        break;
    }
    default: break;
    }
}

// Acts only in SnapPoint and LoadPoint. A reload that succeeds leaves through the scheduler, so
// callers must not rely on code after this call being reached.
int psx_selfcheck_poll(CPUState* ctx, uint32_t hint) {
    if (!ctx || psx_netplay_active()) return 0;
    if (s_phase == Phase::SnapPoint) {
        take_snapshot(ctx, hint);
    } else if (s_phase == Phase::LoadPoint) {
        if (!s_load_after_present)
            sc_do_load(ctx, "poll");
        else if (s_load_marked_from_present)
            sc_do_load(ctx, "present");
    }
    return 0;
}

// Only sets a mark; the reload itself happens at the next poll. Calls outside an armed LoadPoint
// are ignored.
void psx_selfcheck_flush_load(void) {
    if (s_phase != Phase::LoadPoint || !s_load_after_present || psx_netplay_active()) return;
    s_load_marked_from_present = true;
}

// ---- test hooks ----
void psx_selfcheck_reset_for_test(void) { reset_state(); }
void psx_selfcheck_settings_for_test(uint32_t* interval, uint32_t* span, int* fault, uint32_t* prime, int* mash,
                                     uint32_t* rate, uint32_t* seed) {
    *interval = s_set.interval;
    *span = s_set.span;
    *fault = s_set.fault;
    *prime = s_set.prime;
    *mash = s_set.mash;
    *rate = s_set.mash_rate;
    *seed = s_set.mash_seed;
}
// Call it after psx_selfcheck_init, which sets the first window itself.
void psx_selfcheck_set_next_window_for_test(uint32_t frame) { s_next_window = frame; }
void psx_selfcheck_totals_for_test(uint32_t* pass, uint32_t* fail) {
    *pass = s_windows_pass;
    *fail = s_windows_fail;
}

}  // extern "C"

namespace {

// Restores the snapshot, brings the state kept outside it back in line, starts the next pass and
// resumes the guest. It returns only when it has cancelled the window.
void sc_do_load(CPUState* ctx, const char* via) {
    if (!ctx) {
        sc_cancel("load with null cpu");
        return;
    }
    if (!s_blob) {
        sc_cancel("no snap blob");
        return;
    }
    s_load_after_present = false;
    s_load_marked_from_present = false;
    // s_pass is raised only after the load has succeeded, so the log line works out the coming
    // pass itself; 0 stands for a warm-up.
    const int coming = s_warming ? 0 : s_pass + 1;
    std::fprintf(stderr,
                 "kelvardin: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, coming, via, 0u, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), 0ull, 0ull, 0u,
                 0u, 0ull, 0ull, 0, 0, g_idle_skip_enabled, registered_overlays(), 0u, 0ull, 0ull);
    // A failed load leaves the machine as it was (the container rolls back), and the window ends there: the guest
    // never resumes on a partly restored machine.
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, ctx)) {
        sc_cancel("snap load failed");
        return;
    }
    // From here to the phase change, state that lives beside the container is reset or
    // resynchronised. Anything left over from the previous pass would make the replays start
    // unequal.
    psx_cycles_resync_after_restore(ctx);
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    interrupts_resync_after_restore();
    // Set after the resync, so that the count taken at the snapshot is the one that stands.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // Rewinds the host frame number so that every pass covers the same ones; s_boundary keeps
    // counting.
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    s_cpu = ctx;
    if (s_warming) {
        s_phase = Phase::Replaying;
        std::fprintf(stderr, "kelvardin: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     ctx->pc, s_set.span, via);
    } else {
        // First counted pass: clears the figures of the previous window. The pass and fail totals
        // carry on.
        if (s_pass == 0) {
            s_drift = s_drift_first_idx = s_cold_mismatches = s_cold_first_idx = s_mismatches = s_first_bad_idx = 0;
            s_drift_parts[0] = 0;
            s_post_load_r1_valid = false;
        }
        ++s_pass;
        s_phase = Phase::Replaying;
        SelfcheckRow now;
        std::memset(now.pads, 0, sizeof now.pads);
        // Taken before any frame runs, so a difference here comes from the restore itself and not
        // from the replay.
        sc_capture_digests(&now);
        if (s_pass == 1) {
            s_post_load_r1 = now;
            std::memcpy(s_post_load_r1_gpr, ctx->gpr, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = ctx->pc;
            s_post_load_r1_cyc = psx_cycle_count;
            s_post_load_r1_host_frame = s_frame_count;
            s_post_load_r1_valid = true;
            std::fprintf(stderr,
                         "kelvardin: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                         "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                         s_window_no, ctx->pc, s_set.span, now.core.total, now.core.ram, now.core.cpu, now.core.clk,
                         (unsigned long long)psx_cycle_count, (unsigned long long)s_frame_count, registered_overlays(),
                         load_frozen());
        } else if (s_post_load_r1_valid) {
            // Passes 2 and 3 check their restored machine against the one pass 1 started from.
            char names[128];
            const int n = sc_diff_parts(&s_post_load_r1, &now, names);
            const SelfcheckRow& p = s_post_load_r1;
            std::fprintf(stderr,
                         "kelvardin: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                         "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                         "ovl=%d freeze=%d\n",
                         s_window_no, s_pass, ctx->pc, s_set.span, n ? "MISMATCH" : "MATCH", n ? names : "-",
                         p.core.total, now.core.total, p.core.ram, now.core.ram, p.core.cpu, now.core.cpu, p.core.clk,
                         now.core.clk, (unsigned long long)s_post_load_r1_cyc, (unsigned long long)psx_cycle_count,
                         (unsigned long long)s_post_load_r1_host_frame, (unsigned long long)s_frame_count,
                         registered_overlays(), load_frozen());
            char tag[48];
            // The registers are compared directly as well when all digests agree. The pc has its
            // own check below because the digests leave it out.
            if (n) {
                std::snprintf(tag, sizeof tag, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, ctx, tag);
            } else if (std::memcmp(s_post_load_r1_gpr, ctx->gpr, sizeof s_post_load_r1_gpr) != 0) {
                std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, ctx, tag);
            }
            if (ctx->pc != s_post_load_r1_pc)
                std::fprintf(stderr, "kelvardin: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                             s_post_load_r1_pc, ctx->pc);
        }
    }
    // Must stay last: control passes to the guest here, so all logging and bookkeeping has to be
    // finished.
    psx_scheduler_resume_at(ctx->pc);
}

}  // namespace
