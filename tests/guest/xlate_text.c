/* Game text on the boot ROM's kernel, for the text translation (tests/xlate): prints Shift-JIS strings
   through the kernel's printf (A0:3F), then the sum of its own string bytes; calls the kernel past 512
   dispatches and prints the bytes of its label, message and separator records; uploads a 16x8 picture to
   VRAM through GP0 0xA0 (whole, in two parts, whole again) and prints what VRAM holds after each. The test
   takes the records' addresses from the symbol map. No bss and no gp: psx-exe-run --bios starts it as the boot
   executable, a test in-process calls it with a return address of its own. */
typedef unsigned int u32;
typedef unsigned char u8;

int k_printf(const char* format, ...);

__asm__(".set push\n.set noreorder\n"
        ".globl k_printf\nk_printf:\n"
        "  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".set pop\n");

#define IO32(address) (*(volatile u32*)(address))
#define GP0 0x1F801810u
#define GPUSTAT 0x1F801814u

/* Strings printed as printf's format: two with translations in the test's tables, one without. */
const u8 text_title[] = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B, 0};             /* taitoru */
const u8 text_start[] = {0x83, 0x58, 0x83, 0x5E, 0x81, 0x5B, 0x83, 0x67, 0x88, 0xC4, 0}; /* sutaato an */
const u8 text_plain[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0};                         /* a i u */

/* RAM records the tables name: a label, a label whose bytes differ from the table's source, a message ended
   by a nul whose padding receives a separator, and a message ended by 0xFF 0xFF. */
u8 glyph_label[8] = {0x83, 0x5A, 0x81, 0x5B, 0x83, 0x75, 0x00, 0xAB};
u8 glyph_other[4] = {0x83, 0x41, 0x83, 0x43};
u8 msg_nul[10] = {0x88, 0xEA, 0x82, 0xC2, 0x82, 0xDF, 0x82, 0xCC, 0x00, 0xAB};
u8 msg_ffff[10] = {0x93, 0xF1, 0x82, 0xC2, 0x82, 0xDF, 0x82, 0xCC, 0xFF, 0xFF};

static void print_bytes(const char* name, const u8* p, u32 n) {
    k_printf("%s", name);
    for (u32 i = 0; i < n; ++i) k_printf(" %02x", p[i]);
    k_printf("\n");
}

static u32 sum_bytes(const u8* p, u32 n) {
    u32 s = 0;
    for (u32 i = 0; i < n; ++i) s = s * 31 + p[i];
    return s;
}

/* The picture: a pattern the patch's source repeats. */
static unsigned short pixel(int x, int y) { return (unsigned short)(0x1000 + y * 16 + x); }

static void wait_ready(void) {
    while (!(IO32(GPUSTAT) & 0x04000000u)) {
    }
}

/* Uploads rows [y0, y1) of the picture to (64, 32 + y0). */
static void upload_rows(int y0, int y1) {
    wait_ready();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = ((u32)(32 + y0) << 16) | 64u;
    IO32(GP0) = ((u32)(y1 - y0) << 16) | 16u;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < 16; x += 2) IO32(GP0) = pixel(x, y) | ((u32)pixel(x + 1, y) << 16);
}

/* Reads the picture's rectangle back through GPUREAD; prints the sum of its pixels and its first one. */
static void print_vram(const char* name) {
    wait_ready();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = (32u << 16) | 64u;
    IO32(GP0) = (8u << 16) | 16u;
    while (!(IO32(GPUSTAT) & 0x08000000u)) {
    }
    u32 sum = 0, first = 0;
    for (int i = 0; i < 64; ++i) {
        const u32 w = IO32(GP0);
        if (i == 0) first = w & 0xFFFFu;
        sum += (w & 0xFFFFu) + (w >> 16);
    }
    k_printf("%s %08x %04x\n", name, sum, first);
}

__attribute__((section(".text.start"))) int _start(void) {
    k_printf((const char*)text_title);
    k_printf("\n");
    k_printf((const char*)text_start);
    k_printf("\n");
    k_printf((const char*)text_plain);
    k_printf("\n");
    k_printf("sum %08x\n", sum_bytes(text_title, sizeof text_title) + sum_bytes(text_start, sizeof text_start) +
                               sum_bytes(text_plain, sizeof text_plain));

    for (int i = 0; i < 600; ++i) k_printf("");
    print_bytes("label", glyph_label, sizeof glyph_label);
    print_bytes("other", glyph_other, sizeof glyph_other);
    print_bytes("nul", msg_nul, sizeof msg_nul);
    print_bytes("ffff", msg_ffff, sizeof msg_ffff);

    upload_rows(0, 8);
    print_vram("whole");
    upload_rows(0, 7);
    upload_rows(7, 8);
    print_vram("parts");
    upload_rows(0, 8);
    print_vram("again");
    return k_printf("done\n");
}
