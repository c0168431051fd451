/* Saves one file on the memory card in port 1 the way a program does it: the pads and the card driver
   started, the file system set up (A0:55), then "bu00:ZPSAVE" created with one block, 128 bytes written and
   closed, and every answer printed. Then it waits for vertical blanks for ever, so the run ends on its frames. */
#include "card_program.h"

static u8 data[128];

int main(void) {
    card_printf("bu init %x\n", card_program_start());
    for (u32 i = 0; i < sizeof data; ++i) data[i] = (u8)(0x5A ^ i);
    const u32 fd = files_open((u32) "bu00:ZPSAVE", 0x200 | 0x3 | 1u << 16);
    card_printf("open %x\n", fd);
    card_printf("write %x\n", files_write(fd, (u32)data, sizeof data));
    card_printf("close %x\n", files_close(fd));
    for (;;) {
    }
}
