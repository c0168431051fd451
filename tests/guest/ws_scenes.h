/* The native-wide scene of ws_world, as plain C shared by the guest program and the host test that computes
   the expected pictures from these numbers. Colours in GP0 words are 0xBBGGRR. */
#ifndef ZP_GUEST_WS_SCENES_H
#define ZP_GUEST_WS_SCENES_H

/* The GTE projects with H equal to the quads' depth, so a vertex (x, y) lands at (160 + x, 120 + y). */
#define WS_H 512
#define WS_DEPTH 512
#define WS_OFX 160
#define WS_OFY 120

/* A full-screen flat rectangle first, then a backdrop band, both before the frame's first Gouraud polygon. */
#define WS_FULL_RGB 0x404040u
#define WS_BAND_Y 200
#define WS_BAND_H 40
#define WS_BAND_RGB 0x00F800u

/* Constant-depth Gouraud quads (every vertex the same colour), in world x and y: inside the 4:3 frame,
   inside the left margin, inside the right margin and wholly beyond the left margin. */
#define WS_QUADS 4
static const int ws_quad_x0[WS_QUADS] = {-100, -210, 170, -260};
static const int ws_quad_x1[WS_QUADS] = {-60, -170, 205, -220};
static const int ws_quad_y0[WS_QUADS] = {-80, -20, -20, -20};
static const int ws_quad_y1[WS_QUADS] = {-40, 20, 20, 20};
static const unsigned int ws_quad_rgb[WS_QUADS] = {0x0000F8u, 0xF80000u, 0xF800F8u, 0x00F8F8u};

/* HUD sprites (16 x 16 flat) in the two top corners. Their list nodes sit at a fixed RAM address, the range
   game.toml names as HUD packets (nw_left_hud_packet_lo/hi). */
#define WS_HUD_NODES 0x80100000u
#define WS_HUD_RANGE_LO 0x00100000u
#define WS_HUD_RANGE_HI 0x00100100u
#define WS_HUD_Y 4
#define WS_HUD_LEFT_X 4
#define WS_HUD_RIGHT_X 300
#define WS_HUD_LEFT_RGB 0xF8F8F8u
#define WS_HUD_RIGHT_RGB 0x00F8F8u

/* From this frame on the program draws no 3D: only the rectangles and the HUD. */
#define WS_3D_FRAMES 20

/* ---- ws_split: a two-player vertical split screen ---------------------------------------------------- */
/* Each half is drawn with its own drawing area: a background of its colour and a 16 x 16 marker; then a
   black divider over the centre, with the drawing area over the whole display. */
#define WS_SPLIT_LEFT_RGB 0x0000F8u
#define WS_SPLIT_RIGHT_RGB 0xF80000u
#define WS_SPLIT_MARK_RGB 0xF8F8F8u
#define WS_SPLIT_MARK_X 10 /* from the half's left edge */
#define WS_SPLIT_MARK_Y 10
#define WS_SPLIT_DIVIDER_X 159
#define WS_SPLIT_DIVIDER_W 2

#endif
