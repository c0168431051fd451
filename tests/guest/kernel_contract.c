/* Kernel calls of the event, thread, heap and file sets through their tables, each made with a marker in
   every register the caller does not hand over (kernel_contract_call.s): the test reads, per call, which
   registers came back changed. Call i leaves its dump (34 words) at 0x80180000 + 0x100 * i; _start returns
   the number of calls. */
typedef unsigned int u32;

u32 call_marked(const u32* call, u32* dump);

#define DUMP(i) ((u32*)(0x80180000u + 0x100u * (i)))
#define BUF 0x80170000u
#define CALL(vector, number, x0, x1, x2, x3) \
    (c[0] = (vector), c[1] = (number), c[2] = (x0), c[3] = (x1), c[4] = (x2), c[5] = (x3), call_marked(c, DUMP(n++)))

static void idle(void) {
    for (;;) {
    }
}

__attribute__((section(".text.start"))) u32 _start(void) {
    u32 c[6];
    u32 n = 0;
    const u32 a2 = 0xA2A2A2A2u, a3 = 0xA3A3A3A3u; /* what a call that takes fewer arguments must keep */

    /* Heap: initialise, allocate, clear-allocate, resize, free. */
    CALL(0xA0, 0x39, 0x80100000u, 0x8000u, a2, a3);
    const u32 p = CALL(0xA0, 0x33, 100, 0xA1A1A1A1u, a2, a3);
    const u32 q = CALL(0xA0, 0x37, 4, 8, a2, a3);
    CALL(0xA0, 0x38, p, 400, a2, a3);
    CALL(0xA0, 0x34, q, 0xA1A1A1A1u, a2, a3);

    /* Events: open, enable, test before and after a delivery, wait on a ready and on a disabled event, find a
       free record, close. */
    const u32 ev = CALL(0xB0, 0x08, 0xF0000040u, 7, 0x2000, 0);
    CALL(0xB0, 0x0C, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x0B, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x07, 0xF0000040u, 7, a2, a3);
    CALL(0xB0, 0x0B, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x07, 0xF0000040u, 7, a2, a3);
    CALL(0xB0, 0x0A, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x0D, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x0A, ev, 0xA1A1A1A1u, a2, a3);
    CALL(0xC0, 0x04, 0xA0A0A0A0u, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x09, ev, 0xA1A1A1A1u, a2, a3);

    /* Threads: open, find a free record, close. */
    const u32 th = CALL(0xB0, 0x0E, (u32)idle, 0x80160000u, 0, a3);
    CALL(0xC0, 0x05, 0xA0A0A0A0u, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x0F, th, 0xA1A1A1A1u, a2, a3);

    /* Files: the console's descriptor, a path on a device nobody installed, a descriptor nobody holds. */
    *(volatile u32*)BUF = 0x000A6B6Fu; /* "ok\n" */
    CALL(0xB0, 0x35, 1, BUF, 3, a3);
    CALL(0xB0, 0x39, 1, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x32, (u32) "nodev:x", 1, a2, a3);
    CALL(0xB0, 0x36, 9, 0xA1A1A1A1u, a2, a3);
    CALL(0xB0, 0x42, (u32) "nodev:*", BUF + 0x100, a2, a3);
    return n;
}
