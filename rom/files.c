/* The BIOS file layer: the device table, path names, file control blocks, the descriptor operations, the
   path-based operations and the console. Every pinned entry jumps to its body in free ROM (ROUTINE); guest
   records are reached by their kernel RAM addresses. Calls between routines are guest calls through the
   pinned addresses, and kernel calls go through the stubs of files_calls.S. */
#include "files.h"

/* ---- device table ------------------------------------------------------------------------------------ */

/* Directory-search continuation: the search block's device goes on with the caller's record buffer. With no
   search started there is no block to go on with: 0, and error 9 (no such descriptor), as a search on a
   missing device fails with its error. */
ROUTINE(1FC03FB0, own_dev_next_file) s32 own_dev_next_file(u32 record)
{
    u32 fcb = W(SEARCH_FCB);
    if (!fcb) {
        W(LAST_ERROR) = 9;
        return 0;
    }
    return CALL2(W(W(fcb + FCB_DEVICE) + DEV_NEXT_FILE))(fcb, record);
}

/* Device-layer install: the table-of-tables words, every file block free with its own number, the console,
   then the CD-ROM and memory-card devices (the last as a tail call). */
ROUTINE(1FC04080, own_dev_install) s32 own_dev_install(u32 config)
{
    W(0x144) = FCB_TABLE_SIZE;
    W(0x150) = DEV_TABLE;
    W(0x154) = DEV_TABLE_END;
    W(0x140) = FCB_TABLE;
    W(CONSOLE_CONFIG) = config;
    for (u32 p = FCB_TABLE; p != FCB_TABLE_END; ++p)
        B(p) = 0;
    for (u32 i = 0; i < 16; ++i)
        W(FCB_TABLE + FCB_SIZE * i + FCB_DESCRIPTOR) = i;
    POST(1);
    CALL1(TTY_INSTALL)(config);
    POST(2);
    W(SEARCH_FCB) = 0;
    W(DEV_AUX) = 0;
    own_files_A0_96();
    return own_files_A0_97();
}

ROUTINE(1FC0414C, own_dev_aux_get) u32 own_dev_aux_get(void)
{
    return W(DEV_AUX);
}

ROUTINE(1FC0415C, own_dev_aux_set) void own_dev_aux_set(u32 value)
{
    W(DEV_AUX) = value;
}

ROUTINE(1FC04168, own_dev_list) void own_dev_list(void)
{
    for (u32 slot = DEV_TABLE; slot != DEV_TABLE_END; slot += DEV_SIZE)
        if (W(slot + DEV_NAME))
            bios_print(MSG_DEVICE_LINE, W(slot + DEV_NAME), W(slot + DEV_DESCRIPTION));
}

ROUTINE(1FC041D0, own_dev_find) u32 own_dev_find(u32 name)
{
    for (u32 slot = DEV_TABLE; slot != DEV_TABLE_END; slot += DEV_SIZE)
        if (W(slot + DEV_NAME) && own_files_A0_17(W(slot + DEV_NAME), name) == 0)
            return slot;
    bios_print(MSG_NO_DEVICE, name, 0);
    bios_print(MSG_DEVICE_LIST, 0, 0);
    CALL0(DEV_LIST)();
    return 0;
}

ROUTINE(1FC04270, own_dev_remove) s32 own_dev_remove(u32 name)
{
    for (u32 slot = DEV_TABLE; slot != DEV_TABLE_END; slot += DEV_SIZE)
        if (W(slot + DEV_NAME) && own_files_A0_17(name, W(slot + DEV_NAME)) == 0) {
            CALL1(W(slot + DEV_REMOVAL))(name);
            W(slot + DEV_NAME) = 0;
            return 1;
        }
    return 0;
}

ROUTINE(1FC045E0, own_dev_add) s32 own_dev_add(u32 descriptor)
{
    u32 slot = DEV_TABLE;
    while (W(slot + DEV_NAME)) {
        slot += DEV_SIZE;
        if (slot == DEV_TABLE_END)
            return 0;
    }
    own_files_A0_2A(slot, descriptor, DEV_SIZE);
    own_files_A0_44();
    CALL0(W(slot + DEV_INIT))();
    return 1;
}

/* I/O abort: prints its message with the caller's a1..a3, then the raw abort with code 1. */
ROUTINE(1FC04348, own_dev_io_abort) void own_dev_io_abort(u32 unused, u32 a1, u32 a2, u32 a3)
{
    (void)unused;
    CALL4(A0_PRINT)(MSG_IO_ABORT, a1, a2, a3);
    own_files_A0_B2(1);
}

/* Raw I/O abort: back into kernel start-up, whose save of the abort buffer returns the code. */
ROUTINE(1FC04330, own_dev_raw_io_abort) void own_dev_raw_io_abort(u32 code)
{
    CALL2(0xBFC066EC)(IO_ABORT_BUFFER, code);
}

/* ---- file control blocks ------------------------------------------------------------------------------- */

ROUTINE(1FC04304, own_fcb_lookup) u32 own_fcb_lookup(u32 fd)
{
    return fd < 16 ? FCB_TABLE + FCB_SIZE * fd : 0;
}

/* The lowest free block. The block a directory search holds is never handed out, so a search cannot write
   over an open file's block; and running out of blocks is answered with 0 for the caller to report (error 24)
   instead of aborting the running program back into kernel start-up. */
ROUTINE(1FC04374, own_fcb_alloc) u32 own_fcb_alloc(void)
{
    u32 search = W(SEARCH_FCB);
    for (u32 p = FCB_TABLE; p != FCB_TABLE_END; p += FCB_SIZE)
        if (W(p + FCB_MODE) == 0 && p != search)
            return p;
    return 0;
}

/* ---- path names ---------------------------------------------------------------------------------------- */

/* device[unit]:file. The device part is copied into a 32-byte buffer; a device part of 32 characters or more
   names no device (slot 0, unit 0, -1) and is never copied past the buffer. */
ROUTINE(1FC043D0, own_path_parse) s32 own_path_parse(u32 path, u32 slot_out, u32 unit_out)
{
    char name[32];
    s32 n = 0;
    while (SB(path) == ' ')
        ++path;
    for (;;) {
        s32 c = SB(path);
        if (c == 0 || c == ':')
            break;
        if (n == 31) {
            W(unit_out) = 0;
            W(slot_out) = 0;
            return -1;
        }
        name[n++] = (char)c;
        ++path;
    }
    name[n] = 0;
    u32 unit = 0;
    if (SB(path) == ':') {
        ++path;
        s32 i = 0;
        while (name[i] && (u32)(name[i] - '0') >= 10)
            ++i;
        if (name[i]) {
            s32 first = i;
            for (; name[i]; ++i) {
                u32 d = (u32)(name[i] - '0');
                unit = unit * 16 + (d < 10 ? d : 0);
            }
            name[first] = 0;
        }
    }
    W(unit_out) = unit;
    u32 slot = CALL1(DEV_FIND)((u32)name);
    W(slot_out) = slot;
    return slot ? (s32)path : -1;
}

/* ---- console descriptors ------------------------------------------------------------------------------- */

/* Every block with the console bit gets the input poll before a transfer. */
ROUTINE(1FC044D0, own_console_scan) void own_console_scan(void)
{
    for (u32 fd = 0; fd < 16; ++fd)
        if (W(FCB_TABLE + FCB_SIZE * fd + FCB_MODE) & MODE_CONSOLE)
            CALL3(IOCTL)(fd, 0x6602, 0);
}

ROUTINE(1FC04538, own_close_all) s32 own_close_all(u32 value)
{
    for (u32 fd = 0; fd < 16; ++fd)
        CALL1(CLOSE)(fd);
    CALL1(TTY_INSTALL)(W(CONSOLE_CONFIG));
    return own_files_A0_3A(value);
}

ROUTINE(1FC04B2C, own_standard_descriptors) s32 own_standard_descriptors(void)
{
    CALL1(CLOSE)(0);
    CALL1(CLOSE)(1);
    s32 r = CALL2(OPEN)(CONSOLE_PATH, 1);
    if (r != 0)
        return r;
    return CALL2(OPEN)(CONSOLE_PATH, 2);
}

ROUTINE(1FC04B84, own_tty_install) void own_tty_install(u32 config)
{
    POST(3);
    W(COLUMN) = 0;
    CALL1(DEV_REMOVE)(TERMINAL_NAME);
    POST(4);
    if (config == 0)
        own_files_A0_99();
    else if (config == 1)
        own_files_A0_98();
    else
        return;
    POST(5);
    CALL0(STANDARD_DESCRIPTORS)();
    POST(6);
}

/* ---- open, close, flags -------------------------------------------------------------------------------- */

ROUTINE(1FC0459C, own_fd_is_terminal) s32 own_fd_is_terminal(u32 fd)
{
    u32 fcb = CALL1(FCB_LOOKUP)(fd);
    if (!fcb)
        return 0;
    return (W(W(fcb + FCB_DEVICE) + DEV_FLAGS) >> 1) & 1;
}

/* Open. A block that the device's open leaves with mode word 0 (an open with mode 0) would be a descriptor
   nobody holds: it is closed at the device again and refused with error 22. */
ROUTINE(1FC046C0, own_file_open) s32 own_file_open(u32 path, u32 mode)
{
    u32 slot, unit;
    u32 fcb = CALL0(FCB_ALLOC)();
    if (!fcb) {
        W(LAST_ERROR) = 24;
        return -1;
    }
    s32 file = CALL3(PATH_PARSE)(path, (u32)&slot, (u32)&unit);
    if (file == -1) {
        W(LAST_ERROR) = 19;
        W(fcb + FCB_MODE) = 0;
        return -1;
    }
    W(fcb + FCB_MODE) = mode;
    W(fcb + FCB_UNIT) = unit;
    W(fcb + FCB_DEVICE) = slot;
    W(fcb + FCB_FLAGS) = W(slot + DEV_FLAGS);
    if (CALL3(W(slot + DEV_OPEN))(fcb, (u32)file, mode) != 0) {
        W(LAST_ERROR) = W(fcb + FCB_ERROR);
        W(fcb + FCB_MODE) = 0;
        return -1;
    }
    if (W(fcb + FCB_MODE) == 0) {
        CALL1(W(slot + DEV_CLOSE))(fcb);
        W(LAST_ERROR) = 22;
        return -1;
    }
    W(fcb + FCB_POSITION) = 0;
    return W(fcb + FCB_DESCRIPTOR);
}

ROUTINE(1FC04AA8, own_file_close) s32 own_file_close(u32 fd)
{
    u32 fcb = CALL1(FCB_LOOKUP)(fd);
    if (!fcb || W(fcb + FCB_MODE) == 0) {
        W(LAST_ERROR) = 9;
        return -1;
    }
    s32 r = CALL1(W(W(fcb + FCB_DEVICE) + DEV_CLOSE))(fcb);
    W(fcb + FCB_MODE) = 0;
    if (r != 0) {
        W(LAST_ERROR) = W(fcb + FCB_ERROR);
        return -1;
    }
    return fd;
}

/* ---- read, write, seek --------------------------------------------------------------------------------- */

static inline __attribute__((always_inline)) s32 transfer(u32 fd, u32 buffer, u32 count, u32 direct_entry,
                                                          u32 direction)
{
    u32 fcb = CALL1(FCB_LOOKUP)(fd);
    if (!fcb || W(fcb + FCB_MODE) == 0) {
        W(LAST_ERROR) = 9;
        return -1;
    }
    CALL0(CONSOLE_SCAN)();
    u32 dev = W(fcb + FCB_DEVICE);
    s32 r;
    if (W(fcb + FCB_FLAGS) & DEVF_DIRECT) {
        r = CALL3(W(dev + direct_entry))(fcb, buffer, count);
        if (r < 0)
            W(LAST_ERROR) = W(fcb + FCB_ERROR);
        return r;
    }
    W(fcb + FCB_BUFFER) = buffer;
    W(fcb + FCB_COUNT) = count;
    if (W(dev + DEV_FLAGS) & DEVF_BLOCK) {
        u32 size = W(dev + DEV_BLOCK_SIZE);
        if (W(fcb + FCB_POSITION) % size) {
            bios_print(MSG_MISALIGNED, 0, 0);
            return -1;
        }
        W(fcb + FCB_COUNT) = count / size;
    }
    r = CALL2(W(dev + DEV_TRANSFER))(fcb, direction);
    if (r > 0)
        W(fcb + FCB_POSITION) += r;
    else if (r < 0)
        W(LAST_ERROR) = W(fcb + FCB_ERROR);
    return r;
}

ROUTINE(1FC04840, own_file_read) s32 own_file_read(u32 fd, u32 buffer, u32 count)
{
    return transfer(fd, buffer, count, DEV_READ, 1);
}

ROUTINE(1FC04974, own_file_write) s32 own_file_write(u32 fd, u32 buffer, u32 count)
{
    return transfer(fd, buffer, count, DEV_WRITE, 2);
}

ROUTINE(1FC04790, own_file_lseek) s32 own_file_lseek(u32 fd, u32 offset, u32 origin)
{
    u32 fcb = CALL1(FCB_LOOKUP)(fd);
    if (!fcb || W(fcb + FCB_MODE) == 0) {
        W(LAST_ERROR) = 9;
        return -1;
    }
    if (origin == 0)
        W(fcb + FCB_POSITION) = offset;
    else if (origin == 1)
        W(fcb + FCB_POSITION) += offset;
    else if (origin != 2) {
        bios_print(MSG_BAD_ORIGIN, offset, origin);
        W(LAST_ERROR) = 22;
        W(fcb + FCB_ERROR) = 22;
        return -1;
    }
    return W(fcb + FCB_POSITION);
}

/* ---- ioctl and single bytes ---------------------------------------------------------------------------- */

ROUTINE(1FC04C0C, own_file_ioctl) s32 own_file_ioctl(u32 fd, u32 command, u32 argument)
{
    u32 fcb = CALL1(FCB_LOOKUP)(fd);
    if (!fcb || W(fcb + FCB_MODE) == 0) {
        W(LAST_ERROR) = 9;
        return -1;
    }
    if (command == 0x6601) {
        W(fcb + FCB_MODE) = argument ? (W(fcb + FCB_MODE) | MODE_NONBLOCK) : (W(fcb + FCB_MODE) & ~MODE_NONBLOCK);
        return 1;
    }
    if (CALL3(W(W(fcb + FCB_DEVICE) + DEV_IOCTL))(fcb, command, argument) < 0) {
        W(LAST_ERROR) = W(fcb + FCB_ERROR);
        return 0;
    }
    return 1;
}

ROUTINE(1FC04CBC, own_file_getc) s32 own_file_getc(u32 fd)
{
    volatile signed char c;
    if (CALL3(READ)(fd, (u32)&c, 1) <= 0)
        return -1;
    return c;
}

ROUTINE(1FC04CF0, own_file_putc) s32 own_file_putc(u32 c, u32 fd)
{
    volatile u8 byte = (u8)c;
    return CALL3(WRITE)(fd, (u32)&byte, 1);
}

/* ---- console characters -------------------------------------------------------------------------------- */

ROUTINE(1FC04D1C, own_console_putchar) s32 own_console_putchar(u32 c)
{
    if (c == 9) {
        do
            CALL1(PUTCHAR)(' ');
        while (W(COLUMN) & 7);
        return 0;
    }
    if (c == 10) {
        s32 r = CALL1(PUTCHAR)(13);
        W(COLUMN) = 0;
        return r;
    }
    volatile u8 byte = (u8)c;
    W(COLUMN) = W(COLUMN) + 1;
    return CALL3(WRITE)(1, (u32)&byte, 1);
}

/* Getchar: a read that brings no byte answers -1 rather than a stale byte of the frame. */
ROUTINE(1FC04DA0, own_console_getchar) s32 own_console_getchar(void)
{
    volatile u8 byte;
    if (CALL3(READ)(0, (u32)&byte, 1) <= 0)
        return -1;
    return byte & 0x7F;
}

ROUTINE(1FC04DCC, own_console_gets) u32 own_console_gets(u32 start)
{
    u32 limit = start + 125, p = start;
    for (;;) {
        s32 c = CALL0(GETCHAR)();
        if ((c == 8 || c == 0x7F) && p > start) {
            CALL1(PUTCHAR)(8);
            CALL1(PUTCHAR)(' ');
            --p;
            CALL1(PUTCHAR)(8);
            continue;
        }
        if (c == 10 || c == 13) {
            CALL1(PUTCHAR)(13);
            B(p) = 0;
            W(COLUMN) = 0;
            return start;
        }
        if (c == 0x16)
            c = CALL0(GETCHAR)();
        else if (c == 9)
            c = ' ';
        else if (c < 0x20 || c == 8) {
            CALL1(PUTCHAR)(7);
            continue;
        }
        if (p < limit) {
            B(p) = (u8)c;
            CALL1(PUTCHAR)(c);
            ++p;
        } else
            CALL1(PUTCHAR)(7);
    }
}

ROUTINE(1FC04F1C, own_console_puts) void own_console_puts(u32 s)
{
    if (!s)
        s = NULL_TEXT;
    for (; SB(s); ++s)
        CALL1(PUTCHAR)(SB(s));
}

/* ---- path-based operations ----------------------------------------------------------------------------- */

/* Parses `path` for a block taken by a path operation: unit and device filled in, the file part returned. A
   path that names no device stores error 19, gives the block back and returns -1. */
static inline __attribute__((always_inline)) s32 parse_for_block(u32 fcb, u32 path)
{
    u32 slot, unit;
    s32 file = CALL3(PATH_PARSE)(path, (u32)&slot, (u32)&unit);
    if (file == -1) {
        W(LAST_ERROR) = 19;
        W(fcb + FCB_MODE) = 0;
        return -1;
    }
    W(fcb + FCB_UNIT) = unit;
    W(fcb + FCB_DEVICE) = slot;
    return file;
}

/* Erase and format: a block, the path, the entry; the block is free again on every way out. */
static inline __attribute__((always_inline)) s32 path_op(u32 path, u32 entry)
{
    u32 fcb = CALL0(FCB_ALLOC)();
    if (!fcb) {
        W(LAST_ERROR) = 24;
        return 0;
    }
    s32 file = parse_for_block(fcb, path);
    if (file == -1)
        return 0;
    s32 r = CALL2(W(W(fcb + FCB_DEVICE) + entry))(fcb, (u32)file);
    if (r != 0)
        W(LAST_ERROR) = W(fcb + FCB_ERROR);
    W(fcb + FCB_MODE) = 0;
    return r == 0;
}

ROUTINE(1FC050DC, own_file_erase) s32 own_file_erase(u32 path)
{
    return path_op(path, DEV_ERASE);
}

ROUTINE(1FC03FD4, own_file_format) s32 own_file_format(u32 path)
{
    return path_op(path, DEV_FORMAT);
}

/* Directory-search start: the search keeps one block across calls, which allocation never hands out. */
ROUTINE(1FC03F00, own_dir_first) s32 own_dir_first(u32 path, u32 record)
{
    u32 fcb = W(SEARCH_FCB);
    if (!fcb) {
        fcb = CALL0(FCB_ALLOC)();
        W(SEARCH_FCB) = fcb;
        if (!fcb) {
            W(LAST_ERROR) = 24;
            return 0;
        }
    }
    s32 file = parse_for_block(fcb, path);
    if (file == -1)
        return 0;
    return CALL3(W(W(fcb + FCB_DEVICE) + DEV_FIRST_FILE))(fcb, (u32)file, record);
}

ROUTINE(1FC04FA4, own_file_rename) s32 own_file_rename(u32 from, u32 to)
{
    u32 slot1, unit1, slot2, unit2;
    u32 fcb1 = CALL0(FCB_ALLOC)();
    if (!fcb1) {
        W(LAST_ERROR) = 24;
        return 0;
    }
    u32 fcb2 = CALL0(FCB_ALLOC)();
    s32 r = 0;
    if (!fcb2) {
        W(LAST_ERROR) = 24;
        goto out1;
    }
    s32 file1 = CALL3(PATH_PARSE)(from, (u32)&slot1, (u32)&unit1);
    if (file1 == -1) {
        W(LAST_ERROR) = 19;
        goto out;
    }
    s32 file2 = CALL3(PATH_PARSE)(to, (u32)&slot2, (u32)&unit2);
    if (unit1 != unit2) {
        W(LAST_ERROR) = 18;
        goto out;
    }
    if (file2 == -1) {
        W(LAST_ERROR) = 19;
        goto out;
    }
    W(fcb1 + FCB_UNIT) = unit1;
    W(fcb1 + FCB_DEVICE) = slot1;
    W(fcb2 + FCB_UNIT) = unit1;
    W(fcb2 + FCB_DEVICE) = slot2;
    r = CALL4(W(slot1 + DEV_RENAME))(fcb1, (u32)file1, fcb2, (u32)file2);
    if (r != 0) {
        W(LAST_ERROR) = W(fcb1 + FCB_ERROR);
        r = 0;
    } else
        r = 1;
out:
    W(fcb2 + FCB_MODE) = 0;
out1:
    W(fcb1 + FCB_MODE) = 0;
    return r;
}
