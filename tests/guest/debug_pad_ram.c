/* Pad 1 through the kernel's pad driver (B0:15), for the debug server's end-to-end test with psx-exe-run --bios:
   after each vertical blank the program prints "frame N pad WWWWWWWW ram BB" with the button word the driver
   filled in that vertical blank and the byte at 0x801F0000, a RAM byte nothing but the test's tool writes. */
typedef unsigned int u32;

#define KW(a) (*(volatile u32*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define WATCHED_BYTE (*(volatile unsigned char*)0x801F0000u)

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
static void put_hex(u32 v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put_char("0123456789ABCDEF"[(v >> shift) & 0xF]);
}

int main(void) {
    WATCHED_BYTE = 0;
    pad_init_word(0x20000001u, &word);
    record[1] = (u32)handler;
    record[2] = (u32)verifier;
    pad_enqueue_handler(2, record);
    pad_exit_critical();
    u32 seen = frames;
    for (;;) {
        while (frames == seen) {
        }
        seen = frames;
        put_text("frame ");
        put_decimal(seen);
        put_text(" pad ");
        put_hex(word, 8);
        put_text(" ram ");
        put_hex(WATCHED_BYTE, 2);
        put_char('\n');
    }
    return 0;
}
