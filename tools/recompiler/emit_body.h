// What the generator's two halves share: the printf-style formatting of generated text, and the native body
// being printed, whose instruction emission emit_body.cpp holds and whose routines, units and tables
// emit.cpp puts together.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/recompiler/analyse.h"
#include "tools/recompiler/mips_decode.h"

namespace recompiler {

// One value of the load-overlap scoreboard as the generator knows it while it folds a block: unknown (the local
// copy `t` holds it), or known, and then either already in `t` or still to be written there.
struct FoldValue {
    bool known = false;
    uint32_t v = 0;
    bool held = false;
    void set(uint32_t x) {
        held = known && held && v == x;
        known = true;
        v = x;
    }
};

// The scoreboard after each instruction of a block, followed at generation time from an assumed state at the
// block's entry (no load in flight, no issue cycle hidden), with the issue cycles summed.
struct Fold {
    FoldValue hide, index, pending, latency, retired;
    FoldValue counters[33];
    bool counter32_from_latency = false;  // slot 32 takes what `t.latency` holds (the entry's latency)
    uint32_t cycles = 0;                  // gathered here, not yet added to `t.cycles`
    bool assumed_sink_empty = false;      // the fold read the sink slot as empty while the index was unknown
    bool mode_checked = false;            // the uncached-fetch switch was tested since the last call
    bool failed = false;                  // an instruction needed a value the fold does not know
};

// Any length: a kernel patch range's guard names every word of the range on one line.
std::string fmt(const char* f, ...);

inline std::string hex(uint32_t v) { return fmt("0x%08Xu", v); }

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
    std::set<uint32_t> regs;                                  // guest registers named in the body, r0 excluded
    std::set<uint32_t> check_targets;                         // labelled targets continued at after the full check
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
    // The folded copy of a block is being printed: the timing helpers' effect is followed in `fold` and only
    // what cannot be known while generating is printed. A state it cannot follow jumps to the general copy.
    bool folding = false;
    bool in_delay = false;  // inside a transfer's scope, where the general copy cannot be jumped into
    uint32_t cur_pc = 0;    // the instruction being printed (outside delay slots)
    Fold fold;
    uint32_t fold_block_start = 0;  // the block being folded
    // At a folded block's branch back to its own start (target), when the block is an idle polling loop: the
    // runtime's exact forward of its iterations.
    void idle_forward(uint32_t target, uint32_t branch, int ind);
    std::set<uint32_t> before_labels, after_labels;  // general-copy labels: before an instruction's fetch, after it
    bool uses_general_end = false;
    // After a device load the fold goes on with what the device path leaves, which this test shows (printed after
    // the instruction); empty otherwise.
    std::string fold_reguard;
    std::map<uint32_t, bool> device_bases;  // per register: every LUI of it in the routine names the device segment
    bool device_base(uint32_t r);
    bool fold_device_load(const Insn& i, const char* at, const char* any, int ind);
    bool fold_enabled() const { return !overlay(); }
    void fold_start();
    void fold_forget();
    bool fold_known(const FoldValue& v) {
        if (!v.known) fold.failed = true;
        return v.known;
    }
    void fold_issue(uint32_t mask);
    void fold_retire(uint32_t slot);
    void fold_retire_none();
    void fold_overlap_end(int ind);
    void fold_fetch(uint32_t a, bool check, int ind);
    // What the local copy still lacks of the folded state, as statements; commit marks it written.
    std::string fold_writes() const;
    void fold_commit(int ind);
    void fold_cycles_out(int ind);  // only the gathered cycles, before a call that charges them
    std::string fold_bail(uint32_t label_pc, bool after_fetch);
    std::string fold_guard() const;
    void fold_block(uint32_t s);
    void fold_delay_checks(const Insn& transfer, uint32_t pc, int ind);
    void sync_cycles(int ind);
    void leave_writes(int ind) {
        if (folding) {
            const std::string w = fold_writes();
            if (!w.empty()) line(w, ind);
        }
    }

    // Where the guest goes on after the instruction being emitted when it is a delay slot (a C expression over
    // the transfer's own values); empty outside delay slots.
    std::string delay_next;

    // The overlay form is game code too; it reaches the runtime through its callback table only.
    bool game() const { return program->options.form != Form::Bios; }
    bool overlay() const { return program->options.form == Form::Overlay; }
    bool has_label(uint32_t a) const { return a >= lo && a < hi && fn->block_starts.count(a); }
    // A block of the routine in another part (or, for the full check's stay, in any part).
    bool in_routine(uint32_t a) const { return part && a >= routine_lo && a < routine_hi && fn->block_starts.count(a); }
    void hand_over(uint32_t n, int indent);
    bool uncached(uint32_t a) const { return a >= 0xA0000000u && a < 0xC0000000u; }

    void line(const std::string& s, int indent = 1) { out += std::string(size_t(indent) * 4, ' ') + s + "\n"; }

    // Every register an instruction of the body (the last delay slot included) names.
    void collect_registers();

    std::string reg(uint32_t r) const { return r ? fmt("r%u", r) : std::string("0u"); }

    // The registers and the scoreboard back to the context, and read again.
    std::string registers_out() const;
    std::string registers_in() const;
    void state_out(int ind);
    void state_in(int ind);
    void timing_out(int ind) {
        if (folding) fold_commit(ind);
        line("psx_lt_store(ctx, &t);", ind);
    }
    // After a call: the scoreboard again, and the switches only when the runtime's switch word moved.
    void timing_in(int ind) {
        line(overlay() ? "psx_lt_load(ctx, &t);" : "psx_lt_reload(ctx, &t);", ind);
        if (folding) fold_forget();
    }

    // Continue at n inside this body, or leave with pc = n.
    void transfer(uint32_t n, int indent);

    // The safe-point check at a block end (every cycle applied), then on to n.
    // After a full check, game code goes on at the block through its own resume entry (every block start of a
    // game function is one) or leaves for the dispatch loop, which resumes it there: the slow path never joins
    // the loop it left with values of its own, which would cost the loop its registers.
    void check_then(uint32_t n, int ind);
    // The same, always leaving for the dispatch loop with pc = the address held in `expr`.
    void check_then_leave(const std::string& expr, int ind);

    void fetch(uint32_t a, bool block_first, int indent);

    // The issue cycle, the end of the overlap of every register the instruction names, and the retirement of
    // the pending load into `retire`.
    // `load_rt` >= 0 for a load into that register, which retires an earlier load into the sink slot.
    void timing_step(uint32_t mask, int load_rt, int ind);
    static constexpr uint32_t PSX_NO_LOAD = 32;
    void step(const Insn& i, int ind);

    // A precise-geometry hook sees the written register in the context.
    void hook(uint32_t written, const std::string& call, int ind);

    // The address of a load or store into `addr`.
    void address(const Insn& i, int ind);

    void alignment_trap(uint32_t mask, uint32_t pc, int ind);

    void overflow_trap(uint32_t pc, int ind);

    void alu3(const Insn& i, const char* expr, int ind, bool trap = false, uint32_t pc = 0);

    void alu_imm(const Insn& i, const char* expr, uint32_t operand, int ind, bool trap = false, uint32_t pc = 0);

    void shift(const Insn& i, const char* expr, bool by_register, int ind);

    // A timed load of `width` bytes from `at` into `raw`: RAM in line (without further tests while nothing
    // watches), everything else through the bus.
    void timed_load(const Insn& i, int width, const char* at, int ind);

    void load(const Insn& i, int width, const char* extend, uint32_t align, uint32_t pc, int ind);

    void note_store_pc(uint32_t pc, int ind);

    void store(const Insn& i, const char* write, uint32_t align, uint32_t pc, int ind);
    // Overlay form, after a store: when it hit the running function's own code, the rest of this code may be
    // stale, so the function leaves with pc at the next instruction and the interpreter carries on.
    void leave_after_own_code_store(uint32_t pc, int ind);

    // The guest exception the instruction at pc raises: Cause gets `bits` over what `keep` leaves of it, the mode
    // stack is pushed and the body leaves for the vector. In a delay slot EPC names the branch and Cause's
    // branch-delay bit is set, so a handler returning to EPC runs the branch again.
    void raise(uint32_t pc, uint32_t keep, uint32_t bits, int ind);
    void reserved(uint32_t pc, int ind);
    // The coprocessor-unusable exception for coprocessor `cop` unless SR enables it.
    void unusable_check(uint32_t cop, uint32_t pc, int ind);
    static constexpr int PSX_EPC = 14;
    uint32_t slot_branch = 0;  // the transfer whose delay slot is being printed, 0 outside one

    // A plain (non-transfer) instruction, without its fetch.
    void plain(const Insn& i, uint32_t pc, int ind);

    void comment(const Insn& i, uint32_t pc, int ind) {
        line(fmt("// 0x%08X: %s", pc, disassemble(i, pc).c_str()), ind);
    }

    // Before an instruction of a kernel patch range: run natively only while the whole range still holds the
    // words this code was generated from; otherwise hand the address to the dispatch loop.
    void patch_guard(uint32_t pc, int ind);

    // Before an instruction the game's configuration lists as a hook site: the mod instruction hooks, which see
    // and may change the whole guest state.
    bool hook_site(uint32_t pc) const;
    void instruction_hook(uint32_t pc, uint32_t word, int ind);

    // The delay slot of the transfer at pc, run in full inside the transfer's scope.
    void delay_slot(uint32_t pc, int ind);

    void end_block(int ind);

    void transfer_insn(const Insn& i, uint32_t pc);

    uint32_t block_count(uint32_t s) const;

    void block_prologue(uint32_t s);

    // Everything from lo to hi, block by block.
    void blocks();

    void run_on();

    // `driver`: the routine's driver picks the address to go on at instead of jumping to it.
    void resume_switch(std::vector<uint32_t> points, bool bios_keys, bool driver = false);

    // The locals every body starts with, read at the entry (which a full check may enter again).
    std::string prologue() const;

    // The shared slow paths the blocks jump to, each once per body.
    void epilogue();
};

}  // namespace recompiler
