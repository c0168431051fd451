/* The memory-card file system's kernel side as a program reaches it: the initialisation (A0:55 or A0:70), the
   synchronous directory load, the format, the broken-sector write and a directory writer pass called by their
   ROM addresses, the asynchronous directory load (A0:AC) and the card-information request (A0:AB) waited for
   through the file system's port events (class 0xF4000001, opened with handlers that log their codes), and a
   card request left in flight for a later call's numbered wait. Call 0 sets the pads up, starts the card driver
   (B0:4A, B0:4B) and opens the events. Entered with the kernel in place after start-up, in its critical
   section; every call that waits for the card leaves it while it waits. Returns the address of its results. */
typedef unsigned int u32;
typedef unsigned char u8;

#define KW(a) (*(volatile u32*)(a))

u32 card_open_event(u32 cls, u32 code, u32 mode, void (*handler)(void));
u32 card_enable_event(u32 event);
u32 card_pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
u32 card_init(u32 pads);
u32 card_start(void);
u32 card_read(u32 port_value, u32 sector, u8* buffer);
void card_enter_critical(void);
void card_exit_critical(void);
u32 cardfs_A0_55(void);
u32 cardfs_A0_70(void);
u32 cardfs_A0_AB(u32 port_value);
u32 cardfs_A0_AC(u32 port_value);
__attribute__((returns_twice)) u32 cardfs_setjmp(u32* buffer);

typedef u32 (*Routine)(u32, u32, u32, u32);
#define ROM(a) ((Routine)(a))

enum { kLog = 16 };

struct Results {
    u32 magic;
    u32 answer; /* the routine's v0 */
    u32 jumped; /* the writer pass resumed the jump buffer */
    u32 log_count;
    u32 log[kLog]; /* the port events' codes in delivery order */
    u8 buffer[128];
};

enum Op {
    kSetUp = 0,
    kInit = 1,        /* a1: 0x55 or 0x70 */
    kLoad = 2,        /* a1 port value, a2 the auto-format switch */
    kFormat = 3,      /* a1 port value */
    kLoadAsync = 4,   /* a1 port value; waits for the port event */
    kInfo = 5,        /* a1 port value; waits for the port event */
    kBrokenWrite = 6, /* a1 port value, a2 frame */
    kWritePass = 7,   /* a1 port value, a2 the selector's address */
    kLeaveRead = 8,   /* a1 port value, a2 frame: requested, left for a later call's wait */
    kNumberedWait = 9,
    kNothing = 10,
};

static struct Results results;
static u8 pad0[34], pad1[34];
static u32 marks[15];
static u32 jump_buffer[12];

static void note(u32 code) {
    if (results.log_count < kLog) results.log[results.log_count] = code;
    ++results.log_count;
}

#define EVENT(code) \
    static void event_##code(void) { note(code); }
EVENT(0x0004)
EVENT(0x8000)
EVENT(0x0100)
EVENT(0x2000)

/* Interrupts on until a port event has been logged. */
static void wait_for_event(void) {
    card_exit_critical();
    while (*(volatile u32*)&results.log_count == 0) {
    }
    card_enter_critical();
}

static u32 with_interrupts(u32 (*call)(u32, u32, u32), u32 a0, u32 a1, u32 a2) {
    card_exit_critical();
    const u32 v = call(a0, a1, a2);
    card_enter_critical();
    return v;
}

static u32 init_55(u32 which, u32 unused1, u32 unused2) {
    (void)unused1, (void)unused2;
    return which == 0x70 ? cardfs_A0_70() : cardfs_A0_55();
}
static u32 load(u32 port_value, u32 a1, u32 a2) { return ROM(0xBFC00894u)(port_value, a1, a2, 0); }
static u32 format(u32 port_value, u32 a1, u32 a2) { return ROM(0xBFC006C8u)(port_value, a1, a2, 0); }
static u32 broken_write(u32 port_value, u32 frame, u32 data) { return ROM(0xBFC0052Cu)(port_value, frame, data, 0); }
static u32 numbered_wait(u32 a0, u32 a1, u32 a2) { return ROM(0xBFC0767Cu)(a0, a1, a2, 0); }

/* One pass of the directory writer over the marks (entry 2 the first block, 5 and 9 further blocks); a
   refused request or failed wait comes back through the jump buffer. */
static u32 write_pass(u32 port_value, u32 selector, u32 unused) {
    (void)unused;
    for (u32 i = 0; i < 15; ++i) marks[i] = 0;
    marks[2] = 0x51;
    marks[5] = marks[9] = 0x52;
    if (cardfs_setjmp(jump_buffer)) {
        results.jumped = 1;
        return 0;
    }
    return ROM(0xBFC00D60u)(port_value, (u32)jump_buffer, selector, (u32)marks);
}

__attribute__((section(".text.start"))) struct Results* _start(u32 op, u32 a1, u32 a2) {
    results.log_count = 0;
    results.answer = results.jumped = 0;
    switch (op) {
    case kSetUp: {
        u8* p = (u8*)&results;
        for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
        results.magic = 0xCA4DF500u;
        for (u32 i = 0; i < 128; ++i) results.buffer[i] = (u8)(i * 5 + 1);
        static void (*const handlers[4])(void) = {event_0x0004, event_0x8000, event_0x0100, event_0x2000};
        static const u32 codes[4] = {0x0004, 0x8000, 0x0100, 0x2000};
        for (u32 i = 0; i < 4; ++i) card_enable_event(card_open_event(0xF4000001u, codes[i], 0x1000, handlers[i]));
        card_pad_setup(pad0, sizeof pad0, pad1, sizeof pad1);
        card_init(1);
        card_start();
        break;
    }
    case kInit: results.answer = with_interrupts(init_55, a1, 0, 0); break;
    case kLoad:
        KW(0x4BA0) = a2;
        results.answer = with_interrupts(load, a1, 0, 0);
        break;
    case kFormat: results.answer = with_interrupts(format, a1, 0, 0); break;
    case kLoadAsync:
        results.answer = cardfs_A0_AC(a1);
        if (results.answer) wait_for_event();
        break;
    case kInfo:
        results.answer = cardfs_A0_AB(a1);
        if (results.answer) wait_for_event();
        break;
    case kBrokenWrite: results.answer = with_interrupts(broken_write, a1, a2, (u32)results.buffer); break;
    case kWritePass: results.answer = with_interrupts(write_pass, a1, a2, 0); break;
    case kLeaveRead: /* the completion words cleared first, as the file system's own transfers do */
        ROM(0xBFC07578u)(0, 0, 0, 0);
        results.answer = card_read(a1, a2, results.buffer);
        break;
    case kNumberedWait: results.answer = with_interrupts(numbered_wait, 0, 0, 0); break;
    default: break;
    }
    return &results;
}
