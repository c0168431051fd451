// Native dispatch of overlay code: for a guest address the core is about to interpret, find the candidate
// that serves it, prove that RAM still holds the bytes it was compiled from, and run it with the cycle-flush
// and interrupt protocol native overlay code needs. Also the interpreter's call hook, the self-modifying-write
// check, and the controls and counters of native execution.
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "diag/diag_state.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace ovl {

namespace {

constexpr int kActiveDepth = 64;
constexpr int kRingSize = 16384;
constexpr int kBlockCap = 64;

// One native call. `seq` counts from 1, so 0 marks an unused slot, and `returned` stays 0 until
// the native function has come back.
struct RingRecord {
    uint32_t addr, crc, frame;
    uint64_t seq;
    uint32_t returned;
};

// A direct-mapped counter: an address that lands on another's slot takes it over and counts from 1
// again.
struct HotSlot {
    uint32_t addr;
    uint64_t count;
};

// What the covering path last did with one watched address. `ci` is -2 before the first note and
// -1 when nothing covered it. `outcome` is 0 for no covering candidate, 1 for a failed recheck, 2
// for run, 3 for device_touch and 4 for native execution off or blocked.
struct Probe {
    uint32_t pc = 0;
    uint64_t count = 0;
    uint32_t found = 0;
    int32_t ci = -2, nrange = -1, matched = -1, outcome = -1;
    uint32_t inrange = 0;
};

struct DispatchState {
    int32_t active_stack[kActiveDepth];
    uint32_t active_depth;
    uint32_t native_inprogress;
    RingRecord ring[kRingSize];
    uint64_t ring_pos, ring_seq;
    HotSlot hot[256];
    int hot_enabled;
    uint32_t block[kBlockCap];
    int block_n;
    int native_exec;
    Probe probe;
};
DispatchState D{};

// Tests for top address bits 100: 0x80010000 passes, while its aliases 0x00010000 and 0xA0010000
// don't.
bool kseg0(uint32_t a) { return (a & 0xE0000000u) == 0x80000000u; }

// The common exit for addresses left to the interpreter: it counts them and returns the 0 that
// tells the caller to interpret.
int interpreter_result(uint32_t a) {
    ++L.disp_interp;
    if (!kseg0(a)) ++L.segment_alias_interp;
    return 0;
}

// Entries are stored without their segment bits, so one entry blocks an address in all its segment
// aliases.
bool on_block_list(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (int i = 0; i < D.block_n; ++i)
        if (D.block[i] == p) return true;
    return false;
}

// A stored miss holds only while all three generation counters are unchanged, so a change to one
// of them makes old misses void without clearing the table. The full address is compared because
// many addresses share a slot.
bool miss_cached(uint32_t a) {
    const uint32_t* m = L.miss[(a >> 2) & (kMissCacheSize - 1)];
    return m[0] == a && m[1] == g_dirty_ram_code_gen && m[2] == L.lazy_watched_gen && m[3] == L.lazy_loader_gen;
}

void miss_store(uint32_t a) {
    uint32_t* m = L.miss[(a >> 2) & (kMissCacheSize - 1)];
    m[0] = a;
    m[1] = g_dirty_ram_code_gen;
    m[2] = L.lazy_watched_gen;
    m[3] = L.lazy_loader_gen;
}

// Runs a candidate that dispatch has already proved valid. `resume` means that `a` lies inside the
// function rather than at its entry. Bookkeeping is set up before the call and undone after it,
// since native code can dispatch again and nest.
int run_candidate(CPUState* ctx, int ci, uint32_t a, bool resume) {
    Candidate& c = L.cand[ci];
    RingRecord& rec = D.ring[D.ring_pos++ % kRingSize];
    rec = {resume ? a : c.addr, c.crc, uint32_t(s_frame_count), ++D.ring_seq, 0};
    ++L.native_calls_total;
    const uint32_t outer_inprogress = D.native_inprogress;
    D.native_inprogress = c.addr;
    if (D.hot_enabled) {
        // Word addresses are spread over 256 slots: entry 0x10000 gives slot 0 and 0x10004 gives
        // slot 177.
        HotSlot& h = D.hot[((c.addr >> 2) * 177u) & 255u];
        if (h.addr == c.addr) {
            ++h.count;
        } else {
            h.addr = c.addr;
            h.count = 1;
        }
    }
    // At 64 levels the candidate still runs but isn't pushed; the flag keeps the pop below matched
    // to this push.
    const bool pushed = D.active_depth < kActiveDepth;
    if (pushed) D.active_stack[D.active_depth++] = ci;
    ++L.disp_native;
    // The candidate's own address is not where execution continues here, so ctx->pc carries the
    // point to resume from.
    if (resume) ctx->pc = a;
    call_native(c, ctx);
    OverlayIrqPolicy& irq = *overlay_irq_policy();
    if (irq.post_pump && !psx_overlay_shadow_diff_active()) {
        const uint64_t now = psx_get_cycle_count();
        // Limits how often interrupts are checked after native calls. With a budget of 500 and the
        // last check at cycle 1000, a return at 1400 is suppressed and one at 1500 checks. A
        // budget of 0 checks after each call, and ~0 in last_check_cycle forces a check.
        if (irq.budget_cycles && irq.last_check_cycle != ~0ull && now - irq.last_check_cycle < irq.budget_cycles) {
            ++irq.suppressed;
        } else {
            irq.last_check_cycle = now;
            if (ctx->pc)
                psx_check_interrupts_at(ctx, ctx->pc);
            else
                psx_check_interrupts(ctx);
        }
    }
    rec.returned = 1;
    if (pushed) --D.active_depth;
    D.native_inprogress = outer_inprogress;
    // The native function reported that it could not start at this address. The flag is cleared so
    // that it can't spoil a later call, and the call is moved from the native count to the
    // interpreted one; native_calls_total keeps it.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --L.disp_native;
        return interpreter_result(a);
    }
    if (!kseg0(a)) ++L.segment_native;
    return 1;
}

// Does nothing unless `phys` is the watched address. A `matched` of -2 leaves the earlier value in
// place, for the case where there was no candidate to compare.
void probe_note(uint32_t phys, int ci, int matched, int outcome) {
    if (!D.probe.pc || phys != D.probe.pc) return;
    ++D.probe.count;
    D.probe.ci = ci;
    D.probe.found = ci >= 0 ? L.cand[ci].addr : 0;
    D.probe.nrange = ci >= 0 ? L.cand[ci].nranges : -1;
    if (matched != -2) D.probe.matched = matched;
    D.probe.outcome = outcome;
    uint32_t inrange = 0;
    for (int i = 0; i < L.cand_n; ++i) {
        const Candidate& c = L.cand[i];
        if (c.state == kBlacklisted) continue;
        // A candidate counts once however many of its ranges hold the address, and its segment is
        // not looked at.
        for (int r = 0; r < c.nranges; ++r)
            if (c.range_start[r] <= phys && phys < c.range_start[r] + c.range_len[r]) {
                ++inrange;
                break;
            }
    }
    D.probe.inrange = inrange;
}

}  // namespace

// Calls the candidate with the flush pointer and execution phase switched to it, then puts both
// back. Each loaded object has its own flush function, so cycles are flushed on both sides of the
// switch, while the pointer still names the right one.
void call_native(Candidate& c, CPUState* ctx) {
    const ExecPhase phase = g_exec_phase;
    void (*outer_flush)(void) = g_overlay_flush_pending_cycles;
    if (outer_flush) outer_flush();
    // The unsigned comparison also turns away a negative dll index, which leaves no flush
    // function.
    g_overlay_flush_pending_cycles = uint32_t(c.dll) < uint32_t(kDllCap) ? L.dll_flush[c.dll] : nullptr;
    g_exec_phase = ExecPhase::OverlayNative;
    c.fn(ctx);
    // The pointer is read again after the call; nested calls have restored it by now, so it is
    // this candidate's own.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = outer_flush;
    g_exec_phase = phase;
}

void dispatch_reset() {
    // Every member is plain numbers, zeroed in place (a zeroed copy of the ring would not fit a thread's stack);
    // the probe's start values follow.
    std::memset(static_cast<void*>(&D), 0, sizeof D);
    // Native execution is on after a reset; the plain zeroed state would leave it off.
    D.native_exec = 1;
    D.probe = Probe{};
}

void miss_cache_clear() { std::memset(L.miss, 0, sizeof L.miss); }

// Unlike on_block_list, this also counts a hit, so callers must not count the same one again.
int overlay_native_blocked(uint32_t addr) {
    if (D.block_n == 0) return 0;
    if (!on_block_list(addr)) return 0;
    ++L.native_block_hits;
    return 1;
}

void dispatch_set_hot_enabled(int on) { D.hot_enabled = on; }

}  // namespace ovl

using namespace ovl;

extern "C" {

// Returns 1 only if every branch in the ranges has its delay slot inside one of them, so that a
// hash over the ranges covers both. It reads the words now in RAM. Misaligned or empty ranges,
// more than 16 of them, and branch forms it does not accept all give 0.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, uint32_t count) {
    if (count == 0 || count > 16) return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return 0;
    for (uint32_t r = 0; r < count; ++r)
        if ((starts[r] & 3u) || lens[r] < 4 || (lens[r] & 3u) || !ram_range(starts[r], lens[r])) return 0;
    auto word_at = [ram](uint32_t phys) {
        uint32_t w;
        std::memcpy(&w, ram + (phys & g_psx_ram_mask), 4);
        return w;
    };
    // Matches jr and jalr (opcode 0, function 8 or 9), the register-immediate branches (opcode 1)
    // and j, jal, beq, bne, blez and bgtz (2 to 7). For example, 0x03E00008, jr ra, has opcode 0
    // and function 8.
    auto is_branch = [](uint32_t w) {
        const uint32_t op = w >> 26;
        return (op == 0 && ((w & 63u) == 8 || (w & 63u) == 9)) || op == 1 || (op >= 2 && op <= 7);
    };
    // Opcodes 20 to 23 are the branch-likely forms, which skip the delay slot when not taken.
    auto likely = [](uint32_t w) { return (w >> 26) >= 20 && (w >> 26) <= 23; };
    // Matches the coprocessor condition branches; the mask leaves out the two bits that hold the
    // coprocessor number.
    auto cop_branch = [](uint32_t w) { return (w & 0xF3E00000u) == 0x41000000u; };
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t s = starts[r] & 0x1FFFFFFFu;
        for (uint32_t a = s; a < s + lens[r]; a += 4) {
            const uint32_t w = word_at(a);
            if (likely(w) || cop_branch(w)) return 0;
            // Of the opcode 1 branches, only rt values 0, 1, 16 and 17 pass: bltz, bgez, bltzal
            // and bgezal.
            if ((w >> 26) == 1 && ((w >> 16) & 0xEu)) return 0;
            if (!is_branch(w)) continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu) return 0;
            bool covered = false;
            // The slot may lie in another range. With ranges 0x10000 of 8 bytes and 0x10008 of 4,
            // a branch at 0x10004 has its slot at 0x10008, which the second one covers.
            for (uint32_t q = 0; q < count && !covered; ++q) {
                const uint32_t t = starts[q] & 0x1FFFFFFFu;
                covered = lens[q] >= 4 && t <= slot && slot <= t + lens[q] - 4;
            }
            if (!covered) return 0;
            const uint32_t sw = word_at(slot);
            // A branch in a delay slot has no simple order of execution, so the whole set is
            // refused.
            if (is_branch(sw) || likely(sw) || cop_branch(sw)) return 0;
        }
    }
    return 1;
}

// One bit stands for each word, 32 words to an element. For 0x80010084 the physical address is
// 0x10084, which gives element 513, bit 1. The segment is dropped, so a set bit does not prove an
// entry in the caller's segment.
int overlay_loader_is_candidate(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (!L.active || p > 0x7FFFFFu || (addr & 3u)) return 0;
    return int((L.exact_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1u);
}

// Returns 0 when the interpreter must take the address. It tries the candidates indexed at exactly
// this address first, then one whose ranges cover it, and may load a region and start over.
// Whatever is chosen must match RAM before it runs.
int overlay_loader_dispatch(CPUState* ctx, uint32_t a) {
    if (!L.active) return 0;
    const uint32_t phys = a & 0x1FFFFFFFu, seg = a & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return interpreter_result(a);
    // False only for a clean address from 0x10000 up to the region floor. Such addresses skip the
    // miss cache and the region loading below.
    const bool dynamic = !(phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys));
    if (dynamic && miss_cached(a)) return interpreter_result(a);
    // Allows one load attempt per dispatch; without it, a load that succeeds but brings nothing
    // usable could repeat without end.
    bool first_pass = true;
    for (;;) {
        // Looked up again on each pass, because a region load can add candidates and change the
        // chain.
        const int slot = idx_find(phys);
        int chosen = -1;
        bool any_of_segment = false;
        if (slot >= 0) {
            for (int ci = L.idx[slot].first; ci >= 0; ci = L.cand[ci].next) {
                Candidate& c = L.cand[ci];
                if (c.seg != seg) continue;
                any_of_segment = true;
                if (c.state == kBlacklisted) continue;
                // The sum of the write generations over the ranges stands in for reading the
                // bytes. If it equals val_gen, the earlier verdict holds: a validated candidate
                // runs and an unvalidated one is passed over. Only a changed sum needs
                // cand_recheck.
                const uint32_t sum = ranges_gen_sum(c.range_start, c.range_len, c.nranges);
                if (c.state == kUnvalidated && sum == c.val_gen) continue;
                if (c.state == kValidated && sum == c.val_gen) {
                    ++L.gen_fastpath;
                    chosen = ci;
                    break;
                }
                if (cand_recheck(c, sum)) {
                    if (c.state != kValidated) ++L.revalidations;
                    cand_mark_valid(c);
                    chosen = ci;
                    break;
                }
                // The walk goes on after a mismatch, since several candidates can share an address
                // with different code, and another may fit what is in RAM now.
                cand_mark_stale(c);
            }
        }
        if (chosen >= 0) {
            Candidate& c = L.cand[chosen];
            // A valid candidate marked device_touch is still left to the interpreter, and no other
            // candidate is tried.
            if (c.device_touch) return interpreter_result(a);
            if (!D.native_exec || on_block_list(c.addr)) {
                if (D.native_exec) ++L.native_block_hits;
                ++L.would_run_native;
                return interpreter_result(a);
            }
            // A negative result means the shadow gate takes no part and the normal run follows; 0
            // sends the address to the interpreter, and a positive value is returned as it is.
            if (const int shadow = shadow_gate_exact(ctx, chosen, a); shadow >= 0)
                return shadow ? shadow : interpreter_result(a);
            return run_candidate(ctx, chosen, a, false);
        }
        int covering = -1;
        bool covering_path = true;
        if (any_of_segment) {
            covering_path = false;  // the address's own chain had nothing usable
        } else if (dynamic) {
            // Not an indexed entry of this segment: a lazily indexed one or a covering candidate may serve it; a
            // first miss tries to load its region once.
            const bool lazy_hit = lazy_entry_known(a) != 0;
            if (g_psx_cps_mode) covering = overlay_find_by_range(seg, phys);
            // A covering candidate normally makes loading needless. The exception is one with
            // device_touch when a lazy entry is known here, since loading may supply an exact
            // entry that can run natively.
            if (first_pass && (covering < 0 || (lazy_hit && L.cand[covering].device_touch))) {
                first_pass = false;
                if (try_load_region(seg, phys)) continue;
            }
        }
        if (covering_path && g_psx_cps_mode) {
            // Clean addresses skipped the search above, so it is made here for them.
            if (covering < 0) covering = overlay_find_by_range(seg, phys);
            if (covering < 0) probe_note(phys, -1, -2, 0);
            if (covering >= 0) {
                Candidate& c = L.cand[covering];
                bool ok;
                const uint32_t sum = ranges_gen_sum(c.range_start, c.range_len, c.nranges);
                if (c.state == kValidated && sum == c.val_gen) {
                    ++L.gen_fastpath;
                    ok = true;
                } else {
                    ok = cand_recheck(c, sum);
                    if (ok) cand_mark_valid(c);
                }
                // Unlike in the exact chain, a failed recheck doesn't mark the candidate stale;
                // control falls through to the region load and the miss store.
                if (!ok) {
                    probe_note(phys, covering, 0, 1);
                } else if (c.device_touch) {
                    probe_note(phys, covering, 1, 3);
                    return interpreter_result(a);
                } else if (!D.native_exec || on_block_list(c.addr) || overlay_native_blocked(a)) {
                    if (D.native_exec && on_block_list(c.addr)) ++L.native_block_hits;
                    probe_note(phys, covering, 1, 4);
                    ++L.would_run_native;
                    return interpreter_result(a);
                } else if (shadow_gate_covering(covering, phys)) {
                    return interpreter_result(a);  // resumed functions are never compared
                } else {
                    probe_note(phys, covering, 1, 2);
                    return run_candidate(ctx, covering, a, true);
                }
            }
        }
        // Reached with the load still untried when the address's own chain had nothing usable or
        // the covering candidate failed.
        if (first_pass && dynamic) {
            first_pass = false;
            if (try_load_region(seg, phys)) continue;
        }
        if (dynamic) miss_store(a);
        return interpreter_result(a);
    }
}

// Called for a write, it blacklists every running candidate whose ranges the write touches, so
// dispatch won't choose it again. Range ends are exclusive: a 4-byte write at 0x10010 misses a
// range of 0x10 bytes at 0x10000. It returns the nesting depth, not the number of candidates hit.
int overlay_loader_active_write_check(uint32_t addr, uint32_t len) {
    const uint32_t lo = addr & 0x1FFFFFFFu, hi = lo + len;
    bool own = false;
    for (uint32_t d = 0; d < D.active_depth; ++d) {
        Candidate& c = L.cand[D.active_stack[d]];
        bool overlaps = false;
        for (int r = 0; r < c.nranges && !overlaps; ++r)
            overlaps = c.range_start[r] < hi && lo < c.range_start[r] + c.range_len[r];
        if (!overlaps) continue;
        // Set before the blacklist test, so further writes by an already blacklisted innermost
        // function still make it leave.
        own = own || d + 1 == D.active_depth;
        if (c.state == kBlacklisted) continue;
        if (c.state == kValidated && L.valid_count > 0) --L.valid_count;
        c.state = kBlacklisted;
        ++L.selfmod;
        L.last_write_pc = g_debug_last_store_pc;
        L.last_write_addr = addr;
        L.last_write_size = len;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, addr);
    }
    // The innermost function wrote its own code: its native code from here on may be stale. Bit 0 of the noted
    // store pc (word-aligned otherwise) tells it to leave after the store, for the interpreter to go on.
    if (own) g_debug_last_store_pc |= 1u;
    return int(D.active_depth);
}

// On by default; only a value starting with 0, n or N turns it off. It is read once, so later
// changes to the environment have no effect.
int overlay_unit_defer_enabled(void) {
    static int cached = -1;
    if (cached < 0) {
        const char* v = platform_env_string("PSX_OVERLAY_UNIT_DEFER");
        cached = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return cached;
}

// Handles a call to `target`. Unless an entry of its segment is indexed or lazily known, it
// returns 0 without entering dispatch, so no counters move and no covering function is resumed.
int overlay_loader_call_native(CPUState* ctx, uint32_t target) {
    if (!L.active || !D.native_exec) return 0;
    const uint32_t seg = target & 0xE0000000u, phys = target & 0x1FFFFFFFu;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
    bool known = false;
    const int slot = idx_find(phys);
    if (slot >= 0)
        for (int ci = L.idx[slot].first; ci >= 0 && !known; ci = L.cand[ci].next) known = L.cand[ci].seg == seg;
    if (!known && !lazy_entry_known(target)) return 0;
    const bool fp = overlay_fp_enabled() != 0;
    OverlayRegsSnapshot before;
    // Taken before dispatch because the native code changes the registers; it is logged only if
    // that code ran.
    if (fp) overlay_regs_snap(&before, ctx);
    const uint32_t depth = g_call_unit_depth;
    if (overlay_unit_defer_enabled()) ++g_call_unit_depth;
    const int result = overlay_loader_dispatch(ctx, target);
    // The saved depth is put back rather than decremented, so changes made during the call don't
    // carry over.
    g_call_unit_depth = depth;
    if (fp && result == 1) overlay_fp_log(phys, &before, ctx, 1);
    return result;
}

// Whether the innermost running candidate holds the address in its segment and ranges.
int overlay_active_covers(uint32_t address) {
    if (D.active_depth == 0) return 0;
    const Candidate& c = L.cand[D.active_stack[D.active_depth - 1]];
    if (c.seg != (address & 0xE0000000u)) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int r = 0; r < c.nranges; ++r)
        if (c.range_start[r] <= p && p < c.range_start[r] + c.range_len[r]) return 1;
    return 0;
}

int overlay_loader_set_native_exec(int on) { return D.native_exec = on != 0; }
int overlay_loader_get_native_exec(void) { return D.native_exec; }

// Returns the new number of entries, the unchanged number if the address is already listed, or -1
// if all 64 places are taken.
int overlay_loader_native_block_add(uint32_t addr) {
    if (on_block_list(addr)) return D.block_n;
    if (D.block_n >= kBlockCap) return -1;
    D.block[D.block_n++] = addr & 0x1FFFFFFFu;
    return D.block_n;
}

void overlay_loader_native_block_clear(void) {
    D.block_n = 0;
    L.native_block_hits = 0;
}

// Copies at most `max` entries but returns the full number, so a null `dst` just asks for the
// size.
int overlay_loader_native_block_list(uint32_t* dst, int max) {
    for (int i = 0; dst && i < max && i < D.block_n; ++i) dst[i] = D.block[i];
    return D.block_n;
}

uint64_t overlay_loader_native_block_hits(void) { return L.native_block_hits; }

// Puts back a nesting saved with the getter below; lowering the depth drops the levels above it. A
// depth over 64 is ignored, but `inprogress` is still taken.
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress) {
    if (depth <= kActiveDepth) D.active_depth = depth;
    D.native_inprogress = inprogress;
}

void overlay_loader_native_nesting(uint32_t* depth, uint32_t* inprogress) {
    if (depth) *depth = D.active_depth;
    if (inprogress) *inprogress = D.native_inprogress;
}

uint32_t overlay_loader_native_inprogress(void) { return D.native_inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return D.native_inprogress; }

void overlay_loader_cps_probe_set(uint32_t addr) {
    D.probe = Probe{};
    D.probe.pc = addr & 0x1FFFFFFFu;
}

void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* index, int32_t* nrange,
                                  int32_t* matched, int32_t* outcome, uint32_t* inrange) {
    if (pc) *pc = D.probe.pc;
    if (count) *count = D.probe.count;
    if (found) *found = D.probe.found;
    if (index) *index = D.probe.ci;
    if (nrange) *nrange = D.probe.nrange;
    if (matched) *matched = D.probe.matched;
    if (outcome) *outcome = D.probe.outcome;
    if (inrange) *inrange = D.probe.inrange;
}

void overlay_loader_note_code_write(void) {
    // Raising the generation voids all stored misses at once. When it wraps to 0, old entries
    // could match again, so the table is cleared, and counting restarts at 1 because cleared slots
    // hold 0.
    if (++L.lazy_watched_gen == 0) {
        miss_cache_clear();
        L.lazy_watched_gen = 1;
    }
}

// Returns the most called entry since the last call and starts a new period. Counts are zeroed but
// addresses stay, so a returning entry goes on from 0. On a tie the lower slot wins; with counting
// off everything is 0.
uint64_t overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count) {
    uint32_t best_addr = 0;
    uint64_t best = 0;
    if (D.hot_enabled) {
        for (HotSlot& h : D.hot)
            if (h.count > best) {
                best = h.count;
                best_addr = h.addr;
            }
        for (HotSlot& h : D.hot) h.count = 0;
    }
    if (addr) *addr = best_addr;
    if (count) *count = best;
    return best;
}

int overlay_loader_dump_native_ring(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    put(buf, size, &len,
        "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        D.native_exec, (unsigned long long)L.native_calls_total, (unsigned long long)L.would_run_native,
        D.native_inprogress);
    // Goes from newest to oldest: with ring_pos at 5, slots 4, 3, 2, 1 and 0 are written, unless
    // 140 bytes or fewer remain.
    for (uint64_t back = 0; back < kRingSize && back < D.ring_pos && len + 140 < size; ++back) {
        const RingRecord& r = D.ring[(D.ring_pos - 1 - back) % kRingSize];
        if (r.seq == 0) break;
        put(buf, size, &len, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
            back ? "," : "", r.addr, r.crc, r.frame, (unsigned long long)r.seq, int(r.returned));
    }
    put(buf, size, &len, "]}");
    return len;
}

uint64_t overlay_loader_segment_native(void) { return L.segment_native; }
uint64_t overlay_loader_segment_alias_interp(void) { return L.segment_alias_interp; }
uint64_t overlay_loader_gen_fastpath(void) { return L.gen_fastpath; }
int overlay_loader_call_unit_depth(void) { return int(g_call_unit_depth); }

}  // extern "C"
