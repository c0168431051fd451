/* The demo disc's program. Booted by the kernel from the disc like any disc program, it reaches the kernel only
   through the A0 and B0 call tables and sets the machine up itself: the GPU reset and a 320 x 240 display, the
   kernel's pad and card driver on its own receive buffers, the sound unit with one sound uploaded to its RAM.

   Every frame it draws its scene (a shaded backdrop, shaded and flat polygons, a textured quad and its title in
   the ROM's font, found through B0:51) at an offset the pad's directions move. It plays its chime once at start
   and again on Circle. The memory card in port 1 holds its saves: Cross saves the scene's offset as a new file
   through the kernel's bu00: device, Square erases the first save listed; at start and after each change the
   card's saves are listed on the console, or why there are none to list. */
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

extern const unsigned int demo_sound_bytes;
extern const unsigned char demo_sound[];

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

/* Kept a routine of its own (never inlined or cloned): the demo's title plug-in hooks it by its address. */
__attribute__((noinline, noclone)) void draw_scene(int ox, int oy) {
    /* Backdrop: a vertical blend from night blue to violet (a shaded quad over the whole area). */
    gp0(0x38501008u);
    gp0(xy(0, 0));
    gp0(0x00501008u);
    gp0(xy(320, 0));
    gp0(0x00602060u);
    gp0(xy(0, 240));
    gp0(0x00602060u);
    gp0(xy(320, 240));
    /* A shaded quad in red, green, blue and yellow. */
    const int cx = 160 + ox, cy = 130 + oy;
    gp0(0x380000F0u);
    gp0(xy(cx - 70, cy - 50));
    gp0(0x0000F000u);
    gp0(xy(cx + 10, cy - 60));
    gp0(0x00F00000u);
    gp0(xy(cx - 60, cy + 40));
    gp0(0x0000F0F0u);
    gp0(xy(cx + 20, cy + 50));
    /* A flat orange triangle and a shaded one, half see-through. */
    gp0(0x200080F0u);
    gp0(xy(cx + 30, cy - 60));
    gp0(xy(cx + 100, cy - 10));
    gp0(xy(cx + 40, cy + 10));
    gp0(0x32F0F0F0u);
    gp0(xy(cx - 100, cy + 60));
    gp0(0x00F000F0u);
    gp0(xy(cx - 20, cy + 80));
    gp0(0x0000F0F0u);
    gp0(xy(cx - 80, cy + 20));
    /* The textured quad: the checker at full brightness. */
    gp0(0x2C808080u);
    gp0(xy(cx + 40, cy + 20));
    gp0(CHECKER_Y << 8 | 0);
    gp0(xy(cx + 96, cy + 20));
    gp0(TEXPAGE << 16 | CHECKER_Y << 8 | 31);
    gp0(xy(cx + 40, cy + 76));
    gp0((CHECKER_Y + 31) << 8 | 0);
    gp0(xy(cx + 96, cy + 76));
    gp0((CHECKER_Y + 31) << 8 | 31);
    /* The title, in place whatever the pad does, its texels as they are. */
    gp0(0x65808080u);
    gp0(xy((320 - kTitleLength * kGlyphW) / 2, 16));
    gp0(TITLE_Y << 8 | 0);
    gp0(xy(kTitleLength * kGlyphW, kGlyphH));
}

/* Sends a GPU command list by linked-list DMA (channel 2) and waits for it to end. The demo draws through GP0
   itself; its title plug-in calls this with lists of its own. */
__attribute__((noinline, noclone)) void send_list(const u32* list) {
    while (!(GP1 & (1u << 26))) {
    }
    GP1 = 0x04000002u;                /* DMA direction: CPU to GP0 */
    IO32(0x1F8010F0u) |= 0x00000B00u; /* DMA channel 2 on */
    IO32(0x1F8010A0u) = (u32)list & 0x00FFFFFFu;
    IO32(0x1F8010A4u) = 0;
    IO32(0x1F8010A8u) = 0x01000401u; /* linked list, from RAM, started */
    while (IO32(0x1F8010A8u) & 0x01000000u) {
    }
    GP1 = 0x04000000u;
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
    draw_scene(0, 0);
    k_printf("demo: started\n");
    play_chime();
    /* The card file system reads both cards' directories first, which takes a while with cards present: the
       scene is up and the chime playing by then. */
    k_bu_init();
    list_saves();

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
        draw_scene(ox, oy);
    }
}
