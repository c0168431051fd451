/* Shared by the C routines of the memory-card file system: its kernel RAM variables, the pinned entries the
   routines call each other through, and the kernel-call stubs of card_fs_calls.S. A port value is
   port * 16 + slot; the per-port tables are indexed by the port index, port value / 16. */
#ifndef ROM_CARD_FS_H
#define ROM_CARD_FS_H

#include "files.h"

#define H(a) (*(volatile unsigned short*)(a))
#define SH(a) ((s32) * (volatile short*)(a))

/* Kernel words of the file system. */
#define AUTO_FORMAT 0x4BA0u
#define STATE_WORDS 0x4BA4u
#define DONE_FLAG 0x4C00u
#define LOAD_INDEX 0x4C78u
#define LOAD_STEP 0x4C80u
#define NEW_CARD_FLAG 0xAEA4u
#define BROKEN_LIST(p) (0x4C88u + 80u * (p))
#define FRAME_BUFFER(p) (0x4D28u + 128u * (p))
#define DIRECTORY(p) (0x4E28u + 480u * (p))

/* The card's layout. */
#define ENTRIES 15
#define ENTRY_BYTES 32u
#define LIST_SLOTS 20
#define FRAME_BYTES 128u
#define DIR_FRAME 1u
#define LIST_FRAME 16u
#define REPLACEMENT_FRAME 36u
#define HEADER_COPY_FRAME 63u
#define BLOCK_BYTES 8192

/* A directory entry. */
#define E_STATE 0
#define E_SIZE 4
#define E_NEXT 8
#define E_NAME 10
#define STATE_FREE 0xA0u
#define STATE_FIRST 0x51u
#define STATE_DELETED_FIRST 0xA1u
#define NO_NEXT 0xFFFFu

/* Pinned routines called by address. */
#define CHECKSUM_SET 0xBFC0039Cu
#define CHECKSUM_TEST 0xBFC003C4u
#define CHAIN_CHECK 0xBFC003F8u
#define FORMAT 0xBFC006C8u
#define DIR_LOAD 0xBFC00894u
#define INFO_REQUEST 0xBFC00CFCu
#define PORT_EVENT 0xBFC00E98u
#define COMPLETION_RESET 0xBFC07578u
#define PASS_FAIL_WAIT 0xBFC07604u
#define NUMBERED_WAIT 0xBFC0767Cu
#define LONGJMP 0xBFC066ECu

#define SPEC_DONE 4u
#define SPEC_ERROR 0x8000u
#define SPEC_NEW_CARD 0x2000u

s32 own_cardfs_B0_4E(u32 port_value, u32 frame, u32 buffer);
s32 own_cardfs_B0_4F(u32 port_value, u32 frame, u32 buffer);
void own_cardfs_B0_50(void);

#define HELPER static inline __attribute__((always_inline))

/* A routine of our own in free ROM with no pinned entry, called by name from assembly. */
#define FREE_ROUTINE(name) __attribute__((section(".free.text." #name), used, noinline))

/* Signed division by 16 rounding toward zero, as every routine takes the port index from a port value. */
HELPER u32 port_index(u32 port_value)
{
    return (u32)((s32)port_value / 16);
}

HELPER u32 entry(u32 p, u32 i)
{
    return DIRECTORY(p) + ENTRY_BYTES * i;
}

/* A next link as a directory index: -1 for the chain's end, and for a link outside 0..14 (a damaged card),
   which ends every walk as the end does. */
HELPER s32 next_of(u32 e)
{
    const s32 k = SH(e + E_NEXT);
    return k >= 0 && k < ENTRIES ? k : -1;
}

HELPER void clear_bytes(u32 a, u32 n)
{
    for (u32 i = 0; i < n; i += 4)
        W(a + i) = 0;
}

HELPER void copy_bytes(u32 to, u32 from, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        B(to + i) = B(from + i);
}

HELPER void free_entry(u32 e)
{
    W(e + E_STATE) = STATE_FREE;
    W(e + E_SIZE) = 0;
    H(e + E_NEXT) = NO_NEXT;
}

#endif
