# Two threads on the boot ROM's kernel that hand the processor to each other through ChangeThread (B0:10),
# the way a program switches threads. Each thread keeps its record area in gp and, before every switch,
# puts a marker in every register the call leaves alone: 0xC0000000 | tag << 8 | register number (32 for
# HI, 33 for LO). After every switch it stores all 31 registers, HI and LO at gp + 4 * number (+ the round's
# offset), so the test sees ChangeThread's answer in v0 and whether anything else was lost.
#   main (gp = 0x80180000): round 1 (tag 0xA1) at +0x000, round 2 (tag 0xA2) at +0x100; +0xF10 the thread
#   handle, +0xF14 CloseThread's answer.
#   the second thread (gp = 0x80181000): its registers on entry at +0x000; after its first switch
#   (tag 0xB1) at +0x100.
# Called with a return address, it returns there once the second thread has been closed.
    .set noreorder
    .set noat

    .macro KCALL vector, number
    li      $t2, \vector
    jalr    $t2
    li      $t1, \number
    .endm

    .macro MARKER reg, tag
    li      $\reg, 0xC0000000 | (\tag << 8) | \reg
    .endm

    # Every register that ChangeThread must give back as it was (all but v0, a0, a1, t0-t2, k0, k1, gp,
    # sp and ra), and HI and LO.
    .macro MARK tag
    li      $1, 0xC0000000 | (\tag << 8) | 32
    mthi    $1
    li      $1, 0xC0000000 | (\tag << 8) | 33
    mtlo    $1
    MARKER 1, \tag
    MARKER 3, \tag
    MARKER 6, \tag
    MARKER 7, \tag
    MARKER 11, \tag
    MARKER 12, \tag
    MARKER 13, \tag
    MARKER 14, \tag
    MARKER 15, \tag
    MARKER 16, \tag
    MARKER 17, \tag
    MARKER 18, \tag
    MARKER 19, \tag
    MARKER 20, \tag
    MARKER 21, \tag
    MARKER 22, \tag
    MARKER 23, \tag
    MARKER 24, \tag
    MARKER 25, \tag
    MARKER 30, \tag
    .endm

    .macro DUMP at
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sw      $\r, \at + 4 * \r($gp)
    .endr
    mfhi    $1
    sw      $1, \at + 128($gp)
    mflo    $1
    sw      $1, \at + 132($gp)
    .endm

    .section .text.start, "ax"
    .globl _start
_start:
    lui     $gp, 0x8018
    sw      $ra, 0xF00($gp)
    sw      $sp, 0xF04($gp)
    lui     $a0, %hi(second_thread)
    addiu   $a0, $a0, %lo(second_thread)
    lui     $a1, 0x8017                 # its stack
    lui     $a2, 0x8018
    ori     $a2, $a2, 0x1000            # its record area
    KCALL   0xB0, 0x0E                  # OpenThread
    sw      $v0, 0xF10($gp)

    MARK    0xA1
    lw      $a0, 0xF10($gp)
    KCALL   0xB0, 0x10                  # ChangeThread
    DUMP    0x000

    MARK    0xA2
    lw      $a0, 0xF10($gp)
    KCALL   0xB0, 0x10
    DUMP    0x100

    lw      $a0, 0xF10($gp)
    KCALL   0xB0, 0x0F                  # CloseThread
    sw      $v0, 0xF14($gp)
    lw      $sp, 0xF04($gp)
    lw      $ra, 0xF00($gp)
    nop
    jr      $ra
    nop

second_thread:
    DUMP    0x000
    MARK    0xB1
    lui     $a0, 0xFF00                 # thread 0
    KCALL   0xB0, 0x10
    DUMP    0x100
    lui     $a0, 0xFF00
    KCALL   0xB0, 0x10
1:  b       1b                          # closed while switched away: never comes back
    nop
