# Generator test routines, assembled at 0x80020000 (rc_at_20000.ld). Each case starts at a fixed offset, is
# entered with ra = 0 and ends with `jr ra`, so the dispatch loop stops when the case returns. The entries
# data file rc_edges.entries lists the routine entries and the further entries of the region at 0x200.

    .set noreorder
    .set noat
    .text

# 0x000: a branch whose delay slot changes its operand: decides on the value read at the branch.
    .globl case_branch_delay
case_branch_delay:
    li      $t0, 1
    li      $t1, 1
    beq     $t0, $t1, 1f
    li      $t0, 5
    li      $v0, 0xBAD
    jr      $ra
    nop
1:  li      $v0, 0x600D
    jr      $ra
    nop

# 0x040: JALR whose delay slot changes the jump register; the call returns to a resume point.
    .org 0x40
case_jalr_delay:
    move    $s0, $ra
    lui     $t2, 0x8002
    ori     $t2, $t2, 0x80
    jalr    $t2
    addiu   $t2, $t2, 0x40
    addiu   $v1, $v0, 1
    jr      $s0
    nop

# 0x080: the callee the JALR above must reach.
    .org 0x80
callee_right:
    li      $v0, 0x77
    jr      $ra
    nop

# 0x0C0: where the JALR would land had it read the register after its delay slot.
    .org 0xC0
callee_wrong:
    li      $v0, 0xBAD
    jr      $ra
    nop

# 0x100: a routine that runs on into the next one without a branch.
    .org 0x100
case_run_on:
    li      $v0, 1
    li      $v1, 2
# 0x108
run_on_next:
    addiu   $v0, $v0, 10
    jr      $ra
    nop

# 0x200: a region entered at three addresses: its start, and two cases reached through a jump table.
    .org 0x200
case_region:
    sll     $t0, $a0, 2
    lui     $t1, 0x8002
    ori     $t1, $t1, 0x2F0
    addu    $t1, $t1, $t0
    lw      $t1, 0($t1)
    nop
    jr      $t1
    nop
    .org 0x240
region_case0:
    li      $v0, 0x10
    b       2f
    nop
    .org 0x260
region_case1:
    li      $v0, 0x20
    nop
    nop
2:  addiu   $v0, $v0, 0x100
    jr      $ra
    nop
    .org 0x2F0
region_table:
    .word   0x80020240, 0x80020260

# 0x300: arithmetic, multiply and divide edge cases, loads and stores of every width. Results go to the
# buffer at 0x80028000.
    .org 0x300
case_alu:
    lui     $t9, 0x8002
    ori     $t9, $t9, 0x8000
    li      $t0, 5
    div     $zero, $t0, $zero
    mflo    $t1
    mfhi    $t2
    sw      $t1, 0($t9)
    sw      $t2, 4($t9)
    li      $t0, -5
    div     $zero, $t0, $zero
    mflo    $t1
    mfhi    $t2
    sw      $t1, 8($t9)
    sw      $t2, 12($t9)
    lui     $t0, 0x8000
    li      $t3, -1
    div     $zero, $t0, $t3
    mflo    $t1
    mfhi    $t2
    sw      $t1, 16($t9)
    sw      $t2, 20($t9)
    li      $t0, 7
    divu    $zero, $t0, $zero
    mflo    $t1
    mfhi    $t2
    sw      $t1, 24($t9)
    sw      $t2, 28($t9)
    li      $t0, -300
    li      $t3, 70000
    mult    $t0, $t3
    mflo    $t1
    mfhi    $t2
    sw      $t1, 32($t9)
    sw      $t2, 36($t9)
    multu   $t0, $t3
    mflo    $t1
    mfhi    $t2
    sw      $t1, 40($t9)
    sw      $t2, 44($t9)
    li      $t0, -17
    li      $t3, 5
    div     $zero, $t0, $t3
    mflo    $t1
    mfhi    $t2
    sw      $t1, 48($t9)
    sw      $t2, 52($t9)
    li      $t4, 3
    srav    $t5, $t0, $t4
    sw      $t5, 56($t9)
    nor     $t5, $t0, $t3
    sw      $t5, 60($t9)
    slt     $t5, $t0, $t3
    sltu    $t6, $t0, $t3
    sll     $t6, $t6, 1
    or      $t5, $t5, $t6
    sw      $t5, 64($t9)
    li      $t0, 0x12345678
    sh      $t0, 68($t9)
    sb      $t0, 71($t9)
    lh      $t1, 68($t9)
    lb      $t2, 71($t9)
    lbu     $t3, 71($t9)
    lhu     $t4, 70($t9)
    li      $t5, -1
    sw      $t5, 72($t9)
    lb      $t6, 72($t9)
    lh      $t7, 72($t9)
    lui     $t5, 0xA1B2
    ori     $t5, $t5, 0xC3D4
    sw      $t5, 76($t9)
    lwl     $s1, 77($t9)
    lwr     $s1, 74($t9)
    swl     $t5, 81($t9)
    swr     $t5, 86($t9)
    mthi    $t5
    mtlo    $t0
    mfhi    $s2
    mflo    $s3
    sub     $s4, $t5, $t0
    add     $s5, $t5, $t0
    addi    $s6, $t5, -4
    lui     $at, 0x1234
    xori    $at, $at, 0xFFFF
    andi    $s7, $at, 0xF0F0
    sltiu   $a1, $t0, -1
    slti    $a2, $t0, -1
    jr      $ra
    nop

# 0x500: a reserved instruction word raises the reserved-instruction exception.
    .org 0x500
case_reserved:
    li      $v0, 3
    .word   0xFC000000
    li      $v0, 4
    jr      $ra
    nop

# 0x540: system calls 1 and 2 (critical sections) continue inline.
    .org 0x540
case_syscall:
    li      $a0, 1
    syscall
    move    $v1, $v0
    li      $a0, 2
    syscall
    jr      $ra
    nop

# 0x580: a counted loop with a load in a delay slot and a load right before its use.
    .org 0x580
case_loop:
    lui     $t9, 0x8002
    ori     $t9, $t9, 0x8000
    li      $t0, 20
    move    $v0, $zero
1:  lw      $t1, 0($t9)
    addu    $v0, $v0, $t1
    addiu   $t0, $t0, -1
    bnez    $t0, 1b
    lw      $t2, 4($t9)
    addu    $v0, $v0, $t2
    jr      $ra
    nop

# 0x680: coprocessor 2, enabled in SR first as a program does before using it: moves both ways, control
# moves, a command, LWC2 and SWC2.
    .org 0x680
case_gte:
    mfc0    $t7, $12
    lui     $t6, 0x4000
    or      $t7, $t7, $t6
    mtc0    $t7, $12
    lui     $t9, 0x8002
    ori     $t9, $t9, 0x8000
    li      $t0, 0x00100020
    mtc2    $t0, $0
    li      $t1, 0x40
    mtc2    $t1, $1
    ctc2    $t0, $0
    lui     $t8, 0x8002
    lwc2    $9, 0x694($t8)
    lwc2    $10, 4($t9)
    .word   0x4AA00428
    mfc2    $t2, $25
    mfc2    $t3, $26
    cfc2    $t4, $0
    swc2    $25, 16($t9)
    jr      $ra
    nop

# 0x700: COP0 moves and RFE: the mode stack pops with bits 4 and 5 kept; only Cause bits 8 and 9 are written.
    .org 0x700
case_cop0:
    mfc0    $t0, $12
    li      $t1, 0x3F
    mtc0    $t1, $12
    rfe
    mfc0    $t2, $12
    li      $t3, 0x3FC
    mtc0    $t3, $13
    mfc0    $t4, $13
    addu    $t5, $t4, $t2
    mtc0    $t0, $12
    jr      $ra
    nop

# 0x780: coprocessors the console lacks. An undefined coprocessor 0 operation does nothing; while SR enables
# coprocessors 0, 1 and 3, their operations, loads and stores do nothing either (memory and registers keep
# their values).
    .org 0x780
case_cop_enabled:
    mfc0    $t0, $12
    .word   0x43E00000          # undefined coprocessor 0 operation
    lui     $t1, 0xB000
    or      $t1, $t1, $t0
    mtc0    $t1, $12            # CU0, CU1 and CU3
    li      $v0, 0x5A
    lui     $t9, 0x8002
    ori     $t9, $t9, 0x8000
    .word   0x44821000          # mtc1 $v0, $f2
    .word   0x4C000001          # coprocessor 3 operation
    .word   0xC7220020          # lwc1 $2, 0x20($t9)
    .word   0xEF220024          # swc3 $2, 0x24($t9)
    .word   0xC3220028          # lwc0 $2, 0x28($t9)
    .word   0xE722002C          # swc1 $2, 0x2C($t9)
    mfc0    $t2, $12
    mtc0    $t0, $12
    addiu   $v1, $v0, 1
    jr      $ra
    nop

# 0x800-0x870: with the coprocessor not enabled, each raises the coprocessor-unusable exception at its own
# address: coprocessor 1 and 3 operations, then LWC0, LWC1, LWC3, SWC0, SWC1 and SWC3.
    .macro absent_case word
    li      $v0, 1
    .word   \word
    jr      $ra
    nop
    .endm
    .org 0x800
    absent_case 0x44821000      # mtc1 $v0, $f2
    absent_case 0x4C000001      # coprocessor 3 operation
    absent_case 0xC3220028      # lwc0 $2, 0x28($t9)
    absent_case 0xC7220020      # lwc1 $2, 0x20($t9)
    absent_case 0xCF220020      # lwc3 $2, 0x20($t9)
    absent_case 0xE3220024      # swc0 $2, 0x24($t9)
    absent_case 0xE722002C      # swc1 $2, 0x2C($t9)
    absent_case 0xEF220024      # swc3 $2, 0x24($t9)

# 0x880: in a taken branch's delay slot the exception wins over the branch target.
    .org 0x880
case_cop_delay_slot:
    li      $v0, 2
    b       1f
    .word   0x4C000001          # coprocessor 3 operation
    li      $v0, 3
1:  jr      $ra
    nop

# 0x8C0: a reserved word in a taken branch's delay slot: the exception names the branch (branch-delay bit set),
# so a handler returning to EPC takes the branch again.
    .org 0x8C0
case_reserved_delay_slot:
    li      $v0, 2
    beq     $zero, $zero, 1f
    .word   0xFC000000
    li      $v0, 3
1:  jr      $ra
    nop

# 0x900-0x930: coprocessor 2 while SR does not enable it: a command, MTC2, LWC2 and SWC2 each raise the
# coprocessor-unusable exception naming coprocessor 2.
    .org 0x900
    absent_case 0x4A180001      # rtps
    absent_case 0x48824800      # mtc2 $v0, $9
    absent_case 0xCB290000      # lwc2 $9, 0($t9)
    absent_case 0xEB290010      # swc2 $9, 0x10($t9)

# 0x940: MFC2 in a JAL's delay slot: the link is written, the call is not made, EPC names the JAL.
    .org 0x940
case_cop2_jal_slot:
    li      $v0, 4
    jal     callee_right
    mfc2    $v1, $9
    li      $v0, 5
    jr      $ra
    nop

# 0x980: with coprocessor 2 enabled, an undefined command number changes nothing and the routine goes on; an
# undefined coprocessor 2 form raises the reserved-instruction exception.
    .org 0x980
case_gte_undefined:
    mfc0    $t7, $12
    lui     $t6, 0x4000
    or      $t7, $t7, $t6
    mtc0    $t7, $12
    li      $t0, 0x1234
    mtc2    $t0, $9
    ctc2    $t0, $26
    .word   0x4A00003C          # command 0x3C: not defined
    .word   0x4A000000          # command 0x00: not defined
    mfc2    $v0, $9
    cfc2    $v1, $26
    cfc2    $a1, $31
    li      $a2, 7
    .word   0x48200000          # coprocessor 2, rs 1: not defined
    li      $a2, 8
    jr      $ra
    nop
    .org 0xA00
