# Start-up of guest test programs.
#
# Convention: the loader sets sp and gp from the EXE header and jumps to _start, the first word of text.
# _start clears .bss, calls main(0, 0), stores main's return value in the word `guest_result`, then sets the
# word `guest_done` to 1 and executes `break 0` (then loops on it). A test runs the program until the break
# and reads the two words at the addresses the symbol map names; `guest_exit` names the break, so a test can
# also run until control reaches it.

    .set noreorder

    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  move    $a0, $zero
    jal     main
    move    $a1, $zero
    la      $t0, guest_result
    sw      $v0, 0($t0)
    li      $t1, 1
    la      $t0, guest_done
    sw      $t1, 0($t0)
    .globl guest_exit
guest_exit:
3:  break   0
    b       3b
    nop
    .end _start

    .data
    .align 2
    .globl guest_result
guest_result:
    .word 0
    .globl guest_done
guest_done:
    .word 0
