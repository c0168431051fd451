/* The boot shell's own CD-ROM driver driven as its main program drives it: the shell CD start, then one
   poll per frame with the wait limit the test chose and, until the next vertical blank, polls with limit 0
   as the shell's wait callback makes them, until the accepted test answers 1 or the frame budget runs out. Every change
   of the driver's state word is logged, with the retry counter at that moment. Entered with the kernel and the shell
   image in place and interrupts off; returns the address of its results to the caller. */
typedef unsigned int u32;

#define KW(a) (*(volatile u32*)(a))
#define STATE KW(0x80043D8Cu)
#define RETRIES KW(0x80044590u)

typedef void (*ShellStart)(void);
typedef void (*ShellPoll)(u32 limit);
typedef u32 (*ShellTest)(void);

struct Results {
    u32 limit;  /* set by the test: the wait limit of every poll */
    u32 budget; /* set by the test: frames at most */
    u32 polls;  /* frames run */
    u32 accepted, finished, state15;
    u32 finished_at; /* the first frame (from 1) after which the finished test answered 1; 0: never */
    u32 count;       /* state changes logged */
    u32 log[96];     /* state | retries << 8 */
};

struct Results results = {60, 600};

__attribute__((section(".text.start"))) struct Results* _start(void) {
    ((ShellStart)0x80030D18u)();
    u32 last = STATE;
    results.count = 0;
    results.finished_at = 0;
    results.log[results.count++] = last | RETRIES << 8;
    u32 n = 0;
    while (n < results.budget) {
        ((ShellPoll)0x80030DB0u)(results.limit);
        ++n;
        for (;;) {
            const u32 now = STATE;
            if (now != last && results.count < 96) results.log[results.count++] = now | RETRIES << 8;
            last = now;
            if (KW(0x1F801070u) & 1) break;
            ((ShellPoll)0x80030DB0u)(0);
        }
        KW(0x1F801070u) = ~1u; /* the vertical blank seen */
        if (!results.finished_at && ((ShellTest)0x80030D50u)()) results.finished_at = n;
        if (((ShellTest)0x80030D80u)()) break;
    }
    results.polls = n;
    results.accepted = ((ShellTest)0x80030D80u)();
    results.finished = ((ShellTest)0x80030D50u)();
    results.state15 = ((ShellTest)0x80030D98u)();
    return &results;
}
