// The instruction emission of a native body: each guest instruction as C++ with its timing, traps and hooks,
// the transfers and delay slots, the blocks with their safe-point checks, and the prologue and epilogue.
#include "tools/recompiler/emit_body.h"
#include "tools/recompiler/idle_loops.h"

#include "tools/recompiler/emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace recompiler {

// Formats in two passes. The stack buffer takes output up to 511 characters; a longer result is
// formatted again into a string of exactly the reported length. The second pass needs the va_copy
// because the first one has consumed `ap`. A formatting error (negative result) gives an empty
// string.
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
        // The extra byte holds the terminator that vsnprintf writes; the second resize drops it so
        // the string's length matches its text.
        s.resize(size_t(n) + 1);
        std::vsnprintf(s.data(), s.size(), f, again);
        s.resize(size_t(n));
    }
    va_end(again);
    return s;
}

// Leaves this body for address `n` of the same routine held by another part. Recording `n` in the
// shared `handovers` set gives the part that contains it a case in its entry switch (see
// prologue), and the flag makes epilogue print the `hand_over` label, where the state is written
// and `xnext` is returned.
void Body::hand_over(uint32_t n, int indent) {
    handovers->insert(n);
    uses_handover = true;
    leave_writes(indent);
    line(fmt("xnext = %s; goto hand_over;", hex(n).c_str()), indent);
}

// ---- The folded copy of a block ----
//
// Within a block the scoreboard after each instruction follows from the scoreboard at the block's entry, so the
// folded copy carries the instructions' values only: the issue cycles are summed here and reach `t` as one sum,
// and a slot or field is written to `t` only when the block leaves it changed. The copy assumes the usual entry
// (no load in flight, no issue cycle hidden) and the block's guard tests it; the general copy, printed after it,
// runs every other entry. Whatever the fold cannot know (an I/O or ROM load, a fetch that misses, a scoreboard
// slot it never saw) writes the folded state to `t` and goes on in the general copy at that instruction.

constexpr uint32_t kUncachedFetchCycles = 4;  // the wait of a fetch that never fills a line

// Sets up the state the block's guard tests. `known` means the generator has computed the value,
// `held` that `t` already contains it. No pending load and a zero `hide` are therefore both known
// and held, so they cost no write, while everything else starts unknown.
void Body::fold_start() {
    fold = Fold{};
    fold.pending.known = fold.pending.held = true;
    fold.pending.v = PSX_NO_LOAD;
    fold.hide.known = fold.hide.held = true;
    fold.hide.v = 0;
}

// Drops all that was computed about `t`, for use after its contents were replaced. The failure
// flag survives, because fold_block looks at it after the whole instruction was printed and must
// still roll that instruction back.
void Body::fold_forget() {
    const bool failed = fold.failed;
    fold = Fold{};
    fold.failed = failed;
}

// Generation-time form of the issue step. With a hidden cycle left, the instruction uses that up
// instead of costing one: `hide` 3 becomes 2 and `cycles` stays; with `hide` 0, `cycles` grows by
// one. Reading the register that `index` names then ends the hiding. Bit 0 is masked off, so
// register zero does not count as a read.
void Body::fold_issue(uint32_t mask) {
    if (!fold_known(fold.hide)) return;
    if (fold.hide.v)
        fold.hide.set(fold.hide.v - 1);
    else
        ++fold.cycles;
    const uint32_t m = mask & ~1u;
    if (!m) return;
    if (fold.index.known) {
        if ((m >> fold.index.v) & 1u) fold.hide.set(0);
    } else if (fold.hide.v != 0) {
        fold.failed = true;  // whether the instruction ends the hiding slot's overlap depends on the index
    }
}

// Retires the load in `slot` with the low byte of the latency as its count. The new index is the
// bitwise OR of the old one and the slot. With index 0, slot 5 and latency 5, counters[5] becomes
// 5, counters[0] takes the old `hide`, and index and `hide` become 5. With index 4 and slot 3 the
// index becomes 7, so `hide` must come from counters[7], which has to be known. Slots 0 and 32
// leave the index as it is.
void Body::fold_retire(uint32_t slot) {
    if (!fold_known(fold.latency) || !fold_known(fold.index) || !fold_known(fold.hide)) return;
    const uint32_t l = fold.latency.v & 0xFFu, x = fold.index.v;
    fold.counters[slot].set(l);
    if (slot == x) fold.hide.set(l);
    fold.retired.set(slot);
    const uint32_t next = x | (slot & 31u);
    if (next != x) {
        fold.counters[x].set(fold.hide.v);
        fold.index.set(next);
        if (next == slot) {
            fold.hide.set(l);
        } else {
            if (!fold_known(fold.counters[next])) return;
            fold.hide.set(fold.counters[next].v);
        }
    }
    fold.pending.set(PSX_NO_LOAD);
}

// The step when nothing is in flight: the latency goes to the sink counter 32. If the latency is
// not known while generating, the copy is left to run time through `counter32_from_latency`, and
// counter 32 counts as unknown until fold_writes prints the assignment.
void Body::fold_retire_none() {
    if (fold.latency.known) {
        fold.counters[PSX_NO_LOAD].set(fold.latency.v & 0xFFu);
        fold.counter32_from_latency = false;
    } else {
        fold.counters[PSX_NO_LOAD].known = false;
        fold.counter32_from_latency = true;
    }
    fold.retired.set(PSX_NO_LOAD);
    fold.pending.set(PSX_NO_LOAD);
}

// Ends the overlap of the slot named by `index`: its counter is cleared, the index returns to 0
// and `hide` takes counters[0]. With index 5 and counters[0] at 0, counters[5], index and `hide`
// all end at 0. When the index is already 0, just `hide` is cleared.
void Body::fold_overlap_end(int ind) {
    if (fold.index.known) {
        fold.hide.set(0);
        if (fold.index.v != 0) {
            fold.counters[fold.index.v].set(0);
            fold.index.set(0);
            if (!fold_known(fold.counters[0])) return;
            fold.hide.set(fold.counters[0].v);
        }
        return;
    }
    // The index is not known from the entry on: with nothing hidden and the sink slot empty (the guard tests
    // both) the result is the same whichever it is. The slots known so far go to `t` first, since the one at
    // the index is cleared there.
    if (!fold_known(fold.hide) || fold.hide.v != 0) {
        fold.failed = true;
        return;
    }
    // While this flag is set, fold_guard adds the test that index is 0 or counters[0] is 0, which
    // is what makes the result below independent of the index.
    fold.assumed_sink_empty = true;
    std::string w;
    for (uint32_t k = 0; k < 32; ++k) {
        FoldValue& c = fold.counters[k];
        if (c.known && !c.held) {
            w += fmt("t.counters[%u] = %uu; ", k, c.v);
            c.held = true;
        }
    }
    line(w + "t.counters[t.index] = 0;", ind);
    // The printed line cleared one counter that the generator cannot name. A known nonzero counter
    // may have been that one, so its value is no longer known; a known zero is still zero either
    // way.
    for (uint32_t k = 0; k < 32; ++k)
        if (fold.counters[k].known && fold.counters[k].v != 0) fold.counters[k].known = false;
    fold.counters[0].known = fold.counters[0].held = true;
    fold.counters[0].v = 0;
    fold.index.set(0);
    fold.hide.set(0);
}

// Folds an instruction fetch. From 0xA0000000 up the cost is a constant, valid while the mode bit
// says such fetches wait, and that bit is tested once until something may change it. Below that,
// the fetch costs nothing as long as the cache test passes. `check` is false in a delay slot,
// whose tests fold_delay_checks printed before the transfer. Both exits go to the label ahead of
// the general copy's fetch, so the fetch is still done there.
void Body::fold_fetch(uint32_t a, bool check, int ind) {
    if (a >= 0xA0000000u) {
        if (check && !fold.mode_checked)
            line(fmt("if (__builtin_expect(!(t.mode & PSX_LT_UNCACHED_MISS), 0)) { %s }", fold_bail(a, false).c_str()),
                 ind);
        fold.mode_checked = true;
        fold_overlap_end(ind);
        fold.cycles += kUncachedFetchCycles;
    } else if (check) {
        line(fmt("if (__builtin_expect(!psx_lt_icache_quiet(&t, %s), 0)) { %s }", hex(a).c_str(),
                 fold_bail(a, false).c_str()),
             ind);
    }
}

// Builds the assignments that bring `t` up to date, without marking anything as held. Side exits
// such as fold_bail and the traps need exactly this: they write the state on their own path, while
// the main path goes on as if nothing had been written.
std::string Body::fold_writes() const {
    std::string s;
    auto add = [&s](const std::string& x) { s += (s.empty() ? "" : " ") + x; };
    for (uint32_t k = 0; k < 33; ++k) {
        const FoldValue& c = fold.counters[k];
        if (c.known && !c.held) add(fmt("t.counters[%u] = %uu;", k, c.v));
    }
    if (fold.counter32_from_latency) add("t.counters[32] = (uint8_t)t.latency;");  // before the latency changes
    const std::pair<const FoldValue*, const char*> fields[] = {{&fold.index, "index"},
                                                               {&fold.hide, "hide"},
                                                               {&fold.pending, "pending"},
                                                               {&fold.latency, "latency"},
                                                               {&fold.retired, "retired"}};
    for (auto [v, name] : fields)
        if (v->known && !v->held) add(fmt("t.%s = %uu;", name, v->v));
    if (fold.cycles) add(fmt("t.cycles += %uu;", fold.cycles));
    return s;
}

// Writes the folded state on the main path and marks it held, so a later commit prints only what
// changed since. The cycle sum returns to zero because it has been added to `t.cycles`; keeping it
// would charge the same cycles twice.
void Body::fold_commit(int ind) {
    const std::string w = fold_writes();
    if (!w.empty()) line(w, ind);
    for (FoldValue& c : fold.counters) c.held = c.known;
    if (fold.counter32_from_latency) fold.counters[PSX_NO_LOAD].known = false;  // `t` holds it now
    fold.counter32_from_latency = false;
    for (FoldValue* v : {&fold.index, &fold.hide, &fold.pending, &fold.latency, &fold.retired}) v->held = v->known;
    fold.cycles = 0;
}

// Writes the summed cycles alone, for emitted calls that need `t.cycles` to be current while the
// rest of the scoreboard can stay folded.
void Body::fold_cycles_out(int ind) {
    if (fold.cycles) line(fmt("t.cycles += %uu;", fold.cycles), ind);
    fold.cycles = 0;
}

// Brings the folded cycles into `t` before the printed sync call, which would otherwise work from
// a count that lacks the instructions since the last write.
void Body::sync_cycles(int ind) {
    if (folding) {
        fold_cycles_out(ind);
        fold.mode_checked = false;  // the call after it may change the switches
    }
    line("psx_lt_sync_cycles(&t);", ind);
}

// Text of a side exit into the general copy at `pc`. GB labels stand before that instruction's
// fetch and GA labels after it, so a fetch already charged is not charged again. The label is
// recorded here and printed by blocks(), which is why a block has to be folded before its general
// copy is emitted.
std::string Body::fold_bail(uint32_t pc, bool after_fetch) {
    (after_fetch ? after_labels : before_labels).insert(pc);
    const std::string w = fold_writes();
    return (w.empty() ? "" : w + " ") + fmt("goto %s_%08X;", after_fetch ? "GA" : "GB", pc);
}

// The condition under which the folded copy may run. It depends on what folding had to assume, so
// fold_block asks for it after the block has been folded and then places it in front of the text.
std::string Body::fold_guard() const {
    std::string g = "t.pending == 32u && t.hide == 0u";
    if (fold.assumed_sink_empty) g += " && (t.index == 0u || t.counters[0] == 0u)";
    return g;
}

// Before a transfer's own step: what its delay slot would otherwise have to find out inside the transfer's scope
// (which the general copy cannot be entered in) is tested here. Nothing in between can change it.
void Body::fold_delay_checks(const Insn& ti, uint32_t pc, int ind) {
    const uint32_t d = pc + 4;
    const Insn di = decode(program->image.word(d));
    // delay_slot prints no code for a transfer in this position, so there is nothing to test.
    if (is_transfer(di.op)) return;
    // Must stay the same condition as in fetch, leaving out the block start; otherwise the delay
    // slot would fold a fetch that nobody tested. The exits name the transfer itself, after its
    // fetch, because none of its own step has been done at this point.
    if ((uncached(d) && !game()) || (d & 15) == 0) {
        if (d >= 0xA0000000u) {
            if (!fold.mode_checked)
                line(fmt("if (__builtin_expect(!(t.mode & PSX_LT_UNCACHED_MISS), 0)) { %s }",
                         fold_bail(pc, true).c_str()),
                     ind);
            fold.mode_checked = true;
        } else {
            line(fmt("if (__builtin_expect(!psx_lt_icache_quiet(&t, %s), 0)) { %s }", hex(d).c_str(),
                     fold_bail(pc, true).c_str()),
                 ind);
        }
    }
    switch (di.op) {
    case Op::LB:
    case Op::LBU:
    case Op::LH:
    case Op::LHU:
    case Op::LW:
    case Op::LWL:
    case Op::LWR: {
        // The transfer writes its link register before the delay slot runs, but the address test
        // below is printed ahead of that write. If the load's base is the link register, the test
        // would look at the old value, so the instruction is left to the general copy.
        uint32_t linked = 0;
        if (ti.op == Op::JAL || ti.op == Op::BLTZAL || ti.op == Op::BGEZAL) linked = 31;
        if (ti.op == Op::JALR) linked = ti.rd;
        if (linked && di.rs == linked) {
            fold.failed = true;
            return;
        }
        // Masking with 0x1FFFFFFF removes the segment bits, so 0x80012340 becomes 0x00012340 and
        // passes as RAM, while 0x1F801070 stays above 0x00800000 and goes to the general copy.
        line(fmt("if (__builtin_expect(!((t.mode & PSX_LT_QUICK) && ((%s + %s) & 0x1FFFFFFFu) < 0x00800000u), 0)) { %s "
                 "}",
                 reg(di.rs).c_str(), hex(di.simm).c_str(), fold_bail(pc, true).c_str()),
             ind);
        break;
    }
    default: break;
    }
}

// A load through a register that the routine sets only to the device segment's upper half (as polling loops keep
// a device's base) is taken to read a device: a guess, which only decides which path the folded copy follows.
bool Body::device_base(uint32_t r) {
    if (r == 0) return false;
    // The answer holds for the routine as a whole and is kept per register, so the scan below runs
    // once for each register asked about.
    auto known = device_bases.find(r);
    if (known != device_bases.end()) return known->second;
    bool any = false, all = true;
    for (uint32_t a = fn->entry; a < fn->end; a += 4) {
        const Insn i = decode(program->image.word(a));
        if (i.op != Op::LUI || i.rt != r) continue;
        any = true;
        // These are the same device segment seen through three address segments: 0x9F800000 and
        // 0xBF800000 both become 0x1F800000 under the mask 0x1FFFFFFF. One LUI of another value
        // into the register is enough to reject it.
        if (i.imm != 0x1F80 && i.imm != 0x9F80 && i.imm != 0xBF80) all = false;
    }
    return device_bases[r] = any && all;
}

// The device path of a load in the folded copy: the context's timed load, after which the scoreboard is what the
// fold computes for the load's step and the end of the overlap, the load in flight with the latency of a device
// register with one wait cycle; the test of that state is printed after the instruction. RAM goes on in the
// general copy. False when the fold cannot compute that state here (nothing printed).
bool Body::fold_device_load(const Insn& i, const char* at, const char* any, int ind) {
    // A trial run: the step and the end of the overlap are folded just to learn the resulting
    // state, then the fold and the printed text are put back. The real sequence has to start from
    // the state before the load, since the RAM exit writes that state and the timed load performs
    // the step itself.
    const Fold saved = fold;
    const size_t mark = out.size();
    timing_step(1u << i.rs, int(i.rt), ind);
    fold_overlap_end(ind);
    // What the fold printed for an unknown index (the slot cleared in `t`) the device path does itself.
    const bool ok = !fold.failed && fold.retired.known && fold.hide.known;
    Fold after = fold;
    fold = saved;
    out.resize(mark);
    if (!ok) return false;
    line(fmt("if (__builtin_expect((t.mode & PSX_LT_QUICK) && (%s & 0x1FFFFFFFu) < 0x00800000u, 0)) { %s }", at,
             fold_bail(cur_pc, true).c_str()),
         ind);
    timing_out(ind);
    line(fmt("raw = %s(ctx, %s, %uu, %s);", any, at, uint32_t(i.rt), hex(1u << i.rs).c_str()), ind);
    line("psx_lt_reload(ctx, &t);", ind);
    constexpr uint32_t kDeviceLatency = 3;  // the bus's 2 and one wait cycle
    if (after.counter32_from_latency) after.counters[PSX_NO_LOAD].known = false;
    after.counter32_from_latency = false;
    after.cycles = 0;
    after.mode_checked = false;
    after.pending.set(i.rt);
    after.latency.set(kDeviceLatency);
    // Nothing of this state is printed as an assignment; it is taken to be in `t` already after
    // the reload. That is why fold_block must print the `fold_reguard` test right after the
    // instruction and go on in the general copy when the state differs.
    for (FoldValue& c : after.counters) c.held = c.known;
    for (FoldValue* v : {&after.index, &after.hide, &after.pending, &after.latency, &after.retired}) v->held = v->known;
    fold_reguard = fmt("(t.mode & PSX_LT_QUICK) && t.index == %uu && t.hide == %uu && t.pending == %uu && t.retired == "
                       "%uu && t.latency == %uu",
                       after.index.v, after.hide.v, uint32_t(i.rt), after.retired.v, kDeviceLatency);
    fold = after;
    return true;
}

// Prints the folded copy of the block at `s`. The text is collected apart from the unit, because
// the guard that precedes it is known only at the end. The result is the guard with its jump to
// G_, the folded instructions, then the G_ label, after which blocks() prints the general copy.
// Folding stops at the end of the range, at another block or patch label, at a hook site, at an
// instruction it cannot fold, or after a transfer or reserved word.
void Body::fold_block(uint32_t s) {
    std::string general;
    general.swap(out);
    const auto before0 = before_labels, after0 = after_labels;
    const bool end0 = uses_general_end;
    folding = true;
    fold_block_start = s;
    fold_start();
    int folded = 0;
    for (uint32_t a = s;;) {
        if (a >= hi) {
            // Running off the end joins the general copy at its GE_ label, behind the last
            // instruction. The state is committed first because the general code reads everything
            // from `t`.
            fold_commit(1);
            uses_general_end = true;
            line(fmt("goto GE_%08X;", hi));
            break;
        }
        // Another label starts here, and jumps from elsewhere reach it with any scoreboard, so the
        // folded copy ends and enters it like any other jump.
        if (a != s && (fn->block_starts.count(a) ||
                       std::find(fn->patch_labels.begin(), fn->patch_labels.end(), a) != fn->patch_labels.end())) {
            fold_commit(1);
            line(fmt("goto L_%08X;", a));
            break;
        }
        const Insn i = decode(program->image.word(a));
        // A hook may run guest code and change any state the fold assumed: the general copy meets hook sites,
        // the instruction's own or its delay slot's.
        if (hook_site(a) || (is_transfer(i.op) && hook_site(a + 4))) {
            line(fold_bail(a, false));
            break;
        }
        comment(i, a, 1);
        patch_guard(a, 1);
        // Taken before the instruction is printed, so that a failure found halfway through can
        // remove its text, its effect on the fold and the labels it asked for.
        const size_t mark = out.size();
        const Fold before = fold;
        const auto before_b = before_labels, before_a = after_labels;
        cur_pc = a;
        fetch(a, a == s, 1);
        const bool transfer = is_transfer(i.op);
        if (transfer) {
            transfer_insn(i, a);
        } else {
            line("{");
            plain(i, a, 2);
            line("}");
        }
        // After the rollback the state is again the one before this instruction, which is what the
        // exit writes. The general copy then performs the instruction in full, fetch included.
        if (fold.failed) {
            out.resize(mark);
            fold = before;
            before_labels = before_b;
            after_labels = before_a;
            fold_reguard.clear();
            line(fold_bail(a, false));
            break;
        }
        ++folded;
        if (!fold_reguard.empty()) {
            // Past a device load: on only when the device path left what the fold computed.
            std::string next;
            // The instruction after the load is reached through whichever label it has: the end of
            // the range, a block or patch label, or a GB_ label requested here. The load itself is
            // complete and must not run twice, so the jump goes past it.
            if (a + 4 >= hi) {
                uses_general_end = true;
                next = fmt("GE_%08X", hi);
            } else if (fn->block_starts.count(a + 4) ||
                       std::find(fn->patch_labels.begin(), fn->patch_labels.end(), a + 4) != fn->patch_labels.end()) {
                next = fmt("L_%08X", a + 4);
            } else {
                before_labels.insert(a + 4);
                next = fmt("GB_%08X", a + 4);
            }
            line(fmt("if (__builtin_expect(!(%s), 0)) goto %s;", fold_reguard.c_str(), next.c_str()));
            fold_reguard.clear();
        }
        if (transfer || i.op == Op::RESERVED) break;
        a += 4;
    }
    folding = false;
    // The general copy can be entered with a load in flight, so what the folded instructions left
    // in `known_pending` must not shape its first step.
    known_pending = -1;
    std::string text;
    text.swap(out);
    out.swap(general);
    // With no instruction folded the copy would be a guard and a jump. It is dropped, and the
    // label requests are put back so that blocks() prints no label that nothing uses.
    if (folded == 0) {
        before_labels = before0;
        after_labels = after0;
        uses_general_end = end0;
        return;
    }
    line(fmt("if (__builtin_expect(!(%s), 0)) goto G_%08X;", fold_guard().c_str(), s));
    out += text;
    out += fmt("G_%08X:\n", s);
}

// Chooses the guest registers that become C++ locals, by taking the three register fields of each
// word whatever the instruction makes of them. This may add a register nobody uses, which costs
// one local. The range runs one word past `hi` for the delay slot of a final transfer, and 31 is
// added because linking instructions write it without naming it in a field.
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

// Makes `ctx` complete before code outside the body runs. A pending fold goes to `t` first, since
// psx_lt_store copies `t` and would miss values that so far exist only in the generator.
void Body::state_out(int ind) {
    if (folding) fold_commit(ind);
    line(registers_out(), ind);
    line("psx_lt_store(ctx, &t);", ind);
}

// Counterpart of state_out, needed after a call that may have changed registers or timing. Without
// it the stale locals would overwrite the callee's results at the next state_out.
void Body::state_in(int ind) {
    line(registers_in(), ind);
    timing_in(ind);  // which forgets the folded state
}

// Goes to `n` by the shortest way available: a goto inside this body, a hand-over to another part
// of the routine, or else `ctx->pc` and the `leave` label, where the state is written.
void Body::transfer(uint32_t n, int indent) {
    if (has_label(n))
        line(fmt("goto L_%08X;", n), indent);
    else if (in_routine(n))
        hand_over(n, indent);
    else
        line(fmt("ctx->pc = %s; goto leave;", hex(n).c_str()), indent);
}

// Ends a block towards `n`, with the slow path first. The printed test reads `quiet`, so end_block
// must have been printed in the same scope. In the overlay form the check is unconditional and the
// code at the check label goes on to `n`, so no transfer is printed here.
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
        // The part that holds `n` needs a case for it in its entry switch, because after the check
        // the driver calls that part with `n`.
        if (stay && part) handovers->insert(n);
        (stay ? uses_check_stay : uses_check_leave) = true;
        line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto %s; }", hex(n).c_str(),
                 stay ? "check_stay" : "check_leave"),
             ind);
    } else {
        uses_check = true;
        // Tells epilogue how to go on after the full check: a jump to the label when the block is
        // in this body, a return to the driver when another part has it. An address in neither set
        // leaves through `ctx->pc`.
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

// For destinations outside the body, given as a C++ expression such as a constant or `target`. On
// the quiet path it just sets `ctx->pc`; the caller has to print `goto leave` after it.
void Body::check_then_leave(const std::string& expr, int ind) {
    uses_check_leave = true;
    if (overlay()) {
        line(fmt("{ xpc = %s; goto check_leave; }", expr.c_str()), ind);
        return;
    }
    line(fmt("if (__builtin_expect(!quiet, 0)) { xpc = %s; goto check_leave; }", expr.c_str()), ind);
    line(fmt("ctx->pc = %s;", expr.c_str()), ind);
}

// Prints a fetch only where one can cost time: at a block's first instruction, at the start of a
// 16-byte line, and at uncached addresses outside the game form. For a cached block at 0x80010008
// that means a fetch at 0x80010008 and at 0x80010010, but none at 0x8001000C.
void Body::fetch(uint32_t a, bool block_first, int indent) {
    if (!((uncached(a) && !game()) || block_first || (a & 15) == 0)) return;
    if (folding)
        fold_fetch(a, !in_delay, indent);
    else
        line(fmt(overlay() ? "psx_ovl_fetch(ctx, &t, %s);" : "psx_lt_fetch(&t, %s);", hex(a).c_str()), indent);
}

// The scoreboard step of one instruction, in the order issue, clearing the counters of the
// registers it reads, retiring the load in flight. A mask of 0x30 clears counters 4 and 5. When
// the load in flight targets the same register as the new load (`load_rt`), it is retired into
// slot 0 instead. `known_pending` allows a cheaper printed call: -1 means unknown, 32 means none.
void Body::timing_step(uint32_t mask, int load_rt, int ind) {
    if (folding) {
        fold_issue(mask);
        for (uint32_t r = 1; r < 32; ++r)
            if (mask >> r & 1u) fold.counters[r].set(0);
        if (!fold_known(fold.pending)) return;
        const uint32_t p = fold.pending.v;
        if (p == PSX_NO_LOAD)
            fold_retire_none();
        else
            fold_retire(load_rt >= 0 && p == uint32_t(load_rt) ? 0u : p);
        return;
    }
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

// Step of an instruction that is not a load. The step retires whatever was in flight, so the next
// one can be printed for an empty pending slot.
void Body::step(const Insn& i, int ind) {
    timing_step(i.mask, -1, ind);
    known_pending = int(PSX_NO_LOAD);
}

// Prints an optional call for listeners. Guest registers live in locals, so the one just written
// is copied to `ctx->gpr` first; the other registers in `ctx` may be out of date during the call.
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

// Prints the test of `addr`, which address() must have declared. Mask 1 is for halfwords and 3 for
// words, so 0x80010002 passes for a halfword and traps for a word. The folded writes stand inside
// the braces because the trap code in the epilogue knows nothing of the fold.
void Body::alignment_trap(uint32_t mask, uint32_t pc, int ind) {
    if (game()) return;  // game code uses every address as computed
    uses_unaligned = true;
    const std::string w = folding ? fold_writes() : std::string();
    line(fmt("if (addr & %uu) { %s%sxaddr = addr; xpc = %s; goto trap_unaligned; }", mask, w.c_str(),
             w.empty() ? "" : " ", hex(pc).c_str()),
         ind);
}

// Compares the 64-bit result with its own low half, sign-extended. 0x7FFFFFFF + 1 gives
// 2147483648, whose low half reads as -2147483648, so it traps. The callers print this before the
// assignment, so a trapping instruction leaves its destination unchanged.
void Body::overflow_trap(uint32_t pc, int ind) {
    uses_overflow = true;
    const std::string w = folding ? fold_writes() : std::string();
    line(fmt("if (wide != (int64_t)(int32_t)wide) { %s%sxpc = %s; goto trap_overflow; }", w.c_str(),
             w.empty() ? "" : " ", hex(pc).c_str()),
         ind);
}

// Three-register arithmetic. With `trap`, `expr` is just the operator, otherwise it is a whole
// expression over `a` and `b`. The step comes first even when the destination is register zero,
// since the instruction still takes its time, and a trapping form must still raise its overflow.
// Copying the operands first gives the hook the old values when the destination is also a source.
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

// Immediate counterpart of alu3, with the result in `rt`. The caller chooses `operand`:
// sign-extended for arithmetic and comparisons, zero-extended for the logical forms. In the
// trapping case `expr` is ignored and the two values are added.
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

// Here `b` is the value and `a` the amount, taken from the `sa` field or from `rs`. The callers'
// expressions for register amounts mask with 31, because C++ does not define a shift of a 32-bit
// value by 32 or more.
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

// Prints the read of `raw` from the address text `at`, together with the load's timing. It leaves
// the load in flight, so `known_pending` becomes -1. The destination register is not touched here;
// the caller extends or merges `raw` and assigns it.
void Body::timed_load(const Insn& i, int width, const char* at, int ind) {
    const std::string rt = fmt("%uu", i.rt), mask = hex(1u << i.rs);
    const char* half_or_word = width == 4 ? "word" : "half";
    line("uint32_t raw;", ind);
    const char* any = width == 1 ? "psx_cyc_load_byte" : width == 2 ? "psx_cyc_load_half_any" : "psx_cyc_load_word_any";
    if (folding) {
        // The folded copy takes RAM in line only; anything else goes on in the general copy at this instruction
        // (a load in a delay slot was tested before its transfer).
        if (!in_delay && device_base(i.rs) && fold_device_load(i, at, any, ind)) {
            known_pending = -1;
            return;
        }
        if (!in_delay)
            line(fmt("if (__builtin_expect(!((t.mode & PSX_LT_QUICK) && (%s & 0x1FFFFFFFu) < 0x00800000u), 0)) { %s }",
                     at, fold_bail(cur_pc, true).c_str()),
                 ind);
        timing_step(1u << i.rs, int(i.rt), ind);
        fold_overlap_end(ind);
        fold.latency.set(5);
        known_pending = -1;
        if (!fold_known(fold.retired)) return;
        if (width == 1) {
            fold_cycles_out(ind);
            // The wait depends on what the step retired. Slot 32, no load, gives (32 >> 4) & 2 = 2
            // and so 7 cycles; slots 0 to 31 give 0 and so 5. The branch for wider loads makes the
            // same choice with a comparison.
            line(fmt("psx_lt_apply_now(&t, %uu);", 5u + ((fold.retired.v >> 4) & 2u)), ind);
            fold.mode_checked = false;
            fold.pending.set(i.rt);
            line(fmt("raw = psx_lt_ram_byte_read_quick(&t, %s);", at), ind);
        } else {
            fold.cycles += fold.retired.v < 32 ? 5u : 7u;
            fold.pending.set(i.rt);
            line(fmt("raw = psx_lt_ram_%s(&t, %s);", half_or_word, at), ind);
        }
        return;
    }
    if (overlay()) {
        const char* ovl = width == 1 ? "psx_ovl_load_byte" : width == 2 ? "psx_ovl_load_half" : "psx_ovl_load_word";
        line(fmt("raw = %s(ctx, &t, %s, %s, %s);", ovl, at, rt.c_str(), mask.c_str()), ind);
        known_pending = -1;
        return;
    }
    // The general copy sorts addresses at run time: RAM in line, ROM in line for BIOS code, and
    // the rest through a call. The two inline paths print their own step. The call gets the
    // register mask and destination instead, so a step printed there as well would count the
    // instruction twice.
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

// Complete load: address, alignment test, timed read, extension, register. A load to register zero
// still performs the read and its timing, since reading a device can have effects. The register
// receives the value at once; just the timing treats the load as in flight.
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

// Overlays are loaded code that sees only the context's ports, so their stores go through the port.
void Body::store(const Insn& i, const char* write, uint32_t align, uint32_t pc, int ind) {
    step(i, ind);
    address(i, ind);
    if (align) alignment_trap(align, pc, ind);
    line(fmt("const uint32_t v = %s;", reg(i.rt).c_str()), ind);
    note_store_pc(pc, ind);
    sync_cycles(ind);
    line(write, ind);
    line("psx_lt_after_call(&t);", ind);
    hook(0, fmt("psx_pgxp_store(ctx, %s, addr, v)", hex(i.word).c_str()), ind);
    leave_after_own_code_store(pc, ind);
}

// An overlay may overwrite the code this body was generated from, so after such a store the native
// code stops at the next guest instruction. That is `pc + 4`, or, in a delay slot, the transfer's
// destination, since the transfer has already been decided.
void Body::leave_after_own_code_store(uint32_t pc, int ind) {
    if (!overlay()) return;
    const std::string next = delay_next.empty() ? hex(pc + 4) : delay_next;
    line(fmt("if (psx_ovl_own_code_written()) { ctx->pc = %s; goto leave; }", next.c_str()), ind);
}

// Prints the entry into a guest exception. For a delay slot at 0x80010004 after a branch at
// 0x80010000, EPC receives 0x80010000 and bit 31 of Cause is set, so the handler returns to the
// branch. `keep` says which Cause bits survive and `bits` which are set. The low six bits of SR
// move up by two, which saves the current mode, and SR bit 22 selects the ROM vector.
void Body::raise(uint32_t pc, uint32_t keep, uint32_t bits, int ind) {
    leave_writes(ind);
    const bool in_slot = slot_branch != 0 && pc == slot_branch + 4;
    line(fmt("ctx->cop0[%d] = %s;", PSX_EPC, hex(in_slot ? slot_branch : pc).c_str()), ind);
    line(fmt("ctx->cop0[13] = (ctx->cop0[13] & %s) | %s;", hex(keep & 0x7FFFFFFFu).c_str(),
             hex(bits | (in_slot ? 0x80000000u : 0u)).c_str()),
         ind);
    line("ctx->cop0[12] = (ctx->cop0[12] & ~0x3Fu) | ((ctx->cop0[12] & 0x0Fu) << 2);", ind);
    line("ctx->pc = (ctx->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;", ind);
    line("goto leave;", ind);
}

// Exception code 10 in Cause bits 2 to 6, which the mask clears first.
void Body::reserved(uint32_t pc, int ind) { raise(pc, 0x7FFFFF83u, 10u << 2, ind); }

// Tests the enable bit of coprocessor `cop` in SR, 0x40000000 for unit 2. If it is clear, the
// exception has code 11 and carries the unit number in Cause bits 28 and 29, giving 0x2000002C for
// unit 2. The keep mask clears those two bits as well as the code.
void Body::unusable_check(uint32_t cop, uint32_t pc, int ind) {
    line(fmt("if (!(ctx->cop0[12] & %s)) {", hex(0x10000000u << cop).c_str()), ind);
    raise(pc, 0x4FFFFF83u, cop << 28 | 11u << 2, ind + 1);
    line("}", ind);
}

// Prints one instruction that does not transfer control. The caller supplies the enclosing braces,
// which keep the locals `a`, `b`, `v`, `addr` and `raw` of neighbouring instructions apart.
// Overflow traps are printed for BIOS code; in the game form ADD, SUB and ADDI wrap like their
// unsigned versions.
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
        // The result is stored in hi and lo right away, and what remains is the time until the
        // unit is free. The cycles are brought up to date first because the latency is set
        // relative to the current time. It is derived from the first operand alone.
        sync_cycles(ind);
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
            // A zero divisor and 0x80000000 divided by -1 are undefined in C++, so both are
            // handled before the real division. For a zero divisor lo is -1 when the dividend is
            // not negative and 1 otherwise, and hi keeps the dividend.
            line("if (b == 0) { ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; }", ind);
            line("else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; }", ind);
            line("else { ctx->lo = (uint32_t)((int32_t)a / (int32_t)b); ctx->hi = (uint32_t)((int32_t)a % (int32_t)b); "
                 "}",
                 ind);
        } else {
            line("if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; }", ind);
            line("else { ctx->lo = a / b; ctx->hi = a % b; }", ind);
        }
        sync_cycles(ind);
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
        // The stall works on the timing in `ctx`, so the local copy is written out and read back
        // around it. The value was taken before the stall, which is fine because the multiply or
        // divide already stored its result; the wait costs time alone.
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
        // Unaligned loads read the whole word containing the address and merge it with the current
        // value of the register, so they need no alignment test.
        line("const uint32_t aligned = addr & ~3u;", ind);
        timed_load(i, 4, "aligned", ind);
        line(fmt("const uint32_t v = %s(raw, addr, %s);", i.op == Op::LWL ? "psx_lwl_merge" : "psx_lwr_merge",
                 reg(i.rt).c_str()),
             ind);
        if (i.rt == 0) break;
        line(fmt("%s = v;", reg(i.rt).c_str()), ind);
        hook(i.rt, fmt("psx_pgxp_load(ctx, %s, addr, v)", w.c_str()), ind);
        break;
    case Op::SB:
        store(i, overlay() ? "ctx->write_byte(addr, v & 0xFFu);" : "psx_store_byte(ctx, addr, v);", 0, pc, ind);
        break;
    case Op::SH:
        store(i, overlay() ? "ctx->write_half(addr, v & 0xFFFFu);" : "psx_store_half(ctx, addr, v);", 1, pc, ind);
        break;
    case Op::SW: store(i, overlay() ? "ctx->write_word(addr, v);" : "psx_store_word(ctx, addr, v);", 3, pc, ind); break;
    case Op::SWL: store(i, "psx_swl(ctx, addr, v);", 0, pc, ind); break;
    case Op::SWR: store(i, "psx_swr(ctx, addr, v);", 0, pc, ind); break;
    case Op::MFC0:
        step(i, ind);
        line(fmt("const uint32_t v = ctx->cop0[%u];", i.rd), ind);
        if (i.rt) line(fmt("%s = v;", reg(i.rt).c_str()), ind);
        // The move from coprocessor 0 is treated as a load in flight with latency 0, so the next
        // instruction's step retires it into the counter of `rt`.
        if (folding) {
            fold.latency.set(0);
            fold.pending.set(i.rt);
        } else {
            line("t.latency = 0;", ind);
            line(fmt("t.pending = %uu;", i.rt), ind);
        }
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
        // Undoes the shift made on exception entry: bits 2 to 5 of SR return to bits 0 to 3, while
        // bits 4 and 5 stay as they are.
        line("ctx->cop0[12] = (ctx->cop0[12] & ~0x0Fu) | ((ctx->cop0[12] >> 2) & 0x0Fu);", ind);
        line("psx_rfe_mark_escape();", ind);
        break;
    case Op::SYSCALL:
        step(i, ind);
        line(fmt("ctx->pc = %s;", hex(pc).c_str()), ind);
        state_out(ind);
        line(fmt("const int moved = psx_syscall(ctx, %s);", hex(i.code).c_str()), ind);
        // Must come before the test of `moved`: the `leave` label writes the locals back to `ctx`,
        // so without this reload it would overwrite whatever the call changed.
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
        // The unit number is in the low two bits of the opcode. With the unit enabled in SR, the
        // instruction does nothing beyond its step.
        unusable_check((i.word >> 26) & 3u, pc, ind);
        break;
    case Op::MFC2:
    case Op::CFC2:
        step(i, ind);
        unusable_check(2, pc, ind);
        timing_out(ind);
        line(fmt("psx_gte_read(ctx, %uu);", i.rt), ind);
        timing_in(ind);
        // psx_gte_read is given the destination register, and the next step is printed on the
        // assumption that this register is then pending in `t`.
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
        // From here to timing_in the timing lives in `ctx`, since both the stall and the read work
        // on it. The same bracket encloses the store form below, whose write goes through the
        // context's port.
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

// Guards an instruction inside a patch range. The whole range is compared with the image the code
// was generated from, so 8 bytes give two comparisons joined by ||. If a word differs, the body
// leaves with `ctx->pc` at this instruction, and the native code for the old words does not run.
void Body::patch_guard(uint32_t pc, int ind) {
    for (auto [s, e] : program->patch_ranges) {
        if (pc < s || pc >= e) continue;
        std::string cond;
        for (uint32_t a = s; a < e; a += 4)
            cond += fmt("%sctx->read_word(%s) != %s", cond.empty() ? "" : " || ", hex(a).c_str(),
                        hex(program->image.word(a)).c_str());
        line(fmt("if (%s) {", cond.c_str()), ind);
        leave_writes(ind + 1);
        line("const int quiet = psx_lt_end_block(ctx, &t);", ind + 1);
        check_then_leave(hex(pc), ind + 1);
        line("goto leave;", ind + 1);
        line("}", ind);
    }
}

// Hook sites are kept as addresses without segment bits, so an instruction at 0x80012340 matches
// the entry 0x00012340.
bool Body::hook_site(uint32_t pc) const {
    return program->options.form == Form::Game && program->options.instruction_hook_sites.count(pc & 0x1FFFFFFFu);
}

// The registers and timing go to `ctx` before the hook and are read back after it, so it sees the
// current state and its changes take effect. fold_block leaves for the general copy at such sites,
// so this is not printed in folded code.
void Body::instruction_hook(uint32_t pc, uint32_t word, int ind) {
    if (!hook_site(pc)) return;
    line("if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0) && g_mod_hooks.instruction) {", ind);
    state_out(ind + 1);
    line(fmt("g_mod_hooks.instruction(ctx, %s, %s);", hex(pc).c_str(), hex(word).c_str()), ind + 1);
    state_in(ind + 1);
    line("}", ind);
    known_pending = -1;  // a hook may run guest code of its own
}

// Prints the delay slot of the transfer at `pc`, inside that transfer's scope, where `taken` or
// `target` is already declared. `in_delay` suppresses tests that fold_delay_checks has made.
// `slot_branch` lets raise report the branch, and `delay_next` tells a store that must stop the
// body where the guest continues. They are reset afterwards, or the next instruction would count
// as a delay slot too.
void Body::delay_slot(uint32_t pc, int ind) {
    const uint32_t d = pc + 4;
    const Insn di = decode(program->image.word(d));
    comment(di, d, ind);
    if (is_transfer(di.op)) {
        line("// a control transfer in a delay slot is not executed", ind);
        return;
    }
    in_delay = true;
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
    in_delay = false;
}

// For a folded block that branches back to its own start and is recognised as a polling loop,
// prints a call that may advance time over its repetitions. The call is subject to the block's
// guard, because the next pass has to begin in the state the folded copy assumes.
void Body::idle_forward(uint32_t target, uint32_t branch, int ind) {
    if (!folding || overlay() || alias_body || target != fold_block_start || !has_label(target) || fold.failed ||
        !idle_poll_block(*program, target, branch))
        return;
    // A load the folded copy sends to a device reads a register, which may change with time: no idle loop.
    for (uint32_t a = target; a < branch; a += 4) {
        const Insn i = decode(program->image.word(a));
        if ((i.op == Op::LB || i.op == Op::LBU || i.op == Op::LH || i.op == Op::LHU || i.op == Op::LW) &&
            device_base(i.rs))
            return;
    }
    line(fmt("if (quiet && %s) psx_idle_forward_folded(ctx, &t, %s);", fold_guard().c_str(), hex(target).c_str()), ind);
}

// Has to be printed before check_then or check_then_leave: it commits the fold, so that the
// end-of-block code sees the full cycle count, and outside the overlay form it declares the
// `quiet` those two test.
void Body::end_block(int ind) {
    if (folding) fold_commit(ind);
    line(overlay() ? "psx_ovl_end_block(&t);" : "const int quiet = psx_lt_end_block(ctx, &t);", ind);
}

// Prints a jump or branch with its delay slot and block end. The condition or the target goes into
// a local before the delay slot runs, since the slot may change the register it came from. The
// transfer's own step precedes the slot's, and the destination is acted on after the block has
// ended.
void Body::transfer_insn(const Insn& i, uint32_t pc) {
    const uint32_t r = pc + 8;
    line("{");
    if (folding) fold_delay_checks(i, pc, 2);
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
        // The target is read before the link is written, so a JALR that uses the same register for
        // both still jumps to the old value.
        line(fmt("const uint32_t target = %s;", reg(i.rs).c_str()), 2);
        if (i.rd) line(fmt("%s = %s;", reg(i.rd).c_str(), hex(r).c_str()), 2);
        break;
    case Op::JAL: line(fmt("%s = %s;", reg(31).c_str(), hex(r).c_str()), 2); break;
    default: break;
    }
    // The link is written whether or not the branch is taken, and after the condition was read, so
    // a test of register 31 sees its old value.
    if (i.op == Op::BLTZAL || i.op == Op::BGEZAL) line(fmt("%s = %s;", reg(31).c_str(), hex(r).c_str()), 2);
    delay_slot(pc, 2);
    end_block(2);
    if (is_branch(i.op)) {
        const uint32_t t = branch_target(i, pc);
        line("if (taken) {", 2);
        idle_forward(t, pc, 3);
        check_then(t, 3);
        line("}", 2);
        // Reached when the branch is not taken, since what is printed under `taken` ends by
        // leaving this scope. Execution then continues behind the delay slot, at `pc + 8`.
        check_then(r, 2);
    } else if (i.op == Op::J) {
        idle_forward(branch_target(i, pc), pc, 2);
        check_then(branch_target(i, pc), 2);
    } else if (i.op == Op::JAL) {
        check_then_leave(hex(branch_target(i, pc)), 2);
        line("goto leave;", 2);
    } else {
        auto known = program->jump_targets.find(pc);
        // For a register jump whose possible targets the analysis found, the ones inside the
        // routine are compared one after another and reached natively. A target that matches none
        // goes on through the general leaving code below.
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

// Starts a block with its label. Jumps arrive here with different scoreboards, so nothing is
// assumed about a pending load. In the game form it also prints the slicing test and records the
// block in `slice_points`, which makes prologue and epilogue print the matching variables and the
// `slice_block` code.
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

// Walks the range in address order. At a block start the folded copy is printed first, since it
// decides which GB_ and GA_ labels the general copy needs; the general copy of each instruction
// follows with those labels around its fetch. `ended` records whether control can still run past
// the last instruction.
void Body::blocks() {
    uint32_t a = lo;
    bool ended = false;
    while (a < hi) {
        const bool first = fn->block_starts.count(a) != 0;
        if (first) {
            block_prologue(a);
            if (fold_enabled()) fold_block(a);
        } else if (std::find(fn->patch_labels.begin(), fn->patch_labels.end(), a) != fn->patch_labels.end()) {
            known_pending = -1;
            out += fmt("L_%08X:\n", a);
        }
        const Insn i = decode(program->image.word(a));
        comment(i, a, 1);
        patch_guard(a, 1);
        if (before_labels.count(a)) out += fmt("GB_%08X:\n", a);
        fetch(a, first, 1);
        if (after_labels.count(a)) out += fmt("GA_%08X:\n", a);
        instruction_hook(a, i.word, 1);
        if (is_transfer(i.op)) {
            transfer_insn(i, a);
            ended = true;
            // The delay slot was printed with its transfer and is skipped. If it is also a block
            // start inside the range, it is printed once more as a block, because other code can
            // jump straight to it.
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
    // After a final transfer nothing runs past the end, so neither the GE_ label nor any code to
    // go on is needed.
    if (ended) return;
    if (uses_general_end) out += fmt("GE_%08X:\n", hi);
    if (part && hi < routine_hi)
        hand_over(hi, 1);  // on in the next part
    else
        run_on();
}

// Continues behind the routine's last instruction. When a known function starts there in the game
// form and its text may run natively, it is called directly with the state in `ctx`. The state is
// read back afterwards because `leave` writes the locals out again. In the other cases the end is
// treated as a normal block end.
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

// Prints the entry switch for a routine entered in its middle. A nonzero `ctx->pc` is the resume
// key; it is cleared, and an unknown key falls through to the code after the switch. A driver
// records the address in `at`, whereas a single body jumps to the label. The patch labels are
// added without duplicates, since two equal cases would not compile.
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

// Returns the declarations and entry code that stand before the body. What is needed depends on
// the flags and slice points collected while the blocks were printed, so it has to be built after
// them. The variables are declared at the top because a C++ goto may not jump over an
// initialisation into their scope.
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
    // The label stands before the registers and timing are loaded, so code that comes back after a
    // call outside starts from the state in `ctx`.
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

// Prints the shared slow paths that the blocks jump to, just those the flags ask for. `leave`
// writes the locals to `ctx`, while `leave_written` skips that. A path whose call has already
// updated `ctx` must use the second, or stale locals would overwrite the new state.
void Body::epilogue() {
    if (uses_check) {
        out += "check_full:\n";
        state_out(1);
        line("psx_check_interrupts_at(ctx, xpc);");
        if (!check_handovers.empty()) {
            line("switch (xpc) {");
            // These blocks belong to other parts. The return comes before the reload because `ctx`
            // already holds the state the next part will load.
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
        // With idle skipping on, the routine is entered again at `xpc`: a part returns the address
        // to its driver, a single body goes to `reenter` with `ctx->pc` as the resume address.
        // Otherwise it leaves with `ctx->pc` set.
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
        // A nonzero result means the block was run elsewhere and `ctx` is current. On zero,
        // `xslice` records that the question has been answered; without it the block would meet
        // the same test after re-entry and never get past it.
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
    // The normal way out. The locals are written here, so jumps to this label need to have set
    // just `ctx->pc`. A part then returns 0, which no hand-over address uses, to tell its driver
    // that the routine has been left.
    out += "leave:\n";
    state_out(1);
    out += "leave_written:\n";
    if (part) line("return 0;");
}

}  // namespace recompiler
