// Dirty-RAM dispatch: runs guest code for which the dispatch loop has no usable native function (code loaded
// at run time, changed game text, kernel code in the first 64 KiB, anything inside an active guest span). It
// first offers the target to every native path that may still apply, then interprets until control leaves
// dirty code and hands the next guest address back in pc, servicing interrupts at safe points on the way.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "cpu/cpu_internal.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "cpu/interpreter_blocks.h"
#include "cpu/interpreter_step.h"
#include "cpu/traps.h"
#include "cpu/watch_state.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "diag/xlate_hooks.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {

uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_dirty_resume_site = 0;
uint32_t g_insn_log_frozen = 0;

DirtyBlockEntry g_dirty_ram_pc_table[kDirtyBlockTableSize];

uint64_t g_dirty_ram_quick_insns = 0;
uint64_t g_dirty_ram_block_runs = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_pczero_count = 0;

uint32_t g_dirty_interp_chain_target = 0;

uint32_t g_pczero_latched = 0;
uint32_t g_pczero_addr = 0;
uint32_t g_pczero_ra = 0;
uint32_t g_pczero_in_exc = 0;
uint32_t g_pczero_dirty_safe = 0;

}  // extern "C"

namespace {

struct SiteHistory {
    uint32_t frame;
    uint32_t count;
    uint64_t cycle;
};
struct SiteCounter {
    SiteHistory history[32];
    uint64_t seq;
    uint32_t count;
    uint32_t frame;
    uint32_t max_per_frame;
};
SiteCounter s_sites[3] = {{{}, 0, 0, 0xFFFFFFFFu, 0}, {{}, 0, 0, 0xFFFFFFFFu, 0}, {{}, 0, 0, 0xFFFFFFFFu, 0}};
const char* const kSiteNames[3] = {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"};

uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t s_interp_entry_poll = 0;
int s_recursion_limit = -1;
bool s_recursion_tripped = false;
int s_entry_poll = -1;

constexpr uint64_t kInstructionGuard = 1000000;

int (*s_test_dispatch)(CPUState*, uint32_t, uint32_t) = nullptr;
bool s_quick_runs = true;

inline bool same_physical(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
inline uint32_t ram_offset(uint32_t physical) { return physical < 0x800000u ? (physical & g_psx_ram_mask) : physical; }

// The overlay pipeline and the mod runtime as the dispatch reaches them: with either absent nothing there is
// native, nothing is logged and no entry hook answers.
inline bool overlay_candidate(uint32_t physical) {
    const auto is_candidate = g_overlay_hooks.is_candidate;
    return is_candidate && is_candidate(physical);
}
inline bool overlay_dispatched(CPUState* ctx, uint32_t target) {
    const auto dispatch = g_overlay_hooks.dispatch;
    if (!dispatch) return false;
    // The debugger's freeze point counts the dispatches of its address that reach a candidate entry.
    if (__builtin_expect(g_insn_freeze_addr != 0, 0) && (target & 0x1FFFFFFFu) == g_insn_freeze_addr &&
        overlay_candidate(g_insn_freeze_addr))
        insn_freeze_note_dispatch(g_insn_freeze_addr);
    return dispatch(ctx, target);
}
inline bool overlay_fingerprints_on() {
    const auto enabled = g_overlay_hooks.fp_enabled;
    return enabled && enabled();
}
inline void overlay_fingerprint_log(uint32_t target, const OverlayRegsSnapshot* before, CPUState* ctx, int native) {
    if (const auto log = g_overlay_hooks.fp_log) log(target, before, ctx, native);
}
// Whether a function-entry hook may sit at the target: most transfers are answered here, without a call out.
inline bool mod_entry_may_be_hooked(uint32_t target) {
    return g_psx_mod_function_entry_hooks && psx_mod_entry_may_be_hooked(target);
}
inline bool mod_entry_handled(CPUState* ctx, uint32_t target) {
    const auto entry = g_mod_hooks.function_entry;
    return entry && entry(ctx, target);
}

int recursion_limit() {
    if (s_recursion_limit < 0) {
        const char* v = platform_env_string("PSX_RECURSION_LIMIT");
        if (!v || !*v) {
            s_recursion_limit = 256;
        } else {
            long n = std::strtol(v, nullptr, 0);
            s_recursion_limit = n < 33 ? 32 : int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
        }
    }
    return s_recursion_limit;
}

bool entry_poll_on() {
    if (s_entry_poll < 0) {
        const char* v = platform_env_string("PSX_DIRTY_ENTRY_POLL");
        s_entry_poll = !(v && v[0] == '0');
    }
    return s_entry_poll != 0;
}

void set_bit(uint32_t* bitmap, uint32_t physical) { bitmap[physical >> 7] |= 1u << ((physical >> 2) & 31); }

DirtyBlockEntry* block_entry(uint32_t target, uint32_t physical) {
    const uint32_t h = target * 0x379B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyBlockEntry& e = g_dirty_ram_pc_table[(h + i) & (kDirtyBlockTableSize - 1)];
        if (e.address == physical) return &e;
        if (e.address == 0) {
            e.address = physical;
            return &e;
        }
    }
    return nullptr;
}

bool deliverable_now(CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    return (psx_irq_get_stat() & psx_irq_get_mask()) && !psx_get_in_exception() && (sr & 0x401u) == 0x401u;
}

void fill_pczero(uint32_t target, CPUState* ctx) {
    ++g_pczero_count;
    if (g_pczero_latched) return;
    g_pczero_latched = 1;
    g_pczero_addr = target;
    g_pczero_ra = ctx->gpr[31];
    g_pczero_in_exc = uint32_t(psx_get_in_exception());
    g_pczero_dirty_safe = g_dirty_safe_resume_pc;
}

// Step 11: the closing pump and the restore of the run flags.
int end_run(CPUState* ctx, uint32_t target, int saved_active, ExecPhase saved_phase) {
    if (ctx->pc == 0) fill_pczero(target, ctx);
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap >= 4096) {
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        ++g_dirty_pump_count;
        const uint32_t saved_pc = ctx->pc;
        const uint32_t saved_safe = g_dirty_safe_resume_pc, saved_site = g_dirty_resume_site;
        g_dirty_safe_resume_pc = saved_pc;
        g_dirty_resume_site = 6;
        psx_check_interrupts(ctx);
        g_dirty_safe_resume_pc = saved_safe;
        g_dirty_resume_site = saved_site;
        if (ctx->pc == 0 && saved_pc != 0) {
            ctx->pc = saved_pc;
            ++g_async_rfe_fire_count;
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

inline bool page_dirty(uint32_t address) { return dirty_ram_is_dirty(address) != 0; }

// The instruction word at pc straight from the host copy of RAM (the common case), else through fetch_word.
const uint8_t* s_ram = nullptr;
inline uint32_t fetch(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (__builtin_expect(p < 0x800000u && s_ram != nullptr, 1)) {
        uint32_t w;
        std::memcpy(&w, s_ram + ((p & g_psx_ram_mask) & ~3u), 4);
        return w;
    }
    return fetch_word(pc);
}

// A polling loop's whole iterations made at once where a transfer back meets its quiet check (the exact forward
// of timing/idle_forward.cpp), unless the kernel's one pending load is armed (it lives outside the context the
// forward compares) or the debugger watches every transfer.
inline uint64_t forward_polls(CPUState* ctx, uint32_t stop_pc, uint64_t count, uint64_t guard) {
    if (g_debug_dispatch_watch_armed) return 0;
    LoadDelaySlotState ld;
    dirty_ram_ld_delay_save(&ld);
    return ld.armed ? 0 : psx_idle_forward_ram(ctx, stop_pc, count, guard);
}

// ---- Quick runs ----------------------------------------------------------------------------------------
//
// In quick_state the loop hands straight-line code to quick_run, threaded: every operation fetches the next word
// and jumps to that operation's code itself, so the host predicts each jump from the operation before it. It runs
// the quick integer instructions, the multiplier's, RAM loads and stores, and branches, J and JR (with a quick or
// store delay slot in the same page), doing for each exactly what exec_one and the loop do (precise geometry's
// reports included); it follows code into another page, sequentially or by a transfer, where the loop would go on in
// place (a dirty page of RAM above 64 KiB), and stops before anything else. Where a decoded block begins
// (cpu/interpreter_blocks.h) and may run whole, it runs the block instead of its instructions one by one.

// How a quick run ended. kQuickResume: `next` is the next instruction, not run (the loop runs it). kQuickSequential:
// the instruction before `next` ran and `next` needs the loop's sequential tests. kQuickTransfer: a branch and its
// delay slot ran, counted, and pc holds where it goes; the loop goes on with its control-transfer tests.
enum QuickStopKind { kQuickResume, kQuickSequential, kQuickTransfer };
struct QuickStop {
    uint32_t next;
    QuickStopKind kind;
    bool recheck;   // quick_state has to be asked again
    uint32_t page;  // the page the run ended in (known dirty when the run moved there)
};

// What the loop lets a quick run do.
struct QuickLimits {
    uint32_t stop_pc;
    uint64_t guard;          // the run stops when the loop's count reaches it
    bool transfers;          // transfers and page moves may go on in place (page known dirty, no compiled entry, not
                             // leaving on jumps)
    bool loads;              // RAM loads read the host copy with nothing watching, load delays modelled
    bool ends_at_transfers;  // the tool entry's block: the run ends after a transfer and its slot, its caller
                             // takes interrupts there (s_transfer_pc and s_transfer_word tell which transfer ran)
};
uint32_t s_transfer_pc = 0, s_transfer_word = 0;

// kHooks: precise geometry listens (g_psx_pgxp_hooks), and every instruction the run handles makes the report
// exec_one makes for it (quick_report, or the load and store hooks). The listening changes with the settings and
// the replay and speculation brackets, never inside a guest instruction, except behind a store: there the run
// reports as the flag now says and stops to be asked again. (A report while tracking is inactive changes nothing:
// the flag is set exactly while it is active.) Under plain tracking a decoded block makes its reports as its plan
// says (interpreter_blocks.h: dropped where nothing reads them, written at an exit where only the exit would),
// which leaves every shadow as the reports one by one would wherever the block ends or is left.
// The RAM loads the quick runs make in line, X(name, opcode, width, misaligned-address bits, value read at host).
#define ZP_RAM_LOADS(X)                                                                \
    X(lb, 0x20, 1, 0u, uint32_t(int32_t(int8_t(host[0]))))                             \
    X(lbu, 0x24, 1, 0u, uint32_t(host[0]))                                             \
    X(lh, 0x21, 2, 1u, uint32_t(int32_t(int16_t(uint16_t(host[0] | (host[1] << 8)))))) \
    X(lhu, 0x25, 2, 1u, uint32_t(host[0] | (host[1] << 8)))                            \
    X(lw, 0x23, 4, 3u,                                                                 \
      uint32_t(host[0]) | (uint32_t(host[1]) << 8) | (uint32_t(host[2]) << 16) | (uint32_t(host[3]) << 24))

// kPlain (with kHooks): tracking is also active without CPU mode, so the inline reports test neither; the run
// asks again wherever it asks about the listening.
template <bool kHooks, bool kPlain>
inline bool listening_moved() {
    return (g_psx_pgxp_hooks != 0) != kHooks || (kPlain && !Kelvardin::GTE::pgxp_plain_tracking());
}

// gcc takes every label whose address is taken as reachable from every computed goto, those before a block's
// locals are set included, and warns of them as maybe uninitialized; the block's labels are reached only from
// the block itself, after they are set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// ---- A decoded block's operations, threaded ---------------------------------------------------------------
//
// Each operation jumps to the next one's code itself. The quick run holds them without precise geometry's reports;
// with tracking on they run in tracked_block_ops, reports and all, whose registers would otherwise crowd the quick
// run's own out of the host's registers in every form of the run. kBlockReports: the reports are made; kBlockPlan:
// under plain tracking, as the block's plan says (kTrackReport; the rest at the exits). A load leaving RAM or a
// misaligned one, and a JR to a misaligned address, go to block_leave with o at the operation left undone.

// A planned report's instruction with the operand fields it takes as r0's cleared (kTrackAsR0Rs, ...Rt).
constexpr uint32_t kTrackInsnKeep[4] = {~0u, ~(31u << 21), ~(31u << 16), ~((31u << 21) | (31u << 16))};

// The label table, by kind: the quick operations, nop, the loads, the branches, then the stores and the two ends
// (as given), then the quiet kinds (reached under plain tracking only).
#define ZP_BLOCK_LABEL(name, role, operation) &&blk_##name,
#define ZP_BLOCK_QUIET_LABEL(name, role, operation) &&blk_quiet_##name,
#define ZP_BLOCK_OP_LABELS(sb, sh, sw, end, slot_done)                                                            \
    ZP_QUICK_ALU_OPS(ZP_BLOCK_LABEL) && blk_nop, &&blk_lb, &&blk_lbu, &&blk_lh, &&blk_lhu, &&blk_lw, &&blk_beq,   \
        &&blk_bne, &&blk_blez, &&blk_bgtz, &&blk_bltz, &&blk_bgez, &&blk_j, &&blk_jr, sb, sh, sw, end, slot_done, \
        ZP_QUICK_ALU_OPS(ZP_BLOCK_QUIET_LABEL) && blk_quiet_lb, &&blk_quiet_lbu

#define ZP_BLOCK_NEXT \
    ++o;              \
    goto* kBlockOps[kBlockPlan ? o->tracked_kind : o->kind];
#define ZP_BLOCK_ALU(name, role, operation)                                                         \
    blk_##name : {                                                                                  \
        const uint32_t rs = o->rs, rt = o->rt, rd = o->rd, insn = o->insn;                          \
        (void)rs, (void)rt, (void)rd, (void)insn;                                                   \
        const uint32_t rsv = kBlockReports ? r[rs] : 0, rtv = kBlockReports ? r[rt] : 0;            \
        operation;                                                                                  \
        if (kBlockPlan)                                                                             \
            quick_report<kQuick_##name, kInl>(ctx, insn & kTrackInsnKeep[o->track >> 2], rsv, rtv); \
        else if (kBlockReports)                                                                     \
            quick_report<kQuick_##name, kInl>(ctx, insn, rsv, rtv);                                 \
        ZP_BLOCK_NEXT                                                                               \
    }                                                                                               \
    blk_quiet_##name : {                                                                            \
        const uint32_t rs = o->rs, rt = o->rt, rd = o->rd, insn = o->insn;                          \
        (void)rs, (void)rt, (void)rd, (void)insn;                                                   \
        operation;                                                                                  \
        ZP_BLOCK_NEXT                                                                               \
    }
#define ZP_BLOCK_LOAD(name, opcode, width, misaligned, value)                                         \
    blk_##name : {                                                                                    \
        const uint32_t rt = o->rt;                                                                    \
        const uint32_t a = r[o->rs] + sext16(o->insn);                                                \
        if ((a & (misaligned)) || (a & 0x1FFFFFFFu) >= 0x800000u || (width == 1 && a >= 0xC0000000u)) \
            goto block_leave;                                                                         \
        const uint8_t* host = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);                         \
        r[rt] = (value);                                                                              \
        r[0] = 0;                                                                                     \
        if (kBlockReports && rt) Kelvardin::GTE::pgxp_load_step<kBlockPlan>(opcode, rt, a, r[rt]);    \
        ZP_BLOCK_NEXT                                                                                 \
    }
// The byte loads whose reports the block's plan defers (kTrackDeferred).
#define ZP_BLOCK_QUIET_LOAD(label, value)                                         \
    label : {                                                                     \
        const uint32_t a = r[o->rs] + sext16(o->insn);                            \
        if ((a & 0x1FFFFFFFu) >= 0x800000u || a >= 0xC0000000u) goto block_leave; \
        const uint8_t* host = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);     \
        r[o->rt] = (value);                                                       \
        r[0] = 0;                                                                 \
        ZP_BLOCK_NEXT                                                             \
    }
// A branch, decided on the registers before its slot; then the slot, then the end after it.
#define ZP_BLOCK_BRANCH(label, condition)                              \
    label : {                                                          \
        to = (condition) ? bpc + 4 + (sext16(o->insn) << 2) : bpc + 8; \
        ZP_BLOCK_NEXT                                                  \
    }
// nop: an operation whose result would go to register 0 (and reports nothing). A misaligned JR target raises its
// address error before the slot: left to the path above.
#define ZP_BLOCK_OPERATIONS                                               \
    ZP_QUICK_ALU_OPS(ZP_BLOCK_ALU)                                        \
    blk_nop : { ZP_BLOCK_NEXT }                                           \
    ZP_RAM_LOADS(ZP_BLOCK_LOAD)                                           \
    ZP_BLOCK_QUIET_LOAD(blk_quiet_lb, uint32_t(int32_t(int8_t(host[0])))) \
    ZP_BLOCK_QUIET_LOAD(blk_quiet_lbu, uint32_t(host[0]))                 \
    ZP_BLOCK_BRANCH(blk_beq, r[o->rs] == r[o->rt])                        \
    ZP_BLOCK_BRANCH(blk_bne, r[o->rs] != r[o->rt])                        \
    ZP_BLOCK_BRANCH(blk_blez, int32_t(r[o->rs]) <= 0)                     \
    ZP_BLOCK_BRANCH(blk_bgtz, int32_t(r[o->rs]) > 0)                      \
    ZP_BLOCK_BRANCH(blk_bltz, int32_t(r[o->rs]) < 0)                      \
    ZP_BLOCK_BRANCH(blk_bgez, int32_t(r[o->rs]) >= 0)                     \
    blk_j : {                                                             \
        to = ((bpc + 4) & 0xF0000000u) | ((o->insn & 0x03FFFFFFu) << 2);  \
        ZP_BLOCK_NEXT                                                     \
    }                                                                     \
    blk_jr : {                                                            \
        if (r[o->rs] & 3u) goto block_leave;                              \
        to = r[o->rs];                                                    \
        ZP_BLOCK_NEXT                                                     \
    }

// A decoded block's operations with tracking on (see above), from o to the block's store or end (returned), or to
// the operation the path above must run (returned with *leave set). *to: where the branch goes.
template <bool kPlain>
__attribute__((noinline)) const interp::BlockOp* tracked_block_ops(CPUState* ctx, const interp::BlockOp* o,
                                                                   uint32_t bpc, uint32_t* to_out, bool* leave) {
    using namespace interp;
    constexpr uint8_t kInl = kPlain ? 2 : 1;
    constexpr bool kBlockReports = true, kBlockPlan = kPlain;
    static const void* const kBlockOps[] = {ZP_BLOCK_OP_LABELS(&&out, &&out, &&out, &&out, &&out)};
    uint32_t* const r = ctx->gpr;
    uint32_t to = 0;
    goto* kBlockOps[kBlockPlan ? o->tracked_kind : o->kind];
    ZP_BLOCK_OPERATIONS
out:
    *to_out = to;
    return o;
block_leave:
    *to_out = to;
    *leave = true;
    return o;
}

template <bool kHooks, bool kPlain>
__attribute__((noinline)) QuickStop quick_run(CPUState* ctx, uint32_t pc, uint32_t insn, interp::IssueGather* g,
                                              uint64_t* count, const QuickLimits& lim) {
    // By primary opcode (64 + op), and by SPECIAL function for opcode 0; `stop` for every other word.
    static const void* const kOps[128] = {
        &&sll,    &&stop,   &&srl,    &&sra,    &&sllv, &&stop, &&srlv, &&srav,  // SPECIAL 0x00
        &&jr,     &&jalr,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // 0x08
        &&mfhilo, &&mthi,   &&mfhilo, &&mtlo,   &&stop, &&stop, &&stop, &&stop,  // 0x10
        &&muldiv, &&muldiv, &&muldiv, &&muldiv, &&stop, &&stop, &&stop, &&stop,  // 0x18
        &&addu,   &&addu,   &&subu,   &&subu,   &&and_, &&or_,  &&xor_, &&nor,   // 0x20
        &&stop,   &&stop,   &&slt,    &&sltu,   &&stop, &&stop, &&stop, &&stop,  // 0x28
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // 0x30
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // 0x38
        &&stop,   &&regimm, &&j,      &&jal,    &&beq,  &&bne,  &&blez, &&bgtz,  // op 0x00
        &&addiu,  &&addiu,  &&slti,   &&sltiu,  &&andi, &&ori,  &&xori, &&lui,   // op 0x08
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // op 0x10
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // op 0x18
        &&lb,     &&lh,     &&stop,   &&lw,     &&lbu,  &&lhu,  &&stop, &&stop,  // op 0x20
        &&sb,     &&sh,     &&stop,   &&sw,     &&stop, &&stop, &&stop, &&stop,  // op 0x28
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // op 0x30
        &&stop,   &&stop,   &&stop,   &&stop,   &&stop, &&stop, &&stop, &&stop,  // op 0x38
    };
    using namespace interp;
    constexpr uint8_t kInl = kPlain ? 2 : 1;  // how the inline reports are made (quick_report)
    uint32_t* const r = ctx->gpr;
    uint8_t* const lc = ctx->load_counters;
    uint32_t page = pc >> 12;
    bool recheck = false;
    uint32_t to = 0;
    bool taken = false;
    // The decoded block run or looked at last, and the one whose branch just went back to its own start.
    DecodedBlock* b = nullptr;
    const DecodedBlock* loop_block = nullptr;
    uint32_t misses = 0;  // the block's cache lines that do not hold its words (bit i: the line of line_words[i])
    // Whether the instruction at pc follows the one before in its cache line with nothing between that could
    // change a tag (see quick_fetch); `regular` is g_psx_icache_irregular_lines clear, read again after a store.
    bool line_known = false;
    bool regular = !g_psx_icache_irregular_lines;
    auto op_index = [](uint32_t w) { return (w >> 26) ? 64 + (w >> 26) : (w & 0x3F); };
    // Words are read from the host copy of the run's page, which lies in RAM (a quick pc's physical address is
    // below the RAM size); the run moves to another page only where the loop would go on there.
    auto host_page = [](uint32_t at) { return s_ram + ((at & 0x1FFFFFFFu & g_psx_ram_mask) & ~0xFFFu); };
    const uint8_t* page_host = host_page(pc);
    auto word_at = [&page_host](uint32_t address) {
        uint32_t w;
        std::memcpy(&w, page_host + (address & 0xFFCu), 4);
        return w;
    };
    // Whether the loop, leaving the run's page for `at` (past its other tests), would go on there in place.
    auto moves_to = [](uint32_t at) { return quick_pc(at) && dirty_ram_is_dirty(at) != 0; };
    // A store in a branch's delay slot that its quick form can make: SB, or an aligned SH or SW (a misaligned one
    // raises its address error in the slot, which is exec_one's). The branch before it writes no register.
    auto slot_store_ok = [r](uint32_t w) {
        const uint32_t op = w >> 26;
        if (op != 0x28 && op != 0x29 && op != 0x2B) return false;
        const uint32_t a = r[(w >> 21) & 31] + sext16(w);
        return (a & (op == 0x28 ? 0u : op == 0x29 ? 1u : 3u)) == 0;
    };
    // That store, as a store in the run makes it (ZP_STORE); true when the state has to be asked again.
    auto slot_store = [&](uint32_t at, uint32_t w) {
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        const uint32_t a = r[rs] + sext16(w);
        bool again = quick_fetch(ctx, at, g);
        quick_issue<3>(ctx, w, g);
        const uint32_t v = r[rt];
        gather_sync(g);
        g_debug_last_store_pc = at;
        if (op == 0x28)
            ctx->write_byte(a, v & 0xFFu);
        else if (op == 0x29)
            ctx->write_half(a, v & 0xFFFFu);
        else
            ctx->write_word(a, v);
        regular = !g_psx_icache_irregular_lines;
        g->room = charge_room();
        again |= !quick_state() || (lim.loads && !quick_loads()) || listening_moved<kHooks, kPlain>();
        if (g_psx_pgxp_hooks) psx_pgxp_store(ctx, w, a, v);
        r[0] = 0;
        return again;
    };

#define ZP_FIELDS                                                                          \
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31; \
    (void)rs, (void)rt, (void)rd;

    // The sequential next instruction: counted, then its word, and a jump to its operation when the run goes on.
#define ZP_NEXT_AFTER(may_know, dispatch)                                                               \
    r[0] = 0;                                                                                           \
    ++g->insns;                                                                                         \
    ++*count;                                                                                           \
    {                                                                                                   \
        const uint32_t nx = pc + 4;                                                                     \
        if (__builtin_expect(nx == lim.stop_pc || *count >= lim.guard, 0))                              \
            return QuickStop{nx, kQuickSequential, recheck, page};                                      \
        if (__builtin_expect((nx >> 12) != page, 0)) {                                                  \
            if (!lim.transfers || !moves_to(nx)) return QuickStop{nx, kQuickSequential, recheck, page}; \
            page = nx >> 12;                                                                            \
            page_host = host_page(nx);                                                                  \
        }                                                                                               \
        line_known = (may_know) && (nx & 0xFu) != 0 && nx < 0xA0000000u;                                \
        pc = nx;                                                                                        \
        if (__builtin_expect(recheck, 0)) return QuickStop{pc, kQuickResume, true, page};               \
        insn = word_at(pc);                                                                             \
        dispatch;                                                                                       \
    }
#define ZP_NEXT ZP_NEXT_AFTER(regular, goto* kOps[op_index(insn)])

#define ZP_ALU(name, role, operation)                                       \
    name : {                                                                \
        ZP_FIELDS                                                           \
        const uint32_t rsv = kHooks ? r[rs] : 0, rtv = kHooks ? r[rt] : 0;  \
        recheck |= quick_fetch(ctx, pc, g, line_known);                     \
        recheck |= quick_issue<role>(ctx, insn, g);                         \
        operation;                                                          \
        if (kHooks) quick_report<kQuick_##name, kInl>(ctx, insn, rsv, rtv); \
        ZP_NEXT                                                             \
    }
    goto try_block;
    ZP_QUICK_ALU_OPS(ZP_ALU)
#undef ZP_ALU

    // The multiplier's instructions as exec_one makes them, their cycles gathered: the clock they read (when the
    // result is ready, whether the CPU waits for it) is the count with the open batch and what is gathered.
muldiv : {
    ZP_FIELDS
    const uint32_t rsv = r[rs], rtv = r[rt];
    recheck |= quick_fetch(ctx, pc, g, line_known);
    recheck |= quick_issue<3>(ctx, insn, g);
    const uint32_t latency = muldiv_execute(ctx, insn & 0x3F, rsv, rtv);
    ctx->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + g->cycles + latency;
    if (kPlain)
        Kelvardin::GTE::pgxp_muldiv_plain(ctx->hi, ctx->lo);
    else if (kHooks)
        psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, rsv, rtv);
    ZP_NEXT
}
mfhilo : {
    ZP_FIELDS
    recheck |= quick_fetch(ctx, pc, g, line_known);
    recheck |= quick_issue<4>(ctx, insn, g);
    // psx_muldiv_stall: a wait of one cycle is absorbed, a longer one ends the running overlap by its length.
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + g->cycles, ready = ctx->muldiv_ready_cycle;
    if (ready > now) {
        if (ready == now + 1) {
            ctx->muldiv_ready_cycle = now;
        } else {
            const uint64_t w = ready - now;
            uint8_t& counter = lc[ctx->load_counter_index];
            counter = w >= counter ? 0 : uint8_t(counter - w);
            g->cycles += uint32_t(w);
            recheck |= gather_check(g);
        }
    }
    r[rd] = (insn & 2u) ? ctx->lo : ctx->hi;
    r[0] = 0;
    if (kPlain && rd)
        Kelvardin::GTE::pgxp_from_hilo_plain(rd, r[rd]);
    else if (kHooks && rd)
        pgxp_alu_full(ctx, insn, r[rd], r[rd], 0);
    ZP_NEXT
}

// A RAM load's timing as the timed load helpers make it: the issue cycle, the base register's overlap, the
// pending load retired (into the sink slot when it is the same register), the running overlap ended, then
// the read's own cycles, and rt becomes the pending load.
#define ZP_LOAD(name, opcode, width, misaligned, value)                                                             \
    name : {                                                                                                        \
        ZP_FIELDS                                                                                                   \
        const uint32_t a = r[rs] + sext16(insn);                                                                    \
        if (!lim.loads || (a & (misaligned)) || (a & 0x1FFFFFFFu) >= 0x800000u || (width == 1 && a >= 0xC0000000u)) \
            goto stop;                                                                                              \
        recheck |= quick_fetch(ctx, pc, g, line_known);                                                             \
        const uint8_t pend = ctx->pending_load_reg;                                                                 \
        const uint8_t retire = pend == rt ? 0 : pend;                                                               \
        uint8_t* issue = &lc[ctx->load_counter_index];                                                              \
        const uint8_t hide = *issue;                                                                                \
        *issue = uint8_t(hide - (hide != 0));                                                                       \
        g->cycles += hide == 0;                                                                                     \
        recheck |= gather_check(g);                                                                                 \
        if (rs) lc[rs] = 0;                                                                                         \
        lc[retire] = uint8_t(ctx->load_latency);                                                                    \
        ctx->retired_load_reg = retire;                                                                             \
        lc[ctx->load_counter_index | (retire & 31)] = 0;                                                            \
        ctx->load_counter_index = 0;                                                                                \
        ctx->load_latency = 5;                                                                                      \
        g->cycles += retire < 32 ? 5u : 7u;                                                                         \
        recheck |= gather_check(g);                                                                                 \
        ctx->pending_load_reg = uint8_t(rt);                                                                        \
        const uint8_t* host = g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask);                                       \
        (void)host;                                                                                                 \
        r[rt] = (value);                                                                                            \
        if (kHooks && rt) Kelvardin::GTE::pgxp_load_step<kPlain>(opcode, rt, a, r[rt]);                             \
        ZP_NEXT                                                                                                     \
    }
    ZP_RAM_LOADS(ZP_LOAD)
#undef ZP_LOAD

    // A store: its step, then everything gathered applied before the bus sees it; anything may change behind a
    // store, so the state is asked again afterwards.
#define ZP_STORE(name, misaligned, write)                                                                \
    name : {                                                                                             \
        ZP_FIELDS                                                                                        \
        const uint32_t a = r[rs] + sext16(insn);                                                         \
        if (a & (misaligned)) goto stop;                                                                 \
        recheck |= quick_fetch(ctx, pc, g, line_known);                                                  \
        quick_issue<3>(ctx, insn, g);                                                                    \
        const uint32_t v = r[rt];                                                                        \
        gather_sync(g);                                                                                  \
        g_debug_last_store_pc = pc;                                                                      \
        write;                                                                                           \
        regular = !g_psx_icache_irregular_lines; /* an isolated-cache store may have changed a tag... */ \
        g->room = charge_room();                                                                         \
        recheck |= !quick_state() || (lim.loads && !quick_loads()) || listening_moved<kHooks, kPlain>(); \
        if (g_psx_pgxp_hooks) psx_pgxp_store(ctx, insn, a, v);                                           \
        ZP_NEXT_AFTER(false, goto try_block) /* ...so the next fetch asks the cache */                   \
    }
    ZP_STORE(sb, 0u, ctx->write_byte(a, v & 0xFFu))
    ZP_STORE(sh, 1u, ctx->write_half(a, v & 0xFFFFu))
    ZP_STORE(sw, 3u, ctx->write_word(a, v))
#undef ZP_STORE

    // Branches, J and JR: only with a quick delay slot in the same page; the target is taken in place when the loop
    // would go on there without anything but the interrupt check, and that check is quiet.
#define ZP_BRANCH(name, role, refused, condition, target, link)                 \
    name : {                                                                    \
        ZP_FIELDS                                                               \
        if ((refused) || !lim.transfers || ((pc + 4) >> 12) != page) goto stop; \
        const uint32_t slot = word_at(pc + 4);                                  \
        const bool slot_quick = is_quick(slot);                                 \
        if (!slot_quick && !slot_store_ok(slot)) goto stop;                     \
        recheck |= quick_fetch(ctx, pc, g);                                     \
        recheck |= quick_issue<role>(ctx, insn, g);                             \
        taken = (condition);                                                    \
        to = taken ? (target) : pc + 8;                                         \
        link;                                                                   \
        r[0] = 0;                                                               \
        if (slot_quick)                                                         \
            recheck |= exec_quick<kHooks, kPlain>(ctx, pc + 4, slot, g);        \
        else                                                                    \
            recheck |= slot_store(pc + 4, slot);                                \
        loop_block = nullptr;                                                   \
        goto transfer;                                                          \
    }
    ZP_BRANCH(beq, 3, false, r[rs] == r[rt], pc + 4 + (sext16(insn) << 2), (void)0)
    ZP_BRANCH(bne, 3, false, r[rs] != r[rt], pc + 4 + (sext16(insn) << 2), (void)0)
    ZP_BRANCH(blez, 1, false, int32_t(r[rs]) <= 0, pc + 4 + (sext16(insn) << 2), (void)0)
    ZP_BRANCH(bgtz, 1, false, int32_t(r[rs]) > 0, pc + 4 + (sext16(insn) << 2), (void)0)
    ZP_BRANCH(j, 0, false, true, ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2), (void)0)
    // A misaligned JR target raises the address error before the slot: left to exec_one.
    ZP_BRANCH(jr, 5, (r[rs] & 3u) != 0, true, r[rs], (void)0)
    // Calls, in the tool entry's blocks only, where every call is a plain jump the call bridge makes with nothing
    // listening (no translation or mod dispatch hook, no call trace window): the link written before the slot. A
    // misaligned JALR target raises the address error before the slot (exec_one's), and the trace window records
    // register calls.
#define ZP_CALLS_REFUSED \
    (!lim.ends_at_transfers || !g_interp_plain_calls || g_xlate_hooks.on_dispatch || g_mod_hooks.on_dispatch)
    ZP_BRANCH(jal, 8, ZP_CALLS_REFUSED, true, ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2), r[31] = pc + 8)
    ZP_BRANCH(jalr, 5, ZP_CALLS_REFUSED || (r[rs] & 3u) != 0 || g_callret_lo < g_callret_hi, true, r[rs],
              r[rd] = pc + 8)
#undef ZP_CALLS_REFUSED
#undef ZP_BRANCH
regimm : {
    const uint32_t sel = (insn >> 16) & 31;
    if (sel > 1 || !lim.transfers || ((pc + 4) >> 12) != page) goto stop;
    const uint32_t slot = word_at(pc + 4);
    const bool slot_quick = is_quick(slot);
    if (!slot_quick && !slot_store_ok(slot)) goto stop;
    recheck |= quick_fetch(ctx, pc, g);
    recheck |= quick_issue<1>(ctx, insn, g);
    const int32_t v = int32_t(r[(insn >> 21) & 31]);
    taken = sel ? v >= 0 : v < 0;
    to = taken ? pc + 4 + (sext16(insn) << 2) : pc + 8;
    r[0] = 0;
    if (slot_quick)
        recheck |= exec_quick<kHooks, kPlain>(ctx, pc + 4, slot, g);
    else
        recheck |= slot_store(pc + 4, slot);
    loop_block = nullptr;
    goto transfer;
}

transfer:
    // The branch and its slot counted as the loop counts them; pc holds where control goes.
    line_known = false;
    g->insns += 2;
    ++*count;
    ctx->pc = to;
    if (lim.ends_at_transfers) {
        s_transfer_pc = pc;
        s_transfer_word = insn;
        return QuickStop{to, kQuickTransfer, recheck, page};
    }
    {
        // Everything the loop would do at `to` besides the interrupt check must be nothing: same page, not the
        // stop pc, no overlay or mod entry there, no debug poll due, the guard not reached.
        const bool stays = !(to & 3u) && to != lim.stop_pc && !recheck && (*count & 4095u) != 0 && *count < lim.guard &&
                           !mod_entry_may_be_hooked(to) && !overlay_candidate(to & 0x1FFFFFFFu) &&
                           ((to >> 12) == page || moves_to(to));
        if (!stays) return QuickStop{to, kQuickTransfer, recheck, page};
        gather_sync(g);
        g->room = charge_room();
        if (!psx_interrupts_checked_at_current_cycle(to)) {
            if (!psx_check_interrupts_quiet(ctx)) return QuickStop{to, kQuickTransfer, false, page};
            if (__builtin_expect(listening_moved<kHooks, kPlain>(), 0)) {
                s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;  // the pump's note; the quiet check counted
                return QuickStop{to, kQuickTransfer, true, page};
            }
            // Whole iterations of a polling loop made at once; then the pump's note, the quiet checks counted.
            if (to <= pc) *count += forward_polls(ctx, lim.stop_pc, *count, lim.guard);
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            g->room = charge_room();
        }
        ctx->pc = 0;
        pc = to;
        page = to >> 12;
        page_host = host_page(to);
        insn = word_at(pc);
        // Back at the start of the block that just ran, with nothing run in between but this quiet check: its
        // decode, its executed bits and its cache lines are as they were (applying what was gathered stayed below
        // the service deadline, so no device ran).
        if (loop_block != nullptr && loop_block == b) {
            misses = 0;
            goto block_ready;
        }
        goto try_block;
    }

try_block:
    // A decoded block at pc, run whole when what the instruction-by-instruction path would do on the way is known
    // to come to the same: no stop pc, guard or gathered-cycle limit inside it (the refills of the cache lines it
    // misses counted) and its words' executed bits all set (so recording them changes nothing). Lines that do not
    // hold its words are refilled as its fetches would refill them, their cycles and their end of the running load
    // overlap in its scoreboard memory (every line regular: one that holds the block's first word in it holds the
    // rest). Otherwise, and from where a load leaves RAM, the path above runs the instructions one by one.
    if (!g_block_cache_on) goto* kOps[op_index(insn)];
    b = block_at(pc);
    if (!b || (b->has_loads && !lim.loads) || (b->branch && !lim.transfers)) goto* kOps[op_index(insn)];
    {
        {
            const uint32_t p = pc & 0x1FFFFFFFu;
            const uint32_t* const bm = g_dirty_ram_exec_pc_bitmap;
            if (!((g_dirty_ram_exec_page_bitmap[p >> 17] >> ((p >> 12) & 31)) & 1u) ||
                (bm[b->exec_word] & b->exec_mask0) != b->exec_mask0 ||
                (b->exec_mask1 && (bm[b->exec_word + 1] & b->exec_mask1) != b->exec_mask1))
                goto* kOps[op_index(insn)];
        }
        misses = 0;
        if (g_psx_icache_active) {
            if (g_psx_icache_irregular_lines || pc >= 0xA0000000u) goto* kOps[op_index(insn)];
            for (uint32_t i = 0; i < b->lines; ++i) {
                const uint32_t a = pc + 4u * b->line_words[i];
                misses |= uint32_t(g_psx_icache_tv[(a & 0xFFCu) >> 2] != a) << i;
            }
        }
    }
block_ready : {
    const uint32_t sequential = b->sequential;
    if (lim.stop_pc - (pc + 4) < 4u * sequential || *count + sequential >= lim.guard) goto* kOps[op_index(insn)];
    Scoreboard before;
    std::memcpy(&before, ctx->load_counters, sizeof before);
    const ScoreboardMemo& sb = block_scoreboard(b, before, misses);
    if (g->cycles + sb.cycles >= g->room) goto* kOps[op_index(insn)];
    ++g_dirty_ram_block_runs;

    // The operations threaded: each jumps to the next one's code itself (reports: see tracked_block_ops).
    constexpr bool kBlockReports = false, kBlockPlan = false;
    static const void* const kBlockOps[] = {
        ZP_BLOCK_OP_LABELS(&&blk_sb, &&blk_sh, &&blk_sw, &&blk_end, &&blk_slot_done)};
    const BlockOp* o = b->ops;
    const uint32_t bpc = pc + 4u * sequential;  // the branch's address
    if constexpr (kHooks) {
        // Tracked: the operations and their reports in a function of their own (tracked_block_ops).
        bool leave = false;
        o = tracked_block_ops<kPlain>(ctx, o, bpc, &to, &leave);
        if (leave) goto block_leave;
    }
    goto* kBlockOps[o->kind];
    ZP_BLOCK_OPERATIONS
blk_slot_done:
    // A block that branches back to its own start meets, at its next entry, what it left: see the transfer.
    loop_block = to == pc ? b : nullptr;
    insn = o[-2].insn;  // the branch's word
    if (__builtin_expect(misses != 0, 0)) block_refill(*b, pc, misses, kBlockMaxWords);
    std::memcpy(ctx->load_counters, &sb.after, sizeof sb.after);
    g->cycles += sb.cycles;
    g->insns += sequential;
    *count += sequential;
    pc = bpc;
    taken = to != bpc + 8;
    goto transfer;
    // The store that ends a block: every operation before it and its own step done (the scoreboard and the cycles),
    // then the store as ZP_STORE makes it. A misaligned one raises its address error: left to the path above.
#define ZP_BLOCK_STORE(label, misaligned, write)                                                         \
    label : {                                                                                            \
        const uint32_t store = o->insn, rt = o->rt;                                                      \
        const uint32_t a = r[o->rs] + sext16(store);                                                     \
        if (a & (misaligned)) goto block_leave;                                                          \
        if (__builtin_expect(misses != 0, 0)) block_refill(*b, pc, misses, kBlockMaxWords);              \
        std::memcpy(ctx->load_counters, &sb.after, sizeof sb.after);                                     \
        g->cycles += sb.cycles;                                                                          \
        g->insns += sequential - 1;                                                                      \
        *count += sequential - 1;                                                                        \
        pc = bpc - 4;                                                                                    \
        const uint32_t v = r[rt];                                                                        \
        gather_sync(g);                                                                                  \
        g_debug_last_store_pc = pc;                                                                      \
        write;                                                                                           \
        regular = !g_psx_icache_irregular_lines;                                                         \
        g->room = charge_room();                                                                         \
        recheck |= !quick_state() || (lim.loads && !quick_loads()) || listening_moved<kHooks, kPlain>(); \
        if (g_psx_pgxp_hooks) psx_pgxp_store(ctx, store, a, v);                                          \
        ZP_NEXT_AFTER(false, goto try_block)                                                             \
    }
    ZP_BLOCK_STORE(blk_sb, 0u, ctx->write_byte(a, v & 0xFFu))
    ZP_BLOCK_STORE(blk_sh, 1u, ctx->write_half(a, v & 0xFFFFu))
    ZP_BLOCK_STORE(blk_sw, 3u, ctx->write_word(a, v))
#undef ZP_BLOCK_STORE
blk_end:
    if (__builtin_expect(misses != 0, 0)) block_refill(*b, pc, misses, kBlockMaxWords);
    std::memcpy(ctx->load_counters, &sb.after, sizeof sb.after);
    g->cycles += sb.cycles;
    g->insns += sequential;
    *count += sequential;
    pc = bpc;
    line_known = false;
    insn = word_at(pc);
    goto* kOps[op_index(insn)];

block_leave:
    // Operation k is left to the path above, with the scoreboard as the operations before it left it.
    {
        const uint32_t k = uint32_t(o - b->ops);
        if (kPlain) {
            uint32_t shadows, scalars;
            plain_flush_at(b, k, &shadows, &scalars);
            Kelvardin::GTE::pgxp_plain_flush(r, shadows, scalars);
        }
        Scoreboard s = before;
        uint32_t cycles = 0;
        block_refill(*b, pc, misses, k);
        scoreboard_run(&s, *b, k, misses, &cycles);
        std::memcpy(ctx->load_counters, &s, sizeof s);
        g->cycles += cycles;
        g->insns += k;
        *count += k;
        pc += 4u * k;
        line_known = false;
        insn = word_at(pc);
    }
}
    goto* kOps[op_index(insn)];

stop:
    return QuickStop{pc, kQuickResume, recheck, page};
#undef ZP_NEXT
#undef ZP_NEXT_AFTER
#undef ZP_BLOCK_OPERATIONS
#undef ZP_BLOCK_BRANCH
#undef ZP_BLOCK_QUIET_LOAD
#undef ZP_BLOCK_LOAD
#undef ZP_BLOCK_ALU
#undef ZP_BLOCK_NEXT
#undef ZP_BLOCK_OP_LABELS
#undef ZP_BLOCK_QUIET_LABEL
#undef ZP_BLOCK_LABEL
#undef ZP_FIELDS
}
#pragma GCC diagnostic pop

// The quick run for what precise geometry listens to now.
inline auto quick_runner() {
    return !g_psx_pgxp_hooks                       ? &quick_run<false, false>
           : Kelvardin::GTE::pgxp_plain_tracking() ? &quick_run<true, true>
                                                   : &quick_run<true, false>;
}

}  // namespace

bool interp::run_block_quick(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps,
                             uint32_t* transfer_pc, uint32_t* transfer_word) {
    if (!s_quick_runs) return false;
    if (!s_ram) s_ram = memory_get_ram_ptr();
    const uint32_t pc = ctx->pc;
    IssueGather gather;
    gather.room = charge_room();
    // Inside one run the segment stays the pc's (a transfer ends it), so the stop's physical address is compared
    // in that segment.
    const QuickLimits lim{(pc & 0xE0000000u) | (stop_pc & 0x1FFFFFFFu), max_steps, true, quick_loads(), true};
    const QuickStop st = quick_runner()(ctx, pc, fetch(pc), &gather, steps, lim);
    gather_sync(&gather);
    ctx->pc = st.next;
    if (st.kind != kQuickTransfer) return false;
    *transfer_pc = s_transfer_pc;
    *transfer_word = s_transfer_word;
    return true;
}

extern "C" {

void dirty_ram_site_count(int which) {
    SiteCounter& c = s_sites[which];
    const uint32_t frame = uint32_t(s_frame_count);
    if (c.frame == frame) {
        ++c.count;
        return;
    }
    if (c.frame != 0xFFFFFFFFu) {
        c.history[c.seq & 31] = SiteHistory{c.frame, c.count, psx_cycle_count};
        ++c.seq;
        if (c.count > c.max_per_frame) c.max_per_frame = c.count;
    }
    c.frame = frame;
    c.count = 1;
}

void dirty_ram_pump(CPUState* ctx, uint32_t resume_pc, uint32_t site, bool test_checked) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!(test_checked && psx_interrupts_checked_at_current_cycle(resume_pc))) {
        const uint32_t saved_safe = g_dirty_safe_resume_pc, saved_site = g_dirty_resume_site;
        g_dirty_safe_resume_pc = resume_pc;
        g_dirty_resume_site = site;
        psx_check_interrupts(ctx);
        g_dirty_safe_resume_pc = saved_safe;
        g_dirty_resume_site = saved_site;
    }
    if (ctx->pc == 0) {
        ctx->pc = resume_pc;
        ++g_async_rfe_fire_count;
    }
}

int dirty_ram_pump_boundary(CPUState* ctx, uint32_t address, uint32_t site) {
    ctx->pc = address;
    dirty_ram_pump(ctx, address, site, true);
    if (g_psx_call_bail || !same_physical(ctx->pc, address)) return 1;
    ctx->pc = address;
    return 0;
}

int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_pc) {
    if (s_test_dispatch) {
        const int saved_active = g_dirty_interp_active;
        const ExecPhase saved_phase = g_exec_phase;
        g_dirty_interp_active = 1;
        g_exec_phase = ExecPhase::Interpreter;
        const int ran = s_test_dispatch(ctx, target, stop_pc);
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return ran;
    }

    // 1. Recursion guard.
    if (!s_recursion_tripped && int64_t(g_psx_dispatch_depth) > recursion_limit()) {
        s_recursion_tripped = true;
        psx_fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the "
                       "recursing PC)");
    }

    // 2. (once the game has started there is nothing left to notice)
    if (!g_psx_game_started) fntrace_maybe_mark_game_started(ctx, target);
    if (target == 0x8001A954u)
        dirty_ram_site_count(1);
    else if (target == 0x80046264u)
        dirty_ram_site_count(2);

    // 3.
    const int saved_active = g_dirty_interp_active;
    const ExecPhase saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = ExecPhase::Interpreter;
    const uint32_t physical = target & 0x1FFFFFFFu;
    const uint32_t offset = ram_offset(physical);
    const bool in_span = s_span_hi != 0 && physical >= s_span_lo && physical < s_span_hi;

    // 4. The exception-return sentinel is never code.
    if (target == PSX_EXCEPTION_RETURN_SENTINEL) {
        ++g_sentinel_reach_dirty;
        if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
        ctx->pc = 0;
        if (psx_get_in_exception()) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            psx_exception_longjmp();
        }
        return end_run(ctx, target, saved_active, saved_phase);
    }

    // 5. Native paths that may still apply.
    const bool in_text = psx_game_address_in_text(target) != 0;
    OverlayRegsSnapshot fp_snapshot;
    bool fp_snapped = false;
    if (!in_span) {
        if (psx_game_text_native_ok(target)) {
            ++g_mixed_depth;
            const bool armed = lsf_enter(ctx, target);
            g_exec_phase = ExecPhase::StaticCall;
            const int ran = psx_dispatch_game_compiled(ctx, target);
            g_exec_phase = ExecPhase::Interpreter;
            if (armed) lsf_exit(ctx, target, ran);
            --g_mixed_depth;
            if (ran) return end_run(ctx, target, saved_active, saved_phase);
        }
        if (in_text)
            psx_segment_miss_note(target, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29],
                                  uint32_t(s_frame_count));
        const bool window = physical < 0x10000u || physical >= g_overlay_region_floor || page_dirty(target);
        if (overlay_fingerprints_on() && window && overlay_candidate(physical)) {
            if (const auto snap = g_overlay_hooks.regs_snap) snap(&fp_snapshot, ctx);
            fp_snapped = true;
            if (overlay_dispatched(ctx, target)) {
                overlay_fingerprint_log(target, &fp_snapshot, ctx, 1);
                return end_run(ctx, target, saved_active, saved_phase);
            }
        } else if (overlay_dispatched(ctx, target)) {
            return end_run(ctx, target, saved_active, saved_phase);
        }
    }

    // 6-7. Only dirty code, span code and game text are interpreted.
    const bool target_dirty = page_dirty(target);
    if (!(target_dirty || in_span || in_text)) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
    }

    // 8. Entry bookkeeping.
    DirtyBlockEntry* entry = nullptr;
    g_unsupported_seen = 0;
    if (!in_span) {
        if (physical < 0x10000u || physical >= g_overlay_region_floor || target_dirty) ++g_dirty_window_dispatches;
        if (mod_entry_may_be_hooked(target) && mod_entry_handled(ctx, target))
            return end_run(ctx, target, saved_active, saved_phase);
        entry = block_entry(target, physical);
        if (entry) ++entry->dispatches;
        if (physical < kPsxRamCapacity) {
            set_bit(g_dirty_ram_dispatch_pc_bitmap, physical);
            dirty_ram_note_exec_word(physical);
            const uint32_t seg = target & 0xE0000000u;
            if (seg == 0x00000000u)
                set_bit(g_dirty_ram_dispatch_seg_bitmap[0], physical);
            else if (seg == 0x80000000u)
                set_bit(g_dirty_ram_dispatch_seg_bitmap[1], physical);
            else if (seg == 0xA0000000u)
                set_bit(g_dirty_ram_dispatch_seg_bitmap[2], physical);
        }
        if (target != g_dirty_interp_chain_target && entry) {
            ++entry->fresh_entries;
            uint8_t flag = 0;
            const auto crc_at = g_overlay_hooks.resident_crc_at;
            entry->region_crc = crc_at ? crc_at(physical, &flag) : 0;
            entry->region_flag = flag;
            entry->return_address = ctx->gpr[31];
        }
    }

    // 9. Entry poll.
    g_dirty_interp_chain_target = 0;
    if (entry_poll_on()) {
        bool check = deliverable_now(ctx);
        if (!check) check = ((++s_interp_entry_poll) & 63u) == 0;
        if (check) {
            ctx->pc = target;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0) ctx->pc = target;
            if (!same_physical(ctx->pc, target)) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = ctx->pc;
                dirty_ram_ld_delay_commit(ctx);
                return end_run(ctx, target, saved_active, saved_phase);
            }
        }
    }

    // 10. The interpretation loop.
    const bool may_enter_compiled = !in_span && in_text;
    const bool leave_on_jumps = in_span || offset < 0x10000u;
    uint32_t pc = target;
    uint32_t page = pc >> 12;
    bool page_known_dirty = target_dirty;
    uint64_t count = 0;
    bool chain_stays_zero = false;
    const uint32_t entry_ra = ctx->gpr[31], entry_sp = ctx->gpr[29];

    if (!s_ram) s_ram = memory_get_ram_ptr();
    interp::IssueGather gather;
    bool quick = false;  // the quick step may run the instruction at pc (asked again after every other step)
    for (;;) {
        const uint32_t word = fetch(pc);
        uint32_t next = pc + 4;
        int r = 0;
        bool ran_quick = false;
        if (quick) {
            // Straight-line code, branches and quiet interrupt checks; the tests below are needed only where the
            // run stopped.
            const bool in_place = page_known_dirty && !may_enter_compiled;
            const QuickLimits lim{stop_pc, in_place ? kInstructionGuard : count + 1, in_place && !leave_on_jumps,
                                  interp::quick_loads(), false};
            const uint64_t before = count;
            const QuickStop st = quick_runner()(ctx, pc, word, &gather, &count, lim);
            if (count != before) {  // it ran something (every instruction counts)
                ran_quick = true;
                g_dirty_ram_quick_insns += count - before;
                if (st.page != page) {
                    page = st.page;
                    page_known_dirty = true;
                }
                if (st.recheck) quick = interp::quick_state();
                if (st.kind == kQuickResume) {
                    pc = st.next;
                    continue;
                }
                interp::gather_sync(&gather);
                next = st.next;
                r = st.kind == kQuickTransfer;
                if (!r) pc = next - 4;
            }
        }
        if (!ran_quick) {
            interp::gather_sync(&gather);
            if (quick) {
                r = interp::exec_one_t<false, true>(ctx, pc, word, &next, &gather);
                interp::gather_apply(&gather);  // what a delay slot gathered
            } else {
                r = interp::exec_one(ctx, pc, word, &next);
            }
            if (__builtin_expect(g_unsupported_seen, 0)) {
                if (count == 0) {
                    g_dirty_interp_active = saved_active;
                    g_exec_phase = saved_phase;
                    return 0;
                }
                ++g_dirty_ram_unsupported_midblock;
                g_dirty_ram_last_unsupported_entry = target;
                g_dirty_ram_last_unsupported_entry_ra = entry_ra;
                g_dirty_ram_last_unsupported_entry_sp = entry_sp;
                g_dirty_ram_last_unsupported_insns = uint32_t(count);
                g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
                g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
                g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
                ctx->pc = 0;
                chain_stays_zero = true;
                break;
            }
            ++g_dirty_ram_insns_run;
            ++count;

            // 4. Enabling interrupts in SR with one already raised takes it before the next instruction.
            if (__builtin_expect((word & 0xFFE0F000u) == 0x40806000u, 0) && r == 0) {
                const uint32_t sr = ctx->cop0[PSX_COP0_SR];
                if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                    ctx->pc = next;
                    const uint32_t saved_safe = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = next;
                    dirty_ram_ld_delay_commit(ctx);
                    psx_check_interrupts(ctx);
                    g_dirty_safe_resume_pc = saved_safe;
                    if (ctx->pc == 0) ctx->pc = next;
                    if (!same_physical(ctx->pc, next)) break;
                }
            }
        }

        if (r == 0) {
            // 5. Sequential continuation.
            if (may_enter_compiled && psx_game_text_native_ok_full(next)) {
                if (interp_enter_compiled(ctx, next)) {
                    ++g_dirty_ram_native_handoffs;
                    break;
                }
            }
            if (stop_pc != 0 && next == stop_pc) {
                ctx->pc = stop_pc;
                if (!psx_interrupts_checked_at_current_cycle(stop_pc)) {
                    const uint32_t saved_safe = g_dirty_safe_resume_pc, saved_site = g_dirty_resume_site;
                    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                    g_dirty_safe_resume_pc = stop_pc;
                    g_dirty_resume_site = 2;
                    psx_check_interrupts(ctx);
                    g_dirty_safe_resume_pc = saved_safe;
                    g_dirty_resume_site = saved_site;
                }
                if (g_psx_call_bail || (ctx->pc != 0 && !same_physical(ctx->pc, stop_pc))) break;
                if (ctx->pc == 0) ++g_async_rfe_fire_count;
                ctx->pc = stop_pc;
                break;
            }
            const uint32_t np = next & 0x1FFFFFFFu;
            if (__builtin_expect(np < 0x10000u, 0)) {
                LoadDelaySlotState ld;
                dirty_ram_ld_delay_save(&ld);
                if (!ld.armed && psx_kernel_patch_range_ends_at(np) && psx_kernel_bless_dispatchable(np)) {
                    ctx->pc = next;
                    ++g_dirty_ram_native_handoffs;
                    break;
                }
            }
            if (((next >> 12) == page && page_known_dirty) || page_dirty(next)) {
                page = next >> 12;
                page_known_dirty = true;
            } else if (psx_game_address_in_text(next) && !psx_game_text_native_ok(next)) {
                page = next >> 12;
                page_known_dirty = false;
            } else {
                dirty_ram_pump_boundary(ctx, next, 3);
                break;
            }
            pc = next;
        } else {
            // 6. Control transfer.
            if (g_psx_call_bail) {
                chain_stays_zero = true;
                break;
            }
            if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
            if (ctx->pc == 0) break;
            const uint32_t to = ctx->pc;
            bool checked_quiet = false;
            if (!psx_interrupts_checked_at_current_cycle(to)) {
                if (psx_check_interrupts_quiet(ctx)) {
                    checked_quiet = true;
                    // Nothing to deliver or service: the pump's note, the quiet check having counted.
                    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                } else {
                    dirty_ram_pump(ctx, to, 1, false);
                    if (g_psx_call_bail) {
                        chain_stays_zero = true;
                        break;
                    }
                    if (!same_physical(ctx->pc, to)) break;
                }
            }
            const uint32_t tp = to & 0x1FFFFFFFu;
            if ((stop_pc && to == stop_pc) || leave_on_jumps || ram_offset(tp) < 0x10000u) break;
            if (!((to >> 12) == page && page_known_dirty) && !page_dirty(to)) break;
            if (overlay_candidate(tp) && overlay_dispatched(ctx, to)) {
                ++g_dirty_ram_native_handoffs;
                chain_stays_zero = true;
                break;
            }
            if (may_enter_compiled && interp_enter_compiled(ctx, to)) {
                ++g_dirty_ram_native_handoffs;
                break;
            }
            if (mod_entry_may_be_hooked(to) && mod_entry_handled(ctx, to)) break;
            // A jump inside interpreted code dispatches too, for the tool's dirty break and cycle watch.
            if (__builtin_expect(g_debug_dispatch_watch_armed != 0, 0)) debug_hook_dispatch_watch(to, ctx);
            pc = to;
            page = pc >> 12;
            page_known_dirty = true;
            ctx->pc = 0;
            if ((count & 4095u) == 0) {
                debug_hook_poll();
                debug_hook_wait_if_paused();
            }
            // Whole iterations of a polling loop made at once, from the transfer's quiet check.
            if (checked_quiet && to <= pc) {
                ctx->pc = to;
                count += forward_polls(ctx, stop_pc, count, kInstructionGuard);
                s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                ctx->pc = 0;
            }
        }

        // 7. Instruction guard.
        if (__builtin_expect(count >= kInstructionGuard, 0)) {
            ++g_dirty_ram_guard_yields;
            g_dirty_ram_last_unsupported_pc = pc;
            g_dirty_ram_last_unsupported_insn = fetch_word(pc);
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            ctx->pc = pc;
            if (entry) entry->instructions += kInstructionGuard;
            g_dirty_interp_chain_target = pc;
            if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= 4096) dirty_ram_pump(ctx, pc, 4, false);
            count = 0;  // already added to the entry
            break;
        }
        quick = s_quick_runs && interp::quick_pc(pc) && interp::quick_state();
        if (quick) gather.room = interp::charge_room();
    }

    // Leaving the loop.
    ++g_dirty_ram_blocks_run;
    if (entry) entry->instructions += count;
    if (!chain_stays_zero && g_dirty_interp_chain_target == 0) g_dirty_interp_chain_target = ctx->pc;
    dirty_ram_ld_delay_commit(ctx);
    if (fp_snapped) overlay_fingerprint_log(target, &fp_snapshot, ctx, 0);
    return end_run(ctx, target, saved_active, saved_phase);
}

void dirty_ram_install_dispatch_for_test(int (*fn)(CPUState*, uint32_t, uint32_t)) { s_test_dispatch = fn; }
void dirty_ram_set_quick_runs_for_test(int on) { s_quick_runs = on != 0; }

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

static int site_json(char* buffer, int size, const char* name, const SiteCounter* c) {
    int n = std::snprintf(buffer, size_t(size),
                          "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
                          c->max_per_frame, c->frame, c->count);
    if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
    const uint64_t held = c->seq < 32 ? c->seq : 32;
    for (uint64_t i = c->seq - held; i < c->seq && size - n > 96; ++i) {
        const SiteHistory& h = c->history[i & 31];
        n += std::snprintf(buffer + n, size_t(size - n), "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}",
                           i == c->seq - held ? "" : ",", h.frame, h.count, (unsigned long long)h.cycle);
    }
    if (size - n > 5) n += std::snprintf(buffer + n, size_t(size - n), "]},\n");
    return n;
}

int dirty_ram_re954_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    int n = 0;
    for (int i = 0; i < 3 && n < size - 1; ++i) n += site_json(buffer + n, size - n, kSiteNames[i], &s_sites[i]);
    return n;
}

const DirtyBlockEntry* dirty_ram_block_entry_find_for_test(uint32_t physical) {
    for (const DirtyBlockEntry& e : g_dirty_ram_pc_table)
        if (e.address == physical) return &e;
    return nullptr;
}

void dirty_ram_reload_env_switches_for_test(void) {
    s_recursion_limit = -1;
    s_recursion_tripped = false;
    s_entry_poll = -1;
}

int dirty_ram_recursion_limit_for_test(void) { return recursion_limit(); }

}  // extern "C"
