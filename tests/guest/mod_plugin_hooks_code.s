# Code that mod_plugin_hooks loads at run time, as a game loads an overlay: copied to 0x80100000 and run there.
# It refers to nothing by address, so it runs wherever it is copied; the test plug-in hooks it at its final
# addresses.

    .set noreorder
    .section .rodata
    .align 2
    .globl mph_code
mph_code:
# 0x80100000 stock_value(): 11. A plug-in's entry hook finishes it with a value of its own.
    jr      $ra
    li      $v0, 11
    nop
    nop
# 0x80100010 scaled(a0): 3 * a0 + 5. The plug-in's instruction hook watches the addiu at 0x80100018.
    sll     $t0, $a0, 1
    addu    $t0, $t0, $a0
    addiu   $v0, $t0, 5
    jr      $ra
    nop
    .globl mph_code_end
mph_code_end:
