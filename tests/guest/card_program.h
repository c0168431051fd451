/* What the programs that save files on the memory card share: the kernel calls they make (card_calls.s,
   card_fs_calls.s, and the kernel's printf, A0:3F, as card_printf) and their start, as a program starts the card:
   the pads set up on the program's buffers, the card driver started, then the file system set up (A0:55), whose
   answer is returned. Included once by each such program. */
#ifndef ZP_GUEST_CARD_PROGRAM_H
#define ZP_GUEST_CARD_PROGRAM_H

typedef unsigned int u32;
typedef unsigned char u8;

u32 card_pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
u32 card_init(u32 pads);
u32 card_start(void);
void card_enter_critical(void);
void card_exit_critical(void);
u32 cardfs_A0_55(void);
u32 files_open(u32 path, u32 mode);
u32 files_write(u32 fd, u32 buffer, u32 count);
u32 files_close(u32 fd);
int card_printf(const char* format, ...);

__asm__(".set push\n.set noreorder\n"
        ".globl card_printf\ncard_printf:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".set pop\n");

static u8 card_program_pad0[34], card_program_pad1[34];

static u32 card_program_start(void) {
    card_enter_critical();
    card_pad_setup(card_program_pad0, sizeof card_program_pad0, card_program_pad1, sizeof card_program_pad1);
    card_init(1);
    card_start();
    card_exit_critical();
    return cardfs_A0_55();
}

#endif
