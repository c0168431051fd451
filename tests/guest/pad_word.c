/* The kernel's pad driver through B0:15: the program's button word filled at every vertical blank from the
   controllers the test puts on the ports between calls. Call 0 (a0 = 0) tries two type codes the driver refuses,
   then sets the driver up with 0x20000001 and queues a handler record of its own at the head of the
   vertical-blank chain, which counts the vertical blanks. Every later call (a0 = 1, a1 = n) lets interrupts in
   until n more vertical blanks have come and notes the word and the kernel's two receive buffers. Call 2 stops
   the driver and starts it again on the program's own buffers (B0:14, B0:13 twice with the program's record
   queued behind the driver's, B0:12 while the driver's record is in the chain, B0:5B switching the
   vertical-blank acknowledge to the program's handler); call 3 stops it (and then clears counter flag 3 again,
   so that the kernel leaves the vertical blank to the program's record). Call 4 gives port 0 an output block
   through the kernel's setter at 0x40B0, call 5 switches the raw output setting on through the library's setter;
   both wait like call 1. Calls 2 and 3 then wait like call 1 and note the program's buffers as well. Call 6
   starts the card driver (B0:4A twice, then B0:4B), hands the vertical-blank acknowledge to the program's
   record, which the start has queued behind the driver's, and waits like call 1; call 7 stops it (B0:4C) and
   clears counter flag 3 again like call 3. After each wait the program converts the buffers once more through
   B0:16 while the conversion is on. Entered with the kernel in place after start-up, in its critical section;
   returns the address of its results. */
typedef unsigned int u32;
typedef unsigned char u8;

#define KW(a) (*(volatile u32*)(a))
#define KB(a) (*(volatile u8*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u

u32 pad_init_word(u32 type, volatile u32* word);
u32 pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
u32 pad_start(void);
u32 pad_stop(void);
u32 pad_change_ack(u32 on);
u32 pad_enqueue_handler(u32 priority, u32* record);
u32 pad_dequeue_handler(u32 priority, u32* record);
u32 pad_change_clear_counter(u32 counter, u32 flag);
u32 card_init(u32 pads);
u32 pad_convert(void);
u32 card_start(void);
u32 card_stop(void);
void pad_enter_critical(void);
void pad_exit_critical(void);

/* The driver's kernel words that a refused type code must leave alone. */
static const u32 kWatched[] = {0x4C64, 0xAEDC, 0xAEE0, 0xAEE8, 0xAEC8, 0xAECC, 0xAED0, 0xAED4};
enum { kWatchedCount = sizeof kWatched / sizeof kWatched[0] };

struct Results {
    u32 magic;
    u32 refused[2];          /* B0:15 with 0x10000001 and 0x30000000 */
    u32 refused_unchanged;   /* 1: the watched words and the word as before them */
    u32 accepted;            /* B0:15 with 0x20000001 */
    u32 word_after_setup;    /* the word right after it (no vertical blank yet) */
    u32 button_address;      /* 0x4C64 then */
    u32 frames;              /* vertical blanks counted so far */
    u32 word;                /* the button word after the last one */
    u8 port0[36], port1[36]; /* the kernel's receive buffers 0xAF1C and 0xAEF8 */
    u32 timeouts;
    u32 stop_result;     /* B0:14: the record when it was in the chain */
    u32 flag_after_stop; /* counter flag 3 then */
    u32 flag_after_start;
    u32 setup_result;      /* B0:12 */
    u32 pad_records;       /* the driver's record in the priority-2 chain, counted */
    u32 own_records;       /* the program's */
    u32 ack_before;        /* B0:5B's previous setting */
    u8 own0[36], own1[36]; /* the program's buffers */
    u32 card_init[2];      /* B0:4A, first and second call */
    u32 card_start;        /* B0:4B */
    u32 card_stop;         /* B0:4C */
    u32 card_service;      /* 0xAEE4 after the start or stop */
    u32 mode_bytes;        /* the halfword at 0x4C4C */
    u32 card_record[4];    /* 0xAEB0 */
    u32 call_slot[4];      /* the exception entry's words at 0x281C */
    u32 card_port_seen;    /* bit p set when a vertical blank left 0x4C58 = p */
    u32 converted;         /* B0:16 after the wait */
};

static struct Results results;
static volatile u32 word;
static volatile u32 frames;
static u32 record[4];
static u8 own0[34], own1[34];
static u32 own_ack;

static u32 verifier(void) { return (KW(I_MASK) & 1) ? (KW(I_STAT) & 1) : 0; }
static u32 handler(void) {
    if (own_ack) KW(I_STAT) = 0xFFFFFFFEu;
    results.card_port_seen |= 1u << (KW(0x4C58) & 1);
    return ++frames;
}

static void count_records(void) {
    results.pad_records = results.own_records = 0;
    u32 steps = 0;
    for (u32 r = KW(KW(0x80000100u) + 16); r != 0 && ++steps < 64; r = KW(0x80000000u | r)) {
        results.pad_records += r == 0xAECCu;
        results.own_records += r == ((u32)record & 0x1FFFFFFFu) || r == (u32)record;
    }
}

__attribute__((section(".text.start"))) struct Results* _start(u32 op, u32 n) {
    if (op == 0) {
        own_ack = 0;
        u8* p = (u8*)&results;
        for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
        results.magic = 0xFADE0015u;
        u32 before[kWatchedCount];
        for (u32 i = 0; i < kWatchedCount; ++i) before[i] = KW(kWatched[i]);
        word = 0x12345678u;
        results.refused[0] = pad_init_word(0x10000001u, &word);
        results.refused[1] = pad_init_word(0x30000000u, &word);
        u32 same = word == 0x12345678u;
        for (u32 i = 0; i < kWatchedCount; ++i) same &= KW(kWatched[i]) == before[i];
        results.refused_unchanged = same;
        results.accepted = pad_init_word(0x20000001u, &word);
        results.word_after_setup = word;
        results.button_address = KW(0x4C64);
        record[1] = (u32)handler;
        record[2] = (u32)verifier;
        pad_enqueue_handler(2, record);
        return &results;
    }
    if (op == 2) {
        pad_dequeue_handler(2, record);
        results.stop_result = pad_stop();
        results.flag_after_stop = KW(0x6508);
        pad_enqueue_handler(2, record);
        pad_start();
        pad_start();
        results.flag_after_start = KW(0x6508);
        results.setup_result = pad_setup(own0, sizeof own0, own1, sizeof own1);
        count_records();
        for (u32 i = 1; i < 34; ++i) own1[i] = (u8)(0xA0 + i); /* what a failed exchange must leave */
        own_ack = 1;
        results.ack_before = pad_change_ack(0);
    }
    if (op == 3) {
        results.stop_result = pad_stop();
        results.flag_after_stop = KW(0x6508);
        count_records();
        for (u32 i = 0; i < 34; ++i) own0[i] = 0x55;
        pad_change_clear_counter(3, 0); /* the vertical blank left to the program's record, which counts it */
    }
    if (op == 4) {
        static const u8 block[3] = {1, 0x00, 0xFF};
        ((void (*)(const u8*, u32, const u8*, u32))0x40B0u)(block, 0, 0, 0);
    }
    if (op == 5) ((void (*)(void))0xBFC07724u)();
    if (op == 6) {
        results.card_init[0] = card_init(1);
        results.card_init[1] = card_init(1);
        results.card_start = card_start();
        results.card_service = KW(0xAEE4);
        results.mode_bytes = *(volatile unsigned short*)0x4C4C;
        for (u32 i = 0; i < 4; ++i) {
            results.card_record[i] = KW(0xAEB0 + 4 * i);
            results.call_slot[i] = KW(0x281C + 4 * i);
        }
        count_records();
        results.card_port_seen = 0;
        own_ack = 1; /* the driver's record now runs first: the vertical blank left to the program's */
        pad_change_ack(0);
    }
    if (op == 7) {
        results.card_stop = card_stop();
        results.card_service = KW(0xAEE4);
        count_records();
        pad_change_clear_counter(3, 0);
    }
    const u32 target = frames + n;
    pad_exit_critical();
    for (u32 polls = 0; frames < target; ++polls)
        if (polls > 4000000u) {
            ++results.timeouts;
            break;
        }
    pad_enter_critical();
    results.frames = frames;
    results.word = word;
    results.converted = KW(0x4C64) ? pad_convert() : 0;
    for (u32 i = 0; i < 34; ++i) {
        results.port0[i] = KB(0xAF1C + i);
        results.port1[i] = KB(0xAEF8 + i);
        results.own0[i] = own0[i];
        results.own1[i] = own1[i];
    }
    return &results;
}
