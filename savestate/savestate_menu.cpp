// The savestate menu as one ready-made 640 x 480 ARGB image that every present path lays over the game picture:
// three of the twelve slots with thumbnail and date, and a footer of pad glyphs and keys. Redrawn only when the
// selection, the open state or the slot files changed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "savestate/savestate.h"
#include "savestate/savestate_menu_font.h"

// The keymap lives with the host input (which needs SDL's headers); the menu only asks it for a label.
extern "C" const char* host_keymap_label(int action, char* buf, size_t size);

namespace {

// Paints the slot menu in software into one static panel and lends out a pointer to it. The state
// setter and the slots-changed notice only clear the flag that marks the panel as current; the
// next request for the image while the menu is open rereads the thumbnails and repaints
// everything. Painting goes from back to front, and each primitive ends in one clipped pixel
// store. All of it works on a single unguarded state object, so calls into it must not overlap.
constexpr uint32_t kBackground = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kHint = 0xFFB8BDC8u;
constexpr uint32_t kRange = 0xFF7F8796u;
constexpr uint32_t kSlotBandSelected = 0xFF2B2830u;
constexpr uint32_t kSlotBand = 0xFF191D27u;
constexpr uint32_t kSlotFrame = 0xFF303746u;
constexpr uint32_t kLabel = 0xFFE2E5EBu;
constexpr uint32_t kDateSelected = 0xFFFFFFFFu;
constexpr uint32_t kDate = 0xFFB2B8C2u;
constexpr uint32_t kEmptyFill = 0xFF242A35u;
constexpr uint32_t kEmptyFrame = 0xFF3A4352u;
constexpr uint32_t kEmptyText = 0xFF707887u;
constexpr uint32_t kDpad = 0xFFD7DCE6u, kCross = 0xFF5FA8FFu, kSquare = 0xFFFF7EB6u, kCircle = 0xFFFF6B6Bu;
// The third slot row starts at 286 and is 108 high, so it ends at 393 and the footer stays clear
// of it.
constexpr int kFooterTop = 410;
// Centre row of the pad glyphs: the d-pad's rows 426 to 440 and the square's 427 to 439 lie evenly
// about it. Those rows are literals, so moving the footer means changing them as well.
constexpr int kGlyphRow = 433;

// The panel alone takes 640 * 480 * 4 = 1228800 bytes, so this belongs in static storage and not
// on a stack.
struct MenuState {
    bool open = false;
    int selected = 0;
    bool dirty = false;  // true while the panel shows the current state
    uint32_t panel[kMenuWidth * kMenuHeight];
    uint32_t thumbs[kSavestateSlots][kThumbWidth * kThumbHeight];
    // The pixels of a slot's thumbnail mean something only where this is set; each redraw renews
    // both.
    bool have_thumb[kSavestateSlots];
};
MenuState s_menu;

// Pixels outside the panel are dropped here, so the shapes above it may run over an edge without
// writing past the array.
void put(int x, int y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < kMenuWidth && y < kMenuHeight) s_menu.panel[y * kMenuWidth + x] = colour;
}

void fill_rect(int x, int y, int w, int h, uint32_t colour) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) put(i, j, colour);
}

// Bit 0 of a glyph row is its leftmost column, and each character advances 8 * scale pixels
// without wrapping: the title's 11 characters at scale 2 take 176 pixels.
void draw_text(int x, int y, const char* text, uint32_t colour, int scale) {
    for (const char* p = text; *p; ++p, x += 8 * scale) {
        const uint8_t* glyph = menu_font_glyph(*p);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                if (!(glyph[row] >> col & 1u)) continue;
                const int px = x + col * scale, py = y + row * scale;
                if (px > kMenuWidth - 1 || py > kMenuHeight - 1) continue;
                put(px, py, colour);
                // Scale 2 is the only larger scale in use, so one extra pixel to the right and
                // below fills each dot.
                if (scale != 1) {
                    put(px + 1, py, colour);
                    put(px, py + 1, colour);
                    put(px + 1, py + 1, colour);
                }
            }
    }
}

// The top and bottom edges stop at the panel's last column, and the right edge is left out when it
// would lie beyond it.
void stroke_rect(int x, int y, int w, int h, uint32_t colour) {
    const int right = x + w - 1 < kMenuWidth - 1 ? x + w - 1 : kMenuWidth - 1;
    for (int i = x; i <= right; ++i) {
        put(i, y, colour);
        put(i, y + h - 1, colour);
    }
    for (int j = y; j < y + h; ++j) {
        put(x, j, colour);
        if (x + w <= kMenuWidth) put(x + w - 1, j, colour);
    }
}

void draw_psx_button(int x, char kind) {
    switch (kind) {
    case 'd':
        fill_rect(x + 7, 426, 5, 15, kDpad);
        fill_rect(x + 2, 431, 15, 5, kDpad);
        break;
    case 's':
        stroke_rect(x + 3, 427, 13, 13, kSquare);
        stroke_rect(x + 4, 428, 11, 11, kSquare);
        break;
    case 'x': {
        // Painted column spans of rows 427..432, from the outside in; rows 433..438 mirror them.
        static const int spans[6][4] = {{3, 4, 13, 14}, {3, 5, 12, 14}, {4, 6, 11, 13},
                                        {5, 7, 10, 12}, {6, 11, 6, 11}, {7, 10, 7, 10}};
        for (int k = 0; k < 6; ++k)
            for (int y : {427 + k, 438 - k}) {
                for (int i = spans[k][0]; i <= spans[k][1]; ++i) put(x + i, y, kCross);
                for (int i = spans[k][2]; i <= spans[k][3]; ++i) put(x + i, y, kCross);
            }
        break;
    }
    case 'o':
        // Squared distance from the centre picks the colour: up to 25 (radius 5) is repainted in
        // the band colour as the hole, and from there up to 64 (radius 8) is the ring.
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx) {
                const int d2 = dx * dx + dy * dy;
                if (d2 <= 25)
                    put(x + 9 + dx, kGlyphRow + dy, kBand);
                else if (d2 <= 64)
                    put(x + 9 + dx, kGlyphRow + dy, kCircle);
            }
        break;
    default: break;
    }
}

void draw_slot_row(int k, int slot) {
    // Rows are 108 high with a gap of 6, which puts them at 58, 172 and 286.
    const int y = 58 + 114 * k;
    const bool selected = slot == s_menu.selected;
    fill_rect(28, y, 584, 108, selected ? kSlotBandSelected : kSlotBand);
    stroke_rect(28, y, 584, 108, selected ? kAccent : kSlotFrame);
    char text[32];
    std::snprintf(text, sizeof text, "SLOT %02d", slot);
    draw_text(46, y + 18, text, selected ? kAccent : kLabel, 1);
    if (s_menu.have_thumb[slot]) {
        const uint32_t* src = s_menu.thumbs[slot];
        // Nearest-neighbour scaling into a 136 x 102 box: the integer division keeps the source
        // row and column below the thumbnail's size, and the alpha is forced to opaque.
        for (int r = 0; r < 102; ++r)
            for (int c = 0; c < 136; ++c)
                put(146 + c, y + 3 + r,
                    src[(r * kThumbHeight / 102) * kThumbWidth + c * kThumbWidth / 136] | 0xFF000000u);
    } else {
        fill_rect(146, y + 3, 136, 102, kEmptyFill);
        stroke_rect(146, y + 3, 136, 102, kEmptyFrame);
        draw_text(197, y + 46, "NEW", kEmptyText, 1);
    }
    // The date comes from the state file and the picture from the thumbnail file, so a state
    // without a thumbnail shows the empty box beside a real date.
    time_t when = 0;
    char date[32] = "NEW SLOT";
    if (savestate_slot_mtime(slot, &when)) {
        // A strftime that returns 0 leaves the buffer's contents unspecified, so the fallback text
        // is written again.
        tm local{};
        if (localtime_r(&when, &local) == nullptr || std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) == 0)
            std::snprintf(date, sizeof date, "NEW SLOT");
    }
    draw_text(306, y + 42, date, selected ? kDateSelected : kDate, 1);
    if (selected) draw_text(524, y + 82, "SELECT", kAccent, 1);
}

void redraw() {
    for (uint32_t& p : s_menu.panel) p = kBackground;
    fill_rect(0, 0, kMenuWidth, 46, kBand);
    draw_text(24, 14, "SAVE STATES", kAccent, 2);
    // The buffer starts zeroed, so a label call that writes nothing leaves it empty and the
    // default key name is shown.
    char key[64] = {};
    host_keymap_label(6, key, sizeof key);
    char hint[96];
    std::snprintf(hint, sizeof hint, "%s MENU", key[0] ? key : "F7");
    draw_text(432, 18, hint, kHint, 1);
    // All slots are read, not just the three on view, so every redraw costs a file read per slot;
    // this is why the panel is kept between frames.
    for (int s = 0; s < kSavestateSlots; ++s)
        s_menu.have_thumb[s] = savestate_read_thumb(s, s_menu.thumbs[s], kThumbWidth, kThumbHeight) != 0;
    const int sel = s_menu.selected;
    // Keeps the selection in the middle row except at the ends: slot 5 shows 4 to 6, slot 0 shows
    // 0 to 2 and slot 11 shows 9 to 11.
    const int first = (sel < 1 ? 1 : sel > 10 ? 10 : sel) - 1;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", first, first + 2, kSavestateSlots);
    draw_text(24, 42, range, kRange, 1);
    for (int k = 0; k < 3; ++k) draw_slot_row(k, first + k);
    fill_rect(0, kFooterTop, kMenuWidth, kMenuHeight - kFooterTop, kBand);
    draw_psx_button(32, 'd');
    draw_text(56, 428, "SLOT", kLabel, 1);
    draw_psx_button(132, 'x');
    draw_text(156, 428, "LOAD", kLabel, 1);
    draw_psx_button(230, 's');
    draw_text(254, 428, "SAVE", kLabel, 1);
    draw_psx_button(328, 'o');
    draw_text(352, 428, "BACK", kLabel, 1);
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHint, 1);
    s_menu.dirty = true;
}

}  // namespace

extern "C" {

// Returns the slot after clamping, so the caller can take over the value the menu really uses. A
// call that changes nothing keeps the painted panel.
int psx_savestate_menu_set_state(int open, int slot) {
    const int clamped = slot < 0 ? 0 : slot >= kSavestateSlots ? kSavestateSlots - 1 : slot;
    const bool now_open = open != 0;
    if (now_open != s_menu.open || clamped != s_menu.selected) s_menu.dirty = false;
    s_menu.open = now_open;
    s_menu.selected = clamped;
    return clamped;
}

void psx_savestate_menu_note_slots_changed(void) { s_menu.dirty = false; }

int psx_savestate_menu_needs_present(void) { return s_menu.open ? 1 : 0; }

// While the menu is closed the outputs are cleared and 0 is returned without painting. Each output
// pointer may be null.
int psx_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    if (!s_menu.open) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return 0;
    }
    if (!s_menu.dirty) redraw();
    // The panel is lent, not copied: the pointer stays valid, but the next redraw overwrites the
    // pixels behind it.
    if (out_pixels) *out_pixels = s_menu.panel;
    if (out_width) *out_width = kMenuWidth;
    if (out_height) *out_height = kMenuHeight;
    return 1;
}

}  // extern "C"
