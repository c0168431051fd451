/* GPU scene of the console's drawing rules on a 15-bit display: textured rectangles flipped by the draw mode in
   4-bit, 8-bit and 15-bit textures, texel mask bits respected by later draws, flat triangles with sloped edges
   on both sides, a gouraud quad, a shaded textured triangle, and every unknown GP0 and GP1 command (each sent
   twice) followed by a last rectangle. The numbers are in gpu_scenes.h. */
#include "gpu_io.h"

#define RGB(c) ((unsigned int)(c)&0xFFFFFFu)

static void upload_begin(int x, int y, int w, int h) {
    gp0(0xA0000000u);
    gp0(xy(x, y));
    gp0(xy(w, h));
}

/* A CLUT of `entries` colours on row y, two per word. */
static void upload_clut(int y, unsigned entries, unsigned short (*colour)(unsigned)) {
    upload_begin(0, y, (int)entries, 1);
    for (unsigned i = 0; i < entries; i += 2) gp0(colour(i) | ((unsigned int)colour(i + 1) << 16));
}

/* An indexed texture of `bits`-bit texels at page x `page` of the upper row, the lowest texel first. */
static void upload_indexed(unsigned page, unsigned bits, unsigned (*index)(unsigned, unsigned)) {
    const unsigned per_word = 32u / bits;
    upload_begin((int)page * 64, 256, RULES_TEX_SIZE * (int)bits / 16, RULES_TEX_SIZE);
    for (unsigned v = 0; v < RULES_TEX_SIZE; ++v)
        for (unsigned u = 0; u < RULES_TEX_SIZE; u += per_word) {
            unsigned int word = 0;
            for (unsigned k = 0; k < per_word; ++k) word |= index(u + k, v) << (bits * k);
            gp0(word);
        }
}

static void upload_textures(void) {
    upload_clut(RULES_CLUT4_Y, 16, scene_clut);
    upload_indexed(RULES_PAGE4, 4, scene_texel);
    upload_clut(RULES_CLUT8_Y, 256, rules_clut8);
    upload_indexed(RULES_PAGE8, 8, rules_index8);
    /* 15-bit direct texels. */
    upload_begin((int)RULES_PAGE15 * 64, 256, RULES_TEX_SIZE, RULES_TEX_SIZE);
    for (unsigned v = 0; v < RULES_TEX_SIZE; ++v)
        for (unsigned u = 0; u < RULES_TEX_SIZE; u += 2)
            gp0(rules_texel15(u, v) | ((unsigned int)rules_texel15(u + 1, v) << 16));
}

/* Draw mode: texture page (upper row), depth, semi-transparency mode and the two rectangle flip bits. */
static void draw_mode(unsigned page, unsigned depth, unsigned semi_mode, unsigned flips) {
    gp0(0xE1000000u | page | (1u << 4) | (semi_mode << 5) | (depth << 7) | (flips << 12));
}

static unsigned int clut_word(int y) { return ((unsigned int)y << 6) << 16; }

static void flipped_rectangles(void) {
    static const unsigned pages[3] = {RULES_PAGE4, RULES_PAGE8, RULES_PAGE15};
    static const int clut_rows[3] = {RULES_CLUT4_Y, RULES_CLUT8_Y, 0};
    for (unsigned depth = 0; depth < 3; ++depth)
        for (unsigned flips = 0; flips < 4; ++flips) {
            draw_mode(pages[depth], depth == 2 ? 2u : depth, 0, flips);
            gp0(0x65808080u);
            gp0(xy(RULES_FLIP_X + (int)depth * 88 + (int)flips * 20, RULES_FLIP_Y));
            gp0(clut_word(clut_rows[depth]) | RULES_FLIP_UV | (RULES_FLIP_UV << 8));
            gp0(xy(16, 16));
        }
    /* The fixed-size sprite flips too. */
    draw_mode(RULES_PAGE4, 0, 0, 3);
    gp0(0x7D808080u);
    gp0(xy(RULES_FIXED_X, RULES_FLIP_Y));
    gp0(clut_word(RULES_CLUT4_Y) | RULES_FLIP_UV | (RULES_FLIP_UV << 8));
    /* A quad in sprite layout keeps its own mapping whatever the flip bits say. */
    gp0(0x2D808080u);
    gp0(xy(RULES_QUADRECT_X, RULES_FLIP_Y));
    gp0(clut_word(RULES_CLUT4_Y) | RULES_FLIP_UV | (RULES_FLIP_UV << 8));
    gp0(xy(RULES_QUADRECT_X + 16, RULES_FLIP_Y));
    gp0(((RULES_PAGE4 | (1u << 4)) << 16) | (RULES_FLIP_UV + 16) | (RULES_FLIP_UV << 8));
    gp0(xy(RULES_QUADRECT_X, RULES_FLIP_Y + 16));
    gp0(RULES_FLIP_UV | ((RULES_FLIP_UV + 16) << 8));
    gp0(xy(RULES_QUADRECT_X + 16, RULES_FLIP_Y + 16));
    gp0((RULES_FLIP_UV + 16) | ((RULES_FLIP_UV + 16) << 8));
    draw_mode(RULES_PAGE4, 0, 0, 0);
}

static void sprite15(unsigned command, int x, int y) {
    gp0(command);
    gp0(xy(x, y));
    gp0(0); /* u 0, v 0 */
    gp0(xy(16, 16));
}

static void cover(int x, int y) {
    gp0(0xE6000002u); /* check the mask bit */
    gp0(0x60000000u | RGB(RULES_MASK_COVER_RGB));
    gp0(xy(x - 4, y - 4));
    gp0(xy(24, 24));
    gp0(0xE6000000u);
}

static void mask_bits(void) {
    draw_mode(RULES_PAGE15, 2, 0, 0);
    sprite15(0x65808080u, RULES_MASK_PLAIN_X, RULES_MASK_Y);
    cover(RULES_MASK_PLAIN_X, RULES_MASK_Y);

    gp0(0xE6000001u); /* force bit 15 */
    sprite15(0x65808080u, RULES_MASK_FORCE_X, RULES_MASK_Y);
    cover(RULES_MASK_FORCE_X, RULES_MASK_Y);

    draw_mode(RULES_PAGE15, 2, 1, 0);
    sprite15(0x67808080u, RULES_MASK_SEMI_X, RULES_MASK_Y); /* semi-transparent, raw */
    cover(RULES_MASK_SEMI_X, RULES_MASK_Y);
    draw_mode(RULES_PAGE15, 2, 0, 0);
}

static void flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    gp0(0x20000000u | RGB(RULES_TRI_RGB));
    gp0(xy(x0, y0));
    gp0(xy(x1, y1));
    gp0(xy(x2, y2));
}

static void gouraud_quad(void) {
    const int x = RULES_GQUAD_X, y = RULES_GQUAD_Y;
    const unsigned b = (unsigned)RULES_GQUAD_B << 16;
    gp0(0x38000000u | b);
    gp0(xy(x, y));
    gp0(b | RULES_GQUAD_RQ);
    gp0(xy(x + RULES_GQUAD_W, y));
    gp0(b | (RULES_GQUAD_GQ << 8));
    gp0(xy(x, y + RULES_GQUAD_H));
    gp0(b | RULES_GQUAD_RQ | (RULES_GQUAD_GQ << 8));
    gp0(xy(x + RULES_GQUAD_W, y + RULES_GQUAD_H));
}

/* One vertex of a shaded textured polygon: colour word, position, texture word (`high` = CLUT or page). */
static void shaded_vertex(int first, unsigned int high, int x, int y, unsigned u, unsigned v, unsigned int colour) {
    gp0((first ? 0x34000000u : 0) | RGB(colour));
    gp0(xy(x, y));
    gp0(high | u | (v << 8));
}

static void shaded_textured_triangle(void) {
    shaded_vertex(1, 0, RULES_STRI_V0);
    shaded_vertex(0, (RULES_PAGE15 | (1u << 4) | (2u << 7)) << 16, RULES_STRI_V1);
    shaded_vertex(0, 0, RULES_STRI_V2);
}

static void unknown_commands(void) {
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (unsigned op = 0xF0; op <= 0xFE; ++op) gp0((op << 24) | 0x123456u);
        gp0(0x1F000000u);
        for (unsigned command = 0x09; command <= 0x0F; ++command) gp1((command << 24) | 0x000001u);
        for (unsigned command = 0x20; command <= 0x3F; ++command) gp1(command << 24);
    }
}

int main(void) {
    scene_display_setup(0);
    gp0(0x02000000u | RGB(RULES_BG_RGB));
    gp0(xy(0, 0));
    gp0(xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H));

    upload_textures();
    flipped_rectangles();
    mask_bits();
    flat_triangle(RULES_TRI1);
    flat_triangle(RULES_TRI2);
    gouraud_quad();
    shaded_textured_triangle();
    unknown_commands();

    gp0(0x60000000u | RGB(RULES_MARKER_RGB));
    gp0(xy(RULES_MARKER_X, RULES_MARKER_Y));
    gp0(xy(RULES_MARKER_SIZE, RULES_MARKER_SIZE));

    tty_puts("scene_rules drawn\n");
    idle_forever();
    return 0;
}
