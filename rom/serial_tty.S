/* The serial terminal: a character device of the file layer on the expansion-2 port. Received bytes are
   handed to the kernel's character input (C0:15 stores into the input record at 0xAF40, C0:17 takes back);
   writes go straight to the port a byte at a time. Every routine polls; none is an interrupt handler. */
#include "rom.inc"

#define TTY_OPEN        0xBFC079C8
#define TTY_POLL        0xBFC07A24

/* Kernel words, reached as offsets from 0x10000: the input record (mode, the two buffer pointers, 256 bytes of
   storage from 0xAF4C) and the two port pointers. */
#define REC_MODE        (0xAF40 - 0x10000)
#define REC_FIRST       (0xAF44 - 0x10000)
#define REC_SECOND      (0xAF48 - 0x10000)
#define PORT_CONTROL    (0xB04C - 0x10000)
#define PORT_DATA       (0xB050 - 0x10000)

/* Set-up, once when the device is added: the port pointers, the port prepared, the input buffer pointers 0. */
        ROUTINE 1FC07968
        lui     $t0, 0x1F80
        lui     $t2, 1
        ori     $t1, $t0, 0x2000
        sw      $t1, PORT_DATA($t2)
        lbu     $t3, 0x2032($t0)
        lui     $t4, 0xBFC0
        andi    $t3, $t3, 0xFE
        sb      $t3, 0x2032($t0)
        ori     $t1, $t0, 0x2030
        sw      $t1, PORT_CONTROL($t2)
        lb      $t5, 0($t4)
        addiu   $t3, $zero, 0x20
        sb      $t3, 0x2030($t0)
        lbu     $t3, 0x2032($t0)
        nop
        ori     $t3, $t3, 0x10
        sb      $t3, 0x2032($t0)
        lb      $t5, 0($t4)
        sw      $zero, REC_SECOND($t2)
        jr      $ra
        sw      $zero, REC_FIRST($t2)

/* Open (a0 = file control block): the boot progress byte, then units 0 and 1 only; the block becomes a
   console and the input buffer is emptied. */
        ROUTINE 1FC079C8
        lui     $t0, 0xBF80
        addiu   $t1, $zero, 0x0C
        sb      $t1, 0x2041($t0)
        lw      $t2, 4($a0)
        lw      $t4, 0($a0)
        sltiu   $t3, $t2, 2
        bne     $t3, $zero, 1f
        ori     $t4, $t4, 0x1000
        addiu   $t1, $zero, 6
        sw      $t1, 0x18($a0)
        jr      $ra
        addiu   $v0, $zero, -1
1:      sw      $t4, 0($a0)
        lui     $t2, 1
        ori     $t1, $zero, 0xAF4C
        sw      $t1, REC_SECOND($t2)
        sw      $t1, REC_FIRST($t2)
        jr      $ra
        move    $v0, $zero

/* Receive poll: 0 when nothing waits, else the byte OR 0x100 (a received 0 is told apart from nothing); the
   port is told the byte was taken. */
        ROUTINE 1FC07A24
        lui     $t2, 1
        lw      $t0, PORT_DATA($t2)
        lui     $t4, 0xBFC0
        lbu     $t1, 0($t0)
        nop
        andi    $t1, $t1, 0x10
        beq     $t1, $zero, 1f
        move    $v0, $zero
        lbu     $v0, 2($t0)
        lw      $t3, PORT_CONTROL($t2)
        addiu   $t1, $zero, 0x20
        sb      $t1, 0($t3)
        lbu     $t1, 2($t3)
        nop
        ori     $t1, $t1, 0x10
        sb      $t1, 2($t3)
        lb      $t5, 0($t4)
        ori     $v0, $v0, 0x100
1:      jr      $ra
        nop

/* Transfer (a0 = file control block, a1 = 1 read, 2 write, else the I/O abort). The remaining count is read
   once here. A read drains the port into the input buffer, then takes a byte from it per count, waiting
   through C0:16 while it is empty unless the block is non-blocking; its result is 0. A write sends each byte
   once output is not held and the port can take it; its result is the remaining count, 0 when complete. A
   count of 0 or less is returned as it is. */
        ROUTINE 1FC07A74
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s0, 16($sp)
        sw      $s1, 20($sp)
        sw      $s2, 24($sp)
        move    $s0, $a0
        lw      $s1, 12($a0)
        addiu   $t0, $zero, 1
        beq     $a1, $t0, 1f
        addiu   $t0, $zero, 2
        beq     $a1, $t0, 5f
        nop
/* The I/O abort, with the caller's registers and stack back as they were: C0:19 returns, if at all, to the
   transfer's caller. */
9:      lw      $ra, 28($sp)
        lw      $s0, 16($sp)
        lw      $s1, 20($sp)
        lw      $s2, 24($sp)
        addiu   $sp, $sp, 32
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0x9D08 - 0x10000
        addiu   $t2, $zero, 0xC0
        jr      $t2
        addiu   $t1, $zero, 0x19
/* read */
1:      blez    $s1, 8f
        nop
2:      jal     TTY_POLL
        nop
        beq     $v0, $zero, 3f
        move    $a1, $v0
        ori     $a0, $zero, 0xAF40
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x15
        b       2b
        nop
3:      lui     $t3, 1
        lw      $t4, REC_FIRST($t3)
        lw      $t5, REC_SECOND($t3)
        nop
        bne     $t4, $t5, 4f
        nop
        lw      $t6, 0($s0)
        nop
        andi    $t6, $t6, 4
        bne     $t6, $zero, 7f
        nop
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x16
        b       3b
        nop
4:      ori     $a0, $zero, 0xAF40
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x17
        lw      $t0, 8($s0)
        nop
        sb      $v0, 0($t0)
        addiu   $t0, $t0, 1
        sw      $t0, 8($s0)
        lw      $s1, 12($s0)
        nop
        addiu   $s1, $s1, -1
        bgtz    $s1, 2b
        sw      $s1, 12($s0)
7:      b       10f
        move    $v0, $zero
/* write */
5:      lw      $t0, 0($s0)
        nop
        andi    $t0, $t0, 2
        beq     $t0, $zero, 9b
        nop
        blez    $s1, 8f
        nop
6:      lw      $t0, 8($s0)
        nop
        lbu     $s2, 0($t0)
        addiu   $t0, $t0, 1
        sw      $t0, 8($s0)
11:     lui     $t3, 1
        lw      $t4, REC_MODE($t3)
        nop
        andi    $t4, $t4, 2
        beq     $t4, $zero, 12f
        nop
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x16
        b       11b
        nop
12:     lui     $t3, 1
        lw      $t0, PORT_DATA($t3)
        nop
        lbu     $t4, 0($t0)
        nop
        andi    $t4, $t4, 8
        bne     $t4, $zero, 13f
        nop
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x16
        b       12b
        nop
13:     sb      $s2, 2($t0)
        lw      $t5, PORT_CONTROL($t3)
        lui     $t6, 0xBFC0
        lbu     $t4, 2($t5)
        nop
        ori     $t4, $t4, 0x10
        sb      $t4, 2($t5)
        lb      $t7, 0($t6)
        lw      $s1, 12($s0)
        nop
        addiu   $s1, $s1, -1
        bgtz    $s1, 6b
        sw      $s1, 12($s0)
8:      move    $v0, $s1
10:     lw      $ra, 28($sp)
        lw      $s0, 16($sp)
        lw      $s1, 20($sp)
        lw      $s2, 24($sp)
        jr      $ra
        addiu   $sp, $sp, 32

/* ioctl (a0 = file control block, a1 = command, a2 = argument): 0x6602 drains the port into the input buffer
   up to a received 0 (bytes sign-extended), 0x7401 sets or clears mode bit 0x1, 0x7402 empties the input
   buffer, 0x7403 opens the block again; anything else is error 22. */
        ROUTINE 1FC07CA4
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        addiu   $t0, $zero, 0x6602
        beq     $a1, $t0, 1f
        addiu   $t0, $zero, 0x7401
        beq     $a1, $t0, 3f
        addiu   $t0, $zero, 0x7402
        beq     $a1, $t0, 5f
        addiu   $t0, $zero, 0x7403
        beq     $a1, $t0, 6f
        addiu   $t0, $zero, 22
        sw      $t0, 0x18($a0)
        b       8f
        addiu   $v0, $zero, -1
1:      jal     TTY_POLL
        nop
        sll     $a1, $v0, 24
        beq     $a1, $zero, 7f
        sra     $a1, $a1, 24
        ori     $a0, $zero, 0xAF40
        addiu   $t2, $zero, 0xC0
        jalr    $t2
        addiu   $t1, $zero, 0x15
        b       1b
        nop
3:      lui     $t3, 1
        lw      $t4, REC_MODE($t3)
        addiu   $t5, $zero, -2
        beq     $a2, $zero, 4f
        and     $t5, $t4, $t5
        ori     $t5, $t4, 1
4:      b       7f
        sw      $t5, REC_MODE($t3)
5:      lui     $t3, 1
        ori     $t4, $zero, 0xAF4C
        sw      $t4, REC_SECOND($t3)
        b       7f
        sw      $t4, REC_FIRST($t3)
6:      lw      $ra, 16($sp)
        j       TTY_OPEN
        addiu   $sp, $sp, 24
7:      move    $v0, $zero
8:      lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Adds the serial terminal (A0:98), leaving through B0:47, which returns straight to the caller. */
        ROUTINE 1FC07D94
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0xBFC0A3D0 - 0xBFC10000
        addiu   $t2, $zero, 0xB0
        jr      $t2
        addiu   $t1, $zero, 0x47

/* The device: "tty", a terminal (flags 0x3: no fixed-size blocks, no direct reads); its set-up, open,
   transfer, close and ioctl, and a removal with nothing to release (it is given the device's name, not a
   block); every other entry refuses with error 22. */
        DATA    1FC0A3D0
        .word   null_console_name, 0x3, 1, serial_tty_text
        .word   0xBFC07968, 0xBFC079C8, 0xBFC07A74, own_device_close, 0xBFC07CA4
        .rept   9
        .word   own_device_unsupported
        .endr
        .word   own_device_close, own_device_unsupported

/* The message of a transfer it cannot do. */
        DATA    1FC09D08
        .asciz  "serial tty: bad transfer\n"

        .section .free.data.serial_tty,"a",@progbits
serial_tty_text:
        .asciz  "SERIAL TTY"
