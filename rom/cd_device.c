/* The "cdrom" device's operations: open, read, first file, next file and change directory, over the volume
   routines and the path resolution. Failures store their code in the file control block (2, 16, 22). */
#include "cd_fs.h"

#define NAME_ROOM 36
#define FCB_SIZE_BYTES 0x20
#define FCB_SECTOR 0x24
#define SECTOR_MASK 0x7FFu

/* Directory entry record of the file search. */
#define DE_NAME 0x00
#define DE_SIZE 0x18
#define DE_ATTRIBUTES 0x14
#define DE_SECTOR 0x20

HELPER s32 fail(u32 fcb, u32 code)
{
    W(fcb + FCB_ERROR) = code;
    return -1;
}

/* The status shows the lid opened since the last status (or gave none): the disc is mounted again. */
HELPER s32 lid_opened(void)
{
    return CALL0(CD_STATUS_WAIT)() & STATUS_LID;
}

/* Open: the name upper-cased in a 36-byte buffer, ";1" appended when it has no version, looked up from the
   first cached record on. A name that does not fit the buffer with its suffix is not found (error 2). */
ROUTINE(1FC035B4, own_cd_open) s32 own_cd_open(u32 fcb, u32 name, u32 mode)
{
    (void)mode;
    char buffer[NAME_ROOM];
    if (lid_opened() && !CALL0(CD_MOUNT)())
        return fail(fcb, 16);
    u32 n = 0, version = 0;
    for (;; ++n) {
        const u32 c = B(name + n);
        if (!c)
            break;
        if (c == ';')
            version = 1;
    }
    if (n + (version ? 0 : 2) + 1 > NAME_ROOM)
        return fail(fcb, 2);
    for (u32 i = 0; i <= n; ++i)
        buffer[i] = (char)upper(B(name + i));
    if (!version)
        CALL2(CD_APPEND)((u32)buffer, CD_SUFFIX);
    const s32 i = CALL2(CD_LOOKUP)(0, (u32)buffer);
    if (i == -1)
        return fail(fcb, 2);
    const u32 record = DIR_CACHE + CACHE_RECORD * (u32)i;
    W(fcb + FCB_SECTOR) = W(record + CR_SECTOR);
    W(fcb + FCB_POSITION) = 0;
    W(fcb + FCB_SIZE_BYTES) = W(record + CR_SIZE);
    W(fcb + FCB_ERROR) = 0;
    W(fcb + FCB_UNIT) = W(SIGNATURE);
    return 0;
}

/* Read: whole sectors from a sector-aligned position, the disc mounted again first (so a changed disc fails
   with 16); v0 = the bytes of the file the read covered, whole sectors being stored in the buffer. */
ROUTINE(1FC036E0, own_cd_read) s32 own_cd_read(u32 fcb, u32 buffer, s32 length)
{
    const u32 position = W(fcb + FCB_POSITION), size = W(fcb + FCB_SIZE_BYTES);
    if ((length & SECTOR_MASK) || (position & SECTOR_MASK) || length < 0 || position >= size)
        return fail(fcb, 22);
    if (lid_opened() || !CALL0(CD_MOUNT)() || W(fcb + FCB_UNIT) != W(SIGNATURE))
        return fail(fcb, 16);
    const s32 count = length >> 11;
    if (CALL3(CD_READ_SECTORS)((u32)count, W(fcb + FCB_SECTOR) + (position >> 11), buffer) != count)
        return fail(fcb, 16);
    u32 n = (u32)length & ~SECTOR_MASK;
    if (position + n > size)
        n = size - position;
    W(fcb + FCB_POSITION) = position + n;
    return (s32)n;
}

/* One step of the file search: the next cached record after the last match that matches the pattern, into
   the caller's directory entry. v0 = the address after the name's terminator in the cache, or 0 when nothing
   more matches, the disc changed, or another directory has been cached since the search began. */
ROUTINE(1FC037F0, own_cd_next_file) u32 own_cd_next_file(u32 fcb, u32 entry)
{
    (void)fcb;
    if (lid_opened()) {
        const u32 kept = W(SIGNATURE);
        if (!CALL0(CD_MOUNT)())
            return 0;
        if (W(SIGNATURE) != kept) {
            W(SIGNATURE) = kept;
            return 0;
        }
    }
    if (!W(SEARCH_FIRST) && W(CACHE_DIR) != W(SEARCH_DIR))
        return 0;
    W(SEARCH_FIRST) = 0;
    const s32 i = CALL2(CD_LOOKUP)(W(LAST_MATCH) + 1, SEARCH_PATTERN);
    if (i == -1)
        return 0;
    W(LAST_MATCH) = (u32)i;
    const u32 record = DIR_CACHE + CACHE_RECORD * (u32)i;
    W(entry + DE_ATTRIBUTES) = 0;
    W(entry + DE_SECTOR) = W(record + CR_SECTOR);
    W(entry + DE_SIZE) = W(record + CR_SIZE);
    u32 from = record + CR_NAME, to = entry + DE_NAME;
    for (;;) {
        const u32 c = B(from++);
        B(to++) = (u8)c;
        if (!c)
            return from;
    }
}

/* First file: the pattern upper-cased (at most 20 characters; '*' or an empty name fills it with '?' to 20),
   then the first search step. */
ROUTINE(1FC038FC, own_cd_first_file) u32 own_cd_first_file(u32 fcb, u32 name, u32 entry)
{
    if (!CALL0(CD_MOUNT)())
        return 0;
    u32 at = SEARCH_PATTERN;
    const u32 end = SEARCH_PATTERN + PATTERN_CHARS;
    if (!B(name)) {
        while (at < end)
            B(at++) = '?';
    } else {
        for (;; ++name) {
            const u32 c = B(name);
            if (!c || at == end)
                break;
            if (c == '*') {
                while (at < end)
                    B(at++) = '?';
                break;
            }
            B(at++) = (u8)upper(c);
        }
    }
    B(at) = 0;
    W(LAST_MATCH) = 0;
    W(SEARCH_FIRST) = 1;
    const u32 r = CALL2(CD_NEXT_FILE)(fcb, entry);
    W(SEARCH_DIR) = W(CACHE_DIR);
    return r;
}

/* Change directory: the path upper-cased as the current directory (not looked up on the disc), then the mount
   (v0 = its result). A path of 128 bytes or more would run into the driver's interrupt records after the
   current directory: it is refused (0) and the current directory stays as it was. */
ROUTINE(1FC03A30, own_cd_change_directory) s32 own_cd_change_directory(u32 unused, u32 path)
{
    (void)unused;
    u32 n = 0;
    while (B(path + n))
        if (++n >= PATH_ROOM)
            return 0;
    for (u32 i = 0; i <= n; ++i)
        B(CURRENT_DIR + i) = (u8)upper(B(path + i));
    return CALL0(CD_MOUNT)();
}
