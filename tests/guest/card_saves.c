/* Fills the memory card in port 1 with three saves of another program, as a program makes them: the card
   started as card_save.c starts it, then for each name a one-block file created through bu00:, its title
   frame, icon frame and one frame of data written, and closed; each answer is printed. Then it waits for
   vertical blanks for ever, so the run ends on its frames. */
#include "card_program.h"
#include "../../demo/save_format.h"

static u8 file[SAVE_HEADER_BYTES + SAVE_FRAME_BYTES];

int main(void) {
    static const char* const paths[3] = {"bu00:BAZORV-00002ALPHA", "bu00:BAZORV-00002BRAVO",
                                         "bu00:BAZORV-00002CHARLIE"};
    static const char* const titles[3] = {"QUEST ALPHA", "QUEST BRAVO", "QUEST CHARLIE"};
    card_printf("bu init %x\n", card_program_start());
    for (u32 k = 0; k < 3; ++k) {
        save_header(file, titles[k], 0x001F << (5 * k));
        for (u32 i = 0; i < SAVE_FRAME_BYTES; ++i) file[SAVE_HEADER_BYTES + i] = (u8)(k * 16 + i);
        const u32 fd = files_open((u32)paths[k], 0x200 | 0x2 | 1u << 16);
        const u32 written = files_write(fd, (u32)file, sizeof file);
        card_printf("%s: open %x write %x close %x\n", paths[k] + 5, fd, written, files_close(fd));
    }
    for (;;) {
    }
}
