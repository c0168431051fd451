/* The boot ROM's CD-ROM driver on a disc, through its kernel calls: records linked (A0:A2), the program's own
   events of class 0xF0000003 (each delivery logged by a handler), initialise (A0:95), a status request (A0:7C),
   a set location (A0:78) and a read (A0:7E) of 194 sectors by DMA, the entries called while the read is
   busy, a read of two whole sector bodies, a set mode (A0:81), a read past the disc's end with its error
   bytes (A0:94), and the records unlinked (A0:A3). Entered with the kernel in place after start-up, in its
   critical section; returns the address of its results to the caller. */
typedef unsigned char u8;

#include "cd_guest.h"

#define KW(a) (*(volatile u32*)(a))

u32 cd_seek(const u8* location);
u32 cd_status(u8* result);
u32 cd_read(u32 count, void* buffer, u32 mode);
u32 cd_set_mode(u32 mode);
u32 cd_error_bytes(u8* status, u8* code);
u32 cd_init(void);
void cd_link_records(void);
void cd_unlink_records(void);
void cd_enter_critical(void);
void cd_exit_critical(void);

#define BIG_BUFFER 0x80100000u
#define RAW_BUFFER 0x80180000u

struct Results {
    u32 magic;
    u32 init;               /* A0:95 */
    u32 status_issued;      /* A0:7C */
    u32 status_byte;        /* the byte it stored */
    u32 status_at_complete; /* that byte as the first event 0x20 found it */
    u32 seek_issued, read_issued;
    u32 busy[4];             /* status, read, set location, set mode while the read runs */
    u32 busy_unchanged;      /* the state block 0x5EF0..0x5F10 as before them */
    u32 read_state_after;    /* the state word after the read's event 0x20 */
    u32 to_complete_at_done; /* 0x5EF8 when event 0x10 came */
    u32 state_at_done;       /* the state word then (0xFFF: Pause sent) */
    u32 raw_seek, raw_read;
    u32 mode_issued, mode_after;
    u32 far_seek, far_read;
    u32 error_result, error_status, error_code;
    u32 state_end;
    u32 records_in_chain; /* after A0:A3: 0 */
    u32 timeouts;
};

static struct Results results;
static u8 status_byte;

static void on_cd(u32 ev_code) {
    if (ev_code == 0x10) {
        results.to_complete_at_done = KW(0x5EF8);
        results.state_at_done = KW(0x5F10);
    }
    if (ev_code == 0x20 && results.status_at_complete == 0xFFFFFFFFu) results.status_at_complete = status_byte;
}

static void wait(u32 ev_code, u32 n) { results.timeouts += !cd_log_wait(ev_code, n); }

__attribute__((section(".text.start"))) struct Results* _start(void) {
    u8* p = (u8*)&results;
    for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
    results.magic = 0xCD0D15C5u;
    results.status_at_complete = 0xFFFFFFFFu;
    status_byte = 0;

    cd_link_records();
    u32 ev[kCdEventCodes];
    cd_log_hook = on_cd;
    cd_log_open(ev);

    results.init = cd_init(); /* leaves the critical section: interrupts on from here */

    results.status_issued = cd_status(&status_byte);
    wait(0x20, 1);
    results.status_byte = status_byte;

    static const u8 start[3] = {0x00, 0x02, 0x24}; /* sector 24 */
    results.seek_issued = cd_seek(start);
    wait(0x20, 2);
    results.read_issued = cd_read(194, (void*)BIG_BUFFER, 0x80);

    /* Busy: every entry refuses and leaves the state block alone (interrupts off meanwhile). */
    cd_enter_critical();
    u32 before[9];
    for (u32 i = 0; i < 9; ++i) before[i] = KW(0x5EF0 + 4 * i);
    u8 other = 0x5A;
    results.busy[0] = cd_status(&other);
    results.busy[1] = cd_read(1, (void*)RAW_BUFFER, 0x80);
    results.busy[2] = cd_seek(start);
    results.busy[3] = cd_set_mode(0x80);
    results.busy_unchanged = other == 0x5A;
    for (u32 i = 0; i < 9; ++i) results.busy_unchanged &= before[i] == KW(0x5EF0 + 4 * i);
    cd_exit_critical();

    wait(0x20, 3);
    results.read_state_after = KW(0x5F10);

    /* Whole sector bodies: mode 0x20. */
    results.raw_seek = cd_seek(start);
    wait(0x20, 4);
    results.raw_read = cd_read(2, (void*)RAW_BUFFER, 0x20);
    wait(0x20, 5);

    results.mode_issued = cd_set_mode(0x80);
    wait(0x20, 6);
    results.mode_after = KW(0x5EF0);

    /* Past the disc's end: the seek completes, the read fails, the driver resets the controller once. */
    static const u8 far[3] = {0x00, 0x15, 0x25}; /* sector 1000 */
    results.far_seek = cd_seek(far);
    wait(0x20, 7);
    results.far_read = cd_read(1, (void*)RAW_BUFFER, 0x80);
    wait(0x8000, 1);
    u8 es = 0, ec = 0;
    results.error_result = cd_error_bytes(&es, &ec);
    results.error_status = es;
    results.error_code = ec;
    results.state_end = KW(0x5F10);

    cd_enter_critical();
    cd_unlink_records();
    results.records_in_chain = cd_driver_records();
    cd_log_close(ev);
    return &results;
}
