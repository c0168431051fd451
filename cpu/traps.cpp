// CPU traps: where guest code would raise an exception or reaches something that cannot run. SYSCALL is the
// only trap that continues; the others write a one-line crash text and stop the process.
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {

// Guest control flow that cannot simply run on arrives here and leaves in one of two ways. Either
// ctx->pc is set and the function returns, with g_pc0_reason recording why pc is 0 on several of
// those paths, or a text is built and handed to trap_crash, which does not return. Unknown
// dispatches go through a fixed series of checks, from the exception sentinel to trampoline
// decoding, before they are logged or made fatal. Apart from that, a bail ledger keeps counts per
// site and key for diagnostic reads.
uint64_t g_sentinel_reach_traps = 0;

}  // extern "C"

namespace {

// Cached environment switch: -1 means not read yet, which is why the test hook stores -1 to force
// another read.
int s_fail_fast = -1;

// One ledger slot, identified by the pair (site, key). value, extra and frame stay as they were at
// the first bail of that pair; only count changes afterwards.
struct BailEntry {
    uint32_t site, key, value, extra;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
// Must stay a power of two, because slot numbers are wrapped with a mask of size - 1.
constexpr uint32_t kBailLedgerSize = 1024;
BailEntry s_bail_ledger[kBailLedgerSize];
// Number of slots claimed so far. A pair that finds no slot within its probe range is not counted
// here.
uint32_t s_bail_unique = 0;
bool s_bail_first_latched = false;
// The very first bail of the run, written once behind the latch and not overwritten, so that later
// bails cannot hide what started the trouble.
struct {
    uint32_t site, key, value, extra, frame, in_exception;
} s_bail_first;

struct {
    bool latched;
    uint32_t value, extra, kind, frame, in_exception, sp;
} s_ra_tripwire;

// Widens a 16-bit immediate as MIPS does for ADDIU: 0x00A0 stays 0x000000A0, while 0xFFF0 becomes
// 0xFFFFFFF0.
uint32_t sign_extend16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFFu))); }

// Jumps that stand in for a routine without code: a lone jump, a short BIOS call stub, a LUI/ORI (or ADDIU)
// pair followed by JR, or a jump table. Returns true when the target was one of them.
bool emulate_trampoline(CPUState* ctx, uint32_t target) {
    // The target must be word-aligned here; psx_unknown_dispatch sends misaligned ones to the
    // fatal report before it calls this.
    const uint32_t w0 = ctx->read_word(target), w1 = ctx->read_word(target + 4), w2 = ctx->read_word(target + 8);
    const uint32_t op0 = w0 >> 26;
    auto is_jr = [](uint32_t w, uint32_t* rs) {
        // JR has opcode 0 and function code 8, with its register in bits 21 to 25. For example
        // 0x03E00008 gives register 31, the return address.
        if ((w >> 26) != 0 || (w & 0x3Fu) != 8) return false;
        *rs = (w >> 21) & 31u;
        return true;
    };
    uint32_t rs;
    if (is_jr(w0, &rs)) {
        ctx->pc = ctx->gpr[rs];
        return true;
    }
    if (op0 == 2) {
        // J keeps the top four address bits and replaces the rest with its 26-bit word index times
        // 4. At 0x80050000, the word 0x08010000 leads to 0x80040000.
        ctx->pc = (target & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return true;
    }
    const uint32_t rt0 = (w0 >> 16) & 31u;
    // The BIOS call stub loads a small address from $zero and jumps through the same register.
    // With 0x240A00A0 followed by 0x01400008, register 10 matches in both words and pc becomes
    // 0xA0.
    if (op0 == 9 && ((w0 >> 21) & 31u) == 0 && is_jr(w1, &rs) && rs == rt0) {
        ctx->pc = sign_extend16(w0);
        // The third word sits in the jump's delay slot, so the CPU would run it before reaching
        // the target. In a BIOS stub it loads the function number: 0x2409003F puts 0x3F in
        // register 9. Without this the call would arrive with a stale number.
        if ((w2 >> 26) == 9 && ((w2 >> 21) & 31u) == 0) {
            const uint32_t r = (w2 >> 16) & 31u;
            // Register 0 is hardwired to zero on MIPS, so a load into it must have no effect.
            if (r) ctx->gpr[r] = sign_extend16(w2);
        }
        return true;
    }
    if (op0 == 15) {
        const uint32_t op1 = w1 >> 26;
        const bool same_regs = ((w1 >> 21) & 31u) == rt0 && ((w1 >> 16) & 31u) == rt0;
        // ORI fills in the low half without a sign, whereas ADDIU adds a signed one. LUI 0x8005
        // with ADDIU 0xFFF0 therefore gives 0x8004FFF0, not 0x8005FFF0. Both instructions must
        // work on the one register, or the pattern is rejected.
        uint32_t address;
        if (op1 == 13 && same_regs)
            address = ((w0 & 0xFFFFu) << 16) | (w1 & 0xFFFFu);
        else if (op1 == 9 && same_regs)
            address = ((w0 & 0xFFFFu) << 16) + sign_extend16(w1);
        else
            return false;
        if (is_jr(w2, &rs) && rs == rt0) {
            ctx->pc = address;
            return true;
        }
        // SLL rd, rx, 2; ADD(U) rt, rt, rd; LW rt, ?(rt); JR rt: a jump table indexed by rx.
        const uint32_t w3 = ctx->read_word(target + 12), w4 = ctx->read_word(target + 16);
        uint32_t w5 = ctx->read_word(target + 20);
        // A zero word is a NOP, which fills the delay slot of the load before the JR may use the
        // loaded register; the JR is then one word further on.
        if (w5 == 0) w5 = ctx->read_word(target + 24);
        const bool sll = (w2 >> 26) == 0 && (w2 & 0x3Fu) == 0 && ((w2 >> 6) & 31u) == 2;
        const uint32_t rd = (w2 >> 11) & 31u, rx = (w2 >> 16) & 31u;
        // Accepts both ADD (0x20) and ADDU (0x21), with the table base and the scaled index in
        // either operand order.
        const bool add = (w3 >> 26) == 0 && ((w3 & 0x3Fu) == 0x20 || (w3 & 0x3Fu) == 0x21) &&
                         ((w3 >> 11) & 31u) == rt0 &&
                         ((((w3 >> 21) & 31u) == rt0 && ((w3 >> 16) & 31u) == rd) ||
                          (((w3 >> 21) & 31u) == rd && ((w3 >> 16) & 31u) == rt0));
        const bool lw = (w4 >> 16) == ((0x23u << 10) | (rt0 << 5) | rt0);
        if (sll && add && lw && is_jr(w5, &rs) && rs == rt0) {
            // Does the load in place of the guest code: with address 0x80010000 and an index of 3,
            // pc is taken from the word at 0x8001000C.
            ctx->pc = ctx->read_word(address + 4 * ctx->gpr[rx]);
            return true;
        }
    }
    // Nothing in ctx has been changed on this path, so the caller can still report the dispatch as
    // it came in.
    return false;
}

bool fail_fast_unknown_dispatch() {
    return platform_env_switch_default_on("PSX_FAIL_FAST_UNKNOWN_DISPATCH", &s_fail_fast);
}

// Gathers what helps to trace a bad jump address: the registers, the latest dispatches, and the
// places in guest RAM that hold the address. The text goes to stderr and then to trap_crash.
[[noreturn]] void misaligned_dispatch_report(CPUState* ctx, uint32_t target) {
    static char text[16384];
    int n = std::snprintf(text, sizeof text,
                          "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                          "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                          "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                          "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                          target, target & ~3u, target & 0x1FFFFFFFu, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2],
                          ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC],
                          ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
    const uint64_t total = debug_hook_crash_trace_dispatch_seq_get();
    const uint32_t tail = total < 32 ? uint32_t(total) : 32u;
    n += std::snprintf(text + n, sizeof text - n, "\n  dispatch_tail (last %d of %llu):\n", int(tail),
                       (unsigned long long)total);
    // The ring index is cut to 16 bits, so it wraps at 65536: with a total of 65540 the tail
    // starts at 65508 and ends at 3. The limit on n matters because snprintf returns the length it
    // wanted, and an n beyond the buffer would make the remaining size wrap round.
    for (uint32_t i = 0; i < tail && n < 16336; ++i)
        n += std::snprintf(text + n, sizeof text - n, "    [%3d] 0x%08X\n", int(i),
                           debug_hook_crash_trace_dispatch_ring_get(uint16_t(total - tail + i)));
    const uint8_t* ram = memory_get_ram_ptr();
    // Both the raw target and its aligned form are searched for, since RAM may hold either one.
    const uint32_t values[2] = {target, target & ~3u};
    for (int v = 0; v < 2; ++v) {
        if (v == 1 && values[1] == values[0]) break;
        n += std::snprintf(text + n, sizeof text - n, "\n  RAM scan for 0x%08X:\n", values[v]);
        int found = 0;
        // Looks at aligned words only and stops after 16 hits per value, which keeps a common
        // value from filling the report.
        for (uint32_t off = 0; off + 4 <= g_psx_ram_size && found < 16 && n < 16320; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w != values[v]) continue;
            n += std::snprintf(text + n, sizeof text - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
            ++found;
        }
        if (!found) n += std::snprintf(text + n, sizeof text - n, "    (not found in live PSX RAM)\n");
    }
    std::fputs(text, stderr);
    trap_crash(text);
}

}  // namespace

extern "C" {

// The order matters: the text is offered first, then written to psx_crash.txt in the working
// directory, replacing an earlier one, and only then does the fatal halt end the run. If the file
// cannot be opened, the halt still follows.
void trap_crash(const char* text) {
    psx_fatal_halt_offer(text);
    if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_fatal_halt(text);
}

// The call number is in $a0. Calls 1 to 3 are carried out here without entering the guest's
// handler, and any other number raises a real exception. The result is 1 after such a dispatch, 0
// for calls 1 and 2, and the scheduler's own result for call 3.
int psx_syscall(CPUState* ctx, uint32_t) {
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    switch (ctx->gpr[4]) {
    // With SR 0x40000401, $v0 becomes 1 and SR 0x40000000; with SR 0x40000400, $v0 becomes 0 and
    // SR ends the same.
    case 1:  // EnterCriticalSection
        // As the kernel's own system-call handler does it, seen from the thread: 1 only when interrupts and
        // the interrupt controller's line were both enabled; both are cleared, so leaving (2) restores both.
        ctx->gpr[2] = (sr & 0x401u) == 0x401u ? 1u : 0u;
        sr &= ~0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        sr |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3:  // ChangeThread
        // A memoised call that switches guest threads cannot be replayed from its own effects.
        if (ctx->gpr[5] != psx_sched_current_tcb(ctx)) ds_note_thread_switch();
        return psx_sched_change_thread(ctx, ctx->gpr[5]);
    default: break;
    }
    // A zero word at the general exception vector means that no handler is installed, so
    // dispatching there would run empty memory.
    if (ctx->read_word(0x80000080u) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", ctx->gpr[4], ctx->pc);
        trap_crash(text);
    }
    const uint32_t sr_before = sr;
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    // Clears the exception code in bits 2 to 6 and stores code 8, system call, which is 0x20 once
    // shifted into place.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | 0x20u;
    // Pushes the three-level mode stack as the CPU does on an exception: the low four bits move up
    // by two and the lowest pair becomes 0, kernel mode with interrupts off. Low bits of 0x01
    // become 0x04, and the handler's RFE moves them back.
    sr = (sr_before & ~0x3Fu) | ((sr_before & 0xFu) << 2);
    psx_dispatch(ctx, (sr_before & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

// A guest fault in BIOS code ends the process through the fatal halt, naming the routine, the faulting
// instruction, the guest address and the last kernel call. Generated code names its routine on entry; the
// interpreter has no routine of its own, so the routine is the one whose code holds the address.
[[noreturn]] static void bios_fault(const char* first_line, const char* what, uint32_t pc, uint32_t address) {
    uint32_t vector = 0, number = 0;
    psx_bios_last_kernel_call(&vector, &number);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s\nBIOS fault: %s at PC=0x%08X in routine 0x%08X, guest address 0x%08X, last kernel call %X:%02X",
                  first_line, what, pc, g_dirty_interp_active ? psx_bios_routine_at(pc) : g_psx_last_fn_entry, address,
                  vector, number);
    trap_crash(text);
}

// For BIOS addresses bios_fault does not return, so the plain text at the end is used only for
// code outside the BIOS.
void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    if (psx_bios_code_address(pc)) bios_fault(text, "BREAK", pc, pc);
    trap_crash(text);
}

void psx_arith_overflow(CPUState* ctx) {
    char text[48];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
    if (psx_bios_code_address(ctx->pc)) bios_fault(text, "arithmetic overflow", ctx->pc, ctx->pc);
    trap_crash(text);
}

void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc) {
    if (psx_bios_code_address(pc)) {
        char first[64];
        std::snprintf(first, sizeof first, "ADEL: addr=0x%08X PC=0x%08X", address, pc);
        bios_fault(first, "misaligned access", pc, address);
    }
    char text[1024];
    int n = std::snprintf(text, sizeof text,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], 1);
    for (int i = 0; i <= 10; ++i)
        n += std::snprintf(text + n, sizeof text - n, " [%d]=0x%08X", i, ctx->read_word(0x800DFEE0u + 4u * i));
    std::snprintf(text + n, sizeof text - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(0x800DFF0Cu), ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
    trap_crash(text);
}

// The order of the checks is part of the behaviour: special targets first, then alignment, then
// trampolines, and logging last. On return, ctx->pc holds either the address to go on from or 0.
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t key) {
    if (target == PSX_EXCEPTION_RETURN_SENTINEL) {
        if (psx_get_in_exception()) {
            // The handler returned to the sentinel EPC: leave the exception level.
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        // A sentinel reached outside an exception is only counted here and then passes through the
        // remaining checks like an ordinary target.
        ++g_sentinel_reach_traps;
    } else if (target == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (key == 0xE10u) {
        ctx->pc = 0;
        return;
    }
    // Has to come before the trampoline check, which reads instruction words at the target.
    if (target & 3u) misaligned_dispatch_report(ctx, target);
    if (emulate_trampoline(ctx, target)) return;

    // Reached only when no trampoline matched, so resolved jumps stay out of the log. The record
    // is made before the fail-fast choice and thus exists in both modes.
    psx_unknown_dispatch_record(target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (!fail_fast_unknown_dispatch()) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    trap_crash(text);
}

// Mind the argument order: value comes before key here, while BailEntry stores key before value.
void psx_bail_record(uint32_t site, uint32_t value, uint32_t key, uint32_t extra) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        s_bail_first = {site, key, value, extra, uint32_t(s_frame_count), uint32_t(psx_get_in_exception())};
    }
    // Picks the home slot. Site 1 and key 2 give 433 ^ 1134 = 1503, which the mask turns into slot
    // 479; the search then covers slots 479 to 494. Entries are never removed, so the first unused
    // slot proves that the pair is new.
    const uint32_t h = (site * 433u) ^ (key * 567u);
    for (uint32_t i = 0; i < 16; ++i) {
        BailEntry& e = s_bail_ledger[(h + i) & (kBailLedgerSize - 1)];
        if (e.used && e.site == site && e.key == key) {
            ++e.count;
            return;
        }
        if (!e.used) {
            e = BailEntry{site, key, value, extra, 1, uint32_t(s_frame_count), 1};
            ++s_bail_unique;
            return;
        }
    }
    // All 16 slots belong to other pairs, so the hit is added to the home slot's count. The sum of
    // all counts thus still equals the number of bails.
    ++s_bail_ledger[h & (kBailLedgerSize - 1)].count;
}

// Scans the whole ledger for the highest count; on a tie the lower slot wins. An empty ledger
// gives zeros, and null output pointers are skipped.
void psx_bail_ledger_top(uint32_t* site, uint32_t* key, uint32_t* value, uint32_t* extra, uint64_t* count,
                         uint32_t* unique) {
    const BailEntry* best = nullptr;
    for (const BailEntry& e : s_bail_ledger)
        if (e.used && (!best || e.count > best->count)) best = &e;
    if (site) *site = best ? best->site : 0;
    if (key) *key = best ? best->key : 0;
    if (value) *value = best ? best->value : 0;
    if (extra) *extra = best ? best->extra : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_bail_unique;
}

void psx_bail_first_get(uint32_t* site, uint32_t* key, uint32_t* frame, uint32_t* in_exception) {
    if (site) *site = s_bail_first_latched ? s_bail_first.site : 0;
    if (key) *key = s_bail_first_latched ? s_bail_first.key : 0;
    if (frame) *frame = s_bail_first_latched ? s_bail_first.frame : 0;
    if (in_exception) *in_exception = s_bail_first_latched ? s_bail_first.in_exception : 0;
}

void psx_ra_tripwire_get(uint32_t* latched, uint32_t* kind, uint32_t* value, uint32_t* extra, uint32_t* frame,
                         uint32_t* in_exception, uint32_t* sp) {
    if (latched) *latched = s_ra_tripwire.latched ? 1 : 0;
    if (kind) *kind = s_ra_tripwire.kind;
    if (value) *value = s_ra_tripwire.value;
    if (extra) *extra = s_ra_tripwire.extra;
    if (frame) *frame = s_ra_tripwire.frame;
    if (in_exception) *in_exception = s_ra_tripwire.in_exception;
    if (sp) *sp = s_ra_tripwire.sp;
}

uint32_t traps_parity_rw(CPUState* ctx, uint32_t address) { return ctx->read_word(address); }

void traps_reload_env_switches_for_test(void) { s_fail_fast = -1; }

}  // extern "C"
