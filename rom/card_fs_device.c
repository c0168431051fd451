/* The "bu" device: memory-card files through the kernel's file calls on bu00: (port 0) and bu10: (port 1).
   The directory check, the format entry, the name search, open and create, erase, the listing's first and
   next file, rename, and the read and write of whole 128-byte sectors, synchronously or in the background.

   A unit outside 0x00-0x1F (the path's digits are read as hexadecimal: bu20: gives 0x20) names no port:
   every routine refuses it with error 22 before it touches a table. */
#include "card_fs.h"

#define SEARCH_INDEX 0x51F0u
#define SEARCH_PATTERN 0x51F4u
#define PATTERN_BYTES 20u
#define NAME_BYTES 20u
/* Per port, a word of ours in free kernel RAM: a directory write-back failed after some of its frames may
   have reached the card, so the next directory check loads the directory again instead of trusting the
   rolled-back cache. */
#define RELOAD_MARK 0x7188u
#define TRANSFER_ERROR 0x51E8u
#define XFER_FCB 0x4BACu
#define XFER_BUFFER 0x4BB4u
#define XFER_FRAME 0x4BBCu
#define XFER_LEFT 0x4BC4u
#define XFER_SECTOR 0x4BCCu

#define FCB_SIZE_BYTES 0x20
#define FCB_FIRST 0x24
#define MODE_CREATE 0x0200u
#define MODE_ASYNC 0x8000u

#define E_BUSY 0x10u
#define E_NO_FILE 0x02u
#define E_EXISTS 0x11u
#define E_NO_SPACE 0x1Cu
#define E_INVALID 0x16u

#define DIR_CHECK 0xBFC01830u
#define WRITE_BACK 0xBFC0175Cu
#define SEARCH 0xBFC01A84u
#define NEXT_FILE 0xBFC02144u
#define MAP_SECTOR 0xBFC02594u
#define LOOKUP_BROKEN 0xBFC025ECu
#define BROKEN_WRITE 0xBFC0052Cu
#define BZERO 0xBFC06084u

s32 own_cardfs_C0_1A(u32 mode);
s32 own_cardfs_C0_1D(void);
s32 own_cdfs_B0_47(u32 descriptor);

HELPER s32 unit_outside(u32 fcb)
{
    if (W(fcb + FCB_UNIT) < 0x20)
        return 0;
    W(fcb + FCB_ERROR) = E_INVALID;
    return 1;
}

HELPER u32 busy(u32 p)
{
    return W(STATE_WORDS + 4 * p);
}

HELPER void reset(void)
{
    CALL0(COMPLETION_RESET)();
}

HELPER s32 search(u32 unit, u32 first, u32 pattern)
{
    return CALL3(SEARCH)(unit, first, pattern);
}

/* A name as create and rename store it: at most 20 bytes, the rest of the field zero. */
HELPER void store_name(u32 e, u32 name)
{
    u32 k = 0;
    for (; k < NAME_BYTES && B(name + k); ++k)
        B(e + E_NAME + k) = B(name + k);
    for (; k < NAME_BYTES; ++k)
        B(e + E_NAME + k) = 0;
}

/* The start every directory routine shares: error 16 set, the port idle, the completion words cleared and,
   when `check` asks for it, the directory usable. The port, or -1 when the routine fails with error 16 (or 22
   for a unit outside the ports). */
HELPER s32 start(u32 fcb, u32 check)
{
    if (unit_outside(fcb))
        return -1;
    const u32 unit = W(fcb + FCB_UNIT), p = port_index(unit);
    W(fcb + FCB_ERROR) = E_BUSY;
    if (busy(p))
        return -1;
    reset();
    if (check && !CALL1(DIR_CHECK)(unit))
        return -1;
    return (s32)p;
}

/* The write-back of the marked entries; when it fails, the marked entries are freed in the cache and the port
   is marked for a reload at its next check. */
HELPER s32 write_back(u32 unit, u32 p, u32* marks)
{
    if (CALL2(WRITE_BACK)(unit, (u32)marks) == 0)
        return 0;
    for (u32 i = 0; i < ENTRIES; ++i)
        if (marks[i])
            free_entry(entry(p, i));
    W(RELOAD_MARK + 4 * p) = 1;
    return 1;
}

/* ---- directory check (a0 = unit): 1 when the port's cache may be used as it is -------------------------- */
/* Frame 0 read: "MC" keeps the cache; a new card loads the directory; no header formats the card when the
   auto-format switch is on. A port marked after a failed write-back is loaded again. */
ROUTINE(1FC01830, card_fs_dir_check) s32 card_fs_dir_check(u32 unit)
{
    const u32 p = port_index(unit), buffer = FRAME_BUFFER(p);
    if (W(RELOAD_MARK + 4 * p)) {
        W(RELOAD_MARK + 4 * p) = 0;
        return CALL1(DIR_LOAD)(unit);
    }
    if (!own_cardfs_B0_4F(unit, 0, buffer)) {
        for (u32 i = 0; i < ENTRIES; ++i)
            CALL2(BZERO)(entry(p, i), ENTRY_BYTES);
        for (u32 i = 0; i < LIST_SLOTS; ++i)
            W(BROKEN_LIST(p) + 4 * i) = 0xFFFFFFFFu;
        return 0;
    }
    const s32 r = CALL0(NUMBERED_WAIT)();
    if (r == 3)
        return CALL1(DIR_LOAD)(unit);
    if (r != 0)
        return 0;
    if (B(buffer) == 'M' && B(buffer + 1) == 'C')
        return 1;
    if (!W(AUTO_FORMAT))
        return 0;
    return CALL1(FORMAT)(unit);
}

/* ---- format entry (a0 = file control block): 0 formatted, else 1 with error 16 -------------------------- */
ROUTINE(1FC019B4, card_fs_format_entry) s32 card_fs_format_entry(u32 fcb)
{
    if (unit_outside(fcb))
        return 1;
    const u32 unit = W(fcb + FCB_UNIT);
    if (busy(port_index(unit))) {
        W(fcb + FCB_ERROR) = E_BUSY;
        return 1;
    }
    reset();
    if (!CALL1(FORMAT)(unit)) {
        W(fcb + FCB_ERROR) = E_BUSY;
        return 1;
    }
    W(fcb + FCB_ERROR) = 0;
    return 0;
}

/* ---- name search (a0 = unit, a1 = first entry, a2 = pattern): the first entry at or after a1 ------------ */
/* Entries heading a file in the state the card find mode asks for (0: in use, else deleted) whose name the
   pattern matches: '?' matches any character, and also the name's end. A stored name ends at its zero byte
   or after 20 characters; the listing's own pattern ends after its 20 bytes. */
ROUTINE(1FC01A84, card_fs_search) s32 card_fs_search(u32 unit, s32 first, u32 pattern)
{
    const u32 p = port_index(unit);
    const u32 pattern_end = pattern == SEARCH_PATTERN ? PATTERN_BYTES : 0xFFFFFFFFu;
    if (p > 1 || first < 0)
        return -1;
    for (s32 i = first; i < ENTRIES; ++i) {
        const u32 wanted = own_cardfs_C0_1D() ? STATE_DELETED_FIRST : STATE_FIRST;
        const u32 e = entry(p, (u32)i);
        if (W(e + E_STATE) != wanted || B(e + E_NAME) == 0)
            continue;
        for (u32 k = 0;; ++k) {
            const u32 c = k < NAME_BYTES ? B(e + E_NAME + k) : 0;
            const u32 q = k < pattern_end ? B(pattern + k) : 0;
            if (c == 0) {
                if (q == 0 || q == '?') {
                    W(SEARCH_INDEX) = (u32)i;
                    return i;
                }
                break;
            }
            if (q != '?' && q != c)
                break;
        }
    }
    return -1;
}

/* The control block of an open file: its first entry, position 0, its size. */
HELPER s32 opened(u32 fcb, u32 p, u32 i)
{
    W(fcb + FCB_FIRST) = i;
    W(fcb + FCB_POSITION) = 0;
    W(fcb + FCB_ERROR) = 0;
    W(fcb + FCB_SIZE_BYTES) = W(entry(p, i) + E_SIZE);
    return 0;
}

/* ---- open and create (a0 = file control block, a1 = name, a2 = mode): 0 open, else 1 ------------------- */
/* Create takes the free or deleted entries in index order and links them; the directory reaches the card
   with the first block's frame last. Mode bits 16-31 are the blocks to create. */
ROUTINE(1FC01BC4, card_fs_open) s32 card_fs_open(u32 fcb, u32 name, u32 mode)
{
    const s32 port = start(fcb, !(mode & MODE_ASYNC));
    if (port < 0)
        return 1;
    const u32 unit = W(fcb + FCB_UNIT), p = (u32)port;
    own_cardfs_C0_1A(0);
    const s32 found = search(unit, 0, name);
    if (!(mode & MODE_CREATE)) {
        if (found == -1) {
            W(fcb + FCB_ERROR) = E_NO_FILE;
            return 1;
        }
        return opened(fcb, p, (u32)found);
    }
    if (found != -1) {
        W(fcb + FCB_ERROR) = E_EXISTS;
        return 1;
    }
    u32 marks[ENTRIES], free_count = 0;
    for (u32 i = 0; i < ENTRIES; ++i) {
        marks[i] = 0;
        free_count += (W(entry(p, i) + E_STATE) & 0xF0) == 0xA0;
    }
    const u32 blocks = mode >> 16;
    W(fcb + FCB_SIZE_BYTES) = blocks << 13;
    /* No free entry at all leaves even a file of 0 blocks without a first block. */
    if (free_count < blocks || free_count == 0) {
        W(fcb + FCB_ERROR) = E_NO_SPACE;
        return 1;
    }
    u32 taken = 0, prev = 0, first = 0;
    for (u32 i = 0; i < ENTRIES; ++i) {
        const u32 e = entry(p, i);
        if ((W(e + E_STATE) & 0xF0) != 0xA0)
            continue;
        if (taken == 0) {
            W(e + E_STATE) = STATE_FIRST;
            W(e + E_SIZE) = W(fcb + FCB_SIZE_BYTES);
            store_name(e, name);
            marks[i] = STATE_FIRST;
            first = i;
        } else {
            H(entry(p, prev) + E_NEXT) = i;
            W(e + E_STATE) = 0x52;
            marks[i] = 0x52;
        }
        if (taken + 1 < blocks) {
            prev = i;
            ++taken;
            continue;
        }
        H(e + E_NEXT) = NO_NEXT;
        if (taken + 1 >= 2)
            W(e + E_STATE) = 0x53;
        break;
    }
    if (write_back(unit, p, marks)) {
        W(fcb + FCB_ERROR) = E_BUSY;
        return 1;
    }
    return opened(fcb, p, first);
}

/* ---- erase (a0 = file control block, a1 = name): 0 erased, else 1 --------------------------------------- */
/* The first file in use the name matches: every block of its chain (as far as its size reaches) marked
   deleted. */
ROUTINE(1FC01EEC, card_fs_erase) s32 card_fs_erase(u32 fcb, u32 name)
{
    const s32 port = start(fcb, 1);
    if (port < 0)
        return 1;
    const u32 unit = W(fcb + FCB_UNIT), p = (u32)port;
    own_cardfs_C0_1A(0);
    const s32 first = search(unit, 0, name);
    if (first == -1) {
        W(fcb + FCB_ERROR) = E_NO_FILE;
        return 1;
    }
    u32 marks[ENTRIES];
    for (u32 i = 0; i < ENTRIES; ++i)
        marks[i] = 0;
    const u32 head = entry(p, (u32)first);
    W(head + E_STATE) = STATE_DELETED_FIRST;
    marks[first] = STATE_FIRST;
    s32 rest = (s32)W(head + E_SIZE) / BLOCK_BYTES - 1;
    for (s32 cur = rest > 0 ? next_of(head) : -1; cur >= 0;) {
        const u32 e = entry(p, (u32)cur);
        if (SH(e + E_NEXT) == -1) {
            if (W(e + E_STATE) == 0x53) {
                W(e + E_STATE) = 0xA3;
                marks[cur] = 0x52;
            }
            break;
        }
        if (W(e + E_STATE) != 0x52)
            break;
        W(e + E_STATE) = 0xA2;
        marks[cur] = 0x52;
        if (--rest == 0)
            break;
        cur = next_of(e);
    }
    if (write_back(unit, p, marks))
        return 1;
    W(fcb + FCB_ERROR) = 0;
    return 0;
}

/* ---- next file (a0 = file control block, a1 = the caller's record): the record, or 0 -------------------- */
/* The next entry after the search index that the listing's pattern matches: attributes, first sector and
   size, then the name (at most 20 bytes, so a 20-character name leaves the attributes word alone). */
ROUTINE(1FC02144, card_fs_next_file) u32 card_fs_next_file(u32 fcb, u32 record)
{
    if (unit_outside(fcb))
        return 0;
    const u32 unit = W(fcb + FCB_UNIT), p = port_index(unit);
    if (busy(p)) {
        W(fcb + FCB_ERROR) = E_BUSY;
        return 0;
    }
    reset();
    const s32 i = search(unit, (u32)((s32)W(SEARCH_INDEX) + 1), SEARCH_PATTERN);
    if (i == -1) {
        W(fcb + FCB_ERROR) = E_NO_FILE;
        return 0;
    }
    const u32 e = entry(p, (u32)i);
    W(record + 0x14) = W(e + E_STATE) & 0xF0;
    W(record + 0x20) = ((u32)i + 1) * 64;
    W(record + 0x18) = W(e + E_SIZE);
    for (u32 k = 0; k < NAME_BYTES; ++k) {
        const u32 c = B(e + E_NAME + k);
        B(record + k) = c;
        if (!c)
            break;
    }
    W(fcb + FCB_ERROR) = 0;
    return record;
}

/* ---- first file (a0 = file control block, a1 = name part, a2 = record) --------------------------------- */
/* The listing's pattern from the name part, in its 20 bytes: empty lists names of 1 to 19 characters, a '*'
   fills the rest with '?', a longer name part is cut at 20. */
ROUTINE(1FC02258, card_fs_first_file) u32 card_fs_first_file(u32 fcb, u32 name, u32 record)
{
    if (start(fcb, 1) < 0)
        return 0;
    for (u32 k = 0; k < PATTERN_BYTES - 1; ++k)
        B(SEARCH_PATTERN + k) = '?';
    if (B(name) == 0)
        B(SEARCH_PATTERN + PATTERN_BYTES - 1) = 0;
    for (u32 k = 0; B(name) != 0 && k < PATTERN_BYTES; ++k) {
        const u32 c = B(name + k);
        if (c == '*') {
            for (; k < PATTERN_BYTES; ++k)
                B(SEARCH_PATTERN + k) = '?';
            break;
        }
        B(SEARCH_PATTERN + k) = c;
        if (!c)
            break;
    }
    W(SEARCH_INDEX) = 0xFFFFFFFFu;
    return CALL2(NEXT_FILE)(fcb, record);
}

/* ---- rename (a0 = old file's control block, a1 = old name, a2 = new file's block, a3 = new name) -------- */
/* The new name must match no file in use; the first file in use the old name matches takes it, stored as
   create stores names. A failed write-back puts the entry's own earlier name bytes back. */
ROUTINE(1FC023C8, card_fs_rename) s32 card_fs_rename(u32 fcb, u32 old_name, u32 new_fcb, u32 new_name)
{
    (void)new_fcb;
    const s32 port = start(fcb, 1);
    if (port < 0)
        return 1;
    const u32 unit = W(fcb + FCB_UNIT), p = (u32)port;
    own_cardfs_C0_1A(0);
    if (search(unit, 0, new_name) != -1) {
        W(fcb + FCB_ERROR) = E_EXISTS;
        return 1;
    }
    const s32 i = search(unit, 0, old_name);
    if (i == -1) {
        W(fcb + FCB_ERROR) = E_NO_FILE;
        return 1;
    }
    const u32 e = entry(p, (u32)i);
    u8 previous[NAME_BYTES];
    for (u32 k = 0; k < NAME_BYTES; ++k)
        previous[k] = B(e + E_NAME + k);
    u32 marks[ENTRIES];
    for (u32 k = 0; k < ENTRIES; ++k)
        marks[k] = 0;
    store_name(e, new_name);
    marks[i] = STATE_FIRST;
    if (CALL2(WRITE_BACK)(unit, (u32)marks) != 0) {
        for (u32 k = 0; k < NAME_BYTES; ++k)
            B(e + E_NAME + k) = previous[k];
        W(RELOAD_MARK + 4 * p) = 1;
        return 1;
    }
    W(fcb + FCB_ERROR) = 0;
    return 0;
}

/* ---- read and write of whole sectors ------------------------------------------------------------------ */

/* The card frame of a file sector, redirected when the broken-sector list names it; -1 past the chain. */
HELPER s32 card_frame(u32 p, u32 fcb, u32 sector)
{
    const s32 frame = CALL3(MAP_SECTOR)(p, W(fcb + FCB_FIRST), sector);
    if (frame < 0)
        return -1;
    const s32 replacement = CALL2(LOOKUP_BROKEN)(p, (u32)frame);
    return replacement == -1 ? frame : replacement;
}

/* Reads (write 0) or writes (write 1) whole sectors from the file's position, which must be a multiple of 128
   below the size. Synchronously: in runs that stay inside a block, each sector waited for (and, writing, the
   card's information asked after each run; a frame the card refused to write moved to a replacement frame);
   the result is the bytes of the completed runs, or minus the failure this call met (1 for a refused request,
   a frame past the file's chain or a refused frame that could not be moved, else the wait's number).
   In the background: the first sector requested, the completion handler carrying on from the port's
   transfer words; a count below one sector ends at once with the done flag and the port event. */
HELPER s32 transfer(u32 fcb, u32 data, s32 count, u32 write)
{
    if (unit_outside(fcb))
        return -1;
    const u32 unit = W(fcb + FCB_UNIT), p = port_index(unit);
    if (busy(p))
        return -1;
    reset();
    const u32 position = W(fcb + FCB_POSITION);
    if ((position & 0x7F) || position >= W(fcb + FCB_SIZE_BYTES)) {
        W(fcb + FCB_ERROR) = E_INVALID;
        return -1;
    }
    s32 sectors = count / 128;
    u32 sector = position >> 7;
    if (W(fcb + FCB_MODE) & MODE_ASYNC) {
        if (busy(p))
            return -1;
        if (sectors < 0)
            sectors = 0;
        W(STATE_WORDS + 4 * p) = write ? 3 : 2;
        W(XFER_SECTOR + 4 * p) = sector;
        W(XFER_LEFT + 4 * p) = (u32)sectors;
        W(XFER_BUFFER + 4 * p) = data;
        W(XFER_FCB + 4 * p) = fcb;
        reset();
        if (sectors == 0) {
            W(fcb + FCB_ERROR) = 0;
            W(DONE_FLAG) = 1;
            CALL2(PORT_EVENT)(p, SPEC_DONE);
            return 0;
        }
        const s32 frame = card_frame(p, fcb, sector);
        W(XFER_FRAME + 4 * p) = (u32)frame;
        W(fcb + FCB_ERROR) = E_BUSY;
        const s32 queued =
            frame >= 0 && (write ? own_cardfs_B0_4E(unit, (u32)frame, data) : own_cardfs_B0_4F(unit, (u32)frame, data));
        if (!queued) {
            W(STATE_WORDS + 4 * p) = 0;
            return -1;
        }
        W(fcb + FCB_ERROR) = 0;
        return 0;
    }
    u32 done = 0, failure = 0;
    while (sectors > 0 && !failure) {
        s32 run = 64 - (s32)(sector & 63);
        if (sectors < run)
            run = sectors;
        const s32 first = CALL3(MAP_SECTOR)(p, W(fcb + FCB_FIRST), sector);
        if (first < 0) {
            failure = 1;
            break;
        }
        for (s32 k = 0; k < run && !failure; ++k) {
            const u32 frame = (u32)(first + k), bytes = data + 128 * (u32)k;
            const s32 replacement = CALL2(LOOKUP_BROKEN)(p, frame);
            const u32 target = replacement == -1 ? frame : (u32)replacement;
            if (!(write ? own_cardfs_B0_4E(unit, target, bytes) : own_cardfs_B0_4F(unit, target, bytes)))
                failure = 1;
            else
                failure = (u32)CALL0(NUMBERED_WAIT)();
            /* A frame the card refused to write moves to a replacement frame, and the run goes on. A frame that
               already lives in a replacement frame fails instead: the list finds only its first slot, so a second
               relocation would never be read back. */
            if (write && failure == 4 && target == frame)
                failure = CALL3(BROKEN_WRITE)(unit, frame, bytes) ? 0 : 1;
        }
        if (!failure && write)
            failure = CALL1(INFO_REQUEST)(unit) ? (u32)CALL0(NUMBERED_WAIT)() : 1;
        if (failure)
            break;
        data += 128 * (u32)run;
        done += (u32)run;
        sectors -= run;
        sector += (u32)run;
    }
    W(fcb + FCB_ERROR) = 0;
    const u32 n = done * 128;
    W(fcb + FCB_POSITION) = position + n;
    W(STATE_WORDS + 4 * p) = 0;
    if (failure) {
        W(TRANSFER_ERROR + 4 * p) = failure;
        return -(s32)failure;
    }
    return (s32)n;
}

/* ---- the device's install at boot (A0:97) -------------------------------------------------------------- */
ROUTINE(1FC02DD8, own_card_device_add) s32 own_card_device_add(void)
{
    return own_cdfs_B0_47(0xBFC09FD0u);
}

ROUTINE(1FC02640, card_fs_read) s32 card_fs_read(u32 fcb, u32 data, s32 count)
{
    return transfer(fcb, data, count, 0);
}

ROUTINE(1FC029A4, card_fs_write) s32 card_fs_write(u32 fcb, u32 data, s32 count)
{
    return transfer(fcb, data, count, 1);
}
