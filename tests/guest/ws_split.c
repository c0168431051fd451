/* A two-player vertical split screen: every frame each half of the 320-pixel display is drawn with its own
   drawing area (a background and a marker), then a black divider covers the centre. Last, the game reads the
   width of its player's view (ws_split_sites.s) and keeps what it read in ws_split_view_w. */
#include "gpu_io.h"
#include "ws_scenes.h"

int split_view_width(void);

int ws_split_half_w = SCENE_DISPLAY_W / 2;
int ws_split_view_w;

static void draw_half(int left, unsigned int rgb) {
    gp0(0xE3000000u | (unsigned)left);
    gp0(0xE4000000u | (unsigned)(left + 159) | (239u << 10));
    gp0(0x60000000u | rgb);
    gp0(xy(left, 0));
    gp0(xy(160, 240));
    gp0(0x78000000u | WS_SPLIT_MARK_RGB);
    gp0(xy(left + WS_SPLIT_MARK_X, WS_SPLIT_MARK_Y));
}

/* One frame's drawing; a host test runs it alone. */
__attribute__((noinline)) void ws_split_frame(void) {
    draw_half(0, WS_SPLIT_LEFT_RGB);
    draw_half(160, WS_SPLIT_RIGHT_RGB);
    gp0(0xE3000000u);
    gp0(0xE4000000u | 319u | (239u << 10));
    gp0(0x60000000u);
    gp0(xy(WS_SPLIT_DIVIDER_X, 0));
    gp0(xy(WS_SPLIT_DIVIDER_W, 240));
    ws_split_view_w = split_view_width();
}

int main(void) {
    scene_display_setup(0);
    IO32(I_STAT) = 0;
    for (;;) {
        ws_split_frame();
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
