/* A program that loads and runs a second program the way a program does it on the console: it adds a device
   of its own ("tdev", B0:47) that serves one file, a small PS-X EXE it builds in memory, loads that file with
   Load (A0:42) and runs it with Exec (A0:43). The second program notes the two arguments it was started with,
   prints a line through printf and returns. Results at 0x80180000: +0 Load's answer, +4 Exec's answer, +8 the
   second program's text as loaded (its first word), +12 and +16 the a0 and a1 the second program received.
   _start prints Load's and Exec's answers and returns 0. */
typedef unsigned int u32;

#define RESULTS ((volatile u32*)0x80180000u)
#define TEXT_ADDRESS 0x801A0000u

static u32 file[512 + 16]; /* header, then the second program's text */
static u32 file_bytes;
static u32 descriptor[20];
static u32 record[16];

/* kcall(vector, number, a0, a1, a2): the kernel call returns straight to kcall's caller. A real call, so that
   the caller sets aside the argument home slots above its stack pointer: printf stores a1-a3 there, and so
   does the second program's printf, which runs on the stack Exec was called with. */
u32 kcall(u32 vector, u32 number, u32 a0, u32 a1, u32 a2);

__asm__(".set push\n.set noreorder\n"
        ".globl kcall\nkcall:\n"
        "  move $t2, $a0\n  move $t1, $a1\n  move $a0, $a2\n  move $a1, $a3\n  lw $a2, 16($sp)\n"
        "  jr $t2\n  nop\n"
        ".set pop\n");

/* The device's entries (file control block in a0): open and close always succeed, a read hands over the
   next bytes of the file from the block's position. */
static u32 dev_ok(void) { return 0; }
static u32 dev_read(u32 fcb, u32 buffer, u32 count) {
    volatile u32* block = (volatile u32*)fcb;
    u32 at = block[4];
    if (count > file_bytes - at) count = file_bytes - at;
    for (u32 i = 0; i < count; ++i) ((volatile unsigned char*)buffer)[i] = ((const unsigned char*)file)[at + i];
    block[4] = at + count;
    return count;
}

__attribute__((section(".text.start"))) u32 _start(void) {
    static const u32 text[] = {
        0x3C088018u,                                                     /* lui   t0, 0x8018 */
        0xAD04000Cu,                                                     /* sw    a0, 12(t0) */
        0xAD050010u,                                                     /* sw    a1, 16(t0) */
        0x3C04801Au,                                                     /* lui   a0, 0x801A */
        0x24840020u,                                                     /* addiu a0, a0, 0x20: the line below */
        0x240A00A0u,                                                     /* li    t2, 0xA0 */
        0x01400008u,                                                     /* jr    t2: printf returns to Exec's caller */
        0x2409003Fu,                                                     /* li    t1, 0x3F */
        0x6F636573u, 0x7020646Eu, 0x72676F72u, 0x72206D61u, 0x000A6E61u, /* "second program ran\n" */
    };
    for (u32 i = 0; i < 512; ++i) file[i] = 0;
    file[0] = 0x582D5350u; /* "PS-X EXE" */
    file[1] = 0x45584520u;
    file[0x10 / 4] = TEXT_ADDRESS;
    file[0x18 / 4] = TEXT_ADDRESS;
    file[0x1C / 4] = sizeof text;
    for (u32 i = 0; i < sizeof text / 4; ++i) file[512 + i] = text[i];
    file_bytes = 2048 + sizeof text;

    descriptor[0] = (u32) "tdev";
    descriptor[1] = 0x10; /* transfers go straight to the read and write entries */
    descriptor[2] = 0;
    descriptor[3] = (u32) "test device";
    for (u32 i = 4; i < 20; ++i) descriptor[i] = (u32)dev_ok;
    descriptor[9] = (u32)dev_read;
    kcall(0xB0, 0x47, (u32)descriptor, 0, 0);

    RESULTS[0] = kcall(0xA0, 0x42, (u32) "tdev:PROG", (u32)record, 0);
    RESULTS[2] = *(volatile u32*)TEXT_ADDRESS;
    RESULTS[3] = RESULTS[4] = 0xFFFFFFFFu;
    RESULTS[1] = kcall(0xA0, 0x43, (u32)record, 1, 0);
    kcall(0xA0, 0x3F, (u32) "load %d exec %d\n", RESULTS[0], RESULTS[1]);
    return 0;
}
