/* The CD-ROM file system's base over the kernel's CD-ROM driver: the sector read with retries, the driver's
   events, the device install, start-up, the status wait and the volume mount (volume descriptor, signature,
   path-table copy). Every pinned entry jumps to its body in free ROM (ROUTINE); kernel calls go through the
   stubs of cd_fs_calls.S. */
#include "cd_fs.h"

#define REQUEST_TRIES 99999
#define READ_ATTEMPTS 10
#define STATUS_TRIES 9

HELPER s32 disc_error(u32 code)
{
    own_cdfs_A0_A1(DISC_ERROR, code);
    return -1;
}

/* Whether the events a wait tests were opened: with a configuration that leaves no room for them (EVENT = 0)
   their handles are -1, no test of them ever succeeds, and a wait on them would spin for ever. Such a wait
   takes the disc-error path at once instead. */
HELPER s32 events_missing(void)
{
    return (s32)W(EV_COMPLETE) == -1 || (s32)W(EV_ERROR) == -1 || (s32)W(EV_DATA_END) == -1;
}

HELPER u32 bcd(s32 v)
{
    return (u32)((v / 10) * 16 + v % 10);
}

/* `count` sectors of 2048 bytes from logical sector `sector` to `destination`: a seek, then the read; an error
   event during the read seeks again, ten attempts in all. v0 = count, or -1 after the system error. */
ROUTINE(1FC03A78, own_cd_read_sectors) s32 own_cd_read_sectors(s32 count, s32 sector, u32 destination)
{
    volatile u8 position[4];
    const s32 p = sector + 150;
    const s32 minute = p / 4500, rest = p % 4500;
    position[0] = (u8)bcd(minute);
    position[1] = (u8)((rest / 750) * 16 + (rest / 75) % 10);
    position[2] = (u8)bcd(rest % 75);
    for (s32 attempts = READ_ATTEMPTS;;) {
        s32 n = 0;
        while (n < REQUEST_TRIES && !own_cdfs_A0_78((u32)position))
            ++n;
        if (n == REQUEST_TRIES)
            return disc_error(0x0B);
        if (events_missing())
            return disc_error(0x0C);
        for (;;) {
            if (own_cdfs_B0_0B(W(EV_COMPLETE)))
                break;
            if (own_cdfs_B0_0B(W(EV_ERROR)))
                return disc_error(0x0C);
        }
        n = 0;
        while (n < REQUEST_TRIES && !own_cdfs_A0_7E(count, destination, 0x80))
            ++n;
        if (n == REQUEST_TRIES)
            return disc_error(0x0C);
        for (;;) {
            if (own_cdfs_B0_0B(W(EV_COMPLETE)))
                return count;
            if (own_cdfs_B0_0B(W(EV_ERROR))) {
                own_cdfs_A0_A1(DISC_ERROR, 0x16);
                if (--attempts > 0)
                    break;
                return disc_error(0x0C);
            }
            if (own_cdfs_B0_0B(W(EV_DATA_END)))
                return disc_error(0x17);
        }
    }
}

/* The driver's records linked, its five events opened and enabled, interrupts on, the current directory the
   root. */
ROUTINE(1FC02E70, own_cd_events_setup) s32 own_cd_events_setup(void)
{
    own_cdfs_A0_A2();
    W(EV_TRANSFER) = (u32)own_cdfs_B0_08(CD_EVENT_CLASS, 0x10, 0x2000, 0);
    W(EV_COMPLETE) = (u32)own_cdfs_B0_08(CD_EVENT_CLASS, 0x20, 0x2000, 0);
    W(EV_DATA_READY) = (u32)own_cdfs_B0_08(CD_EVENT_CLASS, 0x40, 0x2000, 0);
    W(EV_DATA_END) = (u32)own_cdfs_B0_08(CD_EVENT_CLASS, 0x80, 0x2000, 0);
    W(EV_ERROR) = (u32)own_cdfs_B0_08(CD_EVENT_CLASS, 0x8000, 0x2000, 0);
    own_cdfs_B0_0C(W(EV_TRANSFER));
    own_cdfs_B0_0C(W(EV_COMPLETE));
    own_cdfs_B0_0C(W(EV_DATA_READY));
    own_cdfs_B0_0C(W(EV_DATA_END));
    own_cdfs_B0_0C(W(EV_ERROR));
    own_cdfs_syscall(2);
    B(CURRENT_DIR) = 0;
    return 0;
}

/* Interrupts off, the five events closed, the records unlinked; the critical section stays entered. */
ROUTINE(1FC02DEC, own_cd_events_shutdown) s32 own_cd_events_shutdown(void)
{
    own_cdfs_syscall(1);
    own_cdfs_B0_09(W(EV_TRANSFER));
    own_cdfs_B0_09(W(EV_COMPLETE));
    own_cdfs_B0_09(W(EV_DATA_READY));
    own_cdfs_B0_09(W(EV_DATA_END));
    own_cdfs_B0_09(W(EV_ERROR));
    return own_cdfs_A0_A3();
}

/* The "cdrom" device into the device table (B0:47 with the descriptor). */
ROUTINE(1FC030BC, own_cd_device_add) s32 own_cd_device_add(void)
{
    return own_cdfs_B0_47(0xBFC0A020u);
}

/* Events, the driver brought up (as often as it takes: the controller answers Init with or without a disc),
   a settling delay, then the mount: v0 = its result. */
ROUTINE(1FC02FB8, own_cd_start_up) s32 own_cd_start_up(void)
{
    CALL0(CD_EVENTS_SETUP)();
    while (!own_cdfs_A0_95()) {
    }
    u32 delay = 49999;
    __asm__ volatile(".set push\n.set noreorder\n1: bnez %0, 1b\naddiu %0, %0, -1\n.set pop" : "+r"(delay));
    return CALL0(CD_MOUNT)();
}

/* The drive's status byte (0..255) through a status request, or -1 after the system error. */
ROUTINE(1FC03000, own_cd_status_wait) s32 own_cd_status_wait(void)
{
    volatile u8 status = 0;
    s32 n = 0;
    while (n < STATUS_TRIES && !own_cdfs_A0_7C((u32)&status))
        ++n;
    if (n == STATUS_TRIES)
        return disc_error(0x1F);
    if (events_missing())
        return disc_error(0x20);
    for (;;) {
        if (own_cdfs_B0_0B(W(EV_COMPLETE)))
            return status;
        if (own_cdfs_B0_0B(W(EV_ERROR)))
            return disc_error(0x20);
    }
}

/* The volume at sector 16: "CD001", the signature (volume size folded with the first path-table sector) and
   the first 45 directories of the path table. v0 = 1 mounted, 0 not (nothing changed then but, after an
   unreadable path table, the signature holding the plain volume size). A record is copied only when it lies
   whole in the sector buffer, and an identifier keeps at most 31 bytes, so nothing past the buffer is read and
   no entry's name runs into the next entry. */
ROUTINE(1FC03404, own_cd_mount) s32 own_cd_mount(void)
{
    if (CALL3(CD_READ_SECTORS)(1, 16, SECTOR_BUFFER) != 1)
        return 0;
    for (u32 i = 0; i < 5; ++i) {
        const s32 c = SB(CD_IDENTIFIER + i);
        if (SB(SECTOR_BUFFER + 1 + i) != c)
            return 0;
        if (!c)
            break;
    }
    u32 signature = le32(SECTOR_BUFFER + 80);
    W(SIGNATURE) = signature;
    if (CALL3(CD_READ_SECTORS)(1, le32(SECTOR_BUFFER + 140), SECTOR_BUFFER) != 1)
        return 0;
    for (u32 a = SECTOR_BUFFER; a < SECTOR_END; a += 4)
        signature ^= W(a);
    W(SIGNATURE) = signature;

    u32 k = 1, record = SECTOR_BUFFER, entry = PATH_TABLE;
    for (;;) {
        const u32 n = B(record);
        if (!n || record + 8 + n > SECTOR_END)
            break;
        W(entry + PT_SECTOR) = le32(record + 2);
        W(entry + PT_NUMBER) = k;
        W(entry + PT_PARENT) = B(record + 6) | (u32)B(record + 7) << 8;
        const u32 kept = n > PT_NAME_ROOM ? PT_NAME_ROOM : n;
        for (u32 i = 0; i < kept; ++i)
            B(entry + PT_NAME + i) = B(record + 8 + i);
        B(entry + PT_NAME + kept) = 0;
        record += 8 + n + (n & 1);
        ++k;
        if (record >= SECTOR_END || k > PT_ENTRIES)
            break;
        entry += PT_ENTRY;
    }
    W(CACHE_DIR) = 0;
    W(PT_COUNT) = k - 1;
    return 1;
}
