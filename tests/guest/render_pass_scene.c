/* The render routine a render pass re-runs. rp_render draws a flat rectangle into the pass rectangle through GP0
   and, as a game's render code does besides drawing, counts its frames in RAM, keeps a word in the scratchpad,
   loads GTE registers and restarts root counter 0 (a store the pass refuses). rp_frame draws one frame into one of
   two display buffers (the background, then rp_render) and flips to it; main runs RP_FRAMES frames. A plug-in re-runs
   rp_render inside its passes. rp_spin loops until its cycle count runs out (a watchdog case);
   rp_read_cd reads the CD-ROM's status register (a refused read); rp_change_thread switches guest threads.
   rp_render_gte draws an opaque quad projected through the GTE around the centre of a buffer, so a render view offset
   moves it on screen. */
#include "gpu_io.h"
#include "gte_io.h"
#include "render_pass_scene.h"

typedef unsigned int u32;

volatile u32 rp_frames_drawn;
volatile u32 rp_last_colour;

#define SCRATCH_WORD (*(volatile u32*)(RP_SCRATCH_ADDRESS))
#define TIMER0_VALUE (*(volatile unsigned short*)0x1F801100u)

u32 rp_render(u32 colour, u32 buffer) {
    const u32 x = RP_RECT_X, y = RP_RECT_Y + buffer * RP_BUFFER_STRIDE;
    gp0(0xE1000020u);                        /* semi-transparency mode 1 (B + F) */
    gp0(0x62000000u | (colour & 0xFFFFFFu)); /* semi-transparent flat rectangle */
    gp0(xy((int)x, (int)y));
    gp0(xy(RP_RECT_W, RP_RECT_H));
    rp_frames_drawn = rp_frames_drawn + 1;
    rp_last_colour = colour;
    SCRATCH_WORD = colour ^ RP_SCRATCH_MARK;
    MTC2(colour & 0xFFFFu, 9); /* IR1 */
    CTC2(colour, 26);          /* H */
    TIMER0_VALUE = 0;
    return rp_frames_drawn;
}

u32 rp_render_gte(u32 colour, u32 buffer) {
    u32 node[9];
    gte_camera(RP_GTE_DEPTH, RP_GTE_CENTRE_X, RP_GTE_CENTRE_Y + (int)(buffer * RP_BUFFER_STRIDE), RP_GTE_DEPTH);
    gte_project_quad(node, -RP_GTE_HALF, -RP_GTE_HALF, RP_GTE_HALF, RP_GTE_HALF, 0, colour & 0xFFFFFFu);
    for (int i = 1; i <= 8; ++i) gp0(node[i]);
    rp_frames_drawn = rp_frames_drawn + 1;
    return rp_frames_drawn;
}

u32 rp_spin(u32 count) {
    volatile u32 n = count;
    while (n) n = n - 1;
    return 0;
}

u32 rp_read_cd(void) { return *(volatile unsigned char*)0x1F801800u; }

/* Asks the kernel to run the thread whose control block is at tcb (ChangeThread, by system call). */
u32 rp_change_thread(u32 tcb) {
    register u32 a0 __asm__("$4") = 3;
    register u32 a1 __asm__("$5") = tcb;
    register u32 v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0) : "r"(a0), "r"(a1) : "memory");
    return v0;
}

/* One frame: the background and the routine into the frame's buffer, then the flip that shows it. */
u32 rp_frame(u32 frame) {
    const u32 buffer = frame & 1u;
    gp0(0x02000000u | RP_BG_RGB);
    gp0(xy(0, (int)(buffer * RP_BUFFER_STRIDE)));
    gp0(xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H));
    rp_render(RP_COLOUR_BASE + frame * RP_COLOUR_STEP, buffer);
    gp1(0x05000000u | (buffer * RP_BUFFER_STRIDE) << 10);
    return buffer;
}

int main(void) {
    scene_display_setup(0);
    for (u32 frame = 0; frame < RP_FRAMES; ++frame) rp_frame(frame);
    return (int)rp_frames_drawn;
}
