// MIPS I decoder of the generator: turns one instruction word into its meaning (operation, fields, the
// registers it names for the cycle step) and its disassembly. Emitters print from this description only.
#pragma once

#include <cstdint>
#include <string>

namespace recompiler {

enum class Op : uint8_t {
    SLL,
    SRL,
    SRA,
    SLLV,
    SRLV,
    SRAV,
    JR,
    JALR,
    SYSCALL,
    BREAK,
    MFHI,
    MTHI,
    MFLO,
    MTLO,
    MULT,
    MULTU,
    DIV,
    DIVU,
    ADD,
    ADDU,
    SUB,
    SUBU,
    AND,
    OR,
    XOR,
    NOR,
    SLT,
    SLTU,
    BLTZ,
    BGEZ,
    BLTZAL,
    BGEZAL,
    J,
    JAL,
    BEQ,
    BNE,
    BLEZ,
    BGTZ,
    ADDI,
    ADDIU,
    SLTI,
    SLTIU,
    ANDI,
    ORI,
    XORI,
    LUI,
    MFC0,
    MTC0,
    RFE,
    MFC2,
    CFC2,
    MTC2,
    CTC2,
    COP2,
    LB,
    LH,
    LWL,
    LW,
    LBU,
    LHU,
    LWR,
    SB,
    SH,
    SWL,
    SW,
    SWR,
    LWC2,
    SWC2,
    SPECIAL_NOP,  // an undefined SPECIAL function: a plain step with an empty mask, as the console ignores it
    RESERVED,     // raises the reserved-instruction exception
    COP0_NOP,     // an undefined coprocessor 0 operation: a plain step, as the console ignores it
    // An operation of coprocessor 1 or 3, or LWC/SWC of coprocessor 0, 1 or 3 (units the console lacks): the
    // coprocessor-unusable exception while SR does not enable the coprocessor (its number: bits 26-27), else
    // a plain step.
    COP_ABSENT,
};

struct Insn {
    uint32_t word = 0;
    Op op = Op::RESERVED;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint16_t imm = 0;
    uint32_t simm = 0;   // sign-extended immediate
    uint32_t index = 0;  // J/JAL 26-bit field
    uint32_t code = 0;   // SYSCALL/BREAK bits 6..25
    uint32_t mask = 0;   // registers named by the instruction, for the cycle step
};

Insn decode(uint32_t word);

// Control transfers: branches and jumps have a delay slot and end a block.
bool is_branch(Op op);  // conditional: BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ, BLTZAL, BGEZAL
bool is_jump(Op op);    // J, JAL, JR, JALR
inline bool is_transfer(Op op) { return is_branch(op) || is_jump(op); }
bool is_load(Op op);  // LB, LH, LWL, LW, LBU, LHU, LWR (timed loads, no separate step)
bool is_store(Op op);
// Static target of a branch or J/JAL at address pc.
uint32_t branch_target(const Insn& insn, uint32_t pc);

std::string disassemble(const Insn& insn, uint32_t pc);

}  // namespace recompiler
