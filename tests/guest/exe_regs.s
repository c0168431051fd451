# Prints the registers the loader set, "gp=XXXXXXXX sp=XXXXXXXX\n", through the TTY port of psx-exe-run
# (byte stores to 0x1F802002), then stops on `break 3`. Built without crt0: _start is the entry itself.

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    move    $s0, $sp
    move    $s1, $gp
    lui     $s2, 0xBF80             # TTY data register at 0xBF802002
    li      $t0, 'g'
    sb      $t0, 0x2002($s2)
    li      $t0, 'p'
    sb      $t0, 0x2002($s2)
    li      $t0, '='
    sb      $t0, 0x2002($s2)
    jal     print_hex
    move    $a0, $s1
    li      $t0, ' '
    sb      $t0, 0x2002($s2)
    li      $t0, 's'
    sb      $t0, 0x2002($s2)
    li      $t0, 'p'
    sb      $t0, 0x2002($s2)
    li      $t0, '='
    sb      $t0, 0x2002($s2)
    jal     print_hex
    move    $a0, $s0
    li      $t0, 10
    sb      $t0, 0x2002($s2)
1:  break   3
    b       1b
    nop
    .end _start

# a0 as eight upper-case hex digits, most significant first.
    .ent print_hex
print_hex:
    li      $t1, 28
2:  srlv    $t2, $a0, $t1
    andi    $t2, $t2, 15
    sltiu   $t3, $t2, 10
    bnez    $t3, 3f
    addiu   $t4, $t2, 48            # '0' + digit (runs on both paths)
    addiu   $t4, $t2, 55            # 'A' - 10 + digit
3:  sb      $t4, 0x2002($s2)
    bnez    $t1, 2b
    addiu   $t1, $t1, -4
    jr      $ra
    nop
    .end print_hex
