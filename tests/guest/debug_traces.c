/* The debug server's trace program for psx-exe-run --bios: it prints "traces: start" through the kernel's putchar,
   opens two events, opens a second thread and switches to it and back three times, then, with the vertical blank
   enabled, calls `work` in rounds of 2,000 calls, printing "traces: round N" after each. Once the
   test's tool writes 0x77 to the byte at 0x801F0000 it prints "traces: leaving" and jumps to 0x8A000000, an
   address outside RAM and ROM, which halts the run. */
typedef unsigned int u32;

#define KW(a) (*(volatile u32*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define GO_BYTE (*(volatile unsigned char*)0x801F0000u)

void k_putchar(int c);
u32 k_open_event(u32 cls, u32 spec, u32 mode, u32 func);
u32 k_enable_event(u32 event);
u32 k_open_thread(u32 pc, u32 sp, u32 gp);
u32 k_close_thread(u32 handle);
u32 k_change_thread(u32 handle);
void k_exit_critical(void);
void jump_to(u32 address);

static volatile u32 switches;
static u32 second;
static u32 second_stack[256];

static void put_text(const char* s) {
    while (*s) k_putchar(*s++);
}
static void put_decimal(u32 v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v);
    while (n > 0) k_putchar(digits[--n]);
}

static void second_thread(void) {
    for (;;) {
        ++switches;
        k_change_thread(0xFF000000u);
    }
}

/* On a page of its own, so that each call from main crosses pages and is seen by the dispatch watch. */
__attribute__((noinline, aligned(4096))) u32 work(u32 x) {
    u32 sum = 0;
    for (u32 i = 0; i < 64; ++i) sum += (x ^ i) * 3u;
    return sum;
}

int main(void) {
    GO_BYTE = 0;
    put_text("traces: start\n");
    k_enable_event(k_open_event(0xF0000010u, 0x0004u, 0x1000u, 0));
    k_open_event(0xF2000000u, 0x0002u, 0x2000u, 0);
    second = k_open_thread((u32)second_thread, (u32)&second_stack[252], 0);
    for (int i = 0; i < 3; ++i) k_change_thread(second);
    k_close_thread(second);
    KW(I_MASK) = KW(I_MASK) | 1u;
    k_exit_critical();
    u32 rounds = 0, total = 0;
    while (GO_BYTE != 0x77) {
        for (u32 k = 0; k < 2000; ++k) total += work(k);
        put_text("traces: round ");
        put_decimal(++rounds);
        k_putchar('\n');
    }
    put_text("traces: leaving\n");
    jump_to(0x8A000000u + (total & 0));
    return 0;
}
