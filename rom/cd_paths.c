/* CD-ROM paths: the string append, and the resolution of a "\" path through the path-table copy to a record of
   the directory cache, which holds the records of one directory's first sector. */
#include "cd_fs.h"

#define LEVELS 8
#define COMPONENT_ROOM 44
/* An identifier may run on into the next cache record's first word, which holds nothing else; the last
   record's runs into the record count. */
#define NAME_ROOM (CACHE_RECORD - CR_NAME + 4)
#define LAST_NAME_ROOM (CACHE_RECORD - CR_NAME)

/* Directory record fields. */
#define DR_LENGTH 0
#define DR_SECTOR 2
#define DR_SIZE 10
#define DR_NAME_LENGTH 32
#define DR_NAME 33

ROUTINE(1FC030D0, own_cd_append) s32 own_cd_append(u32 destination, u32 source)
{
    while (B(destination))
        ++destination;
    for (;;) {
        const u32 c = B(source++);
        B(destination) = (u8)c;
        if (!c)
            return 0;
        ++destination;
    }
}

HELPER u32 length(u32 s)
{
    u32 n = 0;
    while (B(s + n))
        ++n;
    return n;
}

/* The records of the directory's first sector into the cache, at most 40; a record that does not lie whole in
   the sector ends the list, and an identifier longer than its room is cut. v0 = the count. */
HELPER u32 fill_cache(void)
{
    u32 k = 0;
    for (u32 p = SECTOR_BUFFER; B(p) && k < CACHE_RECORDS; p += B(p), ++k) {
        if (p + DR_NAME > SECTOR_END)
            break;
        const u32 n = B(p + DR_NAME_LENGTH);
        if (p + DR_NAME + n > SECTOR_END)
            break;
        const u32 record = DIR_CACHE + CACHE_RECORD * k;
        const u32 room = (k == CACHE_RECORDS - 1 ? LAST_NAME_ROOM : NAME_ROOM) - 1;
        const u32 kept = n > room ? room : n;
        W(record + CR_SECTOR) = le32(p + DR_SECTOR);
        W(record + CR_SIZE) = le32(p + DR_SIZE);
        for (u32 i = 0; i < kept; ++i)
            B(record + CR_NAME + i) = B(p + DR_NAME + i);
        B(record + CR_NAME + kept) = 0;
        if (p + B(p) >= SECTOR_END)
            return k + 1;
    }
    return k;
}

/* A cached name against a pattern: '?' matches any one character, and also the end of a shorter name. */
HELPER s32 matches(u32 name, u32 pattern)
{
    for (;; ++name, ++pattern) {
        const u32 c = B(name), q = B(pattern);
        if (!c)
            return q == 0 || q == '?';
        if (q != '?' && q != c)
            return 0;
    }
}

/* A path-table name against a directory component, byte for byte. */
HELPER s32 matches_exactly(u32 name, u32 component)
{
    for (;; ++name, ++component) {
        const u32 c = B(name);
        if (c != B(component))
            return 0;
        if (!c)
            return 1;
    }
}

/* The index of the first cached record at or after `first` that matches the path's last component, in the
   directory its other components name (at most seven below the root); -1 when there is none. A relative path
   is joined to the current directory with the separator. A joined path over 127 characters, a component over
   43 or a negative first index finds nothing, so the work buffer and the component never overflow and no
   record below the cache is read. */
ROUTINE(1FC0310C, own_cd_lookup) s32 own_cd_lookup(s32 first, u32 path)
{
    char component[COMPONENT_ROOM];
    if (first < 0)
        return -1;
    if (B(path) == '\\') {
        if (length(path) >= PATH_ROOM)
            return -1;
        B(WORK_PATH) = 0;
    } else {
        if (length(CURRENT_DIR) + length(CD_SEPARATOR) + length(path) >= PATH_ROOM)
            return -1;
        B(WORK_PATH) = 0;
        CALL2(CD_APPEND)(WORK_PATH, CURRENT_DIR);
        CALL2(CD_APPEND)(WORK_PATH, CD_SEPARATOR);
    }
    CALL2(CD_APPEND)(WORK_PATH, path);

    const u32 count = W(PT_COUNT);
    s32 levels = LEVELS;
    u32 dir = 1, scan = WORK_PATH;
    for (;;) {
        u32 n = 0;
        for (++scan; B(scan) && B(scan) != '\\'; ++scan) {
            if (n == COMPONENT_ROOM - 1)
                return -1;
            component[n++] = (char)B(scan);
        }
        component[n] = 0;
        if (!B(scan))
            break;
        u32 i = 0;
        for (; i < count; ++i) {
            const u32 entry = PATH_TABLE + PT_ENTRY * i;
            if (W(entry + PT_PARENT) == dir && matches_exactly(entry + PT_NAME, (u32)component))
                break;
        }
        if (i == count || --levels == 0)
            return -1;
        dir = i + 1;
    }

    if (W(CACHE_DIR) != dir &&
        CALL3(CD_READ_SECTORS)(1, W(PATH_TABLE + PT_ENTRY * (dir - 1) + PT_SECTOR), SECTOR_BUFFER) == 1) {
        W(CACHE_COUNT) = fill_cache();
        W(CACHE_DIR) = dir;
    }
    for (s32 j = first; j < (s32)W(CACHE_COUNT); ++j)
        if (matches(DIR_CACHE + CACHE_RECORD * j + CR_NAME, (u32)component)) {
            W(LAST_MATCH) = (u32)j;
            return j;
        }
    return -1;
}
