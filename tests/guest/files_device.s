# Guest side of the file-layer tests: kernel-call dispatchers over tables the test fills, a test device whose
# entries log their arguments and answer what the test set, a stream device that reads from and writes to
# plain buffers, and the few library routines the layer calls (string compare, byte copy).
# The header at the start gives the test every address it needs.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
header:
        .word   a0_table, b0_table, log_ptr, log_buf, answers, errs, open_or, file_base
        .word   file_size, out_ptr, td_a0, td_b0, g_log, g_strcmp, g_memcpy, g_ret0
        .word   g_add_tty, tty_desc_ptr, sd_read, sd_write, td_e0, 0, 0, 0

# ---- kernel-call dispatch: t1 indexes the table -------------------------------------------------------------
td_a0:  lui     $t0, %hi(a0_table)
        b       td_disp
        addiu   $t0, $t0, %lo(a0_table)
td_b0:  lui     $t0, %hi(b0_table)
        addiu   $t0, $t0, %lo(b0_table)
td_disp:
        andi    $t2, $t1, 0xFF
        sll     $t2, $t2, 2
        addu    $t0, $t0, $t2
        lw      $t0, 0($t0)
        nop
        jr      $t0
        nop

# A call the test did not route: logged with tag 0x1000 + the call number; v0 = 0.
g_log:  b       log_call
        ori     $t0, $t1, 0x1000

# ---- test device entries: tag = the entry's word index --------------------------------------------------------
td_e0:
        .irp    i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19
        b       entry_common
        addiu   $t0, $zero, \i
        .endr

# Logs (tag, a0..a3). The open entry (word 5) ORs open_or into the block's mode word. v0 = answers[tag]; when
# errs[tag] is not 0 it is stored into the block's error field.
entry_common:
        lui     $t3, %hi(log_ptr)
        lw      $t4, %lo(log_ptr)($t3)
        addiu   $t5, $zero, 5
        sw      $t0, 0($t4)
        sw      $a0, 4($t4)
        sw      $a1, 8($t4)
        sw      $a2, 12($t4)
        sw      $a3, 16($t4)
        addiu   $t4, $t4, 20
        bne     $t0, $t5, 1f
        sw      $t4, %lo(log_ptr)($t3)
        lui     $t3, %hi(open_or)
        lw      $t5, %lo(open_or)($t3)
        lw      $t6, 0($a0)
        nop
        or      $t6, $t6, $t5
        sw      $t6, 0($a0)
1:      sll     $t5, $t0, 2
        lui     $t3, %hi(answers)
        addu    $t3, $t3, $t5
        lw      $v0, %lo(answers)($t3)
        lui     $t3, %hi(errs)
        addu    $t3, $t3, $t5
        lw      $t6, %lo(errs)($t3)
        nop
        beq     $t6, $zero, 2f
        nop
        sw      $t6, 24($a0)
2:      jr      $ra
        nop

log_call:
        lui     $t3, %hi(log_ptr)
        lw      $t4, %lo(log_ptr)($t3)
        nop
        sw      $t0, 0($t4)
        sw      $a0, 4($t4)
        sw      $a1, 8($t4)
        sw      $a2, 12($t4)
        sw      $a3, 16($t4)
        addiu   $t4, $t4, 20
        sw      $t4, %lo(log_ptr)($t3)
        jr      $ra
        move    $v0, $zero

# ---- stream device: direct read from file_base at the block's position, write appended at out_ptr ------------
sd_read:
        lw      $t0, 16($a0)
        lui     $t3, %hi(file_size)
        lw      $t1, %lo(file_size)($t3)
        nop
        subu    $t1, $t1, $t0
        sltu    $t2, $a2, $t1
        beq     $t2, $zero, 1f
        move    $v0, $t1
        move    $v0, $a2
1:      lui     $t3, %hi(file_base)
        lw      $t4, %lo(file_base)($t3)
        nop
        addu    $t4, $t4, $t0
        addu    $t0, $t0, $v0
        sw      $t0, 16($a0)
        move    $t5, $v0
2:      beq     $t5, $zero, 3f
        nop
        lbu     $t6, 0($t4)
        addiu   $t4, $t4, 1
        sb      $t6, 0($a1)
        addiu   $a1, $a1, 1
        b       2b
        addiu   $t5, $t5, -1
3:      jr      $ra
        nop

sd_write:
        lui     $t3, %hi(out_ptr)
        lw      $t4, %lo(out_ptr)($t3)
        move    $v0, $a2
        move    $t5, $a2
1:      beq     $t5, $zero, 2f
        nop
        lbu     $t6, 0($a1)
        addiu   $a1, $a1, 1
        sb      $t6, 0($t4)
        addiu   $t4, $t4, 1
        b       1b
        addiu   $t5, $t5, -1
2:      sw      $t4, %lo(out_ptr)($t3)
        jr      $ra
        nop

# ---- library stand-ins -------------------------------------------------------------------------------------
g_strcmp:
        lbu     $t0, 0($a0)
        lbu     $t1, 0($a1)
        addiu   $a0, $a0, 1
        addiu   $a1, $a1, 1
        bne     $t0, $t1, 1f
        nop
        bne     $t0, $zero, g_strcmp
        nop
        jr      $ra
        move    $v0, $zero
1:      jr      $ra
        subu    $v0, $t0, $t1

g_memcpy:
        move    $v0, $a0
1:      beq     $a2, $zero, 2f
        nop
        lbu     $t0, 0($a1)
        addiu   $a1, $a1, 1
        sb      $t0, 0($a0)
        addiu   $a0, $a0, 1
        b       1b
        addiu   $a2, $a2, -1
2:      jr      $ra
        nop

g_ret0: jr      $ra
        move    $v0, $zero

# Adds the descriptor at tty_desc_ptr through the add routine (a tail call).
g_add_tty:
        lui     $t0, %hi(tty_desc_ptr)
        lw      $a0, %lo(tty_desc_ptr)($t0)
        lui     $t0, 0xBFC0
        ori     $t0, $t0, 0x45E0
        jr      $t0
        nop

        .align  4
log_ptr:        .word   0
open_or:        .word   0
file_base:      .word   0
file_size:      .word   0
out_ptr:        .word   0
tty_desc_ptr:   .word   0
answers:        .space  80
errs:           .space  80
a0_table:       .space  1024
b0_table:       .space  1024
log_buf:        .space  4096
