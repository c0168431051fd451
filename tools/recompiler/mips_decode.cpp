#include "tools/recompiler/mips_decode.h"

#include <cstdio>

namespace recompiler {

namespace {

// Indexed by raw 5-bit register fields. decode masks those with 31, so an Insn built any other way
// must keep rs, rt and rd below 32.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// r must be at most 31, since a wider shift of a 32-bit value is undefined.
uint32_t bit(uint32_t r) { return 1u << r; }

// Gaps in the function codes, such as 0x01 or 0x05, become SPECIAL_NOP and not RESERVED, so this
// path never yields a reserved instruction.
Op special_op(uint32_t funct) {
    switch (funct) {
    case 0x00: return Op::SLL;
    case 0x02: return Op::SRL;
    case 0x03: return Op::SRA;
    case 0x04: return Op::SLLV;
    case 0x06: return Op::SRLV;
    case 0x07: return Op::SRAV;
    case 0x08: return Op::JR;
    case 0x09: return Op::JALR;
    case 0x0C: return Op::SYSCALL;
    case 0x0D: return Op::BREAK;
    case 0x10: return Op::MFHI;
    case 0x11: return Op::MTHI;
    case 0x12: return Op::MFLO;
    case 0x13: return Op::MTLO;
    case 0x18: return Op::MULT;
    case 0x19: return Op::MULTU;
    case 0x1A: return Op::DIV;
    case 0x1B: return Op::DIVU;
    case 0x20: return Op::ADD;
    case 0x21: return Op::ADDU;
    case 0x22: return Op::SUB;
    case 0x23: return Op::SUBU;
    case 0x24: return Op::AND;
    case 0x25: return Op::OR;
    case 0x26: return Op::XOR;
    case 0x27: return Op::NOR;
    case 0x2A: return Op::SLT;
    case 0x2B: return Op::SLTU;
    default: return Op::SPECIAL_NOP;
    }
}

}  // namespace

// Every field is filled whatever the format, so rd and sa hold immediate bits in an I-type word,
// and only op tells which fields mean something. Example: 0x8FBF0010 has top bits 0x23, rs 29, rt
// 31 and imm 0x10, giving LW with mask 0x20000000, or "lw $ra, 16($sp)".
Insn decode(uint32_t word) {
    Insn i;
    i.word = word;
    i.rs = uint8_t((word >> 21) & 31);
    i.rt = uint8_t((word >> 16) & 31);
    i.rd = uint8_t((word >> 11) & 31);
    i.sa = uint8_t((word >> 6) & 31);
    i.imm = uint16_t(word & 0xFFFF);
    // The int16_t step makes bit 15 the sign: 0xFFFC becomes -4 and is stored as 0xFFFFFFFC, so
    // later unsigned additions wrap to the right address.
    i.simm = uint32_t(int32_t(int16_t(i.imm)));
    i.index = word & 0x03FFFFFF;
    i.code = (word >> 6) & 0xFFFFF;
    // Register 0 is not filtered out: the all-zero word decodes as SLL with rt and rd both 0 and
    // gets mask 1.
    const uint32_t rs = bit(i.rs), rt = bit(i.rt), rd = bit(i.rd);
    switch (word >> 26) {
    case 0x00:
        i.op = special_op(word & 0x3F);
        switch (i.op) {
        case Op::SLL:
        case Op::SRL:
        // The shift amount comes from sa here, so rs is not counted; the variable shifts below do
        // count it.
        case Op::SRA: i.mask = rt | rd; break;
        case Op::SLLV:
        case Op::SRLV:
        case Op::SRAV: i.mask = rs | rt | rd; break;
        case Op::JR:
        // JR shares this mask, so its rd field counts too: 0x03E00008 (jr $ra) gives 0x80000001,
        // bits 31 and 0.
        case Op::JALR: i.mask = rs | rd; break;
        case Op::MFHI:
        case Op::MFLO: i.mask = rd; break;
        case Op::MTHI:
        case Op::MTLO: i.mask = rs; break;
        case Op::MULT:
        case Op::MULTU:
        case Op::DIV:
        case Op::DIVU: i.mask = rs | rt; break;
        case Op::SYSCALL:
        case Op::BREAK:
        case Op::SPECIAL_NOP: i.mask = 0; break;
        // Takes the three-register operations ADD to SLTU. A new Op returned by special_op also
        // lands here unless it gets its own case.
        default: i.mask = rs | rt | rd; break;
        }
        break;
    case 0x01:
        // For this opcode rt is not a register but selects the branch, so it stays out of the
        // mask.
        switch (i.rt) {
        case 0x00: i.op = Op::BLTZ; break;
        case 0x01: i.op = Op::BGEZ; break;
        case 0x10: i.op = Op::BLTZAL; break;
        case 0x11: i.op = Op::BGEZAL; break;
        default: i.op = Op::RESERVED; break;
        }
        // Clearing the lowest bit lets one test match 0x10 and 0x11, the two linking forms, which
        // write the return address to register 31 without naming it in a field.
        i.mask = rs | ((i.rt & 0x1E) == 0x10 ? bit(31) : 0);
        break;
    // No register is named, so the mask keeps its initial 0.
    case 0x02: i.op = Op::J; break;
    case 0x03:
        i.op = Op::JAL;
        // The link register is implied by the opcode; no field holds it.
        i.mask = bit(31);
        break;
    case 0x04:
        i.op = Op::BEQ;
        i.mask = rs | rt;
        break;
    case 0x05:
        i.op = Op::BNE;
        i.mask = rs | rt;
        break;
    case 0x06:
        i.op = Op::BLEZ;
        i.mask = rs;
        break;
    case 0x07:
        i.op = Op::BGTZ;
        i.mask = rs;
        break;
    case 0x08:
        i.op = Op::ADDI;
        i.mask = rs | rt;
        break;
    case 0x09:
        i.op = Op::ADDIU;
        i.mask = rs | rt;
        break;
    case 0x0A:
        i.op = Op::SLTI;
        i.mask = rs | rt;
        break;
    case 0x0B:
        i.op = Op::SLTIU;
        i.mask = rs | rt;
        break;
    case 0x0C:
        i.op = Op::ANDI;
        i.mask = rs | rt;
        break;
    case 0x0D:
        i.op = Op::ORI;
        i.mask = rs | rt;
        break;
    case 0x0E:
        i.op = Op::XORI;
        i.mask = rs | rt;
        break;
    case 0x0F:
        i.op = Op::LUI;
        i.mask = rt;
        break;
    case 0x10:
        // rs selects the operation, and RFE also needs function code 0x10, as in 0x42000010. The
        // mask stays 0 for the whole group, so the rt of MFC0 and MTC0 can't be found through it.
        if (i.rs == 0 || i.rs == 2)
            i.op = Op::MFC0;
        else if (i.rs == 4 || i.rs == 6)
            i.op = Op::MTC0;
        else if (i.rs == 0x10 && (word & 0x3F) == 0x10)
            i.op = Op::RFE;
        else
            i.op = Op::COP0_NOP;
        break;
    // The low two bits of these opcodes are the coprocessor number. 0x32 and 0x3A are missing from
    // the list because they belong to coprocessor 2 and have their own cases.
    case 0x11:
    case 0x13:
    case 0x30:
    case 0x31:
    case 0x33:
    case 0x38:
    case 0x39:
    case 0x3B: i.op = Op::COP_ABSENT; break;
    case 0x12:
        // From 0x10 up, bit 25 is set and the rest of the word is a command. Other unlisted
        // selectors, such as 1, become RESERVED, unlike coprocessor 0, where they become COP0_NOP.
        if (i.rs == 0)
            i.op = Op::MFC2;
        else if (i.rs == 2)
            i.op = Op::CFC2;
        else if (i.rs == 4)
            i.op = Op::MTC2;
        else if (i.rs == 6)
            i.op = Op::CTC2;
        else if (i.rs >= 0x10)
            i.op = Op::COP2;
        else
            i.op = Op::RESERVED;
        break;
    case 0x20:
        i.op = Op::LB;
        // Loads count only the base register. The destination rt is left out, whereas stores count
        // both because they read rt.
        i.mask = rs;
        break;
    case 0x21:
        i.op = Op::LH;
        i.mask = rs;
        break;
    case 0x22:
        i.op = Op::LWL;
        i.mask = rs;
        break;
    case 0x23:
        i.op = Op::LW;
        i.mask = rs;
        break;
    case 0x24:
        i.op = Op::LBU;
        i.mask = rs;
        break;
    case 0x25:
        i.op = Op::LHU;
        i.mask = rs;
        break;
    case 0x26:
        i.op = Op::LWR;
        i.mask = rs;
        break;
    case 0x28:
        i.op = Op::SB;
        i.mask = rs | rt;
        break;
    case 0x29:
        i.op = Op::SH;
        i.mask = rs | rt;
        break;
    case 0x2A:
        i.op = Op::SWL;
        i.mask = rs | rt;
        break;
    case 0x2B:
        i.op = Op::SW;
        i.mask = rs | rt;
        break;
    case 0x2E:
        i.op = Op::SWR;
        i.mask = rs | rt;
        break;
    // Here rt numbers a coprocessor 2 register, so it must not be treated as a general one; the
    // mask stays 0.
    case 0x32: i.op = Op::LWC2; break;
    case 0x3A: i.op = Op::SWC2; break;
    default: i.op = Op::RESERVED; break;
    }
    return i;
}

bool is_branch(Op op) {
    switch (op) {
    case Op::BEQ:
    case Op::BNE:
    case Op::BLEZ:
    case Op::BGTZ:
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL: return true;
    default: return false;
    }
}

// JR and JALR count as jumps although their target is in a register, so a true result doesn't mean
// branch_target applies.
bool is_jump(Op op) { return op == Op::J || op == Op::JAL || op == Op::JR || op == Op::JALR; }

// LWC2 is not counted as a load here, nor SWC2 as a store in is_store.
bool is_load(Op op) {
    switch (op) {
    case Op::LB:
    case Op::LH:
    case Op::LWL:
    case Op::LW:
    case Op::LBU:
    case Op::LHU:
    case Op::LWR: return true;
    default: return false;
    }
}

bool is_store(Op op) {
    switch (op) {
    case Op::SB:
    case Op::SH:
    case Op::SWL:
    case Op::SW:
    case Op::SWR: return true;
    default: return false;
    }
}

// Call this only for branches, J and JAL. Any other op still returns a number computed from its
// immediate, with no sign of failure.
uint32_t branch_target(const Insn& insn, uint32_t pc) {
    // The top four bits come from the delay slot's address, not the jump's own: a J at 0x8FFFFFFC
    // lands in the region starting at 0x90000000.
    if (insn.op == Op::J || insn.op == Op::JAL) return ((pc + 4) & 0xF0000000u) | (insn.index << 2);
    // The offset counts words from the delay slot. With simm 0xFFFFFFFF at 0x80010000, 0x80010004
    // plus 0xFFFFFFFC wraps to 0x80010000, a branch to itself.
    return pc + 4 + (insn.simm << 2);
}

std::string disassemble(const Insn& i, uint32_t pc) {
    // Left uninitialised, and the switch has no default, so each new Op needs a case that fills it
    // or returns.
    char b[96];
    const char *rs = kRegNames[i.rs], *rt = kRegNames[i.rt], *rd = kRegNames[i.rd];
    const int s = int16_t(i.imm);
    switch (i.op) {
    case Op::SLL:
        // Only the all-zero word prints as nop; 0x00000040, a shift of register 0 by 1, is written
        // out in full.
        if (i.word == 0) return "nop";
        std::snprintf(b, sizeof b, "sll $%s, $%s, %u", rd, rt, i.sa);
        break;
    case Op::SRL: std::snprintf(b, sizeof b, "srl $%s, $%s, %u", rd, rt, i.sa); break;
    case Op::SRA: std::snprintf(b, sizeof b, "sra $%s, $%s, %u", rd, rt, i.sa); break;
    // Assembly order puts the shifted value rt before the amount rs, the reverse of the arithmetic
    // operations below.
    case Op::SLLV: std::snprintf(b, sizeof b, "sllv $%s, $%s, $%s", rd, rt, rs); break;
    case Op::SRLV: std::snprintf(b, sizeof b, "srlv $%s, $%s, $%s", rd, rt, rs); break;
    case Op::SRAV: std::snprintf(b, sizeof b, "srav $%s, $%s, $%s", rd, rt, rs); break;
    case Op::JR: std::snprintf(b, sizeof b, "jr $%s", rs); break;
    case Op::JALR: std::snprintf(b, sizeof b, "jalr $%s, $%s", rd, rs); break;
    case Op::SYSCALL: std::snprintf(b, sizeof b, "syscall 0x%X", i.code); break;
    case Op::BREAK: std::snprintf(b, sizeof b, "break 0x%X", i.code); break;
    case Op::MFHI: std::snprintf(b, sizeof b, "mfhi $%s", rd); break;
    case Op::MTHI: std::snprintf(b, sizeof b, "mthi $%s", rs); break;
    case Op::MFLO: std::snprintf(b, sizeof b, "mflo $%s", rd); break;
    case Op::MTLO: std::snprintf(b, sizeof b, "mtlo $%s", rs); break;
    case Op::MULT:
    case Op::MULTU:
    case Op::DIV:
    case Op::DIVU: {
        const char* n = i.op == Op::MULT ? "mult" : i.op == Op::MULTU ? "multu" : i.op == Op::DIV ? "div" : "divu";
        std::snprintf(b, sizeof b, "%s $%s, $%s", n, rs, rt);
        break;
    }
    case Op::ADD:
    case Op::ADDU:
    case Op::SUB:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU: {
        // Must follow the enumerator order from ADD to SLTU without gaps: XOR is 6 after ADD and
        // picks "xor".
        static const char* const names[] = {"add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt", "sltu"};
        std::snprintf(b, sizeof b, "%s $%s, $%s, $%s", names[int(i.op) - int(Op::ADD)], rd, rs, rt);
        break;
    }
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL:
    case Op::BLEZ:
    case Op::BGTZ: {
        const char* n = i.op == Op::BLTZ     ? "bltz"
                        : i.op == Op::BGEZ   ? "bgez"
                        : i.op == Op::BLTZAL ? "bltzal"
                        : i.op == Op::BGEZAL ? "bgezal"
                        : i.op == Op::BLEZ   ? "blez"
                                             : "bgtz";
        std::snprintf(b, sizeof b, "%s $%s, 0x%08X", n, rs, branch_target(i, pc));
        break;
    }
    case Op::BEQ:
    case Op::BNE:
        std::snprintf(b, sizeof b, "%s $%s, $%s, 0x%08X", i.op == Op::BEQ ? "beq" : "bne", rs, rt,
                      branch_target(i, pc));
        break;
    case Op::J: std::snprintf(b, sizeof b, "j 0x%08X", branch_target(i, pc)); break;
    case Op::JAL: std::snprintf(b, sizeof b, "jal 0x%08X", branch_target(i, pc)); break;
    case Op::ADDI:
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU: {
        const char* n = i.op == Op::ADDI ? "addi" : i.op == Op::ADDIU ? "addiu" : i.op == Op::SLTI ? "slti" : "sltiu";
        std::snprintf(b, sizeof b, "%s $%s, $%s, %d", n, rt, rs, s);
        break;
    }
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI: {
        const char* n = i.op == Op::ANDI ? "andi" : i.op == Op::ORI ? "ori" : "xori";
        std::snprintf(b, sizeof b, "%s $%s, $%s, 0x%X", n, rt, rs, i.imm);
        break;
    }
    case Op::LUI: std::snprintf(b, sizeof b, "lui $%s, 0x%X", rt, i.imm); break;
    // rd is a coprocessor register in these moves, so it prints as a number instead of a name from
    // kRegNames.
    case Op::MFC0: std::snprintf(b, sizeof b, "mfc0 $%s, $%u", rt, i.rd); break;
    case Op::MTC0: std::snprintf(b, sizeof b, "mtc0 $%s, $%u", rt, i.rd); break;
    case Op::RFE: return "rfe";
    case Op::MFC2: std::snprintf(b, sizeof b, "mfc2 $%s, $%u", rt, i.rd); break;
    case Op::CFC2: std::snprintf(b, sizeof b, "cfc2 $%s, $%u", rt, i.rd); break;
    case Op::MTC2: std::snprintf(b, sizeof b, "mtc2 $%s, $%u", rt, i.rd); break;
    case Op::CTC2: std::snprintf(b, sizeof b, "ctc2 $%s, $%u", rt, i.rd); break;
    case Op::COP2: std::snprintf(b, sizeof b, "cop2 0x%07X", i.word & 0x1FFFFFF); break;
    case Op::LB:
    case Op::LH:
    case Op::LWL:
    case Op::LW:
    case Op::LBU:
    case Op::LHU:
    case Op::LWR:
    case Op::SB:
    case Op::SH:
    case Op::SWL:
    case Op::SW:
    case Op::SWR: {
        // Relies on the loads and stores being contiguous in Op, from LB to SWR: SB is 7 after LB
        // and picks "sb".
        static const char* const names[] = {"lb",  "lh", "lwl", "lw",  "lbu", "lhu",
                                            "lwr", "sb", "sh",  "swl", "sw",  "swr"};
        std::snprintf(b, sizeof b, "%s $%s, %d($%s)", names[int(i.op) - int(Op::LB)], rt, s, rs);
        break;
    }
    case Op::LWC2: std::snprintf(b, sizeof b, "lwc2 $%u, %d($%s)", i.rt, s, rs); break;
    case Op::SWC2: std::snprintf(b, sizeof b, "swc2 $%u, %d($%s)", i.rt, s, rs); break;
    case Op::SPECIAL_NOP: std::snprintf(b, sizeof b, "special 0x%02X (no operation)", i.word & 0x3F); break;
    case Op::RESERVED: std::snprintf(b, sizeof b, "reserved 0x%08X", i.word); break;
    case Op::COP0_NOP: std::snprintf(b, sizeof b, "cop0 0x%07X (no operation)", i.word & 0x1FFFFFF); break;
    case Op::COP_ABSENT: {
        const uint32_t op = i.word >> 26, cop = op & 3u;
        // Below 0x30 are the operations of coprocessors 1 and 3, printed raw; the rest are loads
        // below 0x38 and stores from there. Opcode 0x39 gives cop 1 and prints as "swc1".
        if (op < 0x30)
            std::snprintf(b, sizeof b, "cop%u 0x%07X (absent coprocessor)", cop, i.word & 0x1FFFFFF);
        else
            std::snprintf(b, sizeof b, "%s%u $%u, %d($%s) (absent coprocessor)", op < 0x38 ? "lwc" : "swc", cop, i.rt,
                          s, rs);
        break;
    }
    }
    // The return value copies the text into a std::string, so the local buffer doesn't outlive the
    // call.
    return b;
}

}  // namespace recompiler
