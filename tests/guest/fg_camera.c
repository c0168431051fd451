/* A camera scene with known motion for frame generation: every frame the GTE projects a textured ground grid, the
   visible faces of boxes (far boxes first) and level marker squares under the frame's camera (fg_camera.h), a
   linked-list DMA draws them into the back buffer with the HUD over them, and after the next vertical blank the
   display flips to that buffer; the frame after it starts one vertical blank later. All projections go through
   one routine called from one place, so a world point keeps its frame-generation identity from frame to frame. */
#include "fg_camera.h"
#include "gpu_io.h"
#include "gte_io.h"

#define LIST_WORDS 4096

static unsigned int s_list[LIST_WORDS];
static unsigned int s_used;
static unsigned int* s_last;

static unsigned int vxy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

/* A new list node of `words` command words, linked after the last one. */
static unsigned int* node(unsigned int words) {
    unsigned int* n = &s_list[s_used];
    s_used += words + 1;
    n[0] = 0x00FFFFFFu | (words << 24);
    if (s_last) s_last[0] = (s_last[0] & 0xFF000000u) | ((unsigned int)n & 0x00FFFFFFu);
    s_last = n;
    return n;
}

/* Projects the four world points of a quad (in the drawing order of a four-point polygon) to screen words. */
static void __attribute__((noinline)) project4(const short (*v)[3], unsigned int* sxy) {
    MTC2(vxy(v[0][0], v[0][1]), 0);
    MTC2(v[0][2], 1);
    MTC2(vxy(v[1][0], v[1][1]), 2);
    MTC2(v[1][2], 3);
    MTC2(vxy(v[2][0], v[2][1]), 4);
    MTC2(v[2][2], 5);
    RTPT();
    MFC2(sxy[0], 12);
    MFC2(sxy[1], 13);
    MFC2(sxy[2], 14);
    MTC2(vxy(v[3][0], v[3][1]), 0);
    MTC2(v[3][2], 1);
    RTPS();
    MFC2(sxy[3], 14);
}

static void flat_quad(const short (*v)[3], unsigned int rgb) {
    unsigned int* n = node(5);
    project4(v, &n[2]);
    n[1] = 0x28000000u | rgb; /* a flat four-point polygon takes the four positions as project4 wrote them */
}

static void ground(void) {
    const int half = FGCAM_TILES * FGCAM_TILE / 2;
    for (int row = 0; row < FGCAM_TILES; ++row)
        for (int col = 0; col < FGCAM_TILES; ++col) {
            const short x0 = (short)(-half + col * FGCAM_TILE), z0 = (short)(-half + row * FGCAM_TILE);
            const short x1 = (short)(x0 + FGCAM_TILE), z1 = (short)(z0 + FGCAM_TILE);
            const short v[4][3] = {{x0, 0, z0}, {x1, 0, z0}, {x0, 0, z1}, {x1, 0, z1}};
            unsigned int sxy[4];
            project4(v, sxy);
            unsigned int* n = node(9);
            n[1] = 0x2D808080u; /* textured four-point polygon, raw texture */
            n[2] = sxy[0];
            n[3] = 0u << 16 | 0x0000u;
            n[4] = sxy[1];
            n[5] = FGCAM_TEXPAGE << 16 | 0x000Fu;
            n[6] = sxy[2];
            n[7] = 0x0F00u;
            n[8] = sxy[3];
            n[9] = 0x0F0Fu;
        }
}

static void box(int i, const int cam[3]) {
    short faces[5][4][3];
    int seen[5];
    fgcam_box_faces(i, cam, faces, seen);
    for (int k = 0; k < 5; ++k)
        if (seen[k]) flat_quad(faces[k], fgcam_box_rgb[k]);
}

static void boxes(const int cam[3]) {
    int order[FGCAM_BOXES], dist[FGCAM_BOXES];
    for (int i = 0; i < FGCAM_BOXES; ++i) {
        const int dx = fgcam_box[i][0] - cam[0], dz = fgcam_box[i][1] - cam[2];
        dist[i] = dx * dx + dz * dz;
        order[i] = i;
    }
    for (int i = 1; i < FGCAM_BOXES; ++i)
        for (int j = i; j > 0 && dist[order[j]] > dist[order[j - 1]]; --j) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    for (int i = 0; i < FGCAM_BOXES; ++i) box(order[i], cam);
}

static void markers(void) {
    for (int i = 0; i < FGCAM_MARKERS; ++i) {
        const short x = fgcam_marker[i][0], y = fgcam_marker[i][1], z = fgcam_marker[i][2], h = FGCAM_MARKER_HALF;
        const short v[4][3] = {{(short)(x - h), y, (short)(z - h)},
                               {(short)(x + h), y, (short)(z - h)},
                               {(short)(x - h), y, (short)(z + h)},
                               {(short)(x + h), y, (short)(z + h)}};
        flat_quad(v, fgcam_marker_rgb[i]);
    }
}

static void hud(unsigned int frame) {
    unsigned int* r = node(3);
    r[1] = 0x60000000u | FGCAM_HUD_RECT_RGB;
    r[2] = vxy(FGCAM_HUD_RECT_X, FGCAM_HUD_RECT_Y);
    r[3] = vxy(FGCAM_HUD_RECT_W, FGCAM_HUD_RECT_H);
    const int x = FGCAM_HUD_TRI_X + 2 * (int)(frame % FGCAM_HUD_PERIOD), y = FGCAM_HUD_TRI_Y;
    unsigned int* t = node(4);
    t[1] = 0x20000000u | FGCAM_HUD_TRI_RGB;
    t[2] = vxy(x, y);
    t[3] = vxy(x + FGCAM_HUD_TRI_LEG, y);
    t[4] = vxy(x, y + FGCAM_HUD_TRI_LEG);
}

static void upload_texture(void) {
    gp0(0x01000000u);
    gp0(0xA0000000u);
    gp0(vxy(FGCAM_TEX_X, 0));
    gp0(vxy(16, 16));
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; u += 2) {
            const unsigned a = ((u >> 3) ^ (v >> 3)) & 1 ? FGCAM_TEXEL_A : FGCAM_TEXEL_B;
            gp0(a | a << 16);
        }
}

static void wait_vblank(void) {
    while (!(IO32(I_STAT) & 1u)) {
    }
    IO32(I_STAT) = ~1u;
}

static void draw_frame(unsigned int frame) {
    const int buffer_y = (frame & 1) ? 256 : 0;
    int cam[3], rt[9], tr[3];
    fgcam_pose((int)frame, cam, rt, tr);
    CTC2((rt[0] & 0xFFFF) | (rt[1] << 16), 0);
    CTC2((rt[2] & 0xFFFF) | (rt[3] << 16), 1);
    CTC2((rt[4] & 0xFFFF) | (rt[5] << 16), 2);
    CTC2((rt[6] & 0xFFFF) | (rt[7] << 16), 3);
    CTC2(rt[8], 4);
    CTC2(tr[0], 5);
    CTC2(tr[1], 6);
    CTC2(tr[2], 7);

    s_used = 0;
    s_last = 0;
    unsigned int* env = node(4);
    env[1] = 0xE1000000u | FGCAM_TEXPAGE | 1u << 10; /* no dithering, drawing into the display allowed */
    env[2] = 0xE3000000u | (unsigned)buffer_y << 10;
    env[3] = 0xE4000000u | 319u | (unsigned)(buffer_y + 239) << 10;
    env[4] = 0xE5000000u | (unsigned)buffer_y << 11;
    unsigned int* sky = node(3);
    sky[1] = 0x02000000u | FGCAM_SKY_RGB;
    sky[2] = vxy(0, buffer_y);
    sky[3] = vxy(320, 240);
    ground();
    boxes(cam);
    markers();
    hud(frame);
    dma2_linked_list(s_list);
}

int main(void) {
    scene_display_setup(0);
    CTC2(FGCAM_OFX, 24);
    CTC2(FGCAM_OFY, 25);
    CTC2(FGCAM_H, 26);
    upload_texture();
    IO32(I_STAT) = 0;
    for (unsigned int frame = 0;; ++frame) {
        draw_frame(frame);
        wait_vblank();
        gp1(0x05000000u | (frame & 1 ? 256u << 10 : 0u));
        wait_vblank();
    }
    return 0;
}
