// The instruction emission of a native body: each guest instruction as C++ with its timing, traps and hooks,
// the transfers and delay slots, the blocks with their safe-point checks, and the prologue and epilogue.
#include "tools/recompiler/emit_body.h"

#include "tools/recompiler/emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace recompiler {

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

void Body::hand_over(uint32_t n, int indent) {
    handovers->insert(n);
    uses_handover = true;
    line(fmt("xnext = %s; goto hand_over;", hex(n).c_str()), indent);
}

void Body::collect_registers() {
    for (uint32_t a = lo; a < hi + 4; a += 4) {
        const Insn i = decode(program->image.word(a));
        for (uint32_t r : {uint32_t(i.rs), uint32_t(i.rt), uint32_t(i.rd)})
            if (r) regs.insert(r);
    }
    regs.insert(31);
}

std::string Body::registers_out() const {
    std::string s;
    for (uint32_t r : regs) s += fmt("%sctx->gpr[%u] = r%u;", s.empty() ? "" : " ", r, r);
    return s;
}

std::string Body::registers_in() const {
    std::string s;
    for (uint32_t r : regs) s += fmt("%sr%u = ctx->gpr[%u];", s.empty() ? "" : " ", r, r);
    return s;
}

void Body::state_out(int ind) {
    line(registers_out(), ind);
    line("psx_lt_store(ctx, &t);", ind);
}

void Body::state_in(int ind) {
    line(registers_in(), ind);
    timing_in(ind);
}

void Body::transfer(uint32_t n, int indent) {
    if (has_label(n))
        line(fmt("goto L_%08X;", n), indent);
    else if (in_routine(n))
        hand_over(n, indent);
    else
        line(fmt("ctx->pc = %s; goto leave;", hex(n).c_str()), indent);
}

void Body::check_then(uint32_t n, int ind) {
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
                 stay ? "check_stay" : "check_leave"),
             ind);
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

void Body::check_then_leave(const std::string& expr, int ind) {
    uses_check_leave = true;
    if (overlay()) {
        line(fmt("{ xpc = %s; goto check_leave; }", expr.c_str()), ind);
        return;
    }
    line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto check_leave; }", expr.c_str()), ind);
    line(fmt("ctx->pc = %s;", expr.c_str()), ind);
}

void Body::fetch(uint32_t a, bool block_first, int indent) {
    if ((uncached(a) && !game()) || block_first || (a & 15) == 0)
        line(fmt(overlay() ? "psx_ovl_fetch(ctx, &t, %s);" : "psx_lt_fetch(&t, %s);", hex(a).c_str()), indent);
}

void Body::timing_step(uint32_t mask, int load_rt, int ind) {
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

void Body::step(const Insn& i, int ind) {
    timing_step(i.mask, -1, ind);
    known_pending = int(PSX_NO_LOAD);
}

void Body::hook(uint32_t written, const std::string& call, int ind) {
    const char* listens = overlay() ? "t.hooks" : "(t.mode & PSX_LT_HOOKS)";
    if (written)
        line(fmt("if (%s) { ctx->gpr[%u] = r%u; %s; }", listens, written, written, call.c_str()), ind);
    else
        line(fmt("if (%s) %s;", listens, call.c_str()), ind);
}

void Body::address(const Insn& i, int ind) {
    line(fmt("const uint32_t addr = %s + %s;", reg(i.rs).c_str(), hex(i.simm).c_str()), ind);
}

void Body::alignment_trap(uint32_t mask, uint32_t pc, int ind) {
    if (game()) return;  // game code uses every address as computed
    uses_unaligned = true;
    line(fmt("if (addr & %uu) { xaddr = addr; xpc = %s; goto trap_unaligned; }", mask, hex(pc).c_str()), ind);
}

void Body::overflow_trap(uint32_t pc, int ind) {
    uses_overflow = true;
    line(fmt("if (wide != (int64_t)(int32_t)wide) { xpc = %s; goto trap_overflow; }", hex(pc).c_str()), ind);
}

void Body::alu3(const Insn& i, const char* expr, int ind, bool trap, uint32_t pc) {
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

void Body::alu_imm(const Insn& i, const char* expr, uint32_t operand, int ind, bool trap, uint32_t pc) {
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

void Body::shift(const Insn& i, const char* expr, bool by_register, int ind) {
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

void Body::timed_load(const Insn& i, int width, const char* at, int ind) {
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
    line(fmt("if (__builtin_expect(t.mode & PSX_LT_QUICK, 1) && (%s & 0x1FFFFFFFu) < 0x00800000u) {", at), ind);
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
        line(fmt("} else if (__builtin_expect(t.mode & PSX_LT_QUICK, 1) && psx_lt_rom_address(%s)) {", at), ind);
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

void Body::load(const Insn& i, int width, const char* extend, uint32_t align, uint32_t pc, int ind) {
    address(i, ind);
    if (align) alignment_trap(align, pc, ind);
    timed_load(i, width, "addr", ind);
    if (i.rt == 0) return;
    line(fmt("const uint32_t v = %s(raw);", extend), ind);
    line(fmt("%s = v;", reg(i.rt).c_str()), ind);
    hook(i.rt, fmt("psx_pgxp_load(ctx, %s, addr, v)", hex(i.word).c_str()), ind);
}

void Body::note_store_pc(uint32_t pc, int ind) {
    if (overlay())
        line(fmt("psx_note_store_pc(%s);", hex(pc).c_str()), ind);
    else
        line(fmt("__atomic_store_n(&g_debug_last_store_pc, %s, __ATOMIC_RELEASE);", hex(pc).c_str()), ind);
}

void Body::store(const Insn& i, const char* write, uint32_t align, uint32_t pc, int ind) {
    step(i, ind);
    address(i, ind);
    if (align) alignment_trap(align, pc, ind);
    line(fmt("const uint32_t v = %s;", reg(i.rt).c_str()), ind);
    note_store_pc(pc, ind);
    line("psx_lt_sync_cycles(&t);", ind);
    line(write, ind);
    line("psx_lt_after_call(&t);", ind);
    hook(0, fmt("psx_pgxp_store(ctx, %s, addr, v)", hex(i.word).c_str()), ind);
    leave_after_own_code_store(pc, ind);
}

void Body::leave_after_own_code_store(uint32_t pc, int ind) {
    if (!overlay()) return;
    const std::string next = delay_next.empty() ? hex(pc + 4) : delay_next;
    line(fmt("if (psx_ovl_own_code_written()) { ctx->pc = %s; goto leave; }", next.c_str()), ind);
}

void Body::raise(uint32_t pc, uint32_t keep, uint32_t bits, int ind) {
    const bool in_slot = slot_branch != 0 && pc == slot_branch + 4;
    line(fmt("ctx->cop0[%d] = %s;", PSX_EPC, hex(in_slot ? slot_branch : pc).c_str()), ind);
    line(fmt("ctx->cop0[13] = (ctx->cop0[13] & %s) | %s;", hex(keep & 0x7FFFFFFFu).c_str(),
             hex(bits | (in_slot ? 0x80000000u : 0u)).c_str()),
         ind);
    line("ctx->cop0[12] = (ctx->cop0[12] & ~0x3Fu) | ((ctx->cop0[12] & 0x0Fu) << 2);", ind);
    line("ctx->pc = (ctx->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;", ind);
    line("goto leave;", ind);
}

void Body::reserved(uint32_t pc, int ind) { raise(pc, 0x7FFFFF83u, 10u << 2, ind); }

void Body::unusable_check(uint32_t cop, uint32_t pc, int ind) {
    line(fmt("if (!(ctx->cop0[12] & %s)) {", hex(0x10000000u << cop).c_str()), ind);
    raise(pc, 0x4FFFFF83u, cop << 28 | 11u << 2, ind + 1);
    line("}", ind);
}

void Body::plain(const Insn& i, uint32_t pc, int ind) {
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
    case Op::MULT:
    case Op::MULTU: {
        const bool s = i.op == Op::MULT;
        step(i, ind);
        line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), ind);
        line(s ? "const uint64_t p = (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b);"
               : "const uint64_t p = (uint64_t)a * (uint64_t)b;",
             ind);
        line("ctx->hi = (uint32_t)(p >> 32);", ind);
        line("ctx->lo = (uint32_t)p;", ind);
        line("psx_lt_sync_cycles(&t);", ind);
        line(s ? "psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));" : "psx_muldiv_set(ctx, psx_mult_latency_u(a));",
             ind);
        line("psx_lt_after_call(&t);", ind);
        hook(0, fmt("psx_pgxp_muldiv(ctx, %s, ctx->hi, ctx->lo, a, b)", w.c_str()), ind);
        break;
    }
    case Op::DIV:
    case Op::DIVU:
        step(i, ind);
        line(fmt("const uint32_t a = %s, b = %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), ind);
        if (i.rt == 0) {  // the divisor is $zero: only the console's results for a zero divisor
            line(i.op == Op::DIV ? "ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a;"
                                 : "ctx->lo = 0xFFFFFFFFu; ctx->hi = a;",
                 ind);
        } else if (i.op == Op::DIV) {
            line("if (b == 0) { ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; }", ind);
            line("else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; }", ind);
            line("else { ctx->lo = (uint32_t)((int32_t)a / (int32_t)b); ctx->hi = (uint32_t)((int32_t)a % (int32_t)b); "
                 "}",
                 ind);
        } else {
            line("if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; }", ind);
            line("else { ctx->lo = a / b; ctx->hi = a % b; }", ind);
        }
        line("psx_lt_sync_cycles(&t);", ind);
        line("psx_muldiv_set(ctx, 37u);", ind);
        line("psx_lt_after_call(&t);", ind);
        hook(0, fmt("psx_pgxp_muldiv(ctx, %s, ctx->hi, ctx->lo, a, b)", w.c_str()), ind);
        break;
    case Op::MFHI:
    case Op::MFLO: {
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
    case Op::MTHI:
    case Op::MTLO:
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
    case Op::LWL:
    case Op::LWR:
        address(i, ind);
        line("const uint32_t aligned = addr & ~3u;", ind);
        timed_load(i, 4, "aligned", ind);
        line(fmt("const uint32_t v = %s(raw, addr, %s);", i.op == Op::LWL ? "psx_lwl_merge" : "psx_lwr_merge",
                 reg(i.rt).c_str()),
             ind);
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
        // An undefined coprocessor 2 form is refused as unusable first while SR does not enable the unit.
        if ((i.word >> 26) == 0x12u) unusable_check(2, pc, ind);
        reserved(pc, ind);
        break;
    case Op::COP0_NOP: step(i, ind); break;
    case Op::COP_ABSENT:
        step(i, ind);
        unusable_check((i.word >> 26) & 3u, pc, ind);
        break;
    case Op::MFC2:
    case Op::CFC2:
        step(i, ind);
        unusable_check(2, pc, ind);
        timing_out(ind);
        line(fmt("psx_gte_read(ctx, %uu);", i.rt), ind);
        timing_in(ind);
        known_pending = i.rt;
        line(fmt("const uint32_t v = %s(ctx, %uu);", i.op == Op::MFC2 ? "gte_read_data" : "gte_read_ctrl", i.rd), ind);
        if (i.rt) line(fmt("%s = v;", reg(i.rt).c_str()), ind);
        hook(i.rt, fmt("psx_pgxp_cop2(ctx, %s, v, 0u)", w.c_str()), ind);
        break;
    case Op::MTC2:
    case Op::CTC2:
        step(i, ind);
        unusable_check(2, pc, ind);
        timing_out(ind);
        line("psx_gte_stall(ctx);", ind);
        timing_in(ind);
        line(fmt("const uint32_t v = %s;", reg(i.rt).c_str()), ind);
        line(fmt("%s(ctx, %uu, v);", i.op == Op::MTC2 ? "gte_write_data" : "gte_write_ctrl", i.rd), ind);
        hook(0, fmt("psx_pgxp_cop2(ctx, %s, v, 0u)", w.c_str()), ind);
        break;
    case Op::COP2:
        step(i, ind);
        unusable_check(2, pc, ind);
        timing_out(ind);
        line(fmt("gte_execute(ctx, %s);", hex(i.word & 0x1FFFFFFu).c_str()), ind);
        timing_in(ind);
        break;
    case Op::LWC2:
        step(i, ind);
        unusable_check(2, pc, ind);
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
        unusable_check(2, pc, ind);
        timing_out(ind);
        line("psx_gte_stall(ctx);", ind);
        address(i, ind);
        note_store_pc(pc, ind);
        line(fmt("const uint32_t v = gte_read_data(ctx, %uu);", i.rt), ind);
        line("ctx->write_word(addr, v);", ind);
        line(fmt("gte_precision_store_word(addr, %uu);", i.rt), ind);
        timing_in(ind);
        hook(0, fmt("psx_pgxp_cop2(ctx, %s, v, addr)", w.c_str()), ind);
        leave_after_own_code_store(pc, ind);
        break;
    default: line("// (control transfer handled by its block end)", ind); break;
    }
}

void Body::patch_guard(uint32_t pc, int ind) {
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

void Body::instruction_hook(uint32_t pc, uint32_t word, int ind) {
    if (program->options.form != Form::Game || !program->options.instruction_hook_sites.count(pc & 0x1FFFFFFFu)) return;
    line("if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0) && g_mod_hooks.instruction) {", ind);
    state_out(ind + 1);
    line(fmt("g_mod_hooks.instruction(ctx, %s, %s);", hex(pc).c_str(), hex(word).c_str()), ind + 1);
    state_in(ind + 1);
    line("}", ind);
    known_pending = -1;  // a hook may run guest code of its own
}

void Body::delay_slot(uint32_t pc, int ind) {
    const uint32_t d = pc + 4;
    const Insn di = decode(program->image.word(d));
    comment(di, d, ind);
    if (is_transfer(di.op)) {
        line("// a control transfer in a delay slot is not executed", ind);
        return;
    }
    patch_guard(d, ind);
    fetch(d, false, ind);
    instruction_hook(d, di.word, ind);
    // After the delay slot the guest is at the transfer's destination.
    const Insn ti = decode(program->image.word(pc));
    if (is_branch(ti.op))
        delay_next = fmt("(taken ? %s : %s)", hex(branch_target(ti, pc)).c_str(), hex(pc + 8).c_str());
    else if (ti.op == Op::J || ti.op == Op::JAL)
        delay_next = hex(branch_target(ti, pc));
    else
        delay_next = "target";
    line("{", ind);
    slot_branch = pc;
    plain(di, d, ind + 1);
    slot_branch = 0;
    line("}", ind);
    delay_next.clear();
}

void Body::end_block(int ind) {
    line(overlay() ? "psx_ovl_end_block(&t);" : "const int quiet = psx_lt_end_block(ctx, &t);", ind);
}

void Body::transfer_insn(const Insn& i, uint32_t pc) {
    const uint32_t r = pc + 8;
    line("{");
    step(i, 2);
    switch (i.op) {
    case Op::BEQ: line(fmt("const bool taken = %s == %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), 2); break;
    case Op::BNE: line(fmt("const bool taken = %s != %s;", reg(i.rs).c_str(), reg(i.rt).c_str()), 2); break;
    case Op::BLEZ: line(fmt("const bool taken = (int32_t)%s <= 0;", reg(i.rs).c_str()), 2); break;
    case Op::BGTZ: line(fmt("const bool taken = (int32_t)%s > 0;", reg(i.rs).c_str()), 2); break;
    case Op::BLTZ:
    case Op::BLTZAL: line(fmt("const bool taken = (int32_t)%s < 0;", reg(i.rs).c_str()), 2); break;
    case Op::BGEZ:
    case Op::BGEZAL: line(fmt("const bool taken = (int32_t)%s >= 0;", reg(i.rs).c_str()), 2); break;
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

uint32_t Body::block_count(uint32_t s) const {
    for (const Block& b : fn->blocks)
        if (b.start == s) return b.count;
    return 0;
}

void Body::block_prologue(uint32_t s) {
    known_pending = -1;
    out += fmt("L_%08X:\n", s);
    if (game() && !overlay()) {
        uint32_t count = 0;
        for (const Block& b : fn->blocks)
            if (b.start == s) count = b.count;
        slice_points.push_back({s, count});
        if (alias_body) {
            line(fmt("if (__builtin_expect(t.mode & PSX_LT_SLICE, 0)) { xpc = %s; xcount = %uu; goto slice_block; }",
                     hex(s).c_str(), count));
            out += fmt("S_%08X:\n", s);
        } else {
            // A block the slicing test left to this code is entered again through the routine's resume
            // entry, with the test answered.
            line(fmt("if (__builtin_expect(t.mode & PSX_LT_SLICE, 0)) { if (xslice) xslice = 0; else { xpc = %s; "
                     "xcount = %uu; goto slice_block; } }",
                     hex(s).c_str(), count));
        }
    }
}

void Body::blocks() {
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
        instruction_hook(a, i.word, 1);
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

void Body::run_on() {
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

void Body::resume_switch(std::vector<uint32_t> points, bool bios_keys, bool driver) {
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

std::string Body::prologue() const {
    std::string decl = "    uint32_t ";
    bool first = true;
    for (uint32_t r : regs) {
        decl += fmt("%sr%u", first ? "" : ", ", r);
        first = false;
    }
    decl += ";\n";
    if (uses_check || uses_check_leave || uses_check_stay || uses_unaligned || uses_overflow || !slice_points.empty())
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

void Body::epilogue() {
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
            line(fmt("if (xpc == %s) ctx->pc = 0;  // the entry block is entered with no resume address",
                     hex(fn->entry).c_str()),
                 2);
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

}  // namespace recompiler
