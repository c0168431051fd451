/* Real interrupts on the boot ROM's kernel: root counters 0 to 2 and the vertical blank interrupt the
   program, whose kernel delivers and acknowledges them through its handler chains and returns by RFE; a
   handler record of the program's own sees every exception first and logs the registers the exception entry
   saved; counter 1 also calls an event handler; counter 2 with its acknowledge flag 0 ends the chain walk in
   the custom exception exit; a software interrupt is ended by the program's own handler.
   Interrupts are let in only at irq_window (kernel_irq_asm.s), so a native and an interpreted run take each
   at the same instruction. Entered with the kernel in place after start-up; returns the address of its
   results to the caller. */
typedef unsigned int u32;

#define IO32(a) (*(volatile u32*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u

u32 k_open_event(u32 cls, u32 code, u32 mode, void* handler);
u32 k_close_event(u32 ev);
u32 k_test_event(u32 ev);
u32 k_enable_event(u32 ev);
u32 k_start_counter(u32 counter);
u32 k_set_counter(u32 counter, u32 target, u32 flags);
u32 k_stop_counter(u32 counter);
void k_return_from_exception(void);
void k_reset_entry_int(void);
void k_hook_entry_int(u32* buffer);
u32 k_setjmp(u32* buffer) __attribute__((returns_twice));
u32 k_enqueue_handler(u32 priority, u32* record);
u32 k_dequeue_handler(u32 priority, u32* record);
u32 k_change_clear_counter(u32 counter, u32 flag);
void irq_window(u32 a0, u32 a1, u32 a2, u32 a3);
void irq_window_resume(void);
void irq_off(void);
u32 read_cause(void);
void clear_soft_interrupt(void);

enum { kWindows = 8 };

/* What one exception showed the program's verifier: the registers the entry saved in the current thread's
   control block, and the interrupt lines pending and enabled. */
struct Seen {
    u32 epc, a0, a1, a2, a3, sr, cause, lines;
};

struct Results {
    u32 magic;
    u32 windows; /* exceptions the verifier saw */
    struct Seen seen[kWindows];
    u32 polls[4];         /* I_STAT reads until the line came up (nonzero: it came) */
    u32 ready[4];         /* TestEvent of the counter's event after its interrupt */
    u32 ready_again[4];   /* and once more */
    u32 line_after[4];    /* the line in I_STAT after the interrupt (0: acknowledged) */
    u32 callbacks;        /* calls of counter 1's event handler */
    u32 dispatcher_event; /* TestEvent of the default dispatcher's event for line 6 */
    u32 custom_exits;     /* returns of the program's jump buffer through the custom exit */
    u32 custom_value;     /* the value it returned with */
    u32 soft_handled;     /* software interrupts ended by the program's handler */
    u32 flag_restored;    /* counter 2's acknowledge flag as the second swap returned it */
    u32 dequeued;         /* the handler record's removal result */
};

static struct Results results;
static u32 record[4];
static u32 exit_buffer[12];

/* The current thread's control block: the process record's first word. */
static u32 current_tcb(void) { return IO32(IO32(0x80000108u)); }

/* First in the chains (priority 0): logs the saved registers and clears the software interrupt. It asks
   for its handler only when nothing else is pending, so hardware interrupts go on to the kernel's records. */
static u32 verifier(void) {
    const u32 tcb = current_tcb();
    const u32 lines = IO32(I_STAT) & IO32(I_MASK);
    if (results.windows < kWindows) {
        struct Seen* s = &results.seen[results.windows];
        s->epc = IO32(tcb + 0x88);
        s->a0 = IO32(tcb + 0x18);
        s->a1 = IO32(tcb + 0x1C);
        s->a2 = IO32(tcb + 0x20);
        s->a3 = IO32(tcb + 0x24);
        s->sr = IO32(tcb + 0x94);
        s->cause = IO32(tcb + 0x98);
        s->lines = lines;
    }
    ++results.windows;
    if (!(read_cause() & 0x100u)) return 0;
    clear_soft_interrupt();
    return lines == 0 ? 1 : 0;
}

/* The record's handler, for a software interrupt alone: ends the exception itself. */
static void handler(u32 verdict) {
    results.soft_handled += verdict;
    k_return_from_exception();
}

static void counter1_callback(void) { ++results.callbacks; }

static const u32 kLine[4] = {0x10, 0x20, 0x40, 0x01};

/* Waits, interrupts off, until the counter's line is pending; then lets it in. The counters' targets are far
   enough apart that a counter does not come up again before the window has closed. */
static void take(u32 n) {
    u32 polls = 0;
    while (!(IO32(I_STAT) & kLine[n]) && polls < 2000000u) ++polls;
    results.polls[n] = polls + 1;
    irq_window(0x11110000u + n, 0x22220000u + n, 0x33330000u + n, 0x44440000u + n);
}

__attribute__((section(".text.start"))) struct Results* _start(void) {
    irq_off();
    results.magic = 0x1A2B3C4Du;
    record[1] = (u32)handler;
    record[2] = (u32)verifier;
    k_enqueue_handler(0, record);

    u32 ev[4];
    for (u32 n = 0; n < 4; ++n) {
        ev[n] = k_open_event(0xF2000000u + n, 2, 0x2000, 0);
        k_enable_event(ev[n]);
    }
    const u32 callback = k_open_event(0xF2000001u, 2, 0x1000, counter1_callback);
    k_enable_event(callback);

    /* Each counter in turn, then the vertical blank (counter 3). */
    for (u32 n = 0; n < 4; ++n) {
        if (n < 3) k_set_counter(0xF2000000u + n, 0x8000 + 0x1000 * n, 0x1000);
        k_start_counter(n);
        take(n);
        results.ready[n] = k_test_event(ev[n]);
        results.ready_again[n] = k_test_event(ev[n]);
        results.line_after[n] = IO32(I_STAT) & kLine[n];
        k_stop_counter(n);
    }

    /* Counter 2 again, not acknowledged by the kernel: its event is delivered, the line stays pending for
       the default dispatcher, and the walk ends in the custom exit through the program's buffer. */
    const u32 line6 = k_open_event(0xF0000006u, 0x1000, 0x2000, 0);
    k_enable_event(line6);
    k_change_clear_counter(2, 0);
    const u32 value = k_setjmp(exit_buffer);
    if (value) {
        /* Inside the exception: acknowledge the line, put the kernel's own exit back and resume. */
        ++results.custom_exits;
        results.custom_value = value;
        IO32(I_STAT) = ~0x40u;
        k_reset_entry_int();
        k_return_from_exception();
    }
    k_hook_entry_int(exit_buffer);
    k_start_counter(2);
    take(2);
    k_stop_counter(2);
    results.ready[2] += k_test_event(ev[2]) << 4;
    results.dispatcher_event = k_test_event(line6);
    results.flag_restored = k_change_clear_counter(2, 1);
    k_close_event(line6);

    /* A software interrupt alone: the program's own handler ends it. */
    irq_window(0x55550000u, 0x66660000u, 0x77770000u, 0x88880000u);

    results.dequeued = k_dequeue_handler(0, record);
    for (u32 n = 0; n < 4; ++n) k_close_event(ev[n]);
    k_close_event(callback);
    return &results;
}
