/* Loading and running an executable: the header read, the header test, the load and load-and-execute. The
   execute routine itself belongs with kernel start-up. */
#include "files.h"

#define HEADER_BUFFER 0x8598u
#define HEADER_SIZE 2048
#define RECORD_SIZE 60u
#define REC_TEXT_ADDRESS 0x08
#define REC_TEXT_SIZE 0x0C
#define REC_STACK_BASE 0x20
#define REC_STACK_OFFSET 0x24
#define LE_RECORD 0x8558u
#define LE_STACK_BASE 0x8554u
#define LE_STACK_OFFSET 0x8550u
#define NAME_ROOM 36

static inline __attribute__((always_inline)) void enable_interrupts(void)
{
    __asm__ volatile("addiu $a0, $zero, 2\n\tsyscall" ::: "a0", "memory");
}

ROUTINE(1FC06324, own_exe_header_read) s32 own_exe_header_read(u32 fd, u32 record)
{
    if (own_files_B0_34(fd, HEADER_BUFFER, HEADER_SIZE) < HEADER_SIZE)
        return 0;
    CALL3(BYTE_COPY)(record, HEADER_BUFFER + 0x10, RECORD_SIZE);
    return 1;
}

ROUTINE(1FC0637C, own_exe_header_test) s32 own_exe_header_test(u32 path, u32 record)
{
    s32 fd = own_files_B0_32(path, 1);
    if (fd < 0)
        return 0;
    s32 r = CALL2(HEADER_READ)(fd, record);
    own_files_B0_36(fd);
    return r;
}

/* Load: a program text that arrives short is a failed load (0), never a partial program to run. */
ROUTINE(1FC063E4, own_exe_load) s32 own_exe_load(u32 path, u32 record)
{
    s32 fd = own_files_B0_32(path, 1);
    if (fd < 0)
        return 0;
    if (!CALL2(HEADER_READ)(fd, record)) {
        own_files_B0_36(fd);
        return 0;
    }
    s32 got = own_files_B0_34(fd, W(record + REC_TEXT_ADDRESS), W(record + REC_TEXT_SIZE));
    own_files_B0_36(fd);
    CALL0(CACHE_FLUSH)();
    return got >= 0 && (u32)got >= W(record + REC_TEXT_SIZE);
}

/* Load-and-execute. The boot file name is built in a 36-byte buffer: the device part as given, the file part
   in upper case, ";1" appended when the name has no version. A name that would not fit is a failed load. */
ROUTINE(1FC0648C, own_exe_load_and_execute) void own_exe_load_and_execute(u32 path, u32 stack_base, u32 stack_offset)
{
    char name[NAME_ROOM];
    s32 n = 0, fits = 1, colon = 0, version = 0;
    for (;; ++path) {
        s32 c = SB(path);
        if (c == ':')
            colon = 1;
        else if (colon && c >= 'a' && c <= 'z')
            c &= ~0x20;
        if (c == ';')
            version = 1;
        if (n == NAME_ROOM) {
            fits = 0;
            break;
        }
        name[n++] = (char)c;
        if (c == 0)
            break;
    }
    if (fits && !version) {
        if (n + 2 > NAME_ROOM)
            fits = 0;
        else {
            name[n - 1] = ';';
            name[n] = '1';
            name[n + 1] = 0;
        }
    }
    W(LE_STACK_BASE) = W(LE_RECORD + REC_STACK_BASE);
    W(LE_STACK_OFFSET) = W(LE_RECORD + REC_STACK_OFFSET);
    enable_interrupts();
    if (fits && CALL2(LOAD)((u32)name, LE_RECORD)) {
        W(LE_RECORD + REC_STACK_BASE) = stack_base;
        W(LE_RECORD + REC_STACK_OFFSET) = stack_offset;
        CALL3(EXECUTE)(LE_RECORD, 1, 0);
    } else
        CALL1(BIOS_PRINTF)(MSG_LOAD_FAILED);
    CALL2(BIOS_PRINTF)(MSG_PROGRAM_ENDED, 0);
    enable_interrupts();
    if (CALL2(LOAD)(0, LE_RECORD)) {
        W(LE_RECORD + REC_STACK_BASE) = W(LE_STACK_BASE);
        W(LE_RECORD + REC_STACK_OFFSET) = W(LE_STACK_OFFSET);
        CALL3(EXECUTE)(LE_RECORD, 1, 0);
    }
    CALL1(BIOS_PRINTF)(MSG_NO_PROGRAM);
    for (;;)
        __asm__ volatile("");
}
