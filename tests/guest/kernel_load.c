/* A program that loads and runs a second program the way a program does it on the console: it adds a device
   of its own ("tdev", B0:47) that serves one file, a small PS-X EXE it builds in memory, loads that file with
   Load (A0:42) and runs it with Exec (A0:43). The second program prints a line through printf and returns.
   Results at 0x80180000: +0 Load's answer, +4 Exec's answer, +8 the second program's text as loaded (its
   first word). _start prints them, then idles so that the frames run on. */
typedef unsigned int u32;

#define RESULTS ((volatile u32*)0x80180000u)
#define TEXT_ADDRESS 0x801A0000u

static u32 file[512 + 16];        /* header, then the second program's text */
static u32 file_bytes;
static u32 descriptor[20];
static u32 record[16];

static u32 kcall(u32 vector, u32 number, u32 a0, u32 a1, u32 a2) {
    register u32 r4 __asm__("$4") = a0, r5 __asm__("$5") = a1, r6 __asm__("$6") = a2;
    register u32 r9 __asm__("$9") = number, r10 __asm__("$10") = vector;
    register u32 r2 __asm__("$2");
    __asm__ volatile("jalr $10\n\tnop"
                     : "=r"(r2), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r9), "+r"(r10)
                     :
                     : "$1", "$3", "$7", "$8", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "$31", "hi", "lo",
                       "memory");
    return r2;
}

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
        0x3C04801Au,             /* lui   a0, 0x801A */
        0x24840014u,             /* addiu a0, a0, 0x14: the line below */
        0x240A00A0u,             /* li    t2, 0xA0 */
        0x01400008u,             /* jr    t2: printf returns to Exec's caller */
        0x2409003Fu,             /* li    t1, 0x3F */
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
    descriptor[1] = 0x10;  /* transfers go straight to the read and write entries */
    descriptor[2] = 0;
    descriptor[3] = (u32) "test device";
    for (u32 i = 4; i < 20; ++i) descriptor[i] = (u32)dev_ok;
    descriptor[9] = (u32)dev_read;
    kcall(0xB0, 0x47, (u32)descriptor, 0, 0);

    RESULTS[0] = kcall(0xA0, 0x42, (u32) "tdev:PROG", (u32)record, 0);
    RESULTS[2] = *(volatile u32*)TEXT_ADDRESS;
    RESULTS[1] = kcall(0xA0, 0x43, (u32)record, 1, 0);
    kcall(0xA0, 0x3F, (u32) "load %d exec %d\n", RESULTS[0], RESULTS[1]);
    for (;;) {
    }
}
