# Self-checking tour of the integer instruction set for the interpreter: every ALU, shift, multiply/divide,
# load/store, branch and jump class, with the edge cases of division and unaligned access and the delay-slot
# rules. Each CHECK compares a register with the expected constant; main returns 0 when every check held,
# else (failures << 16) | number of the first failing check. `checks_run` holds how many checks ran.

    .set noreorder
    .set noat

    .set check_id, 0
    .macro CHECK reg, value
    .set check_id, check_id + 1
    li      $t9, \value
    beq     \reg, $t9, 9f
    addiu   $s5, $s5, 1
    bnez    $s6, 8f
    addiu   $s7, $s7, 1
    li      $s6, check_id
8:
9:
    .endm

    .data
    .align 2
    .globl checks_run
checks_run:
    .word 0
    .globl load_area
load_area:
    .word 0x44332211, 0x88776655, 0xCCBBAA99
    .globl store_area
store_area:
    .word 0, 0, 0, 0, 0, 0, 0, 0

    .text
    .globl main
    .ent main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    move    $s5, $zero              # checks run
    move    $s6, $zero              # first failing check
    move    $s7, $zero              # failures

    # ---- ALU, register forms ----
    li      $t0, 0x7FFFFFFF
    li      $t1, 1
    add     $t2, $t0, $t1           # overflow does not trap in the interpreter
    CHECK   $t2, 0x80000000
    addu    $t2, $t0, $t1
    CHECK   $t2, 0x80000000
    li      $t0, 5
    li      $t1, 9
    sub     $t2, $t0, $t1
    CHECK   $t2, 0xFFFFFFFC
    subu    $t2, $t1, $t0
    CHECK   $t2, 4
    li      $t0, 0xF0F0FF00
    li      $t1, 0x0FF0F0F0
    and     $t2, $t0, $t1
    CHECK   $t2, 0x00F0F000
    or      $t2, $t0, $t1
    CHECK   $t2, 0xFFF0FFF0
    xor     $t2, $t0, $t1
    CHECK   $t2, 0xFF000FF0
    nor     $t2, $t0, $t1
    CHECK   $t2, 0x000F000F
    li      $t0, -3
    li      $t1, 2
    slt     $t2, $t0, $t1
    CHECK   $t2, 1
    sltu    $t2, $t0, $t1
    CHECK   $t2, 0

    # ---- ALU, immediate forms ----
    li      $t0, 0x7FFFFFFF
    addi    $t2, $t0, 1
    CHECK   $t2, 0x80000000
    addiu   $t2, $zero, -1
    CHECK   $t2, 0xFFFFFFFF
    li      $t0, 0x12345678
    andi    $t2, $t0, 0xFF0F
    CHECK   $t2, 0x5608
    ori     $t2, $t0, 0x8000
    CHECK   $t2, 0x1234D678
    xori    $t2, $t0, 0xFFFF
    CHECK   $t2, 0x1234A987
    lui     $t2, 0x8001
    CHECK   $t2, 0x80010000
    li      $t0, -5
    slti    $t2, $t0, -4
    CHECK   $t2, 1
    slti    $t2, $t0, -5
    CHECK   $t2, 0
    li      $t0, 0xFFFFFFF0
    sltiu   $t2, $t0, -1            # the immediate is sign-extended, then compared unsigned
    CHECK   $t2, 1
    li      $t0, 10
    sltiu   $t2, $t0, 5
    CHECK   $t2, 0
    addu    $zero, $t0, $t0         # register 0 stays 0
    CHECK   $zero, 0

    # ---- shifts ----
    li      $t0, 0x80000011
    sll     $t2, $t0, 4
    CHECK   $t2, 0x00000110
    srl     $t2, $t0, 4
    CHECK   $t2, 0x08000001
    sra     $t2, $t0, 4
    CHECK   $t2, 0xF8000001
    li      $t1, 36                 # shift amounts use rs & 31
    sllv    $t2, $t0, $t1
    CHECK   $t2, 0x00000110
    srlv    $t2, $t0, $t1
    CHECK   $t2, 0x08000001
    srav    $t2, $t0, $t1
    CHECK   $t2, 0xF8000001

    # ---- multiply ----
    li      $t0, -3
    li      $t1, 7
    mult    $t0, $t1
    mflo    $t2
    CHECK   $t2, 0xFFFFFFEB
    mfhi    $t2
    CHECK   $t2, 0xFFFFFFFF
    multu   $t0, $t1
    mflo    $t2
    CHECK   $t2, 0xFFFFFFEB
    mfhi    $t2
    CHECK   $t2, 6
    li      $t0, 0x80000000
    mult    $t0, $t0
    mfhi    $t2
    CHECK   $t2, 0x40000000
    mflo    $t2
    CHECK   $t2, 0
    li      $t0, 0xFFFFFFFF
    li      $t1, 0xFFFFFFFF
    multu   $t0, $t1
    mfhi    $t2
    CHECK   $t2, 0xFFFFFFFE
    mflo    $t2
    CHECK   $t2, 1

    # ---- divide, with the console's edge cases ----
    li      $t0, 7
    li      $t1, -2
    div     $zero, $t0, $t1
    mflo    $t2
    CHECK   $t2, 0xFFFFFFFD
    mfhi    $t2
    CHECK   $t2, 1
    li      $t0, -5
    div     $zero, $t0, $zero
    mflo    $t2
    CHECK   $t2, 1
    mfhi    $t2
    CHECK   $t2, 0xFFFFFFFB
    li      $t0, 5
    div     $zero, $t0, $zero
    mflo    $t2
    CHECK   $t2, 0xFFFFFFFF
    mfhi    $t2
    CHECK   $t2, 5
    li      $t0, 0x80000000
    li      $t1, -1
    div     $zero, $t0, $t1
    mflo    $t2
    CHECK   $t2, 0x80000000
    mfhi    $t2
    CHECK   $t2, 0
    li      $t0, 0x12345
    divu    $zero, $t0, $zero
    mflo    $t2
    CHECK   $t2, 0xFFFFFFFF
    mfhi    $t2
    CHECK   $t2, 0x12345
    li      $t0, 0xFFFFFFFF
    li      $t1, 16
    divu    $zero, $t0, $t1
    mflo    $t2
    CHECK   $t2, 0x0FFFFFFF
    mfhi    $t2
    CHECK   $t2, 15
    li      $t0, 0xABCD
    mthi    $t0
    mtlo    $t1
    mfhi    $t2
    CHECK   $t2, 0xABCD
    mflo    $t2
    CHECK   $t2, 16

    # ---- loads ----
    la      $a0, load_area
    lb      $t2, 3($a0)
    CHECK   $t2, 0x44
    lb      $t2, 7($a0)
    CHECK   $t2, 0xFFFFFF88
    lbu     $t2, 7($a0)
    CHECK   $t2, 0x88
    lh      $t2, 6($a0)
    CHECK   $t2, 0xFFFF8877
    lhu     $t2, 6($a0)
    CHECK   $t2, 0x8877
    lw      $t2, 4($a0)
    CHECK   $t2, 0x88776655

    # LWL/LWR at the four alignments, each merged into a known register value.
    li      $t2, 0xAABBCCDD
    lwl     $t2, 4($a0)
    CHECK   $t2, 0x55BBCCDD
    li      $t2, 0xAABBCCDD
    lwl     $t2, 5($a0)
    CHECK   $t2, 0x6655CCDD
    li      $t2, 0xAABBCCDD
    lwl     $t2, 6($a0)
    CHECK   $t2, 0x776655DD
    li      $t2, 0xAABBCCDD
    lwl     $t2, 7($a0)
    CHECK   $t2, 0x88776655
    li      $t2, 0xAABBCCDD
    lwr     $t2, 4($a0)
    CHECK   $t2, 0x88776655
    li      $t2, 0xAABBCCDD
    lwr     $t2, 5($a0)
    CHECK   $t2, 0xAA887766
    li      $t2, 0xAABBCCDD
    lwr     $t2, 6($a0)
    CHECK   $t2, 0xAABB8877
    li      $t2, 0xAABBCCDD
    lwr     $t2, 7($a0)
    CHECK   $t2, 0xAABBCC88
    # The unaligned-load idiom: a word at offset 1, 2 and 3.
    lwl     $t2, 4($a0)
    lwr     $t2, 1($a0)
    CHECK   $t2, 0x55443322
    lwl     $t2, 5($a0)
    lwr     $t2, 2($a0)
    CHECK   $t2, 0x66554433
    lwl     $t2, 6($a0)
    lwr     $t2, 3($a0)
    CHECK   $t2, 0x77665544

    # ---- stores ----
    la      $a1, store_area
    li      $t0, 0x11223344
    sw      $t0, 0($a1)
    sb      $t0, 1($a1)
    lw      $t2, 0($a1)
    CHECK   $t2, 0x11224444
    sh      $t0, 2($a1)
    lw      $t2, 0($a1)
    CHECK   $t2, 0x33444444
    # SWL/SWR at the four alignments over a word of 0xAABBCCDD.
    li      $t1, 0xAABBCCDD
    sw      $t1, 4($a1)
    sw      $t1, 8($a1)
    sw      $t1, 12($a1)
    sw      $t1, 16($a1)
    swl     $t0, 4($a1)
    swl     $t0, 9($a1)
    swl     $t0, 14($a1)
    swl     $t0, 19($a1)
    lw      $t2, 4($a1)
    CHECK   $t2, 0xAABBCC11
    lw      $t2, 8($a1)
    CHECK   $t2, 0xAABB1122
    lw      $t2, 12($a1)
    CHECK   $t2, 0xAA112233
    lw      $t2, 16($a1)
    CHECK   $t2, 0x11223344
    sw      $t1, 4($a1)
    sw      $t1, 8($a1)
    sw      $t1, 12($a1)
    sw      $t1, 16($a1)
    swr     $t0, 4($a1)
    swr     $t0, 9($a1)
    swr     $t0, 14($a1)
    swr     $t0, 19($a1)
    lw      $t2, 4($a1)
    CHECK   $t2, 0x11223344
    lw      $t2, 8($a1)
    CHECK   $t2, 0x223344DD
    lw      $t2, 12($a1)
    CHECK   $t2, 0x3344CCDD
    lw      $t2, 16($a1)
    CHECK   $t2, 0x44BBCCDD

    # ---- branches: the delay slot always runs; the condition uses the values before it ----
    li      $t0, 1
    li      $t1, 1
    li      $t2, 0
    beq     $t0, $t1, 1f
    addiu   $t0, $t0, 1             # delay slot: runs, but the branch already decided
    li      $t2, 99                 # skipped
1:  CHECK   $t0, 2
    CHECK   $t2, 0
    li      $t3, 0
    bne     $t0, $t0, 1f
    addiu   $t3, $t3, 1             # not taken: the delay slot still runs
    addiu   $t3, $t3, 10
1:  CHECK   $t3, 11
    li      $t3, 0
    li      $t0, 0
    blez    $t0, 1f
    addiu   $t3, $t3, 1
    addiu   $t3, $t3, 100
1:  bgtz    $t0, 2f
    addiu   $t3, $t3, 2
    addiu   $t3, $t3, 4
2:  CHECK   $t3, 7
    li      $t3, 0
    li      $t0, -1
    bltz    $t0, 1f
    nop
    addiu   $t3, $t3, 100
1:  bgez    $t0, 2f
    nop
    addiu   $t3, $t3, 1
2:  CHECK   $t3, 1
    # BLTZAL/BGEZAL link whether taken or not.
    li      $ra, 0
    li      $t0, 5
    bltzal  $t0, 1f                 # not taken, links anyway
    nop
3:  la      $t4, 3b
    subu    $t2, $ra, $t4
    CHECK   $t2, 0
    bgezal  $t0, 4f                 # taken
    nop
5:  b       6f
    nop
4:  la      $t4, 5b
    subu    $t2, $ra, $t4
    CHECK   $t2, 0
    b       5b
    nop
1:  li      $s7, 0x7777             # must not be reached
6:

    # ---- jumps ----
    la      $t0, 1f
    jr      $t0
    addiu   $t0, $t0, 8             # the jump uses the register's value before the delay slot
    li      $s7, 0x7777
1:  la      $t4, 1b
    subu    $t2, $t0, $t4
    CHECK   $t2, 8
    jal     leaf
    li      $v0, 0
    CHECK   $v0, 0x5A5A
    la      $t0, leaf
    jalr    $t0
    li      $v0, 0
    CHECK   $v0, 0x5A5A
    la      $t0, 1f
    jalr    $t5, $t0                # link into another register: a plain jump that still links
    nop
2:  li      $s7, 0x7777
1:  la      $t4, 2b
    subu    $t2, $t5, $t4
    CHECK   $t2, 0
    j       1f
    li      $t3, 0x33               # the delay slot of J runs
    li      $t3, 0
1:  CHECK   $t3, 0x33

    # ---- loops: a small checksum over the load area ----
    li      $t0, 12
    move    $t1, $zero
    move    $t2, $zero
1:  addu    $t3, $a0, $t2
    lbu     $t3, 0($t3)
    addiu   $t2, $t2, 1
    bne     $t2, $t0, 1b
    addu    $t1, $t1, $t3
    CHECK   $t1, 0x52E

    la      $t0, checks_run
    sw      $s5, 0($t0)
    sll     $v0, $s7, 16
    or      $v0, $v0, $s6
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8
    .end main

    .globl leaf
    .ent leaf
leaf:
    jr      $ra
    li      $v0, 0x5A5A
    .end leaf
