/* Saves one file on the memory card in port 1 the way a program does it: the pads and the card driver
   started, the file system set up (A0:55), then "bu00:ZPSAVE" created with one block, 128 bytes written and
   closed, and every answer printed. Then it waits for vertical blanks for ever, so the run ends on its frames. */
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
int save_printf(const char* format, ...);

__asm__(".set push\n.set noreorder\n"
        ".globl save_printf\nsave_printf:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".set pop\n");

static u8 pad0[34], pad1[34];
static u8 data[128];

int main(void) {
    card_enter_critical();
    card_pad_setup(pad0, sizeof pad0, pad1, sizeof pad1);
    card_init(1);
    card_start();
    card_exit_critical();
    save_printf("bu init %x\n", cardfs_A0_55());
    for (u32 i = 0; i < sizeof data; ++i) data[i] = (u8)(0x5A ^ i);
    const u32 fd = files_open((u32) "bu00:ZPSAVE", 0x200 | 0x3 | 1u << 16);
    save_printf("open %x\n", fd);
    save_printf("write %x\n", files_write(fd, (u32)data, sizeof data));
    save_printf("close %x\n", files_close(fd));
    for (;;) {
    }
}
