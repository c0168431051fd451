/* Shared by the C routines of the CD-ROM file system (cd_volume.c, cd_paths.c, cd_device.c): its kernel RAM
   variables, the pinned entries the routines call each other through, and the kernel-call stubs of
   cd_fs_calls.S. */
#ifndef ROM_CD_FS_H
#define ROM_CD_FS_H

#include "files.h"

/* The driver's events of class 0xF0000003, by event code, opened by the events set-up. */
#define CD_EVENT_CLASS 0xF0000003u
#define EV_ERROR 0x4BD4u      /* 0x8000 */
#define EV_DATA_END 0x4BD8u   /* 0x80 */
#define EV_DATA_READY 0x4BDCu /* 0x40 */
#define EV_COMPLETE 0x4BE0u   /* 0x20 */
#define EV_TRANSFER 0x4BE4u   /* 0x10 */

/* Path resolution's work buffer, the file search's state and the directory cache. */
#define WORK_PATH 0x5208u
#define PATH_ROOM 128u
#define SEARCH_PATTERN 0x5288u
#define PATTERN_CHARS 20u
#define SEARCH_DIR 0x52A0u
#define SEARCH_FIRST 0x52A4u
#define LAST_MATCH 0x52A8u
#define DIR_CACHE 0x52ACu
#define CACHE_RECORD 24u
#define CACHE_RECORDS 40u
#define CACHE_END (DIR_CACHE + CACHE_RECORD * CACHE_RECORDS)
#define CACHE_COUNT 0x566Cu
#define CACHE_DIR 0x5670u
#define CR_SECTOR 4
#define CR_SIZE 8
#define CR_NAME 12

/* The path-table copy and the volume. */
#define PATH_TABLE 0x5674u
#define PT_ENTRY 44u
#define PT_ENTRIES 45u
#define PT_NUMBER 0
#define PT_PARENT 4
#define PT_SECTOR 8
#define PT_NAME 12
#define PT_NAME_ROOM 31u
#define PT_COUNT 0x5E30u
#define SIGNATURE 0x5E34u
#define CURRENT_DIR 0x5E38u
#define SECTOR_BUFFER 0x8598u
#define SECTOR_BYTES 2048u
#define SECTOR_END (SECTOR_BUFFER + SECTOR_BYTES)

/* Drive status: the lid has been opened since the last status. */
#define STATUS_LID 0x10

/* Texts of the image (cd_fs_calls.S). */
#define CD_IDENTIFIER 0xBFC096F8u
#define CD_SEPARATOR 0xBFC096F4u
#define CD_SUFFIX 0xBFC09700u

/* Pinned routines called by address. */
#define CD_EVENTS_SETUP 0xBFC02E70u
#define CD_STATUS_WAIT 0xBFC03000u
#define CD_APPEND 0xBFC030D0u
#define CD_LOOKUP 0xBFC0310Cu
#define CD_MOUNT 0xBFC03404u
#define CD_NEXT_FILE 0xBFC037F0u
#define CD_READ_SECTORS 0xBFC03A78u

/* The system error's type for disc failures, and the codes the file system gives it. */
#define DISC_ERROR 0x44u

s32 own_cdfs_A0_78(u32 position);
s32 own_cdfs_A0_7C(u32 status);
s32 own_cdfs_A0_7E(s32 count, u32 destination, u32 mode);
s32 own_cdfs_A0_95(void);
s32 own_cdfs_A0_A1(u32 type, u32 code);
s32 own_cdfs_A0_A2(void);
s32 own_cdfs_A0_A3(void);
s32 own_cdfs_B0_08(u32 cls, u32 code, u32 mode, u32 handler);
s32 own_cdfs_B0_09(u32 event);
s32 own_cdfs_B0_0B(u32 event);
s32 own_cdfs_B0_0C(u32 event);
s32 own_cdfs_B0_47(u32 descriptor);
void own_cdfs_syscall(u32 number);

/* Helpers are inlined: every routine the generator sees is a pinned entry or a routine of cd_fs_calls.S. */
#define HELPER static inline __attribute__((always_inline))

/* A byte as the file system compares names: the letters a to z in upper case, every other byte as it is. */
HELPER u32 upper(u32 c)
{
    return c - 0x61u < 26u ? c & ~0x20u : c;
}

/* A little-endian word of the disc's data, at any alignment. */
HELPER u32 le32(u32 a)
{
    return B(a) | B(a + 1) << 8 | B(a + 2) << 16 | (u32)B(a + 3) << 24;
}

#endif
