/* A program for the boot ROM's kernel (psx-exe-run --bios): heap, software and vertical-blank events, a
   second thread. It writes its findings to the TTY port and then idles, so the frames run on. */
typedef unsigned int u32;

void* k_malloc(u32 n);
void k_free(void* p);
void* k_realloc(void* p, u32 n);
void k_init_heap(void* start, u32 bytes);
void k_deliver_event(u32 cls, u32 code);
u32 k_open_event(u32 cls, u32 code, u32 mode, void* handler);
u32 k_close_event(u32 ev);
u32 k_wait_event(u32 ev);
u32 k_test_event(u32 ev);
u32 k_enable_event(u32 ev);
u32 k_start_counter(u32 counter);
void k_exit_critical(void);
u32 k_open_thread(void (*pc)(void), void* sp, u32 gp);
u32 k_close_thread(u32 handle);
u32 k_change_thread(u32 handle);

static u32 heap_area[0x1000];
static u32 thread_stack[0x400];

static void put_char(char c) { *(volatile unsigned char*)0xBF802002u = (unsigned char)c; }
static void put_text(const char* s) {
    while (*s) put_char(*s++);
}
static void put_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789ABCDEF"[(v >> shift) & 0xF]);
}
static void line(const char* label, u32 v) {
    put_text(label);
    put_hex(v);
    put_char('\n');
}

/* The second thread: reports, then hands the processor back to thread 0 for good. */
static void worker(void) {
    line("in thread ", 1);
    for (;;) k_change_thread(0xFF000000u);
}

int main(void) {
    k_exit_critical();

    k_init_heap(heap_area, sizeof heap_area);
    u32* a = k_malloc(100);
    u32* b = k_malloc(200);
    a[0] = 0x11223344u;
    b[0] = 0x55667788u;
    line("heap a+", (u32)a - (u32)heap_area);
    line("heap b+", (u32)b - (u32)heap_area);
    k_free(a);
    u32* c = k_malloc(16); /* the best fit: a's block */
    line("heap c+", (u32)c - (u32)heap_area);
    u32* moved = k_realloc(b, 4000);
    line("realloc kept ", moved[0]);
    line("too large ", (u32)k_malloc(0x10000));

    u32 soft = k_open_event(0xF0000040u, 7, 0x2000, 0);
    line("event ", soft);
    k_enable_event(soft);
    line("test before ", k_test_event(soft));
    k_deliver_event(0xF0000040u, 7);
    line("test after ", k_test_event(soft));
    line("test again ", k_test_event(soft));
    k_close_event(soft);

    u32 vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_start_counter(3);
    for (int i = 0; i < 3; ++i) line("vblank ", k_wait_event(vblank));
    u32 gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    u32 thread = k_open_thread(worker, &thread_stack[0x3FC], gp);
    line("thread ", thread);
    line("back ", k_change_thread(thread));
    line("close ", k_close_thread(thread));
    line("reopened ", k_open_thread(worker, &thread_stack[0x3FC], gp));
    put_text("done\n");
    for (;;) {
    }
}
