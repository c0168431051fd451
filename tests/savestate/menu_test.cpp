// The savestate menu image, compared pixel for pixel with images this test paints from the menu's layout: the
// three visible rows for a few selections, empty and filled slots, and the image's caching.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "savestate/savestate_menu_font.h"

// A small reference painter builds the 640 by 480 picture the menu should show, and the tests
// compare it with the image handed out by psx_savestate_menu_overlay_image. A test opens the menu
// with a selection, fetches the image and paints the same selection with expected_menu, giving a
// thumbnail pointer and a date text for each of the 12 slots. The painter takes its letters from
// the menu's own font, so the pictures check placement, scale and colour, while the font has a
// test of its own. Menu and slot settings outlive a single test, so the fixture resets them around
// each one.
extern "C" const char* host_keymap_label(int action, char* buf, size_t size);

namespace {

using namespace savestate_test;

// The top byte is alpha, 0xFF for opaque; the comparison covers it along with the colour.
constexpr uint32_t kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kAccent = 0xFFFFD24Du, kHint = 0xFFB8BDC8u,
                   kRange = 0xFF7F8796u, kSelBand = 0xFF2B2830u, kOtherBand = 0xFF191D27u, kFrame = 0xFF303746u,
                   kLabel = 0xFFE2E5EBu, kDateSel = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u, kEmptyFill = 0xFF242A35u,
                   kEmptyFrame = 0xFF3A4352u, kEmptyText = 0xFF707887u;

// The reference painter.
struct Picture {
    std::vector<uint32_t> px = std::vector<uint32_t>(640 * 480, kBackground);
    // Pixels outside the picture are dropped, and a later write replaces an earlier one, so bands
    // must be painted before the text and frames on them.
    void set(int x, int y, uint32_t c) {
        if (x >= 0 && x < 640 && y >= 0 && y < 480) px[size_t(y) * 640 + size_t(x)] = c;
    }
    void fill(int x, int y, int w, int h, uint32_t c) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) set(x + i, y + j, c);
    }
    // The border lies inside the w by h rectangle: the right edge is at x + w - 1, the bottom one
    // at y + h - 1.
    void frame(int x, int y, int w, int h, uint32_t c) {
        for (int i = 0; i < w; ++i) set(x + i, y, c), set(x + i, y + h - 1, c);
        for (int j = 0; j < h; ++j) set(x, y + j, c), set(x + w - 1, y + j, c);
    }
    // Bit 0 of a glyph row is its leftmost pixel. Characters advance by 8 * scale, so at scale 2 a
    // title starting at x = 24 has its second letter at x = 40.
    void text(int x, int y, const std::string& s, uint32_t c, int scale = 1) {
        for (size_t k = 0; k < s.size(); ++k) {
            const uint8_t* g = menu_font_glyph(s[k]);
            for (int r = 0; r < 8; ++r)
                for (int b = 0; b < 8; ++b)
                    if (g[r] >> b & 1) fill(x + int(k) * 8 * scale + b * scale, y + r * scale, scale, scale, c);
        }
    }
};

// Both vectors are indexed by slot number, not by row, and need an entry for each visible slot. A
// null thumbnail paints the empty box; a non-null one must point to 128 by 96 pixels.
Picture expected_menu(int selected, const std::vector<const uint32_t*>& thumbs, const std::vector<std::string>& dates) {
    Picture p;
    p.fill(0, 0, 640, 46, kBand);
    p.text(24, 14, "SAVE STATES", kAccent, 2);
    // Zeroed so that a label left empty falls back to "F7".
    char key[64] = {};
    host_keymap_label(6, key, sizeof key);
    p.text(432, 18, std::string(key[0] ? key : "F7") + " MENU", kHint);
    // The window keeps the selection in the middle row except at the ends: 0 and 1 give slots 0 to
    // 2, 5 gives 4 to 6, and 10 and 11 give 9 to 11.
    const int first = selected <= 1 ? 0 : selected >= 10 ? 9 : selected - 1;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / 12", first, first + 2);
    p.text(24, 42, range, kRange);
    for (int k = 0; k < 3; ++k) {
        // Rows start at y = 58, 172 and 286; the last ends at 394, above the bottom band at 410.
        const int slot = first + k, y = 58 + 114 * k;
        const bool sel = slot == selected;
        p.fill(28, y, 584, 108, sel ? kSelBand : kOtherBand);
        p.frame(28, y, 584, 108, sel ? kAccent : kFrame);
        char name[24];
        std::snprintf(name, sizeof name, "SLOT %02d", slot);
        p.text(46, y + 18, name, sel ? kAccent : kLabel);
        if (thumbs[size_t(slot)] != nullptr) {
            // Nearest-pixel scaling from 128 by 96 to 136 by 102 with integer division: columns 0
            // and 1 both read source column 0, and column 135 reads 127, so the source is never
            // overrun. The OR makes the pixel opaque whatever alpha the thumbnail holds.
            for (int r = 0; r < 102; ++r)
                for (int c = 0; c < 136; ++c)
                    p.set(146 + c, y + 3 + r, thumbs[size_t(slot)][(r * 96 / 102) * 128 + c * 128 / 136] | 0xFF000000u);
        } else {
            p.fill(146, y + 3, 136, 102, kEmptyFill);
            p.frame(146, y + 3, 136, 102, kEmptyFrame);
            p.text(197, y + 46, "NEW", kEmptyText);
        }
        p.text(306, y + 42, dates[size_t(slot)], sel ? kDateSel : kDate);
        if (sel) p.text(524, y + 82, "SELECT", kAccent);
    }
    p.fill(0, 410, 640, 70, kBand);
    p.fill(39, 426, 5, 15, 0xFFD7DCE6u);  // d-pad at 32
    p.fill(34, 431, 15, 5, 0xFFD7DCE6u);
    const int spans[6][2] = {{3, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 9}};  // left stroke of the cross at 132
    // Each k paints two rows, working inwards from 427 and 438 until they meet at 432 and 433. For
    // k = 0 the left stroke covers columns 3 and 4, and its mirror 14 and 13.
    for (int k = 0; k < 6; ++k)
        for (int y : {427 + k, 438 - k})
            for (int i = spans[k][0]; i <= spans[k][1]; ++i) {
                p.set(132 + i, y, 0xFF5FA8FFu);
                p.set(132 + 17 - i, y, 0xFF5FA8FFu);  // the mirror column
            }
    p.frame(233, 427, 13, 13, 0xFFFF7EB6u);  // square at 230, two pixels thick
    p.frame(234, 428, 11, 11, 0xFFFF7EB6u);
    for (int dy = -8; dy <= 8; ++dy)  // circle at 328
        for (int dx = -8; dx <= 8; ++dx) {
            // Squared distances avoid a root: up to 25 is the hole, 26 to 64 the ring. At dy = 0,
            // dx = 5 is still hole and dx = 6 is ring.
            const int d = dx * dx + dy * dy;
            if (d <= 64) p.set(337 + dx, 433 + dy, d <= 25 ? kBand : 0xFFFF6B6Bu);
        }
    p.text(56, 428, "SLOT", kLabel);
    p.text(156, 428, "LOAD", kLabel);
    p.text(254, 428, "SAVE", kLabel);
    p.text(352, 428, "BACK", kLabel);
    p.text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHint);
    return p;
}

// The number of differing pixels, and the first one in the failure message.
::testing::AssertionResult same_image(const uint32_t* got, const Picture& want) {
    int differing = 0, first = -1;
    for (int i = 0; i < 640 * 480; ++i)
        if (got[i] != want.px[size_t(i)]) {
            // The index runs row by row, so 1285 is reported as x = 5, y = 2.
            if (first < 0) first = i;
            ++differing;
        }
    if (differing == 0) return ::testing::AssertionSuccess();
    char where[160];
    std::snprintf(where, sizeof where, "%d pixels differ; first at (%d, %d): %08X, want %08X", differing, first % 640,
                  first / 640, got[first], want.px[size_t(first)]);
    return ::testing::AssertionFailure() << where;
}

class Menu : public ::testing::Test {
protected:
    static inline CPUState ctx;
    void SetUp() override {
        boot_machine(&ctx);
        savestate_reset_for_test();
    }
    void TearDown() override {
        // Closes the menu, so a test that starts by expecting no image does not depend on which
        // ran before it.
        psx_savestate_menu_set_state(0, 0);
        savestate_reset_for_test();
    }
};

TEST_F(Menu, EmptySlotsForSeveralSelections) {
    TempFolder folder("menu_empty");
    savestate_configure(folder.str().c_str(), 1, 0x80010000u, "zidizedo", 0);
    const std::vector<const uint32_t*> none(12, nullptr);
    const std::vector<std::string> new_slots(12, "NEW SLOT");
    // These selections reach both ends of the scrolling window as well as its middle.
    for (int selected : {0, 1, 5, 10, 11}) {
        SCOPED_TRACE(selected);
        EXPECT_EQ(psx_savestate_menu_set_state(1, selected), selected);
        const uint32_t* pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 1);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        EXPECT_TRUE(same_image(pixels, expected_menu(selected, none, new_slots)));
    }
}

TEST_F(Menu, SavedSlotsShowTheirThumbnailAndDateAfterTheFrontEndMarksThemChanged) {
    TempFolder folder("menu_saved");
    savestate_configure(folder.str().c_str(), 1, 0x80010000u, "zidizedo", 0);
    // Selection 6 shows slots 5 to 7, so the slot filled below is visible but not highlighted.
    ASSERT_EQ(psx_savestate_menu_set_state(1, 6), 6);
    const uint32_t* before = nullptr;
    // Draws the image while the slots are still empty, which gives the cache something stale to
    // hold.
    ASSERT_EQ(psx_savestate_menu_overlay_image(&before, nullptr, nullptr), 1);

    // A thumbnail with a different colour in every pixel, so that any scaling slip shows; its alpha is not opaque.
    std::vector<uint8_t> thumb(49164);
    // A 12-byte header, whose second and third words are width and height, precedes the pixels: 12
    // + 128 * 96 * 4 = 49164 bytes.
    wr32(thumb, 0, 0x48545350u);
    wr32(thumb, 4, 128);
    wr32(thumb, 8, 96);
    std::vector<uint32_t> pixels(128 * 96);
    for (int i = 0; i < 128 * 96; ++i) {
        // The product wraps at 32 bits and the shift clears the top byte: i = 1 gives 0x009E3779.
        // Alpha is therefore zero, which exercises the menu's forcing of opaque pixels.
        pixels[size_t(i)] = 0x00000000u | uint32_t(i * 2654435761u >> 8);
        wr32(thumb, 12 + 4 * size_t(i), pixels[size_t(i)]);
    }
    // The file name carries the entry address passed to savestate_configure and the slot in two
    // digits; both must match for the slot to be found.
    const std::string base = std::string(savestate_dir()) + "/state_80010000_slot07";
    // A non-empty .pst gives the date; the thumbnail beside it the picture.
    for (const char* ending : {".pst", ".thumb"}) {
        FILE* f = std::fopen((base + ending).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(thumb.data(), 1, thumb.size(), f);
        std::fclose(f);
    }
    time_t when = 0;
    // The expected date comes from the file just written, so the test does not rely on reading the
    // clock at the same minute.
    ASSERT_EQ(savestate_slot_mtime(7, &when), 1);
    tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);

    std::vector<const uint32_t*> thumbs(12, nullptr);
    std::vector<std::string> dates(12, "NEW SLOT");
    const uint32_t* cached = nullptr;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&cached, nullptr, nullptr), 1);
    // This has to be compared before the next redraw, because the redraw reuses the same buffer.
    EXPECT_TRUE(same_image(cached, expected_menu(6, thumbs, dates))) << "cached until told";

    psx_savestate_menu_note_slots_changed();
    thumbs[7] = pixels.data();
    dates[7] = date;
    const uint32_t* after = nullptr;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&after, nullptr, nullptr), 1);
    EXPECT_EQ(after, before) << "one image, handed out by pointer";
    EXPECT_TRUE(same_image(after, expected_menu(6, thumbs, dates)));
}

TEST_F(Menu, OpenCloseAndClamping) {
    // The outputs start non-null and non-zero, so the checks show that a closed menu clears them.
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(4);
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(psx_savestate_menu_set_state(1, -3), 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    EXPECT_EQ(psx_savestate_menu_set_state(1, 40), 11);
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(psx_savestate_menu_set_state(0, 11), 11);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 0);
    // Reopened with the same slot, the image is drawn again (here: unconfigured slots all read as new).
    psx_savestate_menu_set_state(1, 11);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 1);
    EXPECT_TRUE(same_image(pixels, expected_menu(11, std::vector<const uint32_t*>(12, nullptr),
                                                 std::vector<std::string>(12, "NEW SLOT"))));
}

TEST(MenuFont, LowerCaseDrawsAsCapitalsAndUnknownCharactersAsQuestionMarks) {
    struct Case {
        char c, as;
    } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'{', '?'}, {'~', '?'}, {'\n', '?'}, {char(0xC3), '?'}, {'5', '5'}};
    for (const Case& c : cases) EXPECT_EQ(menu_font_glyph(c.c), menu_font_glyph(c.as)) << int(c.c);
    // Every printable glyph but the space paints something, and no two glyphs are alike.
    for (int a = 0x21; a <= 0x5A; ++a) {
        uint64_t bits = 0;
        // Packs the eight rows into one 64-bit value, which is zero exactly when the glyph is
        // blank. The table starts at the space, 0x20, so 'A' (0x41) is entry 33.
        for (int r = 0; r < 8; ++r) bits |= uint64_t(FONT8[size_t(a - 0x20)][size_t(r)]) << (8 * r);
        EXPECT_NE(bits, 0u) << char(a);
        // Comparing with earlier glyphs alone covers each pair once, the space included.
        for (int b = 0x20; b < a; ++b)
            EXPECT_NE(FONT8[size_t(a - 0x20)], FONT8[size_t(b - 0x20)]) << char(a) << char(b);
    }
}

}  // namespace
