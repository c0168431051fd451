/* The serial terminal through its device routines and through the file layer, against the test's responder
   on the expansion-2 port. Entered with the kernel in place; no globals. C0:15's slot is routed through a
   recorder of its own first, which logs every value stored (count at 0x80180100, values from 0x80180104).
   Results at 0x80180000, word k at +4k:
    0 open unit 0: answer          1 its mode word          2 first pointer   3 second pointer
    4 open unit 2: answer          5 its error code
    6 blocking read of 3: answer   7 remaining count        8 buffer advance  9 the three bytes
   10 characters left in the input buffer
   11 non-blocking read of 4: answer  12 remaining count    13 the byte
   14 read of 0: answer
   15 write of 2: answer           16 remaining count
   17 write on a block not open for writing: what C0:19 answered   18 transfer code 3: the same
   34 the message C0:19 was given
   19 drain (0x6602): answer       20 ioctl 0x7401, 5: answer  21 mode word after it
   22 ioctl 0x7401, 0: answer      23 mode word after it       24 ioctl 0x7402: answer
   25 ioctl 0x7403: answer         26 ioctl 0x7404: answer     27 its error code
   28 C0:1B(1) console printf's answer
   29 open "tty1:": descriptor     30 its block's mode word    31 open "tty2:": answer  32 last error
   33 C0:1B(0) console printf's answer */
typedef unsigned int u32;
typedef unsigned char u8;

#define RESULTS ((volatile u32*)0x80180000u)
#define W(a) (*(volatile u32*)(a))
#define FCB ((volatile u32*)0x80150000u)   /* a file control block of the test's own (44 bytes) */
#define BUFFER ((volatile u8*)0x80150100u) /* the transfers' buffer */

u32 kcall(u32 vector, u32 number, u32 a0, u32 a1, u32 a2);
int k_printf(const char* format, ...);
void c015_recorder(void);
void c019_answer(void);

__asm__(".set push\n.set noreorder\n"
        ".globl kcall\nkcall:\n"
        "  move $t2, $a0\n  move $t1, $a1\n  move $a0, $a2\n  move $a1, $a3\n  lw $a2, 16($sp)\n"
        "  jr $t2\n  nop\n"
        ".globl k_printf\nk_printf:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        /* C0:19 in place of the I/O abort: keeps its message (result 34) and answers 0x19 to whoever it
           returns to. */
        ".globl c019_answer\nc019_answer:\n  lui $t3, 0x8018\n  sw $a0, 0x88($t3)\n  jr $ra\n  li $v0, 0x19\n"
        /* a0 = record, a1 = value: log a1, then on to the kernel's own routine (kept at 0x801800FC). */
        ".globl c015_recorder\nc015_recorder:\n"
        "  lui $t3, 0x8018\n  lw $t4, 0x100($t3)\n  nop\n  sll $t5, $t4, 2\n  addu $t5, $t5, $t3\n"
        "  sw $a1, 0x104($t5)\n  addiu $t4, $t4, 1\n  sw $t4, 0x100($t3)\n  lw $t2, 0xFC($t3)\n  nop\n"
        "  jr $t2\n  nop\n"
        ".set pop\n");

#define TTY_SETUP ((void (*)(void))0xBFC07968u)
#define TTY_OPEN ((int (*)(volatile u32*))0xBFC079C8u)
#define TTY_TRANSFER ((int (*)(volatile u32*, u32))0xBFC07A74u)
#define TTY_IOCTL ((int (*)(volatile u32*, u32, u32))0xBFC07CA4u)

static void block(u32 mode, u32 unit, u32 count) {
    for (u32 i = 0; i < 11; ++i) FCB[i] = 0;
    FCB[0] = mode;
    FCB[1] = unit;
    FCB[2] = (u32)BUFFER;
    FCB[3] = count;
}

static u32 buffered(void) { return (W(0x8000AF44u) - W(0x8000AF48u)) & 0xFF; }

__attribute__((section(".text.start"))) int _start(void) {
    W(0x801800FCu) = W(0x800049A0u);
    W(0x80180100u) = 0;
    W(0x800049A0u) = (u32)c015_recorder;
    TTY_SETUP();

    block(1, 0, 0);
    RESULTS[0] = TTY_OPEN(FCB);
    RESULTS[1] = FCB[0];
    RESULTS[2] = W(0x8000AF44u);
    RESULTS[3] = W(0x8000AF48u);
    block(1, 2, 0);
    RESULTS[4] = TTY_OPEN(FCB);
    RESULTS[5] = FCB[6];

    /* Five bytes wait in the port. */
    block(0x1001, 0, 3);
    RESULTS[6] = TTY_TRANSFER(FCB, 1);
    RESULTS[7] = FCB[3];
    RESULTS[8] = FCB[2] - (u32)BUFFER;
    RESULTS[9] = BUFFER[0] | BUFFER[1] << 8 | BUFFER[2] << 16;
    RESULTS[10] = buffered();

    /* One byte waits. */
    TTY_IOCTL(FCB, 0x7402, 0);
    block(0x1005, 0, 4);
    RESULTS[11] = TTY_TRANSFER(FCB, 1);
    RESULTS[12] = FCB[3];
    RESULTS[13] = BUFFER[0];
    block(0x1001, 0, 0);
    RESULTS[14] = TTY_TRANSFER(FCB, 1);

    BUFFER[0] = 'h';
    BUFFER[1] = 'i';
    block(0x1002, 0, 2);
    RESULTS[15] = TTY_TRANSFER(FCB, 2);
    RESULTS[16] = FCB[3];

    /* The I/O abort, with a C0:19 that returns: straight to the transfer's caller. */
    const u32 abort = W(0x800049B0u);
    W(0x800049B0u) = (u32)c019_answer;
    block(0x1001, 0, 2);
    RESULTS[17] = TTY_TRANSFER(FCB, 2);
    block(0x1003, 0, 2);
    RESULTS[18] = TTY_TRANSFER(FCB, 3);
    W(0x800049B0u) = abort;

    /* The port holds 'p', 0x80, 0x00, 'q': the drain stops at the 0x00. */
    block(0x1001, 0, 0);
    RESULTS[19] = TTY_IOCTL(FCB, 0x6602, 0);
    RESULTS[20] = TTY_IOCTL(FCB, 0x7401, 5);
    RESULTS[21] = W(0x8000AF40u);
    RESULTS[22] = TTY_IOCTL(FCB, 0x7401, 0);
    RESULTS[23] = W(0x8000AF40u);
    RESULTS[24] = TTY_IOCTL(FCB, 0x7402, 0);
    RESULTS[25] = TTY_IOCTL(FCB, 0x7403, 0);
    RESULTS[26] = TTY_IOCTL(FCB, 0x7404, 0);
    RESULTS[27] = FCB[6];

    /* The serial terminal as the console, through the file layer. */
    kcall(0xC0, 0x1B, 1, 0, 0);
    RESULTS[28] = k_printf("ok %d\n", 7);
    int fd = (int)kcall(0xB0, 0x32, (u32) "tty1:", 3, 0);
    RESULTS[29] = (u32)fd;
    RESULTS[30] = W(0x80006238u + 44 * (u32)fd);
    RESULTS[31] = kcall(0xB0, 0x32, (u32) "tty2:", 1, 0);
    RESULTS[32] = W(0x80004BF0u);
    kcall(0xB0, 0x36, (u32)fd, 0, 0);
    kcall(0xC0, 0x1B, 0, 0, 0);
    RESULTS[33] = k_printf("back\n");
    W(0x800049A0u) = W(0x801800FCu);
    return 0;
}
