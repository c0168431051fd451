/* The boot ROM's CD-ROM driver in the paths around a read, on the three-track disc: a 3-sector read (the test
   traces its DMA starts), the table of contents (GetTN, then GetTD per track into the driver's track table),
   the program's own handler record behind the driver's (it sees the CD-ROM interrupt only once A0:9E has
   turned the driver's auto-acknowledge off), a GPU DMA completion during a CD read, the records linked twice
   around a system call, and the answers the driver keeps in its response buffer (GetID, GetTD of track 0).
   Entered with the kernel in place after start-up, in its critical section; returns its results. */
typedef unsigned char u8;

#include "cd_guest.h"

#define KW(a) (*(volatile u32*)(a))
#define KB(a) (*(volatile u8*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define DPCR 0xBF8010F0u
#define DICR 0xBF8010F4u
#define CD_PORT(n) (*(volatile u8*)(0xBF801800u + (n)))

u32 cd_seek(const u8* location);
u32 cd_status(u8* result);
u32 cd_read(u32 count, void* buffer, u32 mode);
u32 cd_init(void);
u32 cd_auto_ack(u32 slot, u32 flag);
void cd_link_records(void);
void cd_unlink_records(void);
u32 cd_enqueue_handler(u32 priority, u32* record);
u32 cd_dequeue_handler(u32 priority, u32* record);
void cd_enter_critical(void);
void cd_exit_critical(void);

struct Results {
    u32 magic;
    u32 init;
    u32 read3; /* the 3-sector read issued */
    u32 first_track, last_track;
    u32 own_cd_before;        /* CD-ROM interrupts the program's record saw with auto-acknowledge on */
    u32 auto_ack_was;         /* A0:9E's previous flag */
    u32 own_cd_after;         /* and with it off */
    u32 gpu_dma_seen;         /* GPU DMA completions the program's record acknowledged */
    u32 gpu_read_to_complete; /* 0x5EF8 when that read's transfer done came */
    u32 gpu_read_done;        /* transfer done deliveries of that read */
    u32 gpu_read_left;        /* 0x5EF8 after it */
    u32 twice_records;        /* the driver's records in the chain after A0:A2 twice */
    u32 twice_syscall;        /* enter critical section's answer then (1: interrupts were on) */
    u32 unlinked_records;     /* after A0:A3 */
    u32 getid[2];             /* the response buffer after GetID */
    u32 getid_state;
    u32 track0[2]; /* the response buffer after GetTD of track 0 */
    u32 track0_state;
    u32 timeouts;
};

static struct Results results;
static u32 record[4];
static u32 zeros[4];

static void on_cd(u32 ev_code) {
    if (ev_code == 0x10) {
        results.gpu_read_to_complete = KW(0x5EF8);
        ++results.gpu_read_done;
    }
}

static void wait(u32 ev_code, u32 n) { results.timeouts += !cd_log_wait(ev_code, n); }

/* Behind the driver's records: takes what reaches it of the CD-ROM line and of another DMA channel. */
static u32 verifier(void) {
    const u32 lines = KW(I_STAT) & KW(I_MASK);
    if (lines & 4) {
        ++results.own_cd_after;
        KW(I_STAT) = ~4u;
    }
    if ((lines & 8) && (KW(DICR) & 0x04000000u)) {
        ++results.gpu_dma_seen;
        KW(DICR) = (KW(DICR) & 0x00FFFFFFu) | 0x04000000u;
        KW(I_STAT) = ~8u;
    }
    return 0;
}

/* A command sent by the program itself with the driver put in the state that stands for it. */
static void command(u32 state, u8 cmd, int param) {
    cd_enter_critical();
    KW(0x5F10) = state;
    CD_PORT(0) = 0;
    if (param >= 0) CD_PORT(2) = (u8)param;
    CD_PORT(1) = cmd;
    cd_exit_critical();
}

__attribute__((section(".text.start"))) struct Results* _start(void) {
    u8* p = (u8*)&results;
    for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
    results.magic = 0xCD0BA7E5u;

    record[0] = 0;
    record[1] = 0;
    record[2] = (u32)verifier;
    cd_enqueue_handler(0, record); /* the driver's records go in front of it */
    cd_link_records();
    u32 ev[kCdEventCodes];
    cd_log_hook = on_cd;
    cd_log_open(ev);
    results.init = cd_init();

    static const u8 start[3] = {0x00, 0x02, 0x24};
    cd_seek(start);
    wait(0x20, 1);
    results.read3 = cd_read(3, (void*)0x80100000u, 0x80);
    wait(0x20, 2);

    /* The table of contents. */
    command(0x13, 0x13, -1);
    wait(0x20, 3);
    results.first_track = KB(0x80005EE1u);
    results.last_track = KB(0x80005EE2u);
    results.own_cd_before = results.own_cd_after;

    /* Auto-acknowledge off: the CD-ROM interrupts go on to the program's record. */
    results.own_cd_after = 0;
    results.auto_ack_was = cd_auto_ack(0, 0);
    u8 status = 0;
    cd_status(&status);
    wait(0x20, 4);
    cd_auto_ack(0, 1);

    /* A GPU DMA completion while a CD read runs: not a sector of the read. */
    results.gpu_read_done = 0;
    KW(DPCR) |= 0x800u;
    KW(DICR) = (KW(DICR) & 0x00FFFFFFu) | 0x00040000u;
    cd_seek(start);
    wait(0x20, 5);
    cd_enter_critical();
    cd_read(4, (void*)0x80100000u, 0x80);
    KW(0xBF8010A0u) = (u32)zeros;
    KW(0xBF8010A4u) = 0x00010004u;
    KW(0xBF8010A8u) = 0x01000201u;
    cd_exit_critical();
    wait(0x20, 6);
    results.gpu_read_left = KW(0x5EF8);

    /* Linked twice, then a system call and the unlinking. */
    cd_link_records();
    cd_link_records();
    results.twice_records = cd_driver_records();
    results.twice_syscall = 0;
    cd_enter_critical();
    results.twice_syscall = 1;
    cd_exit_critical();

    /* Answers kept in the response buffer. */
    command(0x1A, 0x1A, -1);
    wait(0x20, 7);
    results.getid[0] = KW(0x80004BE8u);
    results.getid[1] = KW(0x80004BECu);
    results.getid_state = KW(0x5F10);
    command(0xF14, 0x14, 0);
    wait(0x20, 8);
    results.track0[0] = KW(0x80004BE8u);
    results.track0[1] = KW(0x80004BECu);
    results.track0_state = KW(0x5F10);

    cd_enter_critical();
    cd_unlink_records();
    results.unlinked_records = cd_driver_records();
    cd_dequeue_handler(0, record);
    cd_log_close(ev);
    return &results;
}
