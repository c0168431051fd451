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

/* ---- ws_hud: a projection-mode frame with its 2D interface ------------------------------------------- */
/* A reverse ordering table of WS_HUD_SLOTS entries. The world sits in the middle slots: a grid of constant-depth
   Gouraud quads (H equal to the depth, so world x lands at 160 + x squeezed by the projection); world x are
   multiples of 28 so that the 3/4 and 4/7 squeezes are exact. The interface sits in the front slot (0). */
#define WS_HUD_SLOTS 8
#define WS_HUD_WORLD_COLUMNS 4
#define WS_HUD_WORLD_ROWS 3
#define WS_HUD_WORLD_SIZE 28
static const int ws_hud_world_x[WS_HUD_WORLD_COLUMNS] = {-140, -56, 28, 112};
static const int ws_hud_world_y[WS_HUD_WORLD_ROWS] = {-40, 0, 40};
static const unsigned int ws_hud_world_rgb[WS_HUD_WORLD_ROWS] = {0x0000F8u, 0x00F800u, 0xF80000u};
#define WS_HUD_BG_RGB 0x202020u
#define WS_HUD_TEX_RGB 0x00F8F8u /* the 15-bit texture every textured item shows (raw) */
#define WS_HUD_TEX_X 640         /* its page, filled once */
/* The interface in drawing order: kind 0 flat rectangle, 1 textured 8x8, 2 textured 16x16, 3 textured
   rectangle, 4 textured quad. The banner spans the view and stays as drawn; the panel, icon and bar form the
   left group; the text sprites the centre group; the score rectangles and the quad the right. */
#define WS_HUD_ITEMS 13
struct ws_hud_item {
    int kind, x, y, w, h;
    unsigned int rgb;
};
static const struct ws_hud_item ws_hud_items[WS_HUD_ITEMS] = {
    {0, 0, 224, 320, 16, 0x808080u}, /* banner */
    {0, 8, 8, 100, 24, 0x000080u},   /* untextured backing panel */
    {2, 12, 12, 16, 16, 0},          /* icon */
    {0, 32, 16, 70, 8, 0x00F8F8u},   /* bar */
    {1, 144, 40, 8, 8, 0},           /* text, 8 x 8 */
    {1, 152, 40, 8, 8, 0},           {1, 160, 40, 8, 8, 0},
    {1, 168, 40, 8, 8, 0},           {2, 144, 52, 16, 16, 0},  /* text, 16 x 16 */
    {2, 160, 52, 16, 16, 0},         {3, 270, 12, 10, 14, 0},  /* score */
    {3, 282, 12, 10, 14, 0},         {4, 230, 200, 32, 16, 0}, /* textured quad */
};
/* The groups the interface forms: first item, item count, left, right, top, bottom. */
#define WS_HUD_GROUPS 4
static const int ws_hud_groups[WS_HUD_GROUPS][6] = {{1, 3, 8, 108, 8, 32},
                                                    {4, 6, 144, 176, 40, 68},
                                                    {10, 2, 270, 292, 12, 26},
                                                    {12, 1, 230, 262, 200, 216}};

/* ---- ws_cull: objects culled by the game's own 4:3 tests ---------------------------------------------- */
/* Constant-depth Gouraud squares (world size 16, depth WS_DEPTH, so they project as ws_world's quads) in four
   rows, each row culled by one test at a labelled site: the left edge against 320 (SLTI), the right edge's sign
   (BLTZ), a view cone on the object's cosine (SLT against 977/1024, the cosine of atan(160/512)) and the
   object's angle against a half view angle (ADDIU 197, atan(160/512) in 1/4096 turns). Centres are multiples
   of 4 so that the projection squeeze of 3/4 is exact. The cosine (Q10) and angle (Q12) of each object are the
   game's own data. */
#define WS_CULL_OBJECTS 11
#define WS_CULL_SIZE 16
enum { WS_CULL_RIGHT, WS_CULL_LEFT, WS_CULL_CONE, WS_CULL_ANGLE };
static const int ws_cull_kind[WS_CULL_OBJECTS] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3};
static const int ws_cull_x[WS_CULL_OBJECTS] = {148, 176, 212, -176, -228, 100, 188, 228, -100, -188, -240};
static const int ws_cull_cos[WS_CULL_OBJECTS] = {0, 0, 0, 0, 0, 1005, 961, 935, 0, 0, 0};
static const int ws_cull_angle[WS_CULL_OBJECTS] = {0, 0, 0, 0, 0, 0, 0, 0, 126, 229, 286};
static const int ws_cull_row_y[4] = {-40, -8, 24, 56};
static const unsigned int ws_cull_rgb[4] = {0x0000F8u, 0xF80000u, 0x00F800u, 0xF800F8u};
#define WS_CULL_BG_RGB 0x404040u
#define WS_CULL_FORWARD 0x80100000u /* the camera's forward vector: x, z, y halfwords */

/* ---- ws_nclip: triangles the game culls by the sign of NCLIP ------------------------------------------- */
/* Three vertices (world x, y) each, at depth WS_DEPTH, so a vertex lands at (160 + x, 120 + y). The game keeps a
   triangle whose NCLIP is positive. The last two push two vertices past x = 1023, where the GTE clamps them onto
   one column: the clamped winding is the opposite of the true one. After the four, the program runs the third
   triangle's NCLIP, then the first's, and tests the earlier result (the fifth outcome). */
#define WS_NCLIP_TRIANGLES 4
#define WS_NCLIP_RESULTS (WS_NCLIP_TRIANGLES + 1)
static const int ws_nclip_tri[WS_NCLIP_TRIANGLES][6] = {
    {-50, -50, 50, -50, 0, 50}, /* faces the camera */
    {-50, -50, 0, 50, 50, -50}, /* faces away */
    {0, 0, 2840, 100, 940, 50}, /* faces the camera; clamped, it seems to face away */
    {0, 0, 940, 50, 2840, 100}, /* faces away; clamped, it seems to face the camera */
};

#endif
