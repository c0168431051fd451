/* The camera scene of fg_camera, as plain C shared by the guest program and the host test that works out where
   everything must be: a textured ground grid, boxes and flat marker quads seen by a camera that circles the
   origin, turning FGCAM_STEP_DEG degrees and moving along its circle per drawn frame, looking down at the origin;
   a fixed HUD rectangle and a HUD triangle moving 2 pixels a frame on top. Frames alternate between the display
   buffers at (0, 0) and (0, 256), each shown for two vertical blanks. World y points down; colours in GP0 words
   are 0xBBGGRR. */
#ifndef ZP_GUEST_FG_CAMERA_H
#define ZP_GUEST_FG_CAMERA_H

/* Projection: screen centre (160, 120), distance H. The offsets carry half a pixel so that the GTE's truncation
   rounds screen positions to the nearest pixel. */
#define FGCAM_H 256
#define FGCAM_OFX ((160 << 16) + 0x8000)
#define FGCAM_OFY ((120 << 16) + 0x8000)

/* The camera circles the origin at FGCAM_RADIUS, FGCAM_HEIGHT above the ground, pitched down 23 degrees. */
#define FGCAM_RADIUS 700
#define FGCAM_HEIGHT 300
#define FGCAM_PITCH_COS 3770
#define FGCAM_PITCH_SIN 1600
#define FGCAM_STEP_DEG 5
#define FGCAM_FRAMES 72 /* one turn: the path repeats after this many frames */

/* cos and sin (4.12) of frame f's heading, f * FGCAM_STEP_DEG degrees. */
static const short fgcam_heading[FGCAM_FRAMES][2] = {
    {4096, 0},      {4080, 357},    {4034, 711},    {3956, 1060},   {3849, 1401},   {3712, 1731},   {3547, 2048},
    {3355, 2349},   {3138, 2633},   {2896, 2896},   {2633, 3138},   {2349, 3355},   {2048, 3547},   {1731, 3712},
    {1401, 3849},   {1060, 3956},   {711, 4034},    {357, 4080},    {0, 4096},      {-357, 4080},   {-711, 4034},
    {-1060, 3956},  {-1401, 3849},  {-1731, 3712},  {-2048, 3547},  {-2349, 3355},  {-2633, 3138},  {-2896, 2896},
    {-3138, 2633},  {-3355, 2349},  {-3547, 2048},  {-3712, 1731},  {-3849, 1401},  {-3956, 1060},  {-4034, 711},
    {-4080, 357},   {-4096, 0},     {-4080, -357},  {-4034, -711},  {-3956, -1060}, {-3849, -1401}, {-3712, -1731},
    {-3547, -2048}, {-3355, -2349}, {-3138, -2633}, {-2896, -2896}, {-2633, -3138}, {-2349, -3355}, {-2048, -3547},
    {-1731, -3712}, {-1401, -3849}, {-1060, -3956}, {-711, -4034},  {-357, -4080},  {0, -4096},     {357, -4080},
    {711, -4034},   {1060, -3956},  {1401, -3849},  {1731, -3712},  {2048, -3547},  {2349, -3355},  {2633, -3138},
    {2896, -2896},  {3138, -2633},  {3355, -2349},  {3547, -2048},  {3712, -1731},  {3849, -1401},  {3956, -1060},
    {4034, -711},   {4080, -357},
};

static inline int fgcam_round12(int v) { return (v + 2048) >> 12; }

/* The camera of frame f: its position and the GTE's rotation (4.12, row by row) and translation, such that a
   world point W lands at rt W / 4096 + tr in view space. */
static inline void fgcam_pose(int f, int pos[3], int rt[9], int tr[3]) {
    const int c = fgcam_heading[f % FGCAM_FRAMES][0], s = fgcam_heading[f % FGCAM_FRAMES][1];
    const int cb = FGCAM_PITCH_COS, sb = FGCAM_PITCH_SIN;
    pos[0] = fgcam_round12(FGCAM_RADIUS * s);
    pos[1] = -FGCAM_HEIGHT;
    pos[2] = -fgcam_round12(FGCAM_RADIUS * c);
    /* Heading about y, then pitch about x. */
    rt[0] = c, rt[1] = 0, rt[2] = s;
    rt[3] = fgcam_round12(sb * s), rt[4] = cb, rt[5] = -fgcam_round12(sb * c);
    rt[6] = -fgcam_round12(cb * s), rt[7] = sb, rt[8] = fgcam_round12(cb * c);
    for (int i = 0; i < 3; ++i)
        tr[i] = -fgcam_round12(rt[3 * i] * pos[0] + rt[3 * i + 1] * pos[1] + rt[3 * i + 2] * pos[2]);
}

/* Ground: FGCAM_TILES x FGCAM_TILES textured quads of FGCAM_TILE units on y = 0, centred on the origin, each
   showing the whole 16 x 16 15-bit texture at VRAM (FGCAM_TEX_X, 0): 8 x 8 checks of two colours. */
#define FGCAM_TILES 7
#define FGCAM_TILE 100
#define FGCAM_TEX_X 640
#define FGCAM_TEXPAGE (10u | (2u << 7))
#define FGCAM_TEXEL_A (12u | (9u << 5) | (6u << 10))
#define FGCAM_TEXEL_B (8u | (12u << 5) | (6u << 10))

/* Boxes: centre x, z; half size; height. Faces are flat, one colour per facing. */
#define FGCAM_BOXES 4
#define FGCAM_BOX_HALF 40
#define FGCAM_BOX_HEIGHT 80
static const short fgcam_box[FGCAM_BOXES][2] = {{-170, -110}, {130, -190}, {190, 140}, {-120, 180}};
/* +x, -x, +z, -z, top */
static const unsigned int fgcam_box_rgb[5] = {0x988888u, 0x887878u, 0xA89898u, 0x786868u, 0x78A0B0u};

/* Box i's faces as four-point polygons (+x, -x, +z, -z, top) and whether the camera at cam lies on each one's
   outer side, so that it is drawn. */
static inline void fgcam_box_faces(int i, const int cam[3], short faces[5][4][3], int seen[5]) {
    const int bx = fgcam_box[i][0], bz = fgcam_box[i][1], h = FGCAM_BOX_HALF;
    const short x0 = (short)(bx - h), x1 = (short)(bx + h), z0 = (short)(bz - h), z1 = (short)(bz + h);
    const short y0 = (short)-FGCAM_BOX_HEIGHT, y1 = 0;
    const short corners[5][4][3] = {
        {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}, {x1, y1, z1}},
        {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z0}, {x0, y1, z1}},
        {{x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}, {x1, y1, z1}},
        {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x1, y1, z0}},
        {{x0, y0, z0}, {x1, y0, z0}, {x0, y0, z1}, {x1, y0, z1}},
    };
    for (int k = 0; k < 5; ++k)
        for (int v = 0; v < 4; ++v)
            for (int c = 0; c < 3; ++c) faces[k][v][c] = corners[k][v][c];
    seen[0] = cam[0] > x1, seen[1] = cam[0]<x0, seen[2] = cam[2]> z1, seen[3] = cam[2] < z0, seen[4] = 1;
}

/* Markers: flat squares of 2 * FGCAM_MARKER_HALF units lying level at height y (on the ground or on a box), drawn
   after everything else in the 3D scene, each in a colour nothing else has. All the way round they stay inside
   the picture, and at every step at least three of them pass over no other marker and behind no box. */
#define FGCAM_MARKERS 6
#define FGCAM_MARKER_HALF 20
static const short fgcam_marker[FGCAM_MARKERS][3] = {
    {-180, -1, 280}, {260, -1, -180}, {40, -1, 160}, {100, -1, -60}, {-170, -81, -110}, {190, -81, 140},
};
static const unsigned int fgcam_marker_rgb[FGCAM_MARKERS] = {0x0000F8u, 0x00F800u, 0xF80000u,
                                                             0x00F8F8u, 0xF8F800u, 0xF800F8u};

/* Background fill and the HUD: a fixed rectangle, and a keyless triangle whose left edge is at
   FGCAM_HUD_TRI_X + 2 * (f % FGCAM_HUD_PERIOD) in frame f. */
#define FGCAM_SKY_RGB 0x582818u
#define FGCAM_HUD_RECT_X 252
#define FGCAM_HUD_RECT_Y 6
#define FGCAM_HUD_RECT_W 56
#define FGCAM_HUD_RECT_H 14
#define FGCAM_HUD_RECT_RGB 0xF8F8F8u
#define FGCAM_HUD_TRI_X 16
#define FGCAM_HUD_TRI_Y 8
#define FGCAM_HUD_TRI_LEG 14
#define FGCAM_HUD_TRI_RGB 0x0080F8u
#define FGCAM_HUD_PERIOD 100

#endif
