/* A kernel-call-heavy loop for the boot ROM benchmark: heap and event calls, entered with the kernel in place
   (after start-up) and returning to its caller. No globals, so it needs no gp. */
typedef unsigned int u32;

void* k_malloc(u32 n);
void k_free(void* p);
void* k_realloc(void* p, u32 n);
void k_init_heap(void* start, u32 bytes);
void k_deliver_event(u32 cls, u32 code);
u32 k_open_event(u32 cls, u32 code, u32 mode, void* handler);
u32 k_close_event(u32 ev);
u32 k_test_event(u32 ev);
u32 k_enable_event(u32 ev);

__attribute__((section(".text.start"))) u32 _start(void) {
    k_init_heap((void*)0x80100000u, 0x40000);
    u32 ready = 0;
    for (u32 i = 0; i < 200; ++i) {
        void* a = k_malloc(64 + (i & 63));
        void* b = k_malloc(256);
        a = k_realloc(a, 300);
        k_free(b);
        u32 ev = k_open_event(0xF0000040u, i, 0x2000, 0);
        k_enable_event(ev);
        k_deliver_event(0xF0000040u, i);
        ready += k_test_event(ev);
        k_close_event(ev);
        k_free(a);
    }
    return ready;
}
