/* The first two frames of a memory-card save as the console's card screens read them: frame 0 the title frame
   ("SC", the icon's display flag, the file's block count, the title in full-width Shift-JIS, the icon's 16
   colours at byte 96), frame 1 the icon's one 16 x 16 picture at 4 bits a pixel. The program's own data
   follows from frame 2. Shared by the demo and the guest test program that fills a card with saves. */
#ifndef ZP_DEMO_SAVE_FORMAT_H
#define ZP_DEMO_SAVE_FORMAT_H

#define SAVE_FRAME_BYTES 128
#define SAVE_HEADER_BYTES (2 * SAVE_FRAME_BYTES)
#define SAVE_TITLE_OFFSET 4
#define SAVE_TITLE_BYTES 64
#define SAVE_CLUT_OFFSET 96

/* The full-width Shift-JIS code of a printable ASCII character: letters, digits and space; anything else
   shows as a full-width question mark. */
static inline unsigned short save_full_width(char c) {
    if (c >= 'A' && c <= 'Z') return (unsigned short)(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return (unsigned short)(0x8281 + (c - 'a'));
    if (c >= '0' && c <= '9') return (unsigned short)(0x824F + (c - '0'));
    if (c == ' ') return 0x8140;
    return 0x8148;
}

/* Fills `out` (SAVE_HEADER_BYTES) with the title and icon frames of a one-block save titled `title` (at most
   32 ASCII characters); `shade` tints the icon, so that saves of different programs look apart. */
static inline void save_header(unsigned char* out, const char* title, unsigned shade) {
    for (unsigned i = 0; i < SAVE_HEADER_BYTES; ++i) out[i] = 0;
    out[0] = 'S';
    out[1] = 'C';
    out[2] = 0x11; /* one icon picture, shown still */
    out[3] = 1;    /* blocks */
    for (unsigned i = 0; title[i] && i < SAVE_TITLE_BYTES / 2; ++i) {
        const unsigned short code = save_full_width(title[i]);
        out[SAVE_TITLE_OFFSET + 2 * i] = (unsigned char)(code >> 8);
        out[SAVE_TITLE_OFFSET + 2 * i + 1] = (unsigned char)code;
    }
    /* Colour 0 transparent, 1 the tint, 2 white; 15-bit colours, little-endian. */
    const unsigned short tint = (unsigned short)(0x8000u | (shade & 0x7FFFu));
    out[SAVE_CLUT_OFFSET + 2] = (unsigned char)tint;
    out[SAVE_CLUT_OFFSET + 3] = (unsigned char)(tint >> 8);
    out[SAVE_CLUT_OFFSET + 4] = 0xFF;
    out[SAVE_CLUT_OFFSET + 5] = 0xFF;
    /* The icon: a tinted square with a white border, two pixels a byte, the left one in the low nibble. */
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; x += 2) {
            const unsigned edge_y = y == 0 || y == 15;
            const unsigned left = edge_y || x == 0 ? 2 : 1, right = edge_y || x + 1 == 15 ? 2 : 1;
            out[SAVE_FRAME_BYTES + y * 8 + x / 2] = (unsigned char)(left | right << 4);
        }
}

#endif
