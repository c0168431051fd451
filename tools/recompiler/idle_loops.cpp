// The generator's side of the exact forward of idle polling loops: which blocks are loops whose iterations the
// runtime may make at once (timing/idle_forward.cpp holds the forward itself).
#include "tools/recompiler/idle_loops.h"

#include "tools/recompiler/mips_decode.h"

namespace recompiler {

namespace {

constexpr uint32_t kMaxBody = 8;  // instructions up to the branch

// The registers an instruction reads and the one it writes (0 for none), when it is a plain computation or a
// load; false for anything else.
bool plain_step(const Insn& i, uint32_t* reads, uint32_t* writes, bool* load) {
    *load = false;
    switch (i.op) {
    case Op::SLL:
    case Op::SRL:
    case Op::SRA: *reads = 1u << i.rt, *writes = i.rd; return true;
    case Op::SLLV:
    case Op::SRLV:
    case Op::SRAV:
    case Op::ADDU:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU: *reads = (1u << i.rs) | (1u << i.rt), *writes = i.rd; return true;
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU:
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI: *reads = 1u << i.rs, *writes = i.rt; return true;
    case Op::LUI: *reads = 0, *writes = i.rt; return true;
    case Op::LB:
    case Op::LH:
    case Op::LW:
    case Op::LBU:
    case Op::LHU: *reads = 1u << i.rs, *writes = i.rt, *load = true; return true;
    case Op::SPECIAL_NOP: *reads = 0, *writes = 0; return true;
    default: return false;
    }
}

uint32_t branch_reads(const Insn& i) {
    switch (i.op) {
    case Op::BEQ:
    case Op::BNE: return (1u << i.rs) | (1u << i.rt);
    case Op::BLEZ:
    case Op::BGTZ:
    case Op::BLTZ:
    case Op::BGEZ: return 1u << i.rs;
    default: return 0;
    }
}

}  // namespace

bool idle_poll_block(const Program& program, uint32_t start, uint32_t branch) {
    if (branch < start || branch - start > 4 * (kMaxBody - 1)) return false;
    for (auto [s, e] : program.patch_ranges)
        if (s < branch + 8 && e > start) return false;
    const Insn b = decode(program.image.word(branch));
    if (b.op != Op::J && (!is_branch(b.op) || b.op == Op::BLTZAL || b.op == Op::BGEZAL)) return false;
    if (branch_target(b, branch) != start) return false;
    // A load in the slot would land in the next iteration.
    uint32_t r0 = 0, w0 = 0;
    bool slot_load = false;
    if (!plain_step(decode(program.image.word(branch + 4)), &r0, &w0, &slot_load) || slot_load) return false;
    // Written so far in this iteration (usable from here on), and the load whose result is not usable yet.
    uint32_t written = 1u, late = 0;
    uint32_t ever_written = 0;
    auto reads_ok = [&](uint32_t reads, uint32_t ever) { return (reads & ever & ~written) == 0; };
    // First pass: which registers the loop writes at all.
    for (uint32_t a = start; a <= branch + 4; a += 4) {
        if (a == branch) continue;
        uint32_t r = 0, w = 0;
        bool load = false;
        if (!plain_step(decode(program.image.word(a)), &r, &w, &load)) return false;
        if (w) ever_written |= 1u << w;
    }
    // Second pass, in the order the instructions run: the branch reads before its slot runs.
    for (uint32_t a = start; a <= branch + 4; a += 4) {
        uint32_t r = 0, w = 0;
        bool load = false;
        const Insn i = decode(program.image.word(a));
        if (a == branch) {
            r = branch_reads(i);
        } else {
            plain_step(i, &r, &w, &load);
        }
        if (!reads_ok(r, ever_written)) return false;
        written |= late;
        late = 0;
        if (w) {
            if (load)
                late = 1u << w;
            else
                written |= 1u << w;
        }
    }
    return true;
}

}  // namespace recompiler
