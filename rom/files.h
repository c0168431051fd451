/* Shared by the C routines of the file layer, the console and the executable loader: guest records by
   their kernel RAM addresses, the pinned entries they call, and the kernel-call stubs of files_calls.S. */
#ifndef ROM_FILES_H
#define ROM_FILES_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

/* Guest records live at fixed small addresses, which the compiler would take for null-pointer arithmetic. */
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

/* A routine whose entry is pinned: the entry (its own section, placed at the address by the generated linker
   script) jumps to the body, which lies in free ROM. */
#define ROUTINE(addr, name)                                                              \
    __asm__(".section .r." #addr ",\"ax\",@progbits\n.globl r_" #addr "\nr_" #addr ":\n" \
            ".set push\n.set noreorder\nj " #name "\nnop\n.set pop\n.previous");         \
    __attribute__((section(".free.text." #name), used, noinline))

#define W(a) (*(volatile u32*)(a))
#define B(a) (*(volatile u8*)(a))
#define SB(a) ((s32) * (volatile signed char*)(a))

/* Guest calls through a register to a routine address. */
#define CALL0(a) ((s32(*)(void))(a))
#define CALL1(a) ((s32(*)(u32))(a))
#define CALL2(a) ((s32(*)(u32, u32))(a))
#define CALL3(a) ((s32(*)(u32, u32, u32))(a))
#define CALL4(a) ((s32(*)(u32, u32, u32, u32))(a))

/* Boot progress port (expansion region 2). */
#define POST(v) (*(volatile u8*)0xBF802041u = (v))

/* Kernel words. */
#define LAST_ERROR 0x4BF0u
#define SEARCH_FCB 0x4BF4u
#define CONSOLE_CONFIG 0x4C6Cu
#define COLUMN 0x64F8u
#define DEV_AUX 0x5F14u
#define IO_ABORT_BUFFER 0xAE58u

/* Device table and descriptor. */
#define DEV_TABLE 0x5F18u
#define DEV_TABLE_END 0x6238u
#define DEV_SIZE 80u
#define DEV_NAME 0
#define DEV_FLAGS 4
#define DEV_BLOCK_SIZE 8
#define DEV_DESCRIPTION 12
#define DEV_INIT 16
#define DEV_OPEN 20
#define DEV_TRANSFER 24
#define DEV_CLOSE 28
#define DEV_IOCTL 32
#define DEV_READ 36
#define DEV_WRITE 40
#define DEV_ERASE 44
#define DEV_FIRST_FILE 52
#define DEV_NEXT_FILE 56
#define DEV_FORMAT 60
#define DEV_RENAME 68
#define DEV_REMOVAL 72
#define DEVF_BLOCK 0x4u
#define DEVF_DIRECT 0x10u

/* File control blocks. */
#define FCB_TABLE 0x6238u
#define FCB_TABLE_END 0x64F8u
#define FCB_TABLE_SIZE 0x2C0u
#define FCB_SIZE 44u
#define FCB_MODE 0
#define FCB_UNIT 4
#define FCB_BUFFER 8
#define FCB_COUNT 12
#define FCB_POSITION 16
#define FCB_FLAGS 20
#define FCB_ERROR 24
#define FCB_DEVICE 28
#define FCB_DESCRIPTOR 40
#define MODE_NONBLOCK 0x4u
#define MODE_CONSOLE 0x1000u

/* Pinned routines called by address. */
#define DEV_LIST 0xBFC04168u
#define DEV_FIND 0xBFC041D0u
#define DEV_REMOVE 0xBFC04270u
#define FCB_LOOKUP 0xBFC04304u
#define FCB_ALLOC 0xBFC04374u
#define PATH_PARSE 0xBFC043D0u
#define CONSOLE_SCAN 0xBFC044D0u
#define OPEN 0xBFC046C0u
#define READ 0xBFC04840u
#define WRITE 0xBFC04974u
#define CLOSE 0xBFC04AA8u
#define STANDARD_DESCRIPTORS 0xBFC04B2Cu
#define TTY_INSTALL 0xBFC04B84u
#define IOCTL 0xBFC04C0Cu
#define PUTCHAR 0xBFC04D1Cu
#define GETCHAR 0xBFC04DA0u
#define BIOS_PRINTF 0xBFC04F64u
#define CACHE_FLUSH 0xBFC057F0u
#define HEADER_READ 0xBFC06324u
#define LOAD 0xBFC063E4u
#define EXECUTE 0xBFC06634u
#define BYTE_COPY 0xBFC085D8u
#define A0_PRINT 0xBFC06990u

/* Texts of the image (files_calls.S). */
#define MSG_DEVICE_LINE 0xBFC09704u
#define MSG_NO_DEVICE 0xBFC09710u
#define MSG_DEVICE_LIST 0xBFC09728u
#define MSG_IO_ABORT 0xBFC0973Cu
#define MSG_BAD_ORIGIN 0xBFC0976Cu
#define MSG_MISALIGNED 0xBFC09780u
#define CONSOLE_PATH 0xBFC097A0u
#define TERMINAL_NAME 0xBFC097A8u
#define NULL_TEXT 0xBFC097ACu
#define MSG_LOAD_FAILED 0xBFC09A3Cu
#define MSG_PROGRAM_ENDED 0xBFC09A4Cu
#define MSG_NO_PROGRAM 0xBFC09A68u

/* A BIOS message through the A0:3F call stub. */
#define bios_print(fmt, a1, a2) CALL3(A0_PRINT)((fmt), (a1), (a2))

s32 own_files_A0_17(u32, u32);
s32 own_files_A0_2A(u32, u32, u32);
s32 own_files_A0_3A(u32);
s32 own_files_A0_44(void);
s32 own_files_A0_96(void);
s32 own_files_A0_97(void);
s32 own_files_A0_98(void);
s32 own_files_A0_99(void);
s32 own_files_A0_B2(u32);
s32 own_files_B0_32(u32, u32);
s32 own_files_B0_34(u32, u32, u32);
s32 own_files_B0_36(u32);

#endif
