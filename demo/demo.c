/* The demo disc's program. Booted by the kernel from the disc like any disc program, it reaches the kernel only
   through the A0 and B0 call tables and sets the machine up itself: the GPU reset and a 320 x 240 display, the
   kernel's pad and card driver on its own receive buffers, the sound unit with one sound uploaded to its RAM.

   Every frame it draws its scene (a shaded backdrop, shaded and flat polygons, a textured quad and its title in
   the ROM's font, found through B0:51) at an offset the pad's directions move, and behind the polygons a lit
   torus that the geometry coprocessor projects: its rotation and place follow the pad, easing towards where the
   offset puts them (at start it turns in from two turns away), each frame lit vertex by vertex, its back faces
   dropped and its quads sorted by depth into an ordering table; the whole frame goes to the GPU as that table's
   list, by DMA. Red seekers walk a flow field over the screen towards the torus, keeping their distance from each
   other. It plays its chime once at start and again on Circle. A disc with more than its own track (the table of
   contents asked of the drive) has its sectors after the volume read through the kernel and its second track,
   CD audio, played; the console names what was read and where the track plays. The memory card in port 1 holds
   its saves: Cross saves the scene's offset as a new file through the kernel's bu00: device, Square erases the
   first save listed; at start and after each change the card's saves are listed on the console, or why there are
   none to list. */
#include "demo_model.h"
#include "save_format.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

int k_printf(const char* format, ...);
u32 k_bu_init(void);
u32 k_open_event(u32 cls, u32 code, u32 mode, void (*handler)(void));
u32 k_wait_event(u32 event);
u32 k_enable_event(u32 event);
u32 k_pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
int k_open(const char* path, u32 mode);
int k_write(int fd, const void* buffer, u32 bytes);
int k_close(int fd);
void* k_first_file(const char* pattern, void* record);
void* k_next_file(void* record);
u32 k_erase(const char* path);
u32 k_card_init(u32 pads);
u32 k_card_start(void);
u32 k_card_info(u32 port);
u32 k_card_read(u32 port, u32 sector, u8* buffer);
void k_card_new_card(void);
u32 k_font_glyph(u32 code);
u32 k_card_wait(u32 port);
void k_enter_critical(void);
void k_exit_critical(void);
int k_cd_read_sectors(int count, int sector, void* buffer);

extern const unsigned int demo_sound_bytes;
extern const unsigned char demo_sound[];

#define IO8(a) (*(volatile u8*)(a))
#define IO16(a) (*(volatile u16*)(a))
#define IO32(a) (*(volatile u32*)(a))

/* ---- GPU ---------------------------------------------------------------------------------------------------- */

#define GP0 IO32(0x1F801810u)
#define GP1 IO32(0x1F801814u)

static void gp0(u32 word) {
    while (!(GP1 & (1u << 26))) {
    }
    GP0 = word;
}
static u32 xy(int x, int y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }

/* Texture page 10 (VRAM x 640), 15-bit texels: the checker at (640, 0), the title at (640, 64). */
#define TEXPAGE 0x10Au
#define CHECKER_Y 0
#define TITLE_Y 64
static const char kTitle[] = "ZORVANE DEMO";
enum { kTitleLength = sizeof kTitle - 1, kGlyphW = 16, kGlyphH = 15 };

static void display_setup(void) {
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x08000001u;                           /* 320 wide, 240 lines, NTSC, 15-bit */
    GP1 = 0x05000000u;                           /* display start (0, 0) */
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12); /* horizontal range */
    GP1 = 0x07000000u | 0x10u | (0x100u << 10);  /* vertical range: 240 lines */
    gp0(0xE1000600u | TEXPAGE);                  /* dither, draw to the displayed area, the texture page */
    gp0(0xE3000000u);                            /* drawing area (0, 0) - (319, 239) */
    gp0(0xE4000000u | 319u | (239u << 10));
    gp0(0xE5000000u);  /* offset (0, 0) */
    GP1 = 0x03000000u; /* display on */
}

/* Copies a w x h rectangle of 15-bit pixels from RAM to VRAM at (x, y) through GP0, two pixels a word. */
static void upload(int x, int y, int w, int h, const u16* pixels) {
    gp0(0xA0000000u);
    gp0(xy(x, y));
    gp0(xy(w, h));
    const u32 count = (u32)(w * h);
    for (u32 i = 0; i < count; i += 2) GP0 = pixels[i] | (u32)(i + 1 < count ? pixels[i + 1] : 0) << 16;
}

static u16 s_checker[32 * 32];
static u16 s_title[kGlyphH * kTitleLength * kGlyphW];

/* The textures: an 8-pixel checker of two blues, and the title drawn from the ROM's glyphs (16 x 15 pixels,
   two bytes a row, bit 7 of the first byte the leftmost pixel) in white on transparent texels. */
static void make_textures(void) {
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) s_checker[y * 32 + x] = ((x ^ y) & 8) ? 0x7C00u | 0x0200u : 0x7FE0u;
    upload(640, CHECKER_Y, 32, 32, s_checker);
    const int width = kTitleLength * kGlyphW;
    for (int c = 0; c < kTitleLength; ++c) {
        const u32 glyph = k_font_glyph(save_full_width(kTitle[c]));
        const volatile u8* bits = (const volatile u8*)glyph;
        for (int row = 0; row < kGlyphH; ++row) {
            const u32 line = glyph == 0xFFFFFFFFu ? 0 : (u32)bits[2 * row] << 8 | bits[2 * row + 1];
            for (int x = 0; x < kGlyphW; ++x)
                s_title[row * width + c * kGlyphW + x] = (line >> (15 - x)) & 1 ? 0xFFFFu : 0x0000u;
        }
    }
    upload(640, TITLE_Y, width, kGlyphH, s_title);
}

/* Starts a GPU command list by linked-list DMA (channel 2), which goes on in the background. */
static void start_list(const u32* list) {
    while (!(GP1 & (1u << 26))) {
    }
    GP1 = 0x04000002u;                /* DMA direction: CPU to GP0 */
    IO32(0x1F8010F0u) |= 0x00000B00u; /* DMA channel 2 on */
    IO32(0x1F8010A0u) = (u32)list & 0x00FFFFFFu;
    IO32(0x1F8010A4u) = 0;
    IO32(0x1F8010A8u) = 0x01000401u; /* linked list, from RAM, started */
}

/* Waits until the list started last has been sent, and gives GP0 back to the CPU. A routine of its own: the
   title plug-in calls it after the scene it has drawn again. */
__attribute__((noinline, noclone)) void draw_sync(void) {
    while (IO32(0x1F8010A8u) & 0x01000000u) {
    }
    GP1 = 0x04000000u;
}

/* Sends a GPU command list and waits for it to end: for the demo's title plug-in, with lists of its own. */
__attribute__((noinline, noclone)) void send_list(const u32* list) {
    draw_sync();
    start_list(list);
    draw_sync();
}

/* ---- the model: rotation, projection, lighting, depth sort ------------------------------------------------ */

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
/* Perspective transform of the three vertices in V0-V2. */
#define RTPT() __asm__ volatile("nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop" ::: "memory")

/* The model's pose, moved by the game's logic each frame: angles about X and Y (4096 a turn) and its centre in
   the camera's space. */
struct Pose {
    int ax, ay, x, y;
};
static struct Pose s_pose;
/* The pose the frame being drawn shows: the game's logic moves s_pose on while the GPU draws it, and pictures
   drawn again show the same pose. */
static struct Pose s_drawn;
enum { kModelZ = 1024, kModelX = -340, kModelY = -100, kProjection = 256 };

/* A 3 x 3 rotation in 4.12 fixed point. */
struct Rotation {
    int m[3][3];
};

static int sine(int a) { return demo_sine[a & (kAngleTurn - 1)]; }
static int cosine(int a) { return demo_sine[(a + kAngleTurn / 4) & (kAngleTurn - 1)]; }

/* Rotation about Y by ay, then about X by ax: R = Rx * Ry. */
static void pose_rotation(const struct Pose* p, struct Rotation* r) {
    const int sx = sine(p->ax), cx = cosine(p->ax), sy = sine(p->ay), cy = cosine(p->ay);
    const int rx[3][3] = {{4096, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const int ry[3][3] = {{cy, 0, sy}, {0, 4096, 0}, {-sy, 0, cy}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int sum = 0;
            for (int k = 0; k < 3; ++k) sum += rx[i][k] * ry[k][j];
            r->m[i][j] = sum >> 12;
        }
}

static u32 pair(int lo, int hi) { return ((u32)hi << 16) | ((u32)lo & 0xFFFFu); }

/* The ordering table: kOtLength zero-length nodes, the farthest drawn first, and the packets of the frame's
   quads linked into them (a node word, then the GPU's shaded-quad command of eight words). */
enum { kOtLength = 256, kPacketWords = 9 };
static u32 s_ot[kOtLength];
static u32 s_packets[kModelFaces * kPacketWords];
static u32 s_screen[kModelVertices]; /* SXY of each vertex */
static u32 s_depth[kModelVertices];  /* SZ of each vertex */
static u32 s_light[kModelVertices];  /* brightness of each vertex, 0 to 4096 */

/* Where the light comes from (up, left and in front), a unit vector in 4.12. */
static const int kLight[3] = {-1774, -2365, -2839};
enum { kAmbient = 1024 };

/* The frame's fixed packets (the backdrop, the polygons, the title), copied in as linked. */
static u32 s_fixed_packets[64];
static u32* s_fixed_next;

static void clear_ot(void) {
    s_fixed_next = s_fixed_packets;
    s_ot[0] = 0x00FFFFFFu;
    for (int i = 1; i < kOtLength; ++i) s_ot[i] = (u32)&s_ot[i - 1] & 0x00FFFFFFu;
}

/* A packet of `n` command words linked at the head of `slot` (drawn before what the slot held). */
static void link_packet(int slot, const u32* words, int n) {
    u32* p = s_fixed_next;
    s_fixed_next += n + 1;
    p[0] = (u32)n << 24 | (s_ot[slot] & 0x00FFFFFFu);
    for (int i = 0; i < n; ++i) p[1 + i] = words[i];
    s_ot[slot] = (s_ot[slot] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
}

/* Each vertex's brightness: its normal turned by the model's rotation, against the light. */
static void light_vertices(const struct Rotation* r) {
    for (int v = 0; v < kModelVertices; ++v) {
        const struct ModelVertex* n = &demo_model_normals[v];
        int dot = 0;
        for (int i = 0; i < 3; ++i)
            dot += ((r->m[i][0] * n->x + r->m[i][1] * n->y + r->m[i][2] * n->z) >> 12) * kLight[i];
        dot >>= 12;
        if (dot < 0) dot = 0;
        s_light[v] = kAmbient + ((dot * (4096 - kAmbient)) >> 12);
    }
}

/* The cross product of a triangle's screen edges (as the coprocessor's NCLIP gives it): negative when the
   triangle is wound as it faces the camera. */
static int screen_cross(u32 a, u32 b, u32 c) {
    const int ax = (short)a, ay = (int)a >> 16, bx = (short)b, by = (int)b >> 16, cx = (short)c, cy = (int)c >> 16;
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

static u32 lit(u32 colour, u32 light) {
    const u32 r = ((colour & 0xFFu) * light) >> 12, g = (((colour >> 8) & 0xFFu) * light) >> 12,
              b = (((colour >> 16) & 0xFFu) * light) >> 12;
    return b << 16 | g << 8 | r;
}

/* The model at its pose: every vertex projected three at a time, each face turned to the camera lit and linked
   into the ordering table by its depth (the sum of its four corners' over 16, a quarter of the mean). Out of line, so
   that its projections see the same return address whoever called draw_scene (the title plug-in's projection capture
   pairs them by it). */
static __attribute__((noinline)) void draw_model(void) {
    struct Rotation r;
    pose_rotation(&s_drawn, &r);
    CTC2(pair(r.m[0][0], r.m[0][1]), 0);
    CTC2(pair(r.m[0][2], r.m[1][0]), 1);
    CTC2(pair(r.m[1][1], r.m[1][2]), 2);
    CTC2(pair(r.m[2][0], r.m[2][1]), 3);
    CTC2(r.m[2][2], 4);
    CTC2(kModelX + s_drawn.x, 5);
    CTC2(kModelY + s_drawn.y, 6);
    CTC2(kModelZ, 7);
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(kProjection, 26);
    for (int v = 0; v < kModelVertices; v += 3) {
        const struct ModelVertex* p = &demo_model_vertices[v];
        MTC2(pair(p[0].x, p[0].y), 0);
        MTC2(p[0].z, 1);
        MTC2(pair(p[1].x, p[1].y), 2);
        MTC2(p[1].z, 3);
        MTC2(pair(p[2].x, p[2].y), 4);
        MTC2(p[2].z, 5);
        RTPT();
        u32 s0, s1, s2, z0, z1, z2;
        MFC2(s0, 12);
        MFC2(s1, 13);
        MFC2(s2, 14);
        MFC2(z0, 17);
        MFC2(z1, 18);
        MFC2(z2, 19);
        s_screen[v] = s0, s_screen[v + 1] = s1, s_screen[v + 2] = s2;
        s_depth[v] = z0, s_depth[v + 1] = z1, s_depth[v + 2] = z2;
    }
    light_vertices(&r);
    u32* packet = s_packets;
    for (int f = 0; f < kModelFaces; ++f) {
        const struct ModelFace* face = &demo_model_faces[f];
        const int a = face->v[0], b = face->v[1], c = face->v[2], d = face->v[3];
        if (screen_cross(s_screen[a], s_screen[b], s_screen[c]) >= 0) continue; /* turned away */
        u32 slot = (s_depth[a] + s_depth[b] + s_depth[c] + s_depth[d]) >> 4;
        if (slot < 1) slot = 1;
        if (slot > kOtLength - 3) slot = kOtLength - 3;
        packet[0] = 8u << 24 | (s_ot[slot] & 0x00FFFFFFu);
        packet[1] = 0x38000000u | lit(face->colour, s_light[a]);
        packet[2] = s_screen[a];
        packet[3] = lit(face->colour, s_light[b]);
        packet[4] = s_screen[b];
        packet[5] = lit(face->colour, s_light[c]);
        packet[6] = s_screen[c];
        packet[7] = lit(face->colour, s_light[d]);
        packet[8] = s_screen[d];
        s_ot[slot] = (s_ot[slot] & 0xFF000000u) | ((u32)packet & 0x00FFFFFFu);
        packet += kPacketWords;
    }
}

/* One step of `now` towards `target`: an eighth of the way, at least 8 and at most 64 units, the rest when
   less is left. */
static int ease(int now, int target) {
    const int d = target - now, a = d < 0 ? -d : d;
    int step = a >> 3;
    if (step < 8) step = 8;
    if (step > 64) step = 64;
    if (a <= step) return target;
    return d < 0 ? now - step : now + step;
}

/* The game's logic of a frame: the pose follows the scene's offset (the model turns a little as it moves). */
static void update_pose(int ox, int oy) {
    s_pose.ay = ease(s_pose.ay, 256 + ox * 8);
    s_pose.ax = ease(s_pose.ax, 384 - oy * 8);
    s_pose.x = ease(s_pose.x, ox * kModelZ / kProjection);
    s_pose.y = ease(s_pose.y, oy * kModelZ / kProjection);
}

/* ---- the seekers: a flow field over the screen's tile map, and the figures that walk it ------------------ */

/* The screen as a map of 8-pixel tiles with a few pillars in it, kept with a border of wall tiles around it so
   that no step leaves it. Each frame the game floods the map from the model's tile (every tile's distance, in
   steps, from there) and each seeker steps towards a neighbour nearer the model, until it stands in the ring
   kSeekerRing steps away. */
enum {
    kTile = 8,
    kMapW = 40,
    kMapH = 30,
    kGridW = kMapW + 2,
    kCells = kGridW * (kMapH + 2),
    kSeekers = 24,
    kSeekerRing = 5,
    kSpacing = 8, /* pixels a seeker keeps from the others */
    kWall = 0xFFFE,
    kUnreached = 0xFFFF
};
static u16 s_map[kCells]; /* kWall or kUnreached: the flood's start */
static u16 s_distance[kCells];
static u16 s_queue[kCells];
struct Seeker {
    int x, y;    /* pixels */
    int nearest; /* pixels to the nearest other seeker */
};
static struct Seeker s_seekers[kSeekers];
static u32 s_seeker_packets[kSeekers * 6];

static void make_map(void) {
    for (int c = 0; c < kCells; ++c) {
        const int x = c % kGridW - 1, y = c / kGridW - 1;
        const int border = x < 0 || x >= kMapW || y < 0 || y >= kMapH;
        const int pillar = (x % 8 == 4 && y % 10 >= 3 && y % 10 < 7) || (y % 10 == 5 && x % 8 >= 2 && x % 8 < 6);
        s_map[c] = border || pillar ? kWall : kUnreached;
    }
    /* In from the screen's edges: eight along the top and the bottom each, four down each side. */
    for (int i = 0; i < kSeekers; ++i) {
        struct Seeker* k = &s_seekers[i];
        if (i < 16)
            k->x = 20 + 40 * (i & 7), k->y = i < 8 ? 40 : 232;
        else
            k->x = i < 20 ? 6 : 314, k->y = 70 + 40 * (i & 3);
        k->nearest = 0;
    }
}

/* The whole square root of v, bit by bit. */
static u32 root(u32 v) {
    u32 r = 0, bit = 1u << 30;
    while (bit > v) bit >>= 2;
    for (; bit; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

/* How far (x, y) lies from the nearest seeker but `self`, in whole pixels. */
static int nearest_other(const struct Seeker* self, int x, int y) {
    int best = 0x7FFF;
    for (int i = 0; i < kSeekers; ++i) {
        const struct Seeker* k = &s_seekers[i];
        if (k == self) continue;
        const int dx = k->x - x, dy = k->y - y, d = (int)root((u32)(dx * dx + dy * dy));
        if (d < best) best = d;
    }
    return best;
}

static int tile_of(int x, int y) {
    if (x < 0) x = 0;
    if (x >= kMapW * kTile) x = kMapW * kTile - 1;
    if (y < 0) y = 0;
    if (y >= kMapH * kTile) y = kMapH * kTile - 1;
    return (y / kTile + 1) * kGridW + x / kTile + 1;
}

static void reach(int n, u16 d, int* tail) {
    if (s_distance[n] == kUnreached) {
        s_distance[n] = d;
        s_queue[(*tail)++] = (u16)n;
    }
}

/* Every tile's distance from `target` in steps, around the pillars (breadth first). */
static void flood(int target) {
    for (int c = 0; c < kCells; ++c) s_distance[c] = s_map[c];
    int head = 0, tail = 0;
    s_distance[target] = 0;
    s_queue[tail++] = (u16)target;
    while (head < tail) {
        const int c = s_queue[head++];
        const u16 d = (u16)(s_distance[c] + 1);
        reach(c - 1, d, &tail);
        reach(c + 1, d, &tail);
        reach(c - kGridW, d, &tail);
        reach(c + kGridW, d, &tail);
    }
}

/* A seeker two pixels towards the centre of its nearest-to-the-model neighbour, while it is outside the ring and
   the step keeps it kSpacing pixels from the others (or brings it no nearer to them). */
static void step_seeker(struct Seeker* s) {
    s->nearest = nearest_other(s, s->x, s->y);
    const int c = tile_of(s->x, s->y);
    if (s_distance[c] <= kSeekerRing) return;
    int best = c;
    static const int kNeighbours[4] = {-1, 1, -kGridW, kGridW};
    for (int i = 0; i < 4; ++i)
        if (s_distance[c + kNeighbours[i]] < s_distance[best]) best = c + kNeighbours[i];
    const int tx = (best % kGridW - 1) * kTile + kTile / 2, ty = (best / kGridW - 1) * kTile + kTile / 2;
    int x = s->x, y = s->y;
    for (int n = 0; n < 2; ++n) {
        if (x != tx)
            x += x < tx ? 1 : -1;
        else if (y != ty)
            y += y < ty ? 1 : -1;
    }
    const int after = nearest_other(s, x, y);
    if (after >= kSpacing || after >= s->nearest) s->x = x, s->y = y, s->nearest = after;
}

static void update_seekers(void) {
    /* The model's centre on the screen: the projection of its place. */
    const int mx = 160 + (kModelX + s_pose.x) * kProjection / kModelZ,
              my = 120 + (kModelY + s_pose.y) * kProjection / kModelZ;
    flood(tile_of(mx, my));
    for (int i = 0; i < kSeekers; ++i) step_seeker(&s_seekers[i]);
}

/* The seekers as small red squares, the brighter the nearer another is, linked behind the model (in front of the
   backdrop). */
static void link_seekers(void) {
    u32* p = s_seeker_packets;
    for (int i = 0; i < kSeekers; ++i, p += 6) {
        const int x = s_seekers[i].x - 3, y = s_seekers[i].y - 3;
        p[0] = 5u << 24 | (s_ot[kOtLength - 2] & 0x00FFFFFFu);
        const int near = s_seekers[i].nearest < 16 ? 16 - s_seekers[i].nearest : 0;
        p[1] = 0x28000000u | (0x202090u + (u32)near * 6u);
        p[2] = xy(x, y);
        p[3] = xy(x + 6, y);
        p[4] = xy(x, y + 6);
        p[5] = xy(x + 6, y + 6);
        s_ot[kOtLength - 2] = (s_ot[kOtLength - 2] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
    }
}

/* Kept a routine of its own (never inlined or cloned): the demo's title plug-in hooks it by its address and runs
   it again for pictures of its own. It waits for the last frame's list, sets the frame's drawing mode (its first
   GP0 store) and links the whole frame into the ordering table: the backdrop farthest, then the seekers, the
   model by depth, the polygons and the title nearest, drawn in that order; the list is started and drawn while
   the game goes on (draw_sync waits for it). */
__attribute__((noinline, noclone)) void draw_scene(int ox, int oy) {
    draw_sync();
    gp0(0xE1000600u | TEXPAGE); /* dither, draw to the displayed area, the texture page */
    clear_ot();
    /* The polygons and the title in the nearest slot, linked in reverse: the title is drawn last. */
    const int cx = 160 + ox, cy = 130 + oy;
    /* The title, in place whatever the pad does, its texels as they are. */
    static const u32 title[4] = {0x65808080u, (16u << 16) | ((320 - kTitleLength * kGlyphW) / 2), TITLE_Y << 8 | 0,
                                 (kGlyphH << 16) | (kTitleLength * kGlyphW)};
    link_packet(0, title, 4);
    /* The textured quad: the checker at full brightness. */
    const u32 checker[9] = {0x2C808080u,
                            xy(cx + 40, cy + 20),
                            CHECKER_Y << 8 | 0,
                            xy(cx + 96, cy + 20),
                            TEXPAGE << 16 | CHECKER_Y << 8 | 31,
                            xy(cx + 40, cy + 76),
                            (CHECKER_Y + 31) << 8,
                            xy(cx + 96, cy + 76),
                            (CHECKER_Y + 31) << 8 | 31};
    link_packet(0, checker, 9);
    /* A flat orange triangle and a shaded one, half see-through. */
    const u32 shaded[6] = {0x32F0F0F0u,          xy(cx - 100, cy + 60), 0x00F000F0u,
                           xy(cx - 20, cy + 80), 0x0000F0F0u,           xy(cx - 80, cy + 20)};
    link_packet(0, shaded, 6);
    const u32 flat[4] = {0x200080F0u, xy(cx + 30, cy - 60), xy(cx + 100, cy - 10), xy(cx + 40, cy + 10)};
    link_packet(0, flat, 4);
    /* A shaded quad in red, green, blue and yellow. */
    const u32 quad[8] = {0x380000F0u, xy(cx - 70, cy - 50), 0x0000F000u, xy(cx + 10, cy - 60),
                         0x00F00000u, xy(cx - 60, cy + 40), 0x0000F0F0u, xy(cx + 20, cy + 50)};
    link_packet(0, quad, 8);
    /* The model by depth, the seekers behind it. */
    draw_model();
    link_seekers();
    /* Backdrop: a vertical blend from night blue to violet (a shaded quad over the whole area). */
    static const u32 backdrop[8] = {0x38501008u, 0,          0x00501008u, 320,
                                    0x00602060u, 240u << 16, 0x00602060u, 240u << 16 | 320};
    link_packet(kOtLength - 1, backdrop, 8);
    start_list(&s_ot[kOtLength - 1]);
}

/* ---- sound -------------------------------------------------------------------------------------------------- */

#define SPU(o) IO16(0x1F801C00u + (o))
#define SOUND_ADDRESS 0x1000u /* in 8-byte units: sound RAM 0x8000 */

/* The unit on with the main volume up, then the chime copied to sound RAM by DMA channel 4 in 64-byte blocks. */
static void sound_setup(void) {
    IO32(0x1F8010F0u) |= 0x000B0000u; /* DMA channel 4 on */
    SPU(0x1AA) = 0;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x18C) = 0xFFFF; /* every voice keyed off */
    SPU(0x18E) = 0xFFFF;
    SPU(0x1AC) = 0x0004; /* transfer control */
    SPU(0x1AA) = 0xC000; /* enabled, unmuted */
    SPU(0x1A6) = SOUND_ADDRESS;
    SPU(0x1AA) = (u16)((SPU(0x1AA) & ~0x30u) | 0x20u); /* DMA write */
    while ((SPU(0x1AA) & 0x30u) != 0x20u) {
    }
    IO32(0x1F801014u) &= 0xF0FFFFFFu;
    IO32(0x1F8010C0u) = (u32)demo_sound;
    IO32(0x1F8010C4u) = (demo_sound_bytes / 64) << 16 | 16;
    IO32(0x1F8010C8u) = 0x01000201u;
    while (IO32(0x1F8010C8u) & 0x01000000u) {
    }
    SPU(0x1AA) = 0xC000;
}

/* Voice 0 plays the chime once at its own rate (pitch 0x1000), attack at once, held until the sample ends. A
   routine of its own, as draw_scene, for the title plug-in's hooks and calls. */
__attribute__((noinline, noclone)) void play_chime(void) {
    SPU(0x000) = 0x3FFF;
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = 0x1000;
    SPU(0x006) = SOUND_ADDRESS;
    SPU(0x008) = 0x000F;
    SPU(0x00A) = 0x0000;
    SPU(0x188) = 1;
}

/* ---- memory card -------------------------------------------------------------------------------------------- */

/* A listing's directory-entry record as the kernel fills it. */
struct CardEntry {
    char name[20];
    u32 attributes;
    u32 size;
    u32 reserved;
    u32 first_sector;
};

enum { kMaxSaves = 15, kNameBytes = 21 };
static char s_names[kMaxSaves][kNameBytes];
static int s_save_count;
static u8 s_sector[128];
#define SAVE_PREFIX "BAZORV-00001DEMO"

/* Copies a zero-terminated text of at most `room` - 1 characters. */
static void copy_text(char* out, const char* in, int room) {
    int i = 0;
    for (; in[i] && i < room - 1; ++i) out[i] = in[i];
    out[i] = 0;
}
static int same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Asks the card in port 1 for its state through the card driver: 1 a formatted card, 0 no card or one that
   does not answer, -1 a card without the "MC" mark in its first sector. */
static int card_state(void) {
    k_card_new_card();
    if (!k_card_info(0x00) || k_card_wait(0) != 0x01) return 0;
    k_card_new_card();
    if (!k_card_read(0x00, 0, s_sector) || k_card_wait(0) != 0x01) return 0;
    return s_sector[0] == 'M' && s_sector[1] == 'C' ? 1 : -1;
}

/* Lists the saves on the card in port 1 on the console (and keeps their names for saving and erasing). */
static void list_saves(void) {
    s_save_count = 0;
    const int state = card_state();
    if (state == 0) {
        k_printf("demo: no memory card in port 1\n");
        return;
    }
    if (state < 0) {
        k_printf("demo: the memory card in port 1 is not formatted\n");
        return;
    }
    static struct CardEntry entry;
    for (void* found = k_first_file("bu00:*", &entry); found && s_save_count < kMaxSaves; found = k_next_file(&entry))
        copy_text(s_names[s_save_count++], entry.name, kNameBytes);
    k_printf("demo: %d saves on the memory card in port 1\n", s_save_count);
    for (int i = 0; i < s_save_count; ++i) k_printf("demo: save %s\n", s_names[i]);
}

static void save_state(int ox, int oy) {
    if (card_state() <= 0) {
        k_printf("demo: nothing saved: no formatted memory card in port 1\n");
        return;
    }
    /* The first of DEMO0..DEMO9 not on the card yet. */
    static char path[32];
    char* name = path + 5;
    copy_text(path, "bu00:" SAVE_PREFIX "0", sizeof path);
    int digit = 0;
    for (; digit < 10; ++digit) {
        name[sizeof SAVE_PREFIX - 1] = (char)('0' + digit);
        int taken = 0;
        for (int i = 0; i < s_save_count; ++i) taken |= same_text(s_names[i], name);
        if (!taken) break;
    }
    if (digit == 10) {
        k_printf("demo: nothing saved: ten demo saves are on the card\n");
        return;
    }
    static u8 file[SAVE_HEADER_BYTES + SAVE_FRAME_BYTES];
    save_header(file, "ZORVANE DEMO", 0x2D6B);
    u8* state = file + SAVE_HEADER_BYTES;
    for (u32 i = 0; i < SAVE_FRAME_BYTES; ++i) state[i] = 0;
    state[0] = 'Z', state[1] = 'D', state[2] = (u8)ox, state[3] = (u8)(ox >> 8), state[4] = (u8)oy,
    state[5] = (u8)(oy >> 8);
    const int fd = k_open(path, 0x200u | 0x2u | 1u << 16); /* create, one block, for writing */
    if (fd < 0) {
        k_printf("demo: cannot create %s\n", name);
        return;
    }
    const int written = k_write(fd, file, sizeof file);
    k_close(fd);
    if (written != (int)sizeof file)
        k_printf("demo: %s written short (%d bytes)\n", name, written);
    else
        k_printf("demo: saved %s\n", name);
    list_saves();
}

static void erase_first_save(void) {
    if (s_save_count <= 0) {
        k_printf("demo: no save to erase\n");
        return;
    }
    static char path[32];
    copy_text(path, "bu00:", sizeof path);
    copy_text(path + 5, s_names[0], sizeof path - 5);
    if (k_erase(path))
        k_printf("demo: erased %s\n", s_names[0]);
    else
        k_printf("demo: cannot erase %s\n", s_names[0]);
    list_saves();
}

/* ---- the disc: its table of contents, the sectors after its volume, its audio track ----------------------- */

#define CD_STATUS IO8(0x1F801800u) /* written: the index of the three registers below */
#define CD_REG1 IO8(0x1F801801u)
#define CD_REG2 IO8(0x1F801802u)
#define CD_REG3 IO8(0x1F801803u)
#define I_STAT IO32(0x1F801070u)

/* A command to the drive, answered at once, outside the kernel's driver: interrupts off, the answer's interrupt
   awaited at the controller, its bytes read into `answer` and every flag acknowledged, the controller's and the
   interrupt controller's. The answer's interrupt type (3 an acknowledge, 5 an error; 0 none came). */
static u32 cd_command(u32 command, const u8* params, int count, u8* answer, int room) {
    k_enter_critical();
    CD_STATUS = 1;
    CD_REG3 = 0x5F; /* every flag acknowledged, the parameters emptied */
    CD_STATUS = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = (u8)command;
    CD_STATUS = 1;
    u32 type = 0;
    for (u32 n = 0; n < 2000000u && !(type = CD_REG3 & 7u); ++n) {
    }
    for (int i = 0; i < room; ++i) answer[i] = 0;
    for (int i = 0; (CD_STATUS & 0x20) && i < room; ++i) answer[i] = CD_REG1;
    CD_STATUS = 1;
    CD_REG3 = 0x1F;
    I_STAT = ~4u;
    k_exit_critical();
    return type;
}

static u32 from_bcd(u32 v) { return (v >> 4) * 10 + (v & 15); }

/* "mm:ss:ff" of three BCD bytes. */
static void msf_text(const u8* msf, char* out) {
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = (char)('0' + (msf[i] >> 4));
        out[3 * i + 1] = (char)('0' + (msf[i] & 15));
        out[3 * i + 2] = i < 2 ? ':' : 0;
    }
}

/* The text a sector begins with, up to its first '.', at most 40 characters. */
static void leading_text(const u8* sector, char* out) {
    int i = 0;
    for (; i < 40 && sector[i] >= ' ' && sector[i] <= 'z' && sector[i] != '.'; ++i) out[i] = (char)sector[i];
    while (i > 0 && out[i - 1] == ' ') --i;
    out[i] = 0;
}

enum { kExtraSectors = 4 };
static u8 s_cd_buffer[kExtraSectors * 2048];
static int s_cd_playing; /* frames since the audio track started, 0 when none plays */

/* The disc's tracks; on a disc with more than one the sectors after its volume are read (their leading text
   and a digest named) and the second track played. */
static void read_disc_additions(void) {
    u8 answer[8];
    if (cd_command(0x13, 0, 0, answer, 3) != 3) return; /* GetTN: first and last track */
    const u32 last = from_bcd(answer[2]);
    if (last < 2) return;
    k_printf("demo: the disc has %d tracks\n", (int)last);
    /* The primary volume descriptor's volume size: the sectors after it are the disc's additions. */
    if (k_cd_read_sectors(1, 16, s_cd_buffer) != 1) {
        k_printf("demo: the volume descriptor cannot be read\n");
        return;
    }
    const u8* pvd = s_cd_buffer;
    const int volume = pvd[80] | pvd[81] << 8 | pvd[82] << 16 | pvd[83] << 24;
    if (k_cd_read_sectors(kExtraSectors, volume, s_cd_buffer) != kExtraSectors) {
        k_printf("demo: nothing to read after the volume (sector %d)\n", volume);
    } else {
        u32 digest = 2166136261u;
        for (u32 i = 0; i < sizeof s_cd_buffer; ++i) digest = (digest ^ s_cd_buffer[i]) * 16777619u;
        static char first[41], final[41];
        leading_text(s_cd_buffer, first);
        leading_text(s_cd_buffer + (kExtraSectors - 1) * 2048, final);
        k_printf("demo: %d sectors after the volume at %d: \"%s\" to \"%s\", digest %x\n", kExtraSectors, volume, first,
                 final, digest);
    }
    /* The track's sound through the sound unit's CD input, then the drive's Play of track 2. */
    SPU(0x1B0) = 0x3FFF;
    SPU(0x1B2) = 0x3FFF;
    SPU(0x1AA) = (u16)(SPU(0x1AA) | 1u);
    const u8 track = 0x02;
    if (cd_command(0x03, &track, 1, answer, 1) == 3) {
        k_printf("demo: playing CD audio track 2\n");
        s_cd_playing = 1;
    } else {
        k_printf("demo: CD audio track 2 does not play\n");
    }
}

/* Half a second into the track: where the drive plays (GetlocP: track, index, time in the track). */
static void note_audio_position(void) {
    if (!s_cd_playing || ++s_cd_playing != 30) return;
    u8 answer[8];
    if (cd_command(0x11, 0, 0, answer, 8) != 3) return;
    static char msf[9];
    msf_text(answer + 2, msf);
    k_printf("demo: CD audio track %d at %s\n", (int)from_bcd(answer[0]), msf);
}

/* ---- main --------------------------------------------------------------------------------------------------- */

enum {
    kUp = 1u << 4,
    kRight = 1u << 5,
    kDown = 1u << 6,
    kLeft = 1u << 7,
    kCircle = 1u << 13,
    kCross = 1u << 14,
    kSquare = 1u << 15,
};

static u8 s_pad0[34], s_pad1[34];
/* The scene's offset as drawn this frame (x, y and a zero), in memory where the title plug-in reads it. */
volatile int demo_offset[3];

/* The buttons held on the pad in port 1 (bit set = held); none while no pad answers. */
static u32 buttons(void) {
    const volatile u8* p = s_pad0;
    if (p[0] != 0) return 0;
    return ~(p[2] | (u32)p[3] << 8) & 0xFFFFu;
}

int main(void) {
    k_enter_critical();
    display_setup();
    sound_setup();
    const u32 vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_pad_setup(s_pad0, sizeof s_pad0, s_pad1, sizeof s_pad1);
    k_card_init(1);
    k_card_start();
    k_exit_critical();
    make_textures();
    /* The model starts two turns from its place and turns in. */
    s_pose.ay = 256 + 2 * kAngleTurn;
    s_pose.ax = 384;
    s_drawn = s_pose;
    make_map();
    draw_scene(0, 0);
    k_printf("demo: started\n");
    play_chime();
    /* The card file system reads both cards' directories first, which takes a while with cards present: the
       scene is up and the chime playing by then. */
    k_bu_init();
    list_saves();
    read_disc_additions();

    int ox = 0, oy = 0;
    u32 held = 0;
    demo_offset[2] = 0;
    for (;;) {
        k_wait_event(vblank);
        const u32 now = buttons(), pressed = now & ~held;
        held = now;
        if (now & kLeft) ox -= 2;
        if (now & kRight) ox += 2;
        if (now & kUp) oy -= 2;
        if (now & kDown) oy += 2;
        if (ox < -100) ox = -100;
        if (ox > 100) ox = 100;
        if (oy < -80) oy = -80;
        if (oy > 60) oy = 60;
        if (pressed & kCircle) play_chime();
        if (pressed & kCross) save_state(ox, oy);
        if (pressed & kSquare) erase_first_save();
        demo_offset[0] = ox;
        demo_offset[1] = oy;
        /* The frame drawn from the state the last one left, the next state worked out while the GPU draws it;
           its list is done before the wait for the next VBlank. */
        s_drawn = s_pose;
        draw_scene(ox, oy);
        update_pose(ox, oy);
        update_seekers();
        note_audio_position();
        draw_sync();
    }
}
