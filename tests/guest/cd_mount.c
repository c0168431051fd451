/* The boot ROM's CD-ROM file system on the 240p disc, through its routines' entries: start-up (events, the
   driver brought up, the mount), the status wait, sector reads (from the volume descriptor on, the root
   directory, the disc's last sectors), a second mount, a read the driver refuses (count 0) and one past the
   disc's end, each of which the routine gives up after its system error, then a read that works again, and
   the events shut down. Entered with the kernel in place after start-up, in its critical section; returns
   its results. */
#include "cd_guest.h"

typedef int s32;

#define KW(a) (*(volatile u32*)(a))

#define START_UP ((s32(*)(void))0xBFC02FB8u)
#define STATUS_WAIT ((s32(*)(void))0xBFC03000u)
#define MOUNT ((s32(*)(void))0xBFC03404u)
#define READ_SECTORS ((s32(*)(s32, s32, u32))0xBFC03A78u)
#define EVENTS_SHUTDOWN ((s32(*)(void))0xBFC02DECu)

struct Results {
    u32 magic;
    s32 start_up;
    u32 count, signature, cached, current_dir;
    s32 status;
    s32 read_descriptor; /* 4 sectors from 16 to 0x80100000 */
    s32 read_root;       /* the root directory's first sector to 0x80102000 */
    s32 read_last;       /* sectors 365..368 to 0x80104000 */
    s32 mount_again;
    u32 count_again, signature_again;
    s32 read_none;      /* count 0 */
    s32 read_past_end;  /* sector 400 */
    s32 read_after;     /* sector 20 to 0x80106000 */
    u32 records_linked; /* the driver's records in the chain before the shut-down */
    u32 records_after;  /* and after it */
};

static struct Results results;

__attribute__((section(".text.start"))) struct Results* _start(void) {
    unsigned char* p = (unsigned char*)&results;
    for (u32 i = 0; i < sizeof results; ++i) p[i] = 0;
    results.magic = 0xCDF5A11Eu;
    KW(0x80005E38u) = 0x2F2F2F2Fu; /* the start-up empties the current directory */

    results.start_up = START_UP();
    results.count = KW(0x80005E30u);
    results.signature = KW(0x80005E34u);
    results.cached = KW(0x80005670u);
    results.current_dir = KW(0x80005E38u);
    results.status = STATUS_WAIT();

    results.read_descriptor = READ_SECTORS(4, 16, 0x80100000u);
    results.read_root = READ_SECTORS(1, (s32)KW(0x8000567Cu), 0x80102000u);
    results.read_last = READ_SECTORS(4, 365, 0x80104000u);

    KW(0x80005670u) = 7;
    results.mount_again = MOUNT();
    results.count_again = KW(0x80005E30u);
    results.signature_again = KW(0x80005E34u);

    results.read_none = READ_SECTORS(0, 20, 0x80106000u);
    results.read_past_end = READ_SECTORS(1, 400, 0x80106000u);
    results.read_after = READ_SECTORS(1, 20, 0x80106000u);

    results.records_linked = cd_driver_records();
    EVENTS_SHUTDOWN();
    results.records_after = cd_driver_records();
    return &results;
}
