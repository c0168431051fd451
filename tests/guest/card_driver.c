/* The kernel's memory-card driver as a program uses it: sector reads and writes and information requests through
   B0:4F, B0:4E and B0:4D, each waited for with B0:5D and its outcome read with B0:5C, the driver's callbacks
   (the A0 table's entries 0xA7-0xAA, pointed at the program's own) and its events of class 0xF0000011 (opened
   with handlers) logged in order. Call 0 sets the pads up on the program's buffers (a pad on port 0 is exchanged
   at every vertical blank), starts the card driver (B0:4A, B0:4B) and opens the events. Every later call makes
   one request (a1: 1 read, 2 write, 3 information, +0x100 new card accepted first through B0:50, +0x200 a second
   request right behind the first, +0x400 the fast path's test rewritten for this request, +0x800 a write of
   zeros), a2 the port value, a3 the sector, and waits for its end; call 4 tries the requests the entries refuse;
   call 5 makes information requests on both ports at once. Entered with the kernel in place after start-up, in
   its critical section; returns the address of its results. */
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define KW(a) (*(volatile u32*)(a))
#define KB(a) (*(volatile u8*)(a))

u32 card_open_event(u32 cls, u32 code, u32 mode, void (*handler)(void));
u32 card_enable_event(u32 event);
u32 card_pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
u32 card_init(u32 pads);
u32 card_start(void);
u32 card_info(u32 port_value);
u32 card_write(u32 port_value, u32 sector, const u8* buffer);
u32 card_read(u32 port_value, u32 sector, u8* buffer);
void card_new_card(void);
u32 card_status(u32 port);
u32 card_wait(u32 port);
void card_enter_critical(void);
void card_exit_critical(void);
void card_fast_hook(void);
extern volatile u32 card_fast_hooked;

enum { kLog = 32 };

struct Results {
    u32 magic;
    u32 init, start;      /* B0:4A, B0:4B */
    u32 accepted, second; /* the request entry's answers */
    u32 waited, status;   /* B0:5D's and B0:5C's answers */
    u32 data_count;       /* the fast path's count at the end */
    u32 reported_port;    /* 0x4C54 */
    u32 log_count;
    u32 log[kLog];       /* 0xA7-0xAA + 0x100 * port: a callback; 0x10000 + code: an event */
    u32 hooked;          /* interrupts the planted test saw */
    u32 refused[5];      /* call 4: sector 1025, port value 0x20 */
    u32 block_unchanged; /* 1: the request block as before the refused or second request */
    u32 port_before;     /* call 5: 0x4C58 when both requests were made */
    u8 pad0[36];
    u8 buffer[128];
};

static struct Results results;
static u8 pattern[128], zeros[128];
static u32 send_zeros;
static u8 pad0[34], pad1[34];

static void note(u32 what) {
    if (results.log_count < kLog) results.log[results.log_count] = what;
    ++results.log_count;
}

#define CALLBACK(n)                      \
    static u32 callback_##n(void) {      \
        note(0x##n + (KW(0x4C54) << 8)); \
        return 0;                        \
    }
CALLBACK(A7)
CALLBACK(A8)
CALLBACK(A9)
CALLBACK(AA)
#define EVENT(code) \
    static void event_##code(void) { note(0x10000u + code); }
EVENT(0x0004)
EVENT(0x8000)
EVENT(0x0100)
EVENT(0x0200)
EVENT(0x2000)
EVENT(0x8001)

/* The request block and the mode bytes, 0x4C08-0x4C2F and 0x4C4C-0x4C4D. */
static u32 block[11];
static void take_block(u32* out) {
    for (u32 i = 0; i < 10; ++i) out[i] = KW(0x4C08 + 4 * i);
    out[10] = *(volatile u16*)0x4C4C;
}
static u32 block_same(void) {
    u32 now[11];
    take_block(now);
    for (u32 i = 0; i < 11; ++i)
        if (now[i] != block[i]) return 0;
    return 1;
}

static u32 request(u32 kind, u32 port_value, u32 sector) {
    if (kind == 1) return card_read(port_value, sector, results.buffer);
    if (kind == 2) return card_write(port_value, sector, send_zeros ? zeros : pattern);
    return card_info(port_value);
}

__attribute__((section(".text.start"))) struct Results* _start(u32 op, u32 what, u32 port_value, u32 sector) {
    if (op == 0) {
        u8* p = (u8*)&results;
        for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
        results.magic = 0xCA4D0038u;
        for (u32 i = 0; i < 128; ++i) pattern[i] = (u8)(i * 7 + 3);
        KW(0x200 + 4 * 0xA7) = (u32)callback_A7;
        KW(0x200 + 4 * 0xA8) = (u32)callback_A8;
        KW(0x200 + 4 * 0xA9) = (u32)callback_A9;
        KW(0x200 + 4 * 0xAA) = (u32)callback_AA;
        static void (*const handlers[6])(void) = {event_0x0004, event_0x8000, event_0x0100,
                                                  event_0x0200, event_0x2000, event_0x8001};
        static const u32 codes[6] = {0x0004, 0x8000, 0x0100, 0x0200, 0x2000, 0x8001};
        for (u32 i = 0; i < 6; ++i) card_enable_event(card_open_event(0xF0000011u, codes[i], 0x1000, handlers[i]));
        card_pad_setup(pad0, sizeof pad0, pad1, sizeof pad1);
        results.init = card_init(1);
        results.start = card_start();
        return &results;
    }
    results.log_count = 0;
    results.accepted = results.second = results.waited = results.status = 0;
    if (op == 4) {
        take_block(block);
        results.refused[0] = card_read(0x00, 1025, results.buffer);
        results.refused[1] = card_write(0x00, 1025, pattern);
        results.refused[2] = card_read(0x20, 0, results.buffer);
        results.refused[3] = card_write(0x20, 0, pattern);
        results.refused[4] = card_info(0x20);
        results.block_unchanged = block_same();
        return &results;
    }
    if (op == 5) { /* information requests on both ports at once: served in turn, the other port first */
        results.port_before = KW(0x4C58);
        results.accepted = card_info(0x00);
        results.second = card_info(0x10);
        card_exit_critical();
        card_wait(0);
        card_wait(1);
        card_enter_critical();
        return &results;
    }
    const u32 kind = what & 0xFF;
    const u32 port = port_value >> 4;
    const u32 hooked = what & 0x400;
    send_zeros = what & 0x800;
    u32 test_word = 0;
    if (hooked) {
        card_fast_hooked = 0;
        test_word = KW(0x3580);
        KW(0x3580) = 0x08000000u | (((u32)card_fast_hook & 0x0FFFFFFFu) >> 2);
    }
    if (what & 0x100) card_new_card();
    results.accepted = request(kind, port_value, sector);
    if (what & 0x200) {
        take_block(block);
        results.second = request(kind, port_value, sector + 1);
        results.block_unchanged = block_same();
    }
    card_exit_critical();
    results.waited = card_wait(port);
    card_enter_critical();
    results.status = card_status(port);
    results.data_count = KW(0x4C30);
    results.reported_port = KW(0x4C54);
    if (hooked) {
        KW(0x3580) = test_word;
        results.hooked = card_fast_hooked;
    }
    for (u32 i = 0; i < 34; ++i) results.pad0[i] = pad0[i];
    return &results;
}
