/* Pad 1 through the kernel's pad driver (B0:15), for psx-exe-run --bios with a --pad script. A handler record of
   the program's own, queued at the head of the vertical-blank chain, counts the vertical blanks the program
   sees; after each one the program prints "frame N", followed by " pad WWWWWWWW" when the button word the
   driver filled in that vertical blank differs from the one before (the first always does). */
typedef unsigned int u32;

#define KW(a) (*(volatile u32*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u

u32 pad_init_word(u32 type, volatile u32* word);
u32 pad_enqueue_handler(u32 priority, u32* record);
void pad_exit_critical(void);

static volatile u32 word;
static volatile u32 frames;
static u32 record[4];

static u32 verifier(void) { return (KW(I_MASK) & 1) ? (KW(I_STAT) & 1) : 0; }
static u32 handler(void) { return ++frames; }

static void put_char(char c) { *(volatile unsigned char*)0xBF802002u = (unsigned char)c; }
static void put_text(const char* s) {
    while (*s) put_char(*s++);
}
static void put_decimal(u32 v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v);
    while (n > 0) put_char(digits[--n]);
}
static void put_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789ABCDEF"[(v >> shift) & 0xF]);
}

int main(void) {
    pad_init_word(0x20000001u, &word);
    record[1] = (u32)handler;
    record[2] = (u32)verifier;
    pad_enqueue_handler(2, record);
    pad_exit_critical();
    u32 seen = frames, last = 0;
    int first = 1;
    for (;;) {
        while (frames == seen) {
        }
        seen = frames;
        const u32 now = word;
        put_text("frame ");
        put_decimal(seen);
        if (first || now != last) {
            put_text(" pad ");
            put_hex(now);
        }
        put_char('\n');
        first = 0;
        last = now;
    }
    return 0;
}
