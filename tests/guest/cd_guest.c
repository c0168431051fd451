/*
 * Turns interrupt-time event deliveries into a log that a test can poll. The handler appends
 * codes, and the waits rescan the log for totals counted since cd_log_open. Separately, a walk of
 * the kernel's handler chain counts the driver's records.
 */
#include "cd_guest.h"

#define KW(a) (*(volatile u32*)(a))

u32 cd_open_event(u32 cls, u32 ev_code, u32 mode, void* handler);
u32 cd_close_event(u32 ev);
u32 cd_enable_event(u32 ev);

struct CdLog cd_log;
void (*cd_log_hook)(u32 ev_code);

static const u32 kSpec[kCdEventCodes] = {0x10, 0x20, 0x40, 0x80, 0x200, 0x8000};

static void delivered(u32 cls, u32 ev_code) {
    (void)cls;
    /* Codes past the 64th are dropped while count keeps rising, so cd_log_count cannot see them. */
    if (cd_log.count < kCdLogSize) cd_log.ev_code[cd_log.count] = ev_code;
    ++cd_log.count;
    if (cd_log_hook) cd_log_hook(ev_code);
}

void cd_log_open(u32 events[kCdEventCodes]) {
    cd_log.count = 0;
    for (u32 i = 0; i < kCdEventCodes; ++i) {
        events[i] = cd_open_event(0xF0000003u, kSpec[i], 0x1000, delivered);
        cd_enable_event(events[i]);
    }
}

void cd_log_close(const u32 events[kCdEventCodes]) {
    for (u32 i = 0; i < kCdEventCodes; ++i) cd_close_event(events[i]);
}

/* The handler writes the log inside the interrupt: read it afresh on every poll. */
u32 cd_log_count(u32 ev_code) {
    const volatile struct CdLog* log = &cd_log;
    u32 n = 0;
    for (u32 i = 0; i < log->count && i < kCdLogSize; ++i) n += log->ev_code[i] == ev_code;
    return n;
}

u32 cd_log_wait(u32 ev_code, u32 n) {
    /* With two 0x20 deliveries already logged, n = 3 waits for one more, while n = 2 returns at
       once. */
    for (u32 polls = 0; cd_log_count(ev_code) < n; ++polls)
        if (polls > 4000000u) return 0;
    return 1;
}

u32 cd_driver_records(void) {
    u32 n = 0, steps = 0;
    for (u32 r = KW(KW(0x80000100u)); r != 0; r = KW(0x80000000u | r)) {
        /* A chain linked into a loop never reaches 0, so the 65th step gives up. */
        if (++steps > 64) return 0xFF;
        n += r == 0x5EB8u || r == 0x5EC8u;
    }
    return n;
}
