/* Reset, boot routine, boot main and the error-word clear: the first guest code of every run. Every
   instruction address below is fixed (calls, resume points and loop heads are named by data and by the
   kernel's own code), so the routines are counted word by word; the comments give the address of the
   instruction that follows. */
#include "rom.inc"

/* 0xBFC00000: ROM access and RAM size registers, then twenty no-operations and the jump to the boot
   routine. The first word is not 0xBFC00000, which keeps the expansion hooks from running. */
        ROUTINE 1FC00000
        lui     $t0, 0x0013
        ori     $t0, $t0, 0x243F
        lui     $at, 0x1F80
        sw      $t0, 0x1010($at)
        nop                             /* 0x10: the instruction without effect */
        li      $t0, 0x0B88
        lui     $at, 0x1F80
        sw      $t0, 0x1060($at)
        .rept   20                      /* 0x20 .. 0x6C */
        nop
        .endr
        j       0xBFC001AC              /* 0x70 */
        nop
        .word   0, 0                    /* 0x78, 0x7C: unused */

/* 0xBFC00080: the second start-up list's only entry; 0 means the list is empty. */
        DATA    1FC00080
        .word   0

/* 0xBFC00144: boot main. Posts 0x0F and 0x0E on the progress port, silences the SPU, runs the expansion-1
   hook and the empty hook, and enters kernel main with ra = 0xBFC0019C. */
        ROUTINE 1FC00144
        li      $v0, 0x60
        addiu   $sp, $sp, -24
        li      $v1, 0xFF
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $v1, 8($v0)             /* RAM 0x68 := 0xFF */
        sw      $zero, 4($v0)           /* RAM 0x64 := 0 */
        lui     $s0, 0xBF80
        li      $v0, 0x0F
        sb      $v0, 0x2041($s0)
        nop                             /* keeps the call at 0xBFC00170 */
        jal     0xBFC069F4
        nop
        jal     0xBFC0742C              /* 0x178 */
        nop
        li      $v0, 0x0E               /* 0x180 */
        sb      $v0, 0x2041($s0)
        jal     0xBFC07424              /* 0x188 */
        nop
        move    $v0, $zero              /* 0x190 */
        jal     0xBFC07390              /* 0x194 */
        sw      $zero, 0x4C68($zero)

/* 0xBFC0019C: where kernel main would return: clears the error word the kernel's pointer names. */
        ROUTINE 1FC0019C
        lw      $v0, 0x4B88($zero)
        nop
        jr      $ra
        sw      $zero, 0($v0)

/* 0xBFC001AC: the boot routine. */
        ROUTINE 1FC001AC
        /* Memory control, each value built in t0 and stored through at = 0x1F800000: 30 instructions. */
        lui     $t0, 0x0003
        ori     $t0, $t0, 0x1125
        lui     $at, 0x1F80
        sw      $t0, 0x1020($at)
        lui     $t0, 0x1F00
        lui     $at, 0x1F80
        sw      $t0, 0x1000($at)
        lui     $t0, 0x1F80
        ori     $t0, $t0, 0x2000
        lui     $at, 0x1F80
        sw      $t0, 0x1004($at)
        lui     $t0, 0x0013
        ori     $t0, $t0, 0x243F
        lui     $at, 0x1F80
        sw      $t0, 0x1008($at)
        lui     $t0, 0x2009
        ori     $t0, $t0, 0x31E1
        lui     $at, 0x1F80
        sw      $t0, 0x1014($at)
        lui     $t0, 0x0002
        ori     $t0, $t0, 0x0843
        lui     $at, 0x1F80
        sw      $t0, 0x1018($at)
        ori     $t0, $zero, 0x3022
        lui     $at, 0x1F80
        sw      $t0, 0x100C($at)
        lui     $t0, 0x0008
        ori     $t0, $t0, 0x0777
        lui     $at, 0x1F80
        sw      $t0, 0x101C($at)
        /* 0x224: general registers r1 to r31 := 0, in register order. */
        move    $1, $zero
        move    $2, $zero
        move    $3, $zero
        move    $4, $zero
        move    $5, $zero
        move    $6, $zero
        move    $7, $zero
        move    $8, $zero
        move    $9, $zero
        move    $10, $zero
        move    $11, $zero
        move    $12, $zero
        move    $13, $zero
        move    $14, $zero
        move    $15, $zero
        move    $16, $zero
        move    $17, $zero
        move    $18, $zero
        move    $19, $zero
        move    $20, $zero
        move    $21, $zero
        move    $22, $zero
        move    $23, $zero
        move    $24, $zero
        move    $25, $zero
        move    $26, $zero
        move    $27, $zero
        move    $28, $zero
        move    $29, $zero
        move    $30, $zero
        move    $31, $zero
        jal     0xBFC057F0              /* 0x2A0: instruction-cache flush */
        nop
        /* 0x2A8: COP0 debug and status registers := 0, then SR := 0x40000000. */
        mtc0    $zero, $7
        nop
        mtc0    $zero, $3
        nop
        mtc0    $zero, $5
        nop
        mtc0    $zero, $6
        nop
        mtc0    $zero, $9
        nop
        mtc0    $zero, $11
        nop
        mtc0    $zero, $12
        nop
        mtc0    $zero, $13
        nop
        lui     $t0, 0x4000
        mtc0    $t0, $12
        nop
        /* 0x2F4: kernel copy, ROM 0xBFC1E4D4 -> RAM 0x500 .. 0x4B9F. */
        lui     $t0, 0
        ori     $t0, $t0, 0x0500
        lui     $t1, 0
        ori     $t1, $t1, 0x4BA0
        lui     $t2, 0xBFC1
        ori     $t2, $t2, 0xE4D4
        beq     $t0, $t1, 2f
        nop
1:      lw      $t3, 0($t2)             /* 0x314 */
        nop
        sw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        addiu   $t2, $t2, 4
        bne     $t0, $t1, 1b
        nop
        /* 0x330: kernel data clear, RAM 0x4BA0 .. 0xB15B. */
2:      lui     $t0, 0
        ori     $t0, $t0, 0x4BA0
        lui     $t1, 0
        ori     $t1, $t1, 0xB15C
        beq     $t0, $t1, 4f
        nop
3:      sw      $zero, 0($t0)           /* 0x348 */
        addiu   $t0, $t0, 4
        bne     $t0, $t1, 3b
        nop
        /* 0x358: boot stack, RAM size register and word, then the boot-sequence driver. */
4:      lui     $sp, 0x801F
        ori     $sp, $sp, 0xFF00
        move    $fp, $sp
        li      $t0, 0x0B88
        lui     $at, 0x1F80
        sw      $t0, 0x1060($at)
        li      $t0, 2
        sw      $t0, 0x60($zero)
        jal     0xBFC0912C              /* 0x378 */
        nop
        /* 0x380: the driver came back: two line feeds on the debug console, then a halt loop. */
        lui     $t0, 0x1F80
        ori     $t0, $t0, 0x2080
        li      $t1, 0x0A
        sb      $t1, 0($t0)
        sb      $t1, 1($t0)
5:      b       5b                      /* 0x394 */
        nop
