#include "tools/recompiler/emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

namespace recompiler {

namespace {

constexpr const char* kGeneratorName = "psx-recompile";

// Any length: a kernel patch range's guard names every word of the range on one line.
std::string fmt(const char* f, ...) {
    char b[512];
    va_list ap, again;
    va_start(ap, f);
    va_copy(again, ap);
    const int n = std::vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    std::string s;
    if (n >= 0 && size_t(n) < sizeof b) {
        s = b;
    } else if (n > 0) {
        s.resize(size_t(n) + 1);
        std::vsnprintf(s.data(), s.size(), f, again);
        s.resize(size_t(n));
    }
    va_end(again);
    return s;
}

std::string hex(uint32_t v) { return fmt("0x%08Xu", v); }

// One native body being printed: a routine, or the shared body of a region with several entries.
//
// The guest registers the body names live in locals (rN) and the load-overlap scoreboard, with the issue cycles
// not charged yet, in `t`: straight-line code then depends on host registers instead of on its own stores. Both
// are read from the context on entry. The scoreboard goes back before every call that reads or changes it; the
// registers go back before everything that may look at the whole guest state (the full safe-point check,
// traps, system calls, slicing, another routine) and on leaving, and are read again after it.
struct Body {
    Body(const Program* p, const Function* f, uint32_t from, uint32_t to) : program(p), fn(f), lo(from), hi(to) {}

    const Program* program;
    const Function* fn;
    uint32_t lo, hi;  // the blocks this body holds: [lo, hi)
    std::string out;
    std::set<uint32_t> regs;            // guest registers named in the body, r0 excluded
    std::set<uint32_t> check_targets;   // labelled targets continued at after the full check
    std::vector<std::pair<uint32_t, uint32_t>> slice_points;  // block start, instruction count
    bool alias_body = false;  // the shared body of a region: entered by entry, not by resume address
    // A routine too long for one host function is cut at block starts into parts that a driver runs in turn:
    // a part hands the address it continues at back to the driver, which calls the part that holds it.
    bool part = false;
    uint32_t routine_lo = 0, routine_hi = 0;  // the whole routine's blocks, [routine_lo, routine_hi)
    std::set<uint32_t>* handovers = nullptr;  // addresses parts continue at from elsewhere (shared by the parts)
    std::set<uint32_t> check_handovers;       // other parts' blocks continued at after the full check
    bool uses_handover = false;
    bool uses_check = false, uses_check_leave = false, uses_check_stay = false, uses_unaligned = false,
         uses_overflow = false;
    // The pending load at this point when the instructions before it in the block tell (a step leaves none),
    // or -1.
    int known_pending = -1;

    // The overlay form is game code too; it reaches the runtime through its callback table only.
    bool game() const { return program->options.form != Form::Bios; }
    bool overlay() const { return program->options.form == Form::Overlay; }
    bool has_label(uint32_t a) const { return a >= lo && a < hi && fn->block_starts.count(a); }
    // A block of the routine in another part (or, for the full check's stay, in any part).
    bool in_routine(uint32_t a) const { return part && a >= routine_lo && a < routine_hi && fn->block_starts.count(a); }
    void hand_over(uint32_t n, int indent) {
        handovers->insert(n);
        uses_handover = true;
        line(fmt("xnext = %s; goto hand_over;", hex(n).c_str()), indent);
    }
    bool uncached(uint32_t a) const { return a >= 0xA0000000u && a < 0xC0000000u; }

    void line(const std::string& s, int indent = 1) { out += std::string(size_t(indent) * 4, ' ') + s + "\n"; }

    // Every register an instruction of the body (the last delay slot included) names.
    void collect_registers() {
        for (uint32_t a = lo; a < hi + 4; a += 4) {
            const Insn i = decode(program->image.word(a));
            for (uint32_t r : {uint32_t(i.rs), uint32_t(i.rt), uint32_t(i.rd)})
                if (r) regs.insert(r);
        }
        regs.insert(31);
    }

    std::string reg(uint32_t r) const { return r ? fmt("r%u", r) : std::string("0u"); }

    // The registers and the scoreboard back to the context, and read again.
    std::string registers_out() const {
        std::string s;
        for (uint32_t r : regs) s += fmt("%sctx->gpr[%u] = r%u;", s.empty() ? "" : " ", r, r);
        return s;
    }
    std::string registers_in() const {
        std::string s;
        for (uint32_t r : regs) s += fmt("%sr%u = ctx->gpr[%u];", s.empty() ? "" : " ", r, r);
        return s;
    }
    void state_out(int ind) {
        line(registers_out(), ind);
        line("psx_lt_store(ctx, &t);", ind);
    }
    void state_in(int ind) {
        line(registers_in(), ind);
        line("psx_lt_load(ctx, &t);", ind);
    }
    void timing_out(int ind) { line("psx_lt_store(ctx, &t);", ind); }
    void timing_in(int ind) { line("psx_lt_load(ctx, &t);", ind); }

    // Continue at n inside this body, or leave with pc = n.
    void transfer(uint32_t n, int indent) {
        if (has_label(n))
            line(fmt("goto L_%08X;", n), indent);
        else if (in_routine(n))
            hand_over(n, indent);
        else
            line(fmt("ctx->pc = %s; goto leave;", hex(n).c_str()), indent);
    }

    // The safe-point check at a block end (every cycle applied), then on to n.
    // After a full check, game code goes on at the block through its own resume entry (every block start of a
    // game function is one) or leaves for the dispatch loop, which resumes it there: the slow path never joins
    // the loop it left with values of its own, which would cost the loop its registers.
    void check_then(uint32_t n, int ind) {
        if (overlay()) {
            // Every block end asks the runtime; a block of this function goes on natively after it.
            if (has_label(n)) {
                uses_check = true;
                check_targets.insert(n);
                line(fmt("{ xpc = %s; goto check_full; }", hex(n).c_str()), ind);
            } else {
                uses_check_leave = true;
                line(fmt("{ xpc = %s; goto check_leave; }", hex(n).c_str()), ind);
            }
            return;
        }
        if (game()) {
            // A part goes on through the driver, which also serves its own blocks.
            const bool stay = (has_label(n) || in_routine(n)) && !alias_body;
            if (stay && part) handovers->insert(n);
            (stay ? uses_check_stay : uses_check_leave) = true;
            line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto %s; }", hex(n).c_str(),
                     stay ? "check_stay" : "check_leave"), ind);
        } else {
            uses_check = true;
            if (has_label(n)) {
                check_targets.insert(n);
            } else if (in_routine(n)) {
                check_handovers.insert(n);
                handovers->insert(n);
            }
            line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto check_full; }", hex(n).c_str()), ind);
        }
        transfer(n, ind);
    }
    // The same, always leaving for the dispatch loop with pc = the address held in `expr`.
    void check_then_leave(const std::string& expr, int ind) {
        uses_check_leave = true;
        if (overlay()) {
            line(fmt("{ xpc = %s; goto check_leave; }", expr.c_str()), ind);
            return;
        }
        line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto check_leave; }", expr.c_str()), ind);
        line(fmt("ctx->pc = %s;", expr.c_str()), ind);
    }

    void fetch(uint32_t a, bool block_first, int indent) {
        if ((uncached(a) && !game()) || block_first || (a & 15) == 0)
            line(fmt(overlay() ? "psx_ovl_fetch(ctx, &t, %s);" : "psx_lt_fetch(&t, %s);", hex(a).c_str()), indent);
    }

    // The issue cycle, the end of the overlap of every register the instruction names, and the retirement of
    // the pending load into `retire`.
    // `load_rt` >= 0 for a load into that register, which retires an earlier load into the sink slot.
    void timing_step(uint32_t mask, int load_rt, int ind) {
        line(fmt("psx_lt_issue(&t, %s);", hex(mask).c_str()), ind);
        std::string clears;
        for (uint32_t r = 1; r < 32; ++r)
            if (mask >> r & 1u) clears += fmt("%st.counters[%u] = 0;", clears.empty() ? "" : " ", r);
        if (!clears.empty()) line(clears, ind);
        if (known_pending == int(PSX_NO_LOAD))
            line("psx_lt_retire_none(&t);", ind);
        else if (known_pending >= 0)
            line(fmt("psx_lt_retire(&t, %uu);", known_pending == load_rt ? 0u : uint32_t(known_pending)), ind);
        else if (load_rt >= 0)
            line(fmt("psx_lt_retire(&t, psx_lt_load_slot(&t, %uu));", uint32_t(load_rt)), ind);
        else
            line("psx_lt_retire(&t, t.pending);", ind);
    }
    static constexpr uint32_t PSX_NO_LOAD = 32;
    void step(const Insn& i, int ind) {
        timing_step(i.mask, -1, ind);
        known_pending = int(PSX_NO_LOAD);
    }

    // A precise-geometry hook sees the written register in the context.
    void hook(uint32_t written, const std::string& call, int ind) {
        if (written)
            line(fmt("if (t.hooks) { ctx->gpr[%u] = r%u; %s; }", written, written, call.c_str()), ind);
        else
            line(fmt("if (t.hooks) %s;", call.c_str()), ind);
    }

    // The address of a load or store into `addr`.
    void address(const Insn& i, int ind) {
        line(fmt("const uint32_t addr = %s + %s;", reg(i.rs).c_str(), hex(i.simm).c_str()), ind);
    }

    void alignment_trap(uint32_t mask, uint32_t pc, int ind) {
        if (game()) return;  // game code uses every address as computed
        uses_unaligned = true;
        line(fmt("if (addr & %uu) { xaddr = addr; xpc = %s; goto trap_unaligned; }", mask, hex(pc).c_str()), ind);
    }

    void overflow_trap(uint32_t pc, int ind) {
        uses_overflow = true;
        line(fmt("if (wide != (int64_t)(int32_t)wide) { xpc = %s; goto trap_overflow; }", hex(pc).c_str()), ind);
    }

    void alu3(const Insn& i, const char* expr, int ind, bool trap = false, uint32_t pc = 0) {
        step(i, ind);
        if (i.rd == 0 && !trap) return;
        line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), ind);
        if (trap) {
            line(fmt("const int64_t wide = (int64_t)(int32_t)a %s (int64_t)(int32_t)b;", expr), ind);
            overflow_trap(pc, ind);
            if (i.rd == 0) return;
            line("const uint32_t v = (uint32_t)wide;", ind);
        } else {
            line(fmt("const uint32_t v = %s;", expr), ind);
        }
        line(fmt("%s = v;", reg(i.rd).c_str()), ind);
        hook(i.rd, fmt("psx_pgxp_alu(ctx, %s, v, a, b)", hex(i.word).c_str()), ind);
    }

    void alu_imm(const Insn& i, const char* expr, uint32_t operand, int ind, bool trap = false, uint32_t pc = 0) {
        step(i, ind);
        if (i.rt == 0 && !trap) return;
        line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), hex(operand).c_str()), ind);
        if (trap) {
            line("const int64_t wide = (int64_t)(int32_t)a + (int64_t)(int32_t)b;", ind);
            overflow_trap(pc, ind);
            if (i.rt == 0) return;
            line("const uint32_t v = (uint32_t)wide;", ind);
        } else {
            line(fmt("const uint32_t v = %s;", expr), ind);
        }
        line(fmt("%s = v;", reg(i.rt).c_str()), ind);
        hook(i.rt, fmt("psx_pgxp_alu(ctx, %s, v, a, b)", hex(i.word).c_str()), ind);
    }

    void shift(const Insn& i, const char* expr, bool by_register, int ind) {
        step(i, ind);
        if (i.rd == 0) return;
        if (by_register)
            line(fmt("const uint32_t b = %s, a = %s;", reg(i.rt).c_str(), reg(i.rs).c_str()), ind);
        else
            line(fmt("const uint32_t b = %s, a = %uu;", reg(i.rt).c_str(), i.sa), ind);
        line(fmt("const uint32_t v = %s;", expr), ind);
        line(fmt("%s = v;", reg(i.rd).c_str()), ind);
        hook(i.rd, fmt("psx_pgxp_alu(ctx, %s, v, b, a)", hex(i.word).c_str()), ind);
    }

    // A timed load of `width` bytes from `at` into `raw`: RAM in line (without further tests while nothing
    // watches), everything else through the bus.
    void timed_load(const Insn& i, int width, const char* at, int ind) {
        const std::string rt = fmt("%uu", i.rt), mask = hex(1u << i.rs);
        const char* half_or_word = width == 4 ? "word" : "half";
        line("uint32_t raw;", ind);
        const char* any = width == 1 ? "psx_cyc_load_byte" : width == 2 ? "psx_cyc_load_half_any" : "psx_cyc_load_word_any";
        if (overlay()) {
            const char* ovl = width == 1 ? "psx_ovl_load_byte" : width == 2 ? "psx_ovl_load_half" : "psx_ovl_load_word";
            line(fmt("raw = %s(ctx, &t, %s, %s, %s);", ovl, at, rt.c_str(), mask.c_str()), ind);
            known_pending = -1;
            return;
        }
        line(fmt("if (__builtin_expect(t.quick, 1) && (%s & 0x1FFFFFFFu) < 0x00800000u) {", at), ind);
        timing_step(1u << i.rs, int(i.rt), ind + 1);
        if (width == 1) {
            line(fmt("psx_lt_ram_byte_charge_quick(&t, %s);", rt.c_str()), ind + 1);
            line(fmt("raw = psx_lt_ram_byte_read_quick(&t, %s);", at), ind + 1);
        } else {
            line(fmt("psx_lt_ram_load_charge_quick(&t, %s);", rt.c_str()), ind + 1);
            line(fmt("raw = psx_lt_ram_%s(&t, %s);", half_or_word, at), ind + 1);
        }
        // Boot ROM data (tables, the kernel image it copies) in line as well in boot ROM code.
        if (!game()) {
            line(fmt("} else if (__builtin_expect(t.quick, 1) && psx_lt_rom_address(%s)) {", at), ind);
            timing_step(1u << i.rs, int(i.rt), ind + 1);
            line(fmt("psx_lt_rom_load_charge_quick(&t, %s);", rt.c_str()), ind + 1);
            line(fmt("raw = psx_lt_rom_%s(%s);", width == 1 ? "byte" : half_or_word, at), ind + 1);
        }
        // Everything else: the timed load of the context's own scoreboard, out of line.
        line("} else {", ind);
        timing_out(ind + 1);
        line(fmt("raw = %s(ctx, %s, %s, %s);", any, at, rt.c_str(), mask.c_str()), ind + 1);
        timing_in(ind + 1);
        line("}", ind);
        known_pending = -1;  // the load is in flight unless load delays are not modelled
    }

    void load(const Insn& i, int width, const char* extend, uint32_t align, uint32_t pc, int ind) {
        address(i, ind);
        if (align) alignment_trap(align, pc, ind);
        timed_load(i, width, "addr", ind);
        if (i.rt == 0) return;
        line(fmt("const uint32_t v = %s(raw);", extend), ind);
        line(fmt("%s = v;", reg(i.rt).c_str()), ind);
        hook(i.rt, fmt("psx_pgxp_load(ctx, %s, addr, v)", hex(i.word).c_str()), ind);
    }

    void note_store_pc(uint32_t pc, int ind) {
        if (overlay())
            line(fmt("psx_note_store_pc(%s);", hex(pc).c_str()), ind);
        else
            line(fmt("__atomic_store_n(&g_debug_last_store_pc, %s, __ATOMIC_RELEASE);", hex(pc).c_str()), ind);
    }

    void store(const Insn& i, const char* write, uint32_t align, uint32_t pc, int ind) {
        step(i, ind);
        address(i, ind);
        if (align) alignment_trap(align, pc, ind);
        line(fmt("const uint32_t v = %s;", reg(i.rt).c_str()), ind);
        note_store_pc(pc, ind);
        line("psx_lt_sync_cycles(&t);", ind);
        line(write, ind);
        line("psx_lt_after_call(&t);", ind);
        hook(0, fmt("psx_pgxp_store(ctx, %s, addr, v)", hex(i.word).c_str()), ind);
    }

    void reserved(uint32_t pc, int ind) {
        line(fmt("ctx->cop0[%d] = %s;", PSX_EPC, hex(pc).c_str()), ind);
        line("ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | 0x28u;", ind);
        line("ctx->cop0[12] = (ctx->cop0[12] & ~0x3Fu) | ((ctx->cop0[12] & 0x0Fu) << 2);", ind);
        line("ctx->pc = (ctx->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;", ind);
        line("goto leave;", ind);
    }
    static constexpr int PSX_EPC = 14;

    // A plain (non-transfer) instruction, without its fetch.
    void plain(const Insn& i, uint32_t pc, int ind) {
        const bool bios = !game();
        const std::string w = hex(i.word);
        switch (i.op) {
        case Op::SLL: shift(i, "b << a", false, ind); break;
        case Op::SRL: shift(i, "b >> a", false, ind); break;
        case Op::SRA: shift(i, "(uint32_t)((int32_t)b >> a)", false, ind); break;
        case Op::SLLV: shift(i, "b << (a & 31u)", true, ind); break;
        case Op::SRLV: shift(i, "b >> (a & 31u)", true, ind); break;
        case Op::SRAV: shift(i, "(uint32_t)((int32_t)b >> (a & 31u))", true, ind); break;
        case Op::ADD: alu3(i, bios ? "+" : "a + b", ind, bios, pc); break;
        case Op::SUB: alu3(i, bios ? "-" : "a - b", ind, bios, pc); break;
        case Op::ADDU: alu3(i, "a + b", ind); break;
        case Op::SUBU: alu3(i, "a - b", ind); break;
        case Op::AND: alu3(i, "a & b", ind); break;
        case Op::OR: alu3(i, "a | b", ind); break;
        case Op::XOR: alu3(i, "a ^ b", ind); break;
        case Op::NOR: alu3(i, "~(a | b)", ind); break;
        case Op::SLT: alu3(i, "(int32_t)a < (int32_t)b ? 1u : 0u", ind); break;
        case Op::SLTU: alu3(i, "a < b ? 1u : 0u", ind); break;
        case Op::ADDI: alu_imm(i, "a + b", i.simm, ind, bios, pc); break;
        case Op::ADDIU: alu_imm(i, "a + b", i.simm, ind); break;
        case Op::SLTI: alu_imm(i, "(int32_t)a < (int32_t)b ? 1u : 0u", i.simm, ind); break;
        case Op::SLTIU: alu_imm(i, "a < b ? 1u : 0u", i.simm, ind); break;
        case Op::ANDI: alu_imm(i, "a & b", i.imm, ind); break;
        case Op::ORI: alu_imm(i, "a | b", i.imm, ind); break;
        case Op::XORI: alu_imm(i, "a ^ b", i.imm, ind); break;
        case Op::LUI:
            step(i, ind);
            if (i.rt == 0) break;
            line(fmt("%s = %s;", reg(i.rt).c_str(), hex(uint32_t(i.imm) << 16).c_str()), ind);
            hook(i.rt, fmt("psx_pgxp_alu(ctx, %s, %s, 0u, 0u)", w.c_str(), hex(uint32_t(i.imm) << 16).c_str()), ind);
            break;
        case Op::MULT: case Op::MULTU: {
            const bool s = i.op == Op::MULT;
            step(i, ind);
            line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), ind);
            line(s ? "const uint64_t p = (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b);"
                   : "const uint64_t p = (uint64_t)a * (uint64_t)b;", ind);
            line("ctx->hi = (uint32_t)(p >> 32);", ind);
            line("ctx->lo = (uint32_t)p;", ind);
            line("psx_lt_sync_cycles(&t);", ind);
            line(s ? "psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));" : "psx_muldiv_set(ctx, psx_mult_latency_u(a));", ind);
            line("psx_lt_after_call(&t);", ind);
            hook(0, fmt("psx_pgxp_muldiv(ctx, %s, ctx->hi, ctx->lo, a, b)", w.c_str()), ind);
            break;
        }
        case Op::DIV: case Op::DIVU:
            step(i, ind);
            line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), ind);
            if (i.rt == 0) {  // the divisor is $zero: only the console's results for a zero divisor
                line(i.op == Op::DIV ? "ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a;"
                                     : "ctx->lo = 0xFFFFFFFFu; ctx->hi = a;", ind);
            } else if (i.op == Op::DIV) {
                line("if (b == 0) { ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; }", ind);
                line("else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; }", ind);
                line("else { ctx->lo = (uint32_t)((int32_t)a / (int32_t)b); ctx->hi = (uint32_t)((int32_t)a % (int32_t)b); }", ind);
            } else {
                line("if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; }", ind);
                line("else { ctx->lo = a / b; ctx->hi = a % b; }", ind);
            }
            line("psx_lt_sync_cycles(&t);", ind);
            line("psx_muldiv_set(ctx, 37u);", ind);
            line("psx_lt_after_call(&t);", ind);
            hook(0, fmt("psx_pgxp_muldiv(ctx, %s, ctx->hi, ctx->lo, a, b)", w.c_str()), ind);
            break;
        case Op::MFHI: case Op::MFLO: {
            const char* src = i.op == Op::MFHI ? "ctx->hi" : "ctx->lo";
            step(i, ind);
            line(fmt("const uint32_t v = %s;", src), ind);
            if (i.rd) line(fmt("%s = v;", reg(i.rd).c_str()), ind);
            timing_out(ind);
            line("psx_muldiv_stall(ctx);", ind);
            timing_in(ind);
            if (i.rd) hook(i.rd, fmt("psx_pgxp_alu(ctx, %s, v, v, 0u)", w.c_str()), ind);
            break;
        }
        case Op::MTHI: case Op::MTLO:
            step(i, ind);
            line(fmt("const uint32_t v = %s;", reg(i.rs).c_str()), ind);
            line(fmt("%s = v;", i.op == Op::MTHI ? "ctx->hi" : "ctx->lo"), ind);
            hook(0, fmt("psx_pgxp_alu(ctx, %s, v, v, 0u)", w.c_str()), ind);
            break;
        case Op::LB: load(i, 1, "(uint32_t)(int32_t)(int8_t)", 0, pc, ind); break;
        case Op::LBU: load(i, 1, "(uint32_t)(uint8_t)", 0, pc, ind); break;
        case Op::LH: load(i, 2, "(uint32_t)(int32_t)(int16_t)", 1, pc, ind); break;
        case Op::LHU: load(i, 2, "(uint32_t)(uint16_t)", 1, pc, ind); break;
        case Op::LW: load(i, 4, "", 3, pc, ind); break;
        case Op::LWL: case Op::LWR:
            address(i, ind);
            line("const uint32_t aligned = addr & ~3u;", ind);
            timed_load(i, 4, "aligned", ind);
            line(fmt("const uint32_t v = %s(raw, addr, %s);", i.op == Op::LWL ? "psx_lwl_merge" : "psx_lwr_merge",
                     reg(i.rt).c_str()), ind);
            if (i.rt == 0) break;
            line(fmt("%s = v;", reg(i.rt).c_str()), ind);
            hook(i.rt, fmt("psx_pgxp_load(ctx, %s, addr, v)", w.c_str()), ind);
            break;
        case Op::SB: store(i, "ctx->write_byte(addr, v & 0xFFu);", 0, pc, ind); break;
        case Op::SH: store(i, "ctx->write_half(addr, v & 0xFFFFu);", 1, pc, ind); break;
        case Op::SW: store(i, "ctx->write_word(addr, v);", 3, pc, ind); break;
        case Op::SWL: store(i, "psx_swl(ctx, addr, v);", 0, pc, ind); break;
        case Op::SWR: store(i, "psx_swr(ctx, addr, v);", 0, pc, ind); break;
        case Op::MFC0:
            step(i, ind);
            line(fmt("const uint32_t v = ctx->cop0[%u];", i.rd), ind);
            if (i.rt) line(fmt("%s = v;", reg(i.rt).c_str()), ind);
            line("t.latency = 0;", ind);
            line(fmt("t.pending = %uu;", i.rt), ind);
            known_pending = i.rt;
            if (i.rt) hook(i.rt, fmt("psx_pgxp_alu(ctx, %s, v, 0u, 0u)", w.c_str()), ind);
            break;
        case Op::MTC0:
            step(i, ind);
            if (i.rd == 13)  // only the two software-interrupt bits of Cause are writable
                line(fmt("ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (%s & 0x300u);", reg(i.rt).c_str()), ind);
            else
                line(fmt("ctx->cop0[%u] = %s;", i.rd, reg(i.rt).c_str()), ind);
            break;
        case Op::RFE:
            step(i, ind);
            line("ctx->cop0[12] = (ctx->cop0[12] & ~0x0Fu) | ((ctx->cop0[12] >> 2) & 0x0Fu);", ind);
            line("psx_rfe_mark_escape();", ind);
            break;
        case Op::SYSCALL:
            step(i, ind);
            line(fmt("ctx->pc = %s;", hex(pc).c_str()), ind);
            state_out(ind);
            line(fmt("const int moved = psx_syscall(ctx, %s);", hex(i.code).c_str()), ind);
            state_in(ind);
            line("if (moved) goto leave;", ind);
            known_pending = -1;
            break;
        case Op::BREAK:
            step(i, ind);
            if (bios) {
                state_out(ind);
                line(fmt("psx_break(ctx, %s, %s);", hex(i.code).c_str(), hex(pc).c_str()), ind);
            }
            break;
        case Op::SPECIAL_NOP: step(i, ind); break;
        case Op::RESERVED:
            step(i, ind);  // the word takes its issue step before the exception
            reserved(pc, ind);
            break;
        case Op::COP0_NOP: step(i, ind); break;
        case Op::COP_ABSENT: {
            const uint32_t cop = (i.word >> 26) & 3u;
            step(i, ind);
            line(fmt("if (!(ctx->cop0[12] & %s)) {", hex(0x10000000u << cop).c_str()), ind);
            line(fmt("ctx->cop0[%d] = %s;", PSX_EPC, hex(pc).c_str()), ind + 1);
            line(fmt("ctx->cop0[13] = (ctx->cop0[13] & 0x4FFFFF83u) | %s;", hex(cop << 28 | 11u << 2).c_str()), ind + 1);
            line("ctx->cop0[12] = (ctx->cop0[12] & ~0x3Fu) | ((ctx->cop0[12] & 0x0Fu) << 2);", ind + 1);
            line("ctx->pc = (ctx->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;", ind + 1);
            line("goto leave;", ind + 1);
            line("}", ind);
            break;
        }
        case Op::MFC2: case Op::CFC2:
            step(i, ind);
            timing_out(ind);
            line(fmt("psx_gte_read(ctx, %uu);", i.rt), ind);
            timing_in(ind);
            known_pending = i.rt;
            line(fmt("const uint32_t v = %s(ctx, %uu);", i.op == Op::MFC2 ? "gte_read_data" : "gte_read_ctrl", i.rd), ind);
            if (i.rt) line(fmt("%s = v;", reg(i.rt).c_str()), ind);
            hook(i.rt, fmt("psx_pgxp_cop2(ctx, %s, v, 0u)", w.c_str()), ind);
            break;
        case Op::MTC2: case Op::CTC2:
            step(i, ind);
            timing_out(ind);
            line("psx_gte_stall(ctx);", ind);
            timing_in(ind);
            line(fmt("const uint32_t v = %s;", reg(i.rt).c_str()), ind);
            line(fmt("%s(ctx, %uu, v);", i.op == Op::MTC2 ? "gte_write_data" : "gte_write_ctrl", i.rd), ind);
            hook(0, fmt("psx_pgxp_cop2(ctx, %s, v, 0u)", w.c_str()), ind);
            break;
        case Op::COP2:
            step(i, ind);
            timing_out(ind);
            line(fmt("gte_execute(ctx, %s);", hex(i.word & 0x1FFFFFFu).c_str()), ind);
            timing_in(ind);
            break;
        case Op::LWC2:
            step(i, ind);
            timing_out(ind);
            line("psx_gte_stall(ctx);", ind);
            address(i, ind);
            line("const uint32_t v = psx_cyc_lwc2_read(ctx, addr);", ind);
            line(fmt("gte_write_data(ctx, %uu, v);", i.rt), ind);
            timing_in(ind);
            hook(0, fmt("psx_pgxp_cop2(ctx, %s, v, addr)", w.c_str()), ind);
            break;
        case Op::SWC2:
            step(i, ind);
            timing_out(ind);
            line("psx_gte_stall(ctx);", ind);
            address(i, ind);
            note_store_pc(pc, ind);
            line(fmt("const uint32_t v = gte_read_data(ctx, %uu);", i.rt), ind);
            line("ctx->write_word(addr, v);", ind);
            line(fmt("gte_precision_store_word(addr, %uu);", i.rt), ind);
            timing_in(ind);
            hook(0, fmt("psx_pgxp_cop2(ctx, %s, v, addr)", w.c_str()), ind);
            break;
        default:
            line("// (control transfer handled by its block end)", ind);
            break;
        }
    }

    void comment(const Insn& i, uint32_t pc, int ind) { line(fmt("// 0x%08X: %s", pc, disassemble(i, pc).c_str()), ind); }

    // Before an instruction of a kernel patch range: run natively only while the whole range still holds the
    // words this code was generated from; otherwise hand the address to the dispatch loop.
    void patch_guard(uint32_t pc, int ind) {
        for (auto [s, e] : program->patch_ranges) {
            if (pc < s || pc >= e) continue;
            std::string cond;
            for (uint32_t a = s; a < e; a += 4)
                cond += fmt("%sctx->read_word(%s) != %s", cond.empty() ? "" : " || ", hex(a).c_str(),
                            hex(program->image.word(a)).c_str());
            line(fmt("if (%s) {", cond.c_str()), ind);
            line("const int quiet = psx_lt_end_block(ctx, &t);", ind + 1);
            check_then_leave(hex(pc), ind + 1);
            line("goto leave;", ind + 1);
            line("}", ind);
        }
    }

    // The delay slot of the transfer at pc, run in full inside the transfer's scope.
    void delay_slot(uint32_t pc, int ind) {
        const uint32_t d = pc + 4;
        const Insn di = decode(program->image.word(d));
        comment(di, d, ind);
        if (is_transfer(di.op)) {
            line("// a control transfer in a delay slot is not executed", ind);
            return;
        }
        patch_guard(d, ind);
        fetch(d, false, ind);
        line("{", ind);
        plain(di, d, ind + 1);
        line("}", ind);
    }

    void end_block(int ind) {
        line(overlay() ? "psx_ovl_end_block(&t);" : "const int quiet = psx_lt_end_block(ctx, &t);", ind);
    }

    void transfer_insn(const Insn& i, uint32_t pc) {
        const uint32_t r = pc + 8;
        line("{");
        step(i, 2);
        switch (i.op) {
        case Op::BEQ: line(fmt("const bool taken = %s == %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), 2); break;
        case Op::BNE: line(fmt("const bool taken = %s != %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), 2); break;
        case Op::BLEZ: line(fmt("const bool taken = (int32_t)%s <= 0;", reg(i.rs).c_str()), 2); break;
        case Op::BGTZ: line(fmt("const bool taken = (int32_t)%s > 0;", reg(i.rs).c_str()), 2); break;
        case Op::BLTZ: case Op::BLTZAL: line(fmt("const bool taken = (int32_t)%s < 0;", reg(i.rs).c_str()), 2); break;
        case Op::BGEZ: case Op::BGEZAL: line(fmt("const bool taken = (int32_t)%s >= 0;", reg(i.rs).c_str()), 2); break;
        case Op::JR: line(fmt("const uint32_t target = %s;", reg(i.rs).c_str()), 2); break;
        case Op::JALR:
            line(fmt("const uint32_t target = %s;", reg(i.rs).c_str()), 2);
            if (i.rd) line(fmt("%s = %s;", reg(i.rd).c_str(), hex(r).c_str()), 2);
            break;
        case Op::JAL: line(fmt("%s = %s;", reg(31).c_str(), hex(r).c_str()), 2); break;
        default: break;
        }
        if (i.op == Op::BLTZAL || i.op == Op::BGEZAL) line(fmt("%s = %s;", reg(31).c_str(), hex(r).c_str()), 2);
        delay_slot(pc, 2);
        end_block(2);
        if (is_branch(i.op)) {
            const uint32_t t = branch_target(i, pc);
            line("if (taken) {", 2);
            check_then(t, 3);
            line("}", 2);
            check_then(r, 2);
        } else if (i.op == Op::J) {
            check_then(branch_target(i, pc), 2);
        } else if (i.op == Op::JAL) {
            check_then_leave(hex(branch_target(i, pc)), 2);
            line("goto leave;", 2);
        } else {
            auto known = program->jump_targets.find(pc);
            if (i.op == Op::JR && known != program->jump_targets.end())
                for (uint32_t t : known->second)
                    if (has_label(t) || in_routine(t)) {
                        line(fmt("if (target == %s) {", hex(t).c_str()), 2);
                        check_then(t, 3);
                        line("}", 2);
                    }
            if (program->restore_escapes.count(pc)) {
                // The kernel's return through a reloaded context may leave by an escape: the whole state is
                // written back first.
                line("if (__builtin_expect(!quiet, 0)) {", 2);
                state_out(3);
                line("psx_check_interrupts_at(ctx, target);", 3);
                state_in(3);
                line("}", 2);
                line("ctx->pc = target;", 2);
                state_out(2);
                line("psx_restore_state_escape();", 2);
                state_in(2);
            } else {
                check_then_leave("target", 2);
            }
            line("goto leave;", 2);
        }
        line("}");
    }

    uint32_t block_count(uint32_t s) const {
        for (const Block& b : fn->blocks)
            if (b.start == s) return b.count;
        return 0;
    }

    void block_prologue(uint32_t s) {
        known_pending = -1;
        out += fmt("L_%08X:\n", s);
        if (game() && !overlay()) {
            uint32_t count = 0;
            for (const Block& b : fn->blocks)
                if (b.start == s) count = b.count;
            slice_points.push_back({s, count});
            if (alias_body) {
                line(fmt("if (__builtin_expect(t.slice != 0, 0)) { xpc = %s; xcount = %uu; goto slice_block; }",
                         hex(s).c_str(), count));
                out += fmt("S_%08X:\n", s);
            } else {
                // A block the slicing test left to this code is entered again through the routine's resume
                // entry, with the test answered.
                line(fmt("if (__builtin_expect(t.slice != 0, 0)) { if (xslice) xslice = 0; else { xpc = %s; "
                         "xcount = %uu; goto slice_block; } }", hex(s).c_str(), count));
            }
        }
    }

    // Everything from lo to hi, block by block.
    void blocks() {
        uint32_t a = lo;
        bool ended = false;
        while (a < hi) {
            const bool first = fn->block_starts.count(a) != 0;
            if (first)
                block_prologue(a);
            else if (std::find(fn->patch_labels.begin(), fn->patch_labels.end(), a) != fn->patch_labels.end()) {
                known_pending = -1;
                out += fmt("L_%08X:\n", a);
            }
            const Insn i = decode(program->image.word(a));
            comment(i, a, 1);
            patch_guard(a, 1);
            fetch(a, first, 1);
            if (is_transfer(i.op)) {
                transfer_insn(i, a);
                ended = true;
                a = fn->block_starts.count(a + 4) && a + 4 < hi ? a + 4 : a + 8;
                continue;
            }
            line("{");
            plain(i, a, 2);
            line("}");
            if (i.op == Op::RESERVED) {
                ended = true;
                a = fn->block_starts.count(a + 4) && a + 4 < hi ? a + 4 : a + 8;
                continue;
            }
            ended = false;
            a += 4;
        }
        if (ended) return;
        if (part && hi < routine_hi)
            hand_over(hi, 1);  // on in the next part
        else
            run_on();
    }

    void run_on() {
        const uint32_t next = fn->end;
        if (game() && !overlay() && fn->end_is_function) {
            line(fmt("// run-on into 0x%08X", next));
            line(fmt("if (psx_game_text_native_ok(%s)) {", hex(next).c_str()));
            state_out(2);
            line(fmt("%s(ctx);", routine_name(*program, next).c_str()), 2);
            state_in(2);
            line("} else {");
            line(fmt("ctx->pc = %s;", hex(next).c_str()), 2);
            line("}");
            line("goto leave;");
            return;
        }
        line(fmt("// falls through to 0x%08X", next));
        line("{");
        end_block(2);
        check_then_leave(hex(next), 2);
        line("goto leave;", 2);
        line("}");
    }

    // `driver`: the routine's driver picks the address to go on at instead of jumping to it.
    void resume_switch(std::vector<uint32_t> points, bool bios_keys, bool driver = false) {
        // Resume keys inside patch ranges are accepted too, though no stub passes them.
        for (uint32_t a : fn->patch_labels)
            if (a >= lo && a < hi && std::find(points.begin(), points.end(), a) == points.end()) points.push_back(a);
        std::sort(points.begin(), points.end());
        if (points.empty()) return;
        line("if (ctx->pc != 0) {");
        line("const uint32_t resume = ctx->pc;", 2);
        line("ctx->pc = 0;", 2);
        line("switch (resume) {", 2);
        for (uint32_t p : points) {
            const std::string key = hex(bios_keys ? program->resume_key(p) : p);
            if (driver)
                line(fmt("case %s: at = %s; break;", key.c_str(), hex(p).c_str()), 2);
            else
                line(fmt("case %s: goto L_%08X;", key.c_str(), p), 2);
        }
        line("default: break;", 2);
        line("}", 2);
        line("}");
    }

    // The locals every body starts with, read at the entry (which a full check may enter again).
    std::string prologue() const {
        std::string decl = "    uint32_t ";
        bool first = true;
        for (uint32_t r : regs) {
            decl += fmt("%sr%u", first ? "" : ", ", r);
            first = false;
        }
        decl += ";\n";
        if (uses_check || uses_check_leave || uses_check_stay || uses_unaligned || uses_overflow ||
            !slice_points.empty())
            decl += "    uint32_t xpc = 0;\n";
        if (uses_unaligned) decl += "    uint32_t xaddr = 0;\n";
        if (!slice_points.empty()) decl += "    uint32_t xcount = 0, xslice = 0;\n";
        if (uses_handover) decl += "    uint32_t xnext = 0;\n";
        decl += "    PsxLocalTiming t;\n";
        if ((uses_check_stay && !part) || !slice_points.empty()) decl += "reenter:\n";
        decl += "    " + registers_in() + "\n    psx_lt_load(ctx, &t);\n";
        if (part) {
            // Where the driver enters this part: the routine's entry, resume points, patch labels, the blocks
            // other parts continue at, and blocks a slicing test gave back to this code.
            std::set<uint32_t> at;
            for (uint32_t a : fn->resume_points) at.insert(a);
            for (uint32_t a : fn->patch_labels) at.insert(a);
            for (uint32_t a : *handovers) at.insert(a);
            for (auto [a, n] : slice_points) at.insert(a);
            at.insert(fn->entry);
            at.insert(lo);
            decl += "    switch (at) {\n";
            for (uint32_t a : at)
                if (a >= lo && a < hi) decl += fmt("    case %s: goto L_%08X;\n", hex(a).c_str(), a);
            decl += "    default: break;\n    }\n";
        }
        if (!slice_points.empty() && alias_body) {
            // Back from a slicing test that left the block to this code: on with the block itself.
            decl += "    if (xslice) {\n        xslice = 0;\n        switch (xpc) {\n";
            for (auto [a, n] : slice_points) decl += fmt("        case %s: goto S_%08X;\n", hex(a).c_str(), a);
            decl += "        default: break;\n        }\n    }\n";
        }
        return decl;
    }

    // The shared slow paths the blocks jump to, each once per body.
    void epilogue() {
        if (uses_check) {
            out += "check_full:\n";
            state_out(1);
            line("psx_check_interrupts_at(ctx, xpc);");
            if (!check_handovers.empty()) {
                line("switch (xpc) {");
                for (uint32_t n : check_handovers) line(fmt("case %s:", hex(n).c_str()), 2);
                line("return xpc;  // on in another part, the state written", 3);
                line("default: break;", 2);
                line("}");
            }
            state_in(1);
            if (!check_targets.empty()) {
                line("switch (xpc) {");
                for (uint32_t n : check_targets) line(fmt("case %s: goto L_%08X;", hex(n).c_str(), n), 2);
                line("default: break;", 2);
                line("}");
            }
            line("ctx->pc = xpc;");
            line("goto leave;");
        }
        if (uses_check_stay) {
            // While idle skipping looks at every block end the full check is the usual one: the routine goes on
            // through its entry rather than through the dispatch loop.
            out += "check_stay:\n";
            state_out(1);
            line("psx_check_interrupts_at(ctx, xpc);");
            line("ctx->pc = xpc;");
            line("if (g_idle_skip_enabled > 0) {");
            if (part) {
                line("ctx->pc = 0;", 2);
                line("return xpc;  // the driver calls the part that holds it", 2);
            } else {
                line(fmt("if (xpc == %s) ctx->pc = 0;  // the entry block is entered with no resume address", hex(fn->entry).c_str()), 2);
                line("goto reenter;", 2);
            }
            line("}");
            line("goto leave_written;");
        }
        if (uses_check_leave) {
            out += "check_leave:\n";
            state_out(1);
            line("psx_check_interrupts_at(ctx, xpc);");
            line("ctx->pc = xpc;");
            line("goto leave_written;");
        }
        if (!slice_points.empty()) {
            // The interpreter runs the block, or the block goes on here, entered like a resumed routine so
            // the slow path brings no values of its own into the loop.
            out += "slice_block:\n";
            state_out(1);
            line("if (psx_slice_block_impl(ctx, xpc, xcount, 0)) goto leave_written;");
            line("xslice = 1;");
            if (part) {
                line("ctx->pc = 0;");
                line("at = xpc;");
            } else if (!alias_body) {
                // The entry block is entered with no resume address.
                line(fmt("ctx->pc = xpc == %s ? 0u : xpc;", hex(fn->entry).c_str()));
            }
            line("goto reenter;");
        }
        if (uses_unaligned) {
            out += "trap_unaligned:\n";
            state_out(1);
            line("psx_unaligned_access(ctx, xaddr, xpc);");
        }
        if (uses_overflow) {
            out += "trap_overflow:\n";
            state_out(1);
            line("ctx->pc = xpc;");
            line("psx_arith_overflow(ctx);");
        }
        if (uses_handover) {
            out += "hand_over:\n";
            state_out(1);
            line("return xnext;");
        }
        out += "leave:\n";
        state_out(1);
        out += "leave_written:\n";
        if (part) line("return 0;");
    }
};

std::string alias_body_name(const Program& p, uint32_t region) {
    return fmt("%spsx_alias_body_%08X", p.options.table_prefix.c_str(), region);
}

// Where a routine's body is cut into parts: block starts at least `part_words` words apart; none when the
// routine is shorter or the form does not cut.
std::vector<uint32_t> part_starts(const Program& p, const Function& f) {
    std::vector<uint32_t> starts{f.entry};
    const uint32_t most = p.options.part_words;
    if (most == 0) return starts;
    for (uint32_t s : f.block_starts)
        if (s > f.entry && s < f.end && (s - starts.back()) / 4 >= most) starts.push_back(s);
    return starts;
}

std::string part_name(const std::string& routine, uint32_t start) { return fmt("%s_part_%08X", routine.c_str(), start); }

// A routine's text in pieces that may go to different units: its parts, then the rest (the driver, or the
// whole function).
void emit_function(const Program& p, const Function& f, std::vector<std::string>& pieces) {
    const std::string name = routine_name(p, f.entry);
    if (p.bodiless.count(f.entry)) {
        pieces.emplace_back();
        std::string& out = pieces.back();
        out += fmt("// ---- %s: no generated body ----\n", name.c_str());
        out += fmt("extern \"C\" void %s(CPUState* ctx) { psx_unknown_dispatch(ctx, %s, %s); }\n\n", name.c_str(),
                   hex(p.resume_key(f.entry)).c_str(), hex(p.dispatch_key(f.entry)).c_str());
        return;
    }
    const std::vector<uint32_t> starts = part_starts(p, f);
    if (starts.size() == 1) {
        pieces.emplace_back();
        std::string& out = pieces.back();
        Body b(&p, &f, f.entry, f.end);
        b.collect_registers();
        if (p.options.form == Form::Game) {
            b.resume_switch(f.resume_points, false);
            b.line(fmt("g_psx_last_fn_entry = %s;", hex(f.entry).c_str()));
        } else {
            b.line(fmt("g_psx_last_fn_entry = %s;", hex(p.dispatch_key(f.entry)).c_str()));
            b.resume_switch(f.resume_points, true);
        }
        b.blocks();
        b.epilogue();
        out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks ----\n", name.c_str(), f.entry, f.end, f.blocks.size());
        out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", name.c_str());
        out += "    ++g_psx_cyc_bb_defer;\n";
        out += b.prologue();
        out += b.out;
        out += "    psx_generated_leave();\n}\n\n";
        return;
    }
    // A long routine: every part is a host function of its own, kept out of line so that none grows large;
    // the registers and the scoreboard pass through the context between parts, as around any call.
    std::set<uint32_t> handovers;
    std::vector<Body> parts;
    pieces.emplace_back();
    for (size_t k = 0; k < starts.size(); ++k) {
        parts.emplace_back(&p, &f, starts[k], k + 1 < starts.size() ? starts[k + 1] : f.end);
        Body& b = parts.back();
        b.part = true;
        b.routine_lo = f.entry;
        b.routine_hi = f.end;
        b.handovers = &handovers;
        b.collect_registers();
        b.blocks();
        b.epilogue();
    }
    for (Body& b : parts) {
        std::string& text = pieces.back();
        text += fmt("// ---- %s, part 0x%08X..0x%08X ----\n", name.c_str(), b.lo, b.hi);
        text += fmt("extern \"C\" __attribute__((noinline)) uint32_t %s(CPUState* ctx, uint32_t at) {\n",
                    part_name(name, b.lo).c_str());
        text += b.prologue();
        text += b.out;
        text += "}\n\n";
        pieces.emplace_back();
    }
    std::string& out = pieces.back();
    out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks in %zu parts ----\n", name.c_str(), f.entry, f.end,
               f.blocks.size(), parts.size());
    Body driver(&p, &f, f.entry, f.end);
    if (p.options.form == Form::Game) {
        driver.resume_switch(f.resume_points, false, true);
        driver.line(fmt("g_psx_last_fn_entry = %s;", hex(f.entry).c_str()));
    } else {
        driver.line(fmt("g_psx_last_fn_entry = %s;", hex(p.dispatch_key(f.entry)).c_str()));
        driver.resume_switch(f.resume_points, true, true);
    }
    out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", name.c_str());
    out += "    ++g_psx_cyc_bb_defer;\n";
    out += fmt("    uint32_t at = %s;\n", hex(f.entry).c_str());
    out += driver.out;
    out += "    do {\n";
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string call = fmt("at = %s(ctx, at);", part_name(name, parts[k].lo).c_str());
        if (k + 1 < parts.size())
            out += fmt("        %sif (at < %s) %s\n", k ? "else " : "", hex(parts[k].hi).c_str(), call.c_str());
        else
            out += fmt("        else %s\n", call.c_str());
    }
    out += "    } while (at != 0);\n";
    out += "    psx_generated_leave();\n}\n\n";
}

// An overlay function: entered with pc 0 (or its own entry) or at one of its resume points; any other pc is
// reported to the runtime before anything changes, and the runtime interprets the code instead.
void emit_overlay_function(const Program& p, const Function& f, std::string& out) {
    const std::string name = routine_name(p, f.entry);
    Body b(&p, &f, f.entry, f.end);
    b.collect_registers();
    b.blocks();
    b.epilogue();
    const std::string entry = hex(f.entry);
    std::string select;
    select += "    {\n        const uint32_t resume = ctx->pc;\n";
    select += fmt("        uint32_t at = %s, n = %uu;\n", entry.c_str(), b.block_count(f.entry));
    select += fmt("        switch (resume) {\n        case 0u: case %s: break;\n", entry.c_str());
    for (uint32_t r : f.resume_points)
        select += fmt("        case %s: at = %s; n = %uu; break;\n", hex(r).c_str(), hex(r).c_str(), b.block_count(r));
    select += fmt("        default: psx_native_bad_entry(ctx, %s, resume); return;\n        }\n", entry.c_str());
    select += "        ctx->pc = 0;\n";
    select += "        if (psx_slice_block_impl(ctx, at, n, 0)) return;\n";
    if (!f.resume_points.empty()) {
        select += "        switch (at) {\n";
        for (uint32_t r : f.resume_points) select += fmt("        case %s: goto L_%08X;\n", hex(r).c_str(), r);
        select += "        default: break;\n        }\n";
    }
    select += "    }\n";
    out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks ----\n", name.c_str(), f.entry, f.end, f.blocks.size());
    out += fmt("PSX_OVL_EXPORT void %s(CPUState* ctx) {\n", name.c_str());
    out += b.prologue();
    out += select;
    out += b.out;
    out += "    return;\n}\n\n";
}

std::string emit_overlay_unit(const Program& p) {
    std::string out;
    out += fmt("/* Generated from %s (sha256 %s) by %s; do not edit. */\n", p.image.name.c_str(), p.image.sha256.c_str(),
               kGeneratorName);
    out += "/* Form: overlay functions (C99). One function per guest function; labels are guest addresses. */\n";
    out += "#include \"psx_overlay.h\"\n\n";
    out += "PSX_OVERLAY_UNIT_EXPORTS\n";
    if (p.options.has_pair_id)
        out += fmt("PSX_OVL_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n",
                   (unsigned long long)p.options.pair_id);
    out += "\n";
    for (const Function& f : p.functions) out += fmt("PSX_OVL_EXPORT void %s(CPUState* ctx);\n", routine_name(p, f.entry).c_str());
    out += "\n";
    for (const Function& f : p.functions) emit_overlay_function(p, f, out);
    return out;
}

void emit_alias(const Program& p, const Function& f, std::string& out) {
    const uint32_t first = f.extra_entries.front();
    Body b(&p, &f, first, f.end);
    b.alias_body = true;
    const std::string body = alias_body_name(p, f.entry);
    b.collect_registers();
    std::vector<uint32_t> points;
    for (uint32_t s : f.block_starts)
        if (s >= first && std::find(f.extra_entries.begin(), f.extra_entries.end(), s) == f.extra_entries.end())
            points.push_back(s);
    b.resume_switch(points, false);
    b.line("switch (entry) {");
    for (uint32_t e : f.extra_entries) b.line(fmt("case %s: goto L_%08X;", hex(e).c_str(), e), 2);
    b.line("default: return;", 2);
    b.line("}");
    b.blocks();
    b.epilogue();
    out += fmt("// ---- %s: shared body of the region 0x%08X from 0x%08X ----\n", body.c_str(), f.entry, first);
    out += fmt("extern \"C\" void %s(CPUState* ctx, uint32_t entry) {\n", body.c_str());
    out += b.prologue();
    out += b.out;
    out += "    return;\n}\n\n";
    for (uint32_t e : f.extra_entries) {
        out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", routine_name(p, e).c_str());
        out += fmt("    g_psx_last_fn_entry = %s;\n", hex(e).c_str());
        out += fmt("    %s(ctx, %s);\n}\n\n", body.c_str(), hex(e).c_str());
    }
}

void emit_game_tables(const Program& p, std::string& out) {
    struct Rec {
        uint32_t address, resume, range;
        std::string fn;
    };
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<Rec> recs;
    for (const Function& f : p.functions) {
        const uint32_t range = uint32_t(ranges.size());
        ranges.push_back({f.entry, f.end - f.entry});
        const uint32_t first_extra = f.extra_entries.empty() ? f.end : f.extra_entries.front();
        recs.push_back({f.entry, 0, range, routine_name(p, f.entry)});
        for (uint32_t e : f.extra_entries) {
            ranges.push_back({f.entry, f.end - f.entry});
            recs.push_back({e, 0, uint32_t(ranges.size() - 1), routine_name(p, e)});
        }
        const std::string last = f.extra_entries.empty() ? "" : routine_name(p, f.extra_entries.back());
        for (uint32_t r : f.resume_points) {
            if (std::find(f.extra_entries.begin(), f.extra_entries.end(), r) != f.extra_entries.end()) continue;
            recs.push_back({r, r, range, r < first_extra ? routine_name(p, f.entry) : last});
        }
    }
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.address < b.address; });
    const std::string& tp = p.options.table_prefix;
    out += "// ---- tables: code ranges, dispatch records sorted by address, index by text word ----\n";
    out += fmt("static const PsxGameCodeRange %sk_psx_game_code_ranges[] = {\n", tp.c_str());
    for (auto [s, l] : ranges) out += fmt("    {%s, %s},\n", hex(s).c_str(), hex(l).c_str());
    out += "    {0u, 0u},\n};\n";
    out += fmt("static const PsxGameDispatchRecord %sk_psx_game_dispatch[] = {\n", tp.c_str());
    for (const Rec& r : recs)
        out += fmt("    {%s, %s, %uu, 1u, %s},\n", hex(r.address).c_str(), hex(r.resume).c_str(), r.range, r.fn.c_str());
    out += "};\n";
    const uint32_t lo = recs.front().address, hi = recs.back().address;
    const uint32_t slots = (hi - lo) / 4 + 1;
    std::vector<uint32_t> index(slots, 0);
    for (size_t k = 0; k < recs.size(); ++k) index[(recs[k].address - lo) / 4] = uint32_t(k + 1);
    out += fmt("static const uint16_t %sk_psx_game_dispatch_index[%u] = {", tp.c_str(), slots);
    for (uint32_t k = 0; k < slots; ++k) out += fmt("%s%u,", k % 16 ? " " : "\n    ", index[k]);
    out += "\n};\n";
    const uint32_t text_lo = p.image.base & 0x1FFFF800u;
    const uint32_t text_hi = ((p.image.end() & 0x1FFFFFFFu) + 0x7FFu) & ~0x7FFu;
    out += fmt("static const PsxGameTables %sk_psx_game_tables = {\n", tp.c_str());
    out += fmt("    %sk_psx_game_dispatch, %zuu, %sk_psx_game_dispatch_index, %uu, %s,\n", tp.c_str(), recs.size(),
               tp.c_str(), slots, hex(lo & 0x1FFFFFFFu).c_str());
    out += fmt("    %sk_psx_game_code_ranges, %zuu, %s, %s,\n};\n", tp.c_str(), ranges.size(), hex(text_lo).c_str(),
               hex(text_hi).c_str());
    out += fmt("extern \"C\" const PsxGameTables* %spsx_game_tables(void) { return &%sk_psx_game_tables; }\n", tp.c_str(),
               tp.c_str());
    if (p.options.install_tables) {
        out += "namespace {\n";
        out += "struct InstallGameTables {\n";
        out += fmt("    InstallGameTables() { psx_game_tables_install(&%sk_psx_game_tables); psx_cps_mark_game_ctor(); }\n",
                   tp.c_str());
        out += "} s_install_game_tables;\n}  // namespace\n";
    }
}

std::string stub_name(const Program& p, const Function& f, uint32_t resume) {
    return fmt("%s_cont_%08X", routine_name(p, f.entry).c_str(), p.resume_key(resume));
}

// The continuation stubs of a BIOS routine's resume points, which go with the routine's text.
void emit_bios_stubs(const Program& p, const Function& f, std::string& out) {
    if (p.bodiless.count(f.entry) || f.resume_points.empty()) return;
    out += fmt("// ---- continuation stubs of %s ----\n", routine_name(p, f.entry).c_str());
    for (uint32_t r : f.resume_points)
        out += fmt("extern \"C\" void %s(CPUState* ctx) { ctx->pc = %s; %s(ctx); }\n", stub_name(p, f, r).c_str(),
                   hex(p.resume_key(r)).c_str(), routine_name(p, f.entry).c_str());
    out += "\n";
}

void emit_bios_tables(const Program& p, std::string& out) {
    struct Row {
        uint32_t key;
        std::string fn;
        uint32_t address, start, end;
    };
    std::vector<Row> rows;
    out += "// ---- continuation stubs, defined beside their routines ----\n";
    out += "extern \"C\" {\n";
    for (const Function& f : p.functions) {
        const std::string name = routine_name(p, f.entry);
        rows.push_back({p.dispatch_key(f.entry), name, f.entry, f.entry, f.end});
        if (p.bodiless.count(f.entry)) continue;
        for (uint32_t r : f.resume_points) {
            const std::string stub = stub_name(p, f, r);
            out += fmt("void %s(CPUState* ctx);\n", stub.c_str());
            rows.push_back({p.dispatch_key(r), stub, r, f.entry, f.end});
        }
    }
    out += "}\n";
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    const std::string& tp = p.options.table_prefix;
    out += "\n// ---- dispatch table, sorted by key ----\n";
    out += fmt("static const PsxDispatchEntry %sdispatch_table[] = {\n", tp.c_str());
    for (const Row& r : rows) out += fmt("    {%s, 0u, %s},\n", hex(r.key).c_str(), r.fn.c_str());
    out += "};\n";
    out += fmt("extern \"C\" const PsxDispatchEntry* %spsx_dispatch_rows(uint32_t* count) {\n", tp.c_str());
    out += fmt("    *count = %zuu;\n    return %sdispatch_table;\n}\n", rows.size(), tp.c_str());
    if (!p.patch_ranges.empty()) {
        out += fmt("static const PsxBiosPatchRange %skernel_patch_ranges[] = {\n", tp.c_str());
        for (auto [s, e] : p.patch_ranges)
            out += fmt("    {%s, %s},\n", hex(p.dispatch_key(s)).c_str(), hex(p.dispatch_key(e)).c_str());
        out += "};\n";
        out += fmt("extern \"C\" const PsxBiosPatchRange* %spsx_kernel_patch_ranges(uint32_t* count) {\n", tp.c_str());
        out += fmt("    *count = %zuu;\n    return %skernel_patch_ranges;\n}\n", p.patch_ranges.size(), tp.c_str());
    }
    if (p.options.key_is_run_address) {
        out += fmt("static const PsxBiosKernelBody %skernel_bodies[] = {\n", tp.c_str());
        for (const Row& r : rows)
            out += fmt("    {%s, %s, %s},\n", hex(r.key).c_str(), hex(r.start & 0x1FFFFFFFu).c_str(),
                       hex(r.end & 0x1FFFFFFFu).c_str());
        out += "};\n";
        out += fmt("extern \"C\" const PsxBiosKernelBody* %spsx_kernel_bodies(uint32_t* count) {\n", tp.c_str());
        out += fmt("    *count = %zuu;\n    return %skernel_bodies;\n}\n", rows.size(), tp.c_str());
    }
}

}  // namespace

std::string routine_name(const Program& p, uint32_t entry) {
    const uint32_t a = p.options.form != Form::Bios ? entry : p.dispatch_key(entry);
    return fmt("%s%08X", p.options.prefix.c_str(), a);
}

std::vector<std::string> emit_units(const Program& p, uint32_t count) {
    if (p.options.form == Form::Overlay) return {emit_overlay_unit(p)};  // one unit per shared object
    if (count == 0) count = 1;
    std::string head;
    head += fmt("// Generated from %s (sha256 %s) by %s; do not edit.\n", p.image.name.c_str(), p.image.sha256.c_str(),
                kGeneratorName);
    head += fmt("// Form: %s. One function per guest routine (a long one in parts); labels are guest addresses.\n",
                p.options.form == Form::Game ? "game functions" : "BIOS routines");
    const size_t unit_line = head.size();
    head += "#include <stdint.h>\n\n#include \"bios/bios.h\"\n#include \"bus/bus.h\"\n#include \"cpu/cpu.h\"\n"
            "#include \"gte/gte.h\"\n#include \"psx_runtime.h\"\n\n";
    head += "// Leaving a routine: the outermost one commits the cycle batch.\n";
    head += "static inline void psx_generated_leave(void) {\n";
    head += "    int32_t n = g_psx_cyc_bb_defer;\n";
    head += "    if (n > 0) g_psx_cyc_bb_defer = --n;\n";
    head += "    if (n == 0) psx_cyc_batch_flush();\n}\n\n";
    head += "extern \"C\" {\n";
    for (const Function& f : p.functions) {
        head += fmt("void %s(CPUState* ctx);\n", routine_name(p, f.entry).c_str());
        const std::vector<uint32_t> starts = part_starts(p, f);
        if (starts.size() > 1 && !p.bodiless.count(f.entry))
            for (uint32_t s : starts) head += fmt("uint32_t %s(CPUState* ctx, uint32_t at);\n", part_name(routine_name(p, f.entry), s).c_str());
        if (!f.extra_entries.empty()) {
            head += fmt("void %s(CPUState* ctx, uint32_t entry);\n", alias_body_name(p, f.entry).c_str());
            for (uint32_t e : f.extra_entries) head += fmt("void %s(CPUState* ctx);\n", routine_name(p, e).c_str());
        }
    }
    head += "}\n\n";
    std::vector<std::string> routines;  // the routines' pieces in address order
    size_t total = 0;
    for (const Function& f : p.functions) {
        emit_function(p, f, routines);
        if (!f.extra_entries.empty()) emit_alias(p, f, routines.back());
        if (p.options.form == Form::Bios) emit_bios_stubs(p, f, routines.back());
    }
    // The stubs and tables come last and count toward the shares like the routines.
    routines.emplace_back();
    if (p.options.form == Form::Game)
        emit_game_tables(p, routines.back());
    else
        emit_bios_tables(p, routines.back());
    for (const std::string& text : routines) total += text.size();
    std::vector<std::string> units(count);
    for (uint32_t k = 0; k < count; ++k) {
        units[k] = head;
        if (count > 1) units[k].insert(unit_line, fmt("// Unit %u of %u.\n", k + 1, count));
    }
    // Each piece goes to the unit its first byte falls in when the text is cut into equal shares.
    size_t before = 0;
    for (std::string& text : routines) {
        const size_t k = total ? std::min<size_t>(count - 1, before * count / total) : 0;
        before += text.size();
        units[k] += text;
    }
    return units;
}

std::string emit_unit(const Program& p) { return emit_units(p, 1).front(); }

}  // namespace recompiler
