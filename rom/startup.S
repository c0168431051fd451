/* Kernel start-up: the boot entry and kernel main with the routines they are built from (kernel RAM reset,
   queue array, event table and thread table set-up, boot error, the boot shell's copy and run, the hand-over
   and the execute routine it ends in). Steps that need later work (CD-ROM, files, the configuration parser,
   the loader) call their pinned entries, which hold least forms until written. */
#include "rom.inc"

/* addr as a signed offset from 0xBFC10000, for LUI 0xBFC1 + ADDIU. */
#define ROM_LO(addr) ((addr) - 0xBFC10000)

        .macro  POST code
        lui     $t0, 0xBF80
        addiu   $t1, $zero, \code
        sb      $t1, 0x2041($t0)
        .endm

        .macro  KCALL vector, number
        addiu   $t2, $zero, \vector
        jalr    $t2
        addiu   $t1, $zero, \number
        .endm

        .macro  PRINT format
        lui     $a0, 0xBFC1
        jal     0xBFC04F64
        addiu   $a0, $a0, ROM_LO(\format)
        .endm

/* A guard: save the boot jump buffer; coming back through it ends in the boot error with the code. */
        .macro  GUARD code
        ori     $a0, $zero, 0xAE58
        jal     0xBFC066B0
        nop
        beq     $v0, $zero, 1f
        nop
        jal     0xBFC06A10
        addiu   $a0, $zero, \code
1:
        .endm

        .macro  SPU_MUTE
        jal     0xBFC069F4
        nop
        .endm

        .macro  DEFAULTS
        lui     $t2, 0xBFC1
        addiu   $t2, $t2, ROM_LO(0xBFC095F8)
        ori     $t3, $zero, 0xAE88
        lw      $t4, 0($t2)
        lw      $t5, 4($t2)
        lw      $t6, 8($t2)
        sw      $t4, 0($t3)
        sw      $t5, 4($t3)
        sw      $t6, 8($t3)
        .endm

        .macro  PRINT_CONFIG
        ori     $t3, $zero, 0xAE88
        lw      $a1, 0($t3)
        lw      $a2, 4($t3)
        lw      $a3, 8($t3)
        PRINT   0xBFC09B00
        .endm

/* The kernel tables from the boot configuration record: kernel memory, queues, the system-call and default
   interrupt records, events, threads, the counter records. An event or thread table that kernel memory cannot
   hold ends in boot error `code`: the kernel would otherwise go on with the records of the build before,
   which the new kernel memory no longer keeps apart from what it hands out next. No events at all is an
   empty table, not a failure. */
        .macro  TABLES code
        ori     $a0, $zero, 0x8DD8
        ori     $a1, $zero, 0x2000
        KCALL   0xC0, 0x08
        jal     0xBFC06A38
        nop
        move    $a0, $zero
        KCALL   0xC0, 0x01
        addiu   $a0, $zero, 3
        KCALL   0xC0, 0x0C
        ori     $t3, $zero, 0xAE88
        lw      $a0, 4($t3)
        jal     0xBFC05578
        nop
        bne     $v0, $zero, 1f
        ori     $t3, $zero, 0xAE88
        lw      $t4, 4($t3)
        nop
        beq     $t4, $zero, 1f
        nop
        jal     0xBFC06A10
        addiu   $a0, $zero, \code
1:      ori     $t3, $zero, 0xAE88
        lw      $a1, 0($t3)
        jal     0xBFC06728
        addiu   $a0, $zero, 1
        bne     $v0, $zero, 1f
        nop
        jal     0xBFC06A10
        addiu   $a0, $zero, \code
1:      addiu   $a0, $zero, 1
        KCALL   0xC0, 0x00
        .endm

/* Boot entry: the configuration path and the default executable path (device prefix + name), then kernel
   main. s0 keeps 0xBFC10000 across the string calls. */
        ROUTINE 1FC07390
        addiu   $sp, $sp, -0xB8
        sw      $s0, 0xB0($sp)
        sw      $ra, 0xB4($sp)
        lui     $s0, 0xBFC1
        addiu   $a0, $sp, 0x10
        jal     0xBFC06A8C
        addiu   $a1, $s0, ROM_LO(0xBFC09C1C)
        addiu   $a0, $sp, 0x10
        jal     0xBFC06AA8
        addiu   $a1, $s0, ROM_LO(0xBFC09C24)
        addiu   $a0, $sp, 0x60
        jal     0xBFC06A8C
        addiu   $a1, $s0, ROM_LO(0xBFC09C1C)
        addiu   $a0, $sp, 0x60
        jal     0xBFC06AA8
        addiu   $a1, $s0, ROM_LO(0xBFC09C34)
        addiu   $a0, $sp, 0x10
        jal     0xBFC06C7C
        addiu   $a1, $sp, 0x60

/* Kernel main (a0 = configuration path, a1 = default executable path). Never returns. */
        ROUTINE 1FC06C7C
        addiu   $sp, $sp, -0x70
        sw      $ra, 0x6C($sp)
        sw      $a0, 0x70($sp)
        sw      $a1, 0x74($sp)
        POST    1
        mfc0    $t0, $12
        addiu   $t1, $zero, -0x402      /* 0xFFFFFBFE: interrupts and line 10's mask off */
        and     $t0, $t0, $t1
        mtc0    $t0, $12
        SPU_MUTE
        POST    2
        jal     0xBFC05E10              /* kernel RAM reset */
        nop
        POST    3
        jal     0xBFC05E54              /* the A0 table */
        nop
        jal     0xBFC05B24              /* the call vectors */
        nop
        KCALL   0xC0, 0x1C
        KCALL   0xC0, 0x07
        KCALL   0xB0, 0x18
        POST    4
        SPU_MUTE
        lui     $t0, 0xBF80
        sw      $zero, 0x1074($t0)
        sw      $zero, 0x1070($t0)
        lw      $a0, 0x4C68($zero)
        KCALL   0xC0, 0x12              /* devices */
        POST    5
        addiu   $t0, $sp, 0x18          /* the banner's version text: 8 bytes, the rest of 65 zero */
        addiu   $t1, $sp, 0x59
1:      sb      $zero, 0($t0)
        addiu   $t0, $t0, 1
        bne     $t0, $t1, 1b
        nop
        lui     $t2, 0xBFC1
        addiu   $t2, $t2, ROM_LO(0xBFC09C14)
        addiu   $t0, $sp, 0x18
        addiu   $t1, $t2, 8
1:      lbu     $t3, 0($t2)
        addiu   $t2, $t2, 1
        addiu   $t0, $t0, 1
        bne     $t2, $t1, 1b
        sb      $t3, -1($t0)
        addiu   $a1, $sp, 0x18
        PRINT   0xBFC09AA4
        POST    6
        SPU_MUTE
        DEFAULTS
        PRINT_CONFIG
        TABLES  0x385
        SPU_MUTE
        GUARD   0x385
        POST    7
        jal     0xBFC074DC              /* the boot shell */
        addiu   $a0, $zero, 7
        POST    8
        lui     $t0, 0xBF80
        sw      $zero, 0x1074($t0)
        sw      $zero, 0x1070($t0)
        jal     0xBFC02FB8              /* CD-ROM start-up */
        nop
        GUARD   0x399
        jal     0xBFC07484
        nop
        PRINT   0xBFC09B10
        GUARD   0x386
        POST    9
        GUARD   0x387
        lw      $a0, 0x70($sp)          /* the configuration file */
        addiu   $a1, $zero, 1
        KCALL   0xB0, 0x32
        bgez    $v0, 2f
        sw      $v0, 0x60($sp)
        GUARD   0x391
        b       3f
        sw      $zero, 0x180($zero)
2:      lw      $a1, 0x70($sp)
        PRINT   0xBFC09B24
        GUARD   0x38F
        lw      $a0, 0x60($sp)
        ori     $a1, $zero, 0x8598
        addiu   $a2, $zero, 0x800
        KCALL   0xB0, 0x34
        beq     $v0, $zero, 3f
        nop
        j       own_read_configuration  /* the rest of this path is in free ROM; it comes back at 4f */
        nop
3:      DEFAULTS
        lw      $a1, 0x74($sp)
        jal     0xBFC06A8C
        ori     $a0, $zero, 0xADD8
        .globl  own_kernel_main_configured
own_kernel_main_configured:
        GUARD   0x388
        PRINT_CONFIG
        TABLES  0x388
        jal     0xBFC02E70              /* CD-ROM events */
        nop
        ori     $a1, $zero, 0xADD8
        PRINT   0xBFC09B70
        GUARD   0x389
        lui     $a0, 0xA001             /* user RAM from 0x10000 up to the stack */
        move    $a1, $zero
        lui     $t0, 0x3FFF
        ori     $t0, $t0, 0xFFFF
        and     $a2, $sp, $t0
        lui     $t0, 1
        subu    $a2, $a2, $t0
        addiu   $t3, $zero, 0x540       /* the kernel fill */
        jalr    $t3
        nop
        ori     $a0, $zero, 0xADD8      /* load the executable */
        jal     0xBFC063E4
        ori     $a1, $zero, 0x8D98
        bne     $v0, $zero, 5f
        nop
        jal     0xBFC06A10
        addiu   $a0, $zero, 0x38A
5:      j       own_kernel_main_start
        nop

/* Kernel main's last steps, in free ROM: the record's report, its stack, the critical section and the
   hand-over; an executable that returns ends in boot error 0x38C. */
        FREE_ROUTINE own_kernel_main_start
        ori     $t3, $zero, 0x8D98
        lw      $a1, 0($t3)
        lw      $a2, 8($t3)
        lw      $a3, 0xC($t3)
        PRINT   0xBFC09B84
        ori     $t3, $zero, 0x8D98
        lw      $a1, 0($t3)
        ori     $t4, $zero, 0xAE88
        lw      $a2, 8($t4)
        PRINT   0xBFC09BB0
        ori     $t3, $zero, 0x8D98
        ori     $t4, $zero, 0xAE88
        lw      $a1, 8($t4)
        nop
        sw      $a1, 0x20($t3)
        sw      $zero, 0x24($t3)
        move    $a2, $zero
        PRINT   0xBFC09BD8
        addiu   $a0, $zero, 1
        syscall
        GUARD   0x38B
        ori     $a0, $zero, 0x8D98
        addiu   $a1, $zero, 1
        jal     0xBFC06C54
        move    $a2, $zero
        PRINT   0xBFC09C04
        jal     0xBFC06A10
        addiu   $a0, $zero, 0x38C

/* A configuration file was read: terminate it, close it, give the record the defaults (a setting the file
   leaves out or whose value does not read keeps its default; one given as 0 is 0), clear the path and the
   argument string, then parse the settings and the boot line. */
        FREE_ROUTINE own_read_configuration
        ori     $t0, $zero, 0x8598
        addu    $t0, $t0, $v0
        sb      $zero, 0($t0)
        lw      $a0, 0x60($sp)
        KCALL   0xB0, 0x36
        GUARD   0x390
        DEFAULTS
        ori     $t3, $zero, 0xADD8
        sb      $zero, 0($t3)
        sb      $zero, 0x180($zero)
        ori     $a0, $zero, 0xAE88      /* the three settings, then the boot line */
        lui     $a1, 0xBFC1
        jal     0xBFC06AE4
        addiu   $a1, $a1, ROM_LO(0xBFC09B38)
        ori     $a0, $zero, 0xAE8C
        lui     $a1, 0xBFC1
        jal     0xBFC06AE4
        addiu   $a1, $a1, ROM_LO(0xBFC09B3C)
        ori     $a0, $zero, 0xAE90
        lui     $a1, 0xBFC1
        jal     0xBFC06AE4
        addiu   $a1, $a1, ROM_LO(0xBFC09B44)
        jal     own_boot_line
        nop
        j       own_kernel_main_configured
        nop

/* Kernel RAM reset: the kernel image again from ROM (memcpy), then the kernel data cleared (memset, which
   returns to the caller); lengths from the ROM. */
        ROUTINE 1FC05E10
        lui     $t0, 0xBFC1
        lw      $a2, ROM_LO(0xBFC09604)($t0)
        lui     $a1, 0xBFC2
        addiu   $a1, $a1, -0x1B2C       /* 0xBFC1E4D4 */
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        nop
        jal     0xBFC085D8
        addiu   $a0, $zero, 0x500
        lw      $ra, 20($sp)            /* 0xBFC05E34 */
        lui     $t0, 0xBFC1
        lw      $a2, ROM_LO(0xBFC09608)($t0)
        move    $a1, $zero
        addiu   $a0, $zero, 0x4BA0
        j       0xBFC086C4
        addiu   $sp, $sp, 24

/* Queue array: 0x20 zeroed bytes of kernel memory (B0:00) at 0x100, size at 0x104; nothing on failure. */
        ROUTINE 1FC06A38
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        addiu   $a0, $zero, 0x20
        KCALL   0xB0, 0x00
        beq     $v0, $zero, 2f
        move    $t0, $v0
        addiu   $t1, $v0, 0x20
1:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, 1b
        nop
        sw      $v0, 0x100($zero)
        addiu   $t0, $zero, 0x20
        sw      $t0, 0x104($zero)
2:      lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Event table for a0 events: v0 = its size, or 0 when kernel memory ran out. A count whose size does not fit
   in 32 bits is refused as kernel memory would refuse it: its low 32 bits would make a smaller table than
   asked for. */
        ROUTINE 1FC05578
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a0
        move    $a1, $a0
        PRINT   0xBFC09810
        addiu   $t0, $zero, 28
        multu   $s0, $t0
        mfhi    $t1
        mflo    $s0
        bne     $t1, $zero, 3f
        move    $v0, $zero
        move    $a0, $s0
        KCALL   0xB0, 0x00
        beq     $v0, $zero, 3f
        addu    $t0, $v0, $s0
        sw      $s0, 0x124($zero)
        sw      $v0, 0x120($zero)
        move    $t1, $v0
1:      sltu    $t2, $t1, $t0
        beq     $t2, $zero, 2f
        nop
        sw      $zero, 4($t1)
        b       1b
        addiu   $t1, $t1, 28
2:      move    $v0, $s0
3:      lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

/* Thread tables: a0 current-thread entries and a1 records from kernel memory; record 0 in use and
   current. v0 = 4 * a0 + 192 * a1, or 0 when kernel memory ran out (or a1 records would not fit in 32 bits
   of size). The resume points after the print and the two allocations keep their places; the loops run in
   free ROM. */
        ROUTINE 1FC06728
        addiu   $sp, $sp, -0x38
        sw      $s0, 0x10($sp)
        sw      $s1, 0x14($sp)
        sw      $s2, 0x18($sp)
        sw      $s3, 0x1C($sp)
        sw      $s4, 0x20($sp)
        sw      $s5, 0x24($sp)
        sw      $ra, 0x28($sp)
        move    $s0, $a0
        move    $s1, $a1
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, ROM_LO(0xBFC09A78)
        nop
        nop
        jal     0xBFC04F64
        move    $a1, $s1                /* 0xBFC06768 */
        sll     $a0, $s0, 2
        sw      $a0, 0x10C($zero)
        addiu   $t2, $zero, 0xB0
        jalr    $t2
        addiu   $t1, $zero, 0           /* 0xBFC0677C */
        beq     $v0, $zero, 9f
        move    $s3, $v0
        sll     $t0, $s1, 7
        sll     $t1, $s1, 6
        addu    $s4, $t0, $t1
        sw      $s4, 0x114($zero)
        move    $a0, $s4
        lui     $t0, 0x0155             /* more records than 32 bits of size hold: refused */
        ori     $t0, $t0, 0x5556
        sltu    $t0, $s1, $t0
        beq     $t0, $zero, 9f
        nop
        .rept   4
        nop
        .endr
        addiu   $t2, $zero, 0xB0
        jalr    $t2
        addiu   $t1, $zero, 0           /* 0xBFC067C8 */
        beq     $v0, $zero, 9f
        move    $s5, $v0
        j       own_thread_setup_tail
        nop
9:      j       own_thread_setup_end
        move    $v0, $zero

        FREE_ROUTINE own_thread_setup_tail
        move    $t0, $s3
        move    $t1, $s0
1:      blez    $t1, 2f
        nop
        sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        b       1b
        addiu   $t1, $t1, -1
2:      move    $t0, $s5
        move    $t1, $s1
        addiu   $t2, $zero, 0x1000
3:      blez    $t1, 4f
        nop
        sw      $t2, 0($t0)
        addiu   $t0, $t0, 192
        b       3b
        addiu   $t1, $t1, -1
4:      addiu   $t0, $zero, 0x4000
        sw      $t0, 0($s5)
        sw      $s5, 0($s3)
        sw      $s5, 0x110($zero)
        sw      $s3, 0x108($zero)
        sll     $v0, $s0, 2
        j       own_thread_setup_end
        addu    $v0, $v0, $s4

/* The thread set-up's return with v0 as it stands, for its tail and its failures alike. */
        FREE_ROUTINE own_thread_setup_end
        lw      $s0, 0x10($sp)
        lw      $s1, 0x14($sp)
        lw      $s2, 0x18($sp)
        lw      $s3, 0x1C($sp)
        lw      $s4, 0x20($sp)
        lw      $s5, 0x24($sp)
        lw      $ra, 0x28($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 0x38

/* Boot error a0: POST 0x0F, then A0:A1 ('B', code), which does not return. */
        ROUTINE 1FC06A10
        lui     $t0, 0xBF80
        addiu   $t1, $zero, 0x0F
        sb      $t1, 0x2041($t0)
        move    $a1, $a0
        addiu   $a0, $zero, 0x42
        addiu   $t2, $zero, 0xA0
        nop
        nop
        jalr    $t2                     /* 0xBFC06A30 */
        addiu   $t1, $zero, 0xA1

/* Hand-over: leave and enter the critical section, GPU display off, then execute the record. */
        ROUTINE 1FC06C54
        move    $t0, $a0
        addiu   $a0, $zero, 2
        syscall
        addiu   $a0, $zero, 1
        syscall
        lui     $t1, 0x0300
        lui     $t2, 0x1F80
        sw      $t1, 0x1814($t2)
        j       0xBFC06634
        move    $a0, $t0

/* Boot shell: copied to RAM 0x80030000 in pieces of at most 0x8000 bytes, the instruction cache flushed,
   then entered with a0 and ra unchanged (it returns to kernel main). */
        ROUTINE 1FC074DC
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $a0, 24($sp)
        lui     $a0, 0x8003
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, -0x5B00       /* 0xBFC0A500 */
        jal     0xBFC085D8
        ori     $a2, $zero, 0x8000
        lui     $a0, 0x8003
        ori     $a0, $a0, 0x8000
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, 0x2500
        jal     0xBFC085D8
        ori     $a2, $zero, 0x8000
        lui     $a0, 0x8004
        lui     $a1, 0xBFC2
        addiu   $a1, $a1, -0x5B00
        jal     0xBFC085D8
        ori     $a2, $zero, 0x3D44
        jal     0xBFC057F0
        nop
        lw      $ra, 20($sp)
        lw      $a0, 24($sp)
        addiu   $sp, $sp, 24
        lui     $t0, 0x8003
        jr      $t0
        nop

/* Execute a0's record: BSS cleared, its stack if any, gp, then the entry with a0 = a1, a1 = a2; v0 = 1 when
   the program returns (to 0xBFC06694). s0 holds the record across the program. */
        ROUTINE 1FC06634
        sw      $s0, 0x38($a0)
        sw      $ra, 0x34($a0)
        sw      $sp, 0x28($a0)
        sw      $fp, 0x2C($a0)
        sw      $gp, 0x30($a0)
        move    $s0, $a0
        lw      $t0, 0x1C($s0)
        lw      $t1, 0x18($s0)
        beq     $t0, $zero, 2f
        lw      $gp, 4($s0)
1:      addiu   $t0, $t0, -4
        sw      $zero, 0($t1)
        bgtz    $t0, 1b
        addiu   $t1, $t1, 4
2:      lw      $t0, 0x20($s0)
        lw      $t1, 0x24($s0)
        lw      $t2, 0($s0)
        beq     $t0, $zero, 3f
        addu    $t1, $t0, $t1
        move    $sp, $t1
        move    $fp, $t1
3:      move    $a0, $a1
        jalr    $t2
        move    $a1, $a2
        lw      $ra, 0x34($s0)          /* 0xBFC06694 */
        lw      $sp, 0x28($s0)
        lw      $fp, 0x2C($s0)
        lw      $gp, 0x30($s0)
        lw      $s0, 0x38($s0)
        jr      $ra
        addiu   $v0, $zero, 1

/* Start-up texts, each within its room: the banner with the version text copied from 0xBFC09C14 (8 bytes,
   no terminator), the configuration in force (threads, events, stack), the steps and the executable's
   record; the event and thread set-up lines; the RAM size setter's two messages; the hexadecimal digits of
   the version path that this image skips. */
        DATA    1FC09810
        .asciz  "events %d\n"
        DATA    1FC099E8
        .asciz  "RAM size not supported\n"
        DATA    1FC09A14
        .asciz  "RAM size %d MB\n"
        DATA    1FC09A78
        .asciz  "threads %d\n"
        DATA    1FC09A90
        .ascii  "0123456789ABCDEF"
        DATA    1FC09AA4
        .asciz  "ZIDIZEDO boot ROM, version %s\n"
        DATA    1FC09B00
        .asciz  "T%d E%d S%08x\n"
        DATA    1FC09B10
        .asciz  "kernel set up\n"
        DATA    1FC09B24
        .asciz  "config %s\n"
        DATA    1FC09B70
        .asciz  "boot %s\n"
        DATA    1FC09B84
        .asciz  "exe pc %08x text %08x size %x\n"
        DATA    1FC09BB0
        .asciz  "run %08x stack %08x\n"
        DATA    1FC09BD8
        .asciz  "stack %08x size %x\n"
        DATA    1FC09C04
        .asciz  "exe returned\n"
        DATA    1FC09C14
        .ascii  "ZD-1.0.0"

/* Boot file names: the device prefix, the configuration file and the default executable. */
        DATA    1FC09C1C
        .asciz  "cdrom:"
        DATA    1FC09C24
        .asciz  "SYSTEM.CNF;1"
        DATA    1FC09C34
        .asciz  "PSX.EXE;1"

/* System information a0: the case of the jump table at 0xBFC0A2DC, 0 for 15 and above; each case returns
   straight to the caller. */
        ROUTINE 1FC06220
        sltiu   $v0, $a0, 15
        beq     $v0, $zero, r_1FC06270
        sll     $a0, $a0, 2
        lui     $v0, 0xBFC1             /* 0xBFC0622C */
        addu    $v0, $v0, $a0
        lw      $v0, ROM_LO(0xBFC0A2DC)($v0)
        nop
        jr      $v0
        nop

        ROUTINE 1FC06248
        lui     $v0, 0x2026
        jr      $ra
        ori     $v0, $v0, 0x0101
        ROUTINE 1FC06254
        lui     $v0, 0xBFC1
        jr      $ra
        addiu   $v0, $v0, ROM_LO(0xBFC0A318)
        ROUTINE 1FC06260
        mfc0    $v0, $15
        nop
        jr      $ra
        nop
        ROUTINE 1FC06270
        jr      $ra
        move    $v0, $zero
        ROUTINE 1FC06278
        lw      $v0, 0x60($zero)
        nop
        jr      $ra
        sll     $v0, $v0, 10
        ROUTINE 1FC06288
        jr      $ra
        addiu   $v0, $zero, 0x400
        ROUTINE 1FC06290
        jr      $ra
        addiu   $v0, $zero, 0x200
        ROUTINE 1FC06298
        jr      $ra
        addiu   $v0, $zero, 1
        ROUTINE 1FC062A0
        jr      $ra
        addiu   $v0, $zero, 3

/* RAM size a0 MB (2, 4, 8 or 16): bits 8-10 of 0x1F801060 (0, 4, 3, 7), the word at RAM 0x60, and the
   message; any other size only prints its message. Both messages through the BIOS printf, which returns to
   the caller. */
        ROUTINE 1FC062A8
        lui     $v1, 0x1F80
        lw      $a1, 0x1060($v1)
        addiu   $v0, $zero, -0x701      /* 0xFFFFF8FF */
        addiu   $a2, $zero, 8
        bne     $a0, $a2, 1f
        and     $v0, $a1, $v0
        b       3f
        ori     $v0, $v0, 0x300         /* 8 MB */
1:      slti    $t0, $a0, 9
        bne     $t0, $zero, 2f
        ori     $a1, $a1, 0x700
        addiu   $t0, $zero, 16
        bne     $a0, $t0, 4f
        addiu   $v0, $zero, 16
        b       3f
        move    $v0, $a1                /* 16 MB */
2:      addiu   $t0, $a0, -2
        beq     $t0, $zero, 3f          /* 2 MB */
        addiu   $a1, $zero, 4
        bne     $a0, $a1, 4f
        ori     $v0, $v0, 0x400         /* 4 MB */
3:      sw      $v0, 0x1060($v1)
        move    $v0, $zero
        sw      $a0, 0x60($zero)
        move    $a1, $a0
        lui     $a0, 0xBFC1
        j       0xBFC04F64
        addiu   $a0, $a0, ROM_LO(0xBFC09A14)
4:      lui     $a0, 0xBFC1
        j       0xBFC04F64
        addiu   $a0, $a0, ROM_LO(0xBFC099E8)
