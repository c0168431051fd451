/* Waits that only poll memory, on the boot ROM's kernel: the program spins on a RAM word until root counter 1's
   event handler sets it (the interrupt taken wherever the spin is), then waits for the vertical blank in the
   kernel's WaitEvent, which spins on the event record's status until the kernel's handler marks it ready. Three
   rounds, the counter's target growing. Then waits that poll device registers: three field changes in GPUSTAT,
   the vertical blank's interrupt line in I_STAT with interrupts off, and root counter 2 moving. Entered with the kernel
   in place after start-up; returns the address of its results. */
typedef unsigned int u32;

u32 k_open_event(u32 cls, u32 code, u32 mode, void* handler);
u32 k_close_event(u32 ev);
u32 k_wait_event(u32 ev);
u32 k_enable_event(u32 ev);
u32 k_start_counter(u32 counter);
u32 k_set_counter(u32 counter, u32 target, u32 flags);
u32 k_stop_counter(u32 counter);
void irq_on(void);
void irq_off(void);
u32 spin_on_word(volatile u32* word);
u32 spin_on_gpustat_field(void);
u32 spin_on_vblank_line(void);
u32 spin_on_counter2(void);

enum { kRounds = 3 };

struct Results {
    u32 magic;
    u32 seen[kRounds];   /* the word the spin ended on: the handler's call count */
    u32 vblank[kRounds]; /* WaitEvent's result */
    u32 callbacks;
    u32 gpustat[kRounds]; /* GPUSTAT when its field bit changed */
    u32 i_stat;           /* I_STAT when the vertical blank's line came up */
    u32 counter2[2];      /* root counter 2 before and after it moved */
};

static struct Results results;
static volatile u32 word;

static void counter1_callback(void) { word = ++results.callbacks; }

__attribute__((section(".text.start"))) struct Results* _start(void) {
    irq_off();
    results.magic = 0x1D1E0001u;
    const u32 callback = k_open_event(0xF2000001u, 2, 0x1000, counter1_callback);
    k_enable_event(callback);
    const u32 vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_start_counter(3);
    irq_on();
    for (u32 n = 0; n < kRounds; ++n) {
        word = 0;
        k_set_counter(0xF2000001u, 0x8000 + 0x3000 * n, 0x1000);
        k_start_counter(1);
        results.seen[n] = spin_on_word(&word);
        k_stop_counter(1);
        results.vblank[n] = k_wait_event(vblank);
    }
    for (u32 n = 0; n < kRounds; ++n) results.gpustat[n] = spin_on_gpustat_field();
    irq_off();
    results.i_stat = spin_on_vblank_line();
    results.counter2[0] = *(volatile unsigned short*)0x1F801120u;
    results.counter2[1] = spin_on_counter2();
    k_stop_counter(3);
    k_close_event(vblank);
    k_close_event(callback);
    return &results;
}
