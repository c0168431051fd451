// Texture dumping of the name-keyed pack: draws recorded as uses of uploads or texture pages, the canonical names
// their dumps get, and the dumped PNGs (read back with libpng) against RGBA computed here from VRAM and the CLUT.
#include <algorithm>
#include <vector>

#include "named_pack_test_util.h"

namespace {

namespace fs = std::filesystem;
using namedtest::read_png;
using namedtest::rgba_of;

// Draws from uploads and texture pages in a simulated VRAM, lets the pack write its PNG dumps, and
// checks their names and pixels. The expected values are worked out here directly from VRAM and
// the CLUT, so the pack's decoding is compared with a second, simpler one. A test opens a pack
// with a config, fills the CLUT and uploads words, records draws, and then flushes before it looks
// in the dump folder. VRAM must still hold the drawn words when the expected name or pixels are
// computed. The later tests cover how uses are merged, when they are dumped early, and how names
// already dumped are remembered.
class NamedDump : public namedtest::NamedPackTest {
protected:
    // Fills a CLUT row with the given words.
    void clut(uint32_t x, uint32_t y, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) word(x + uint32_t(i), y) = words[i];
    }
    // The RGBA a draw of the page sees for the texel box, from VRAM and the CLUT, as the dump must hold it.
    std::vector<uint8_t> expected(const HdTextureDrawQuery& q, bool st) {
        // Row by row, four bytes per texel, to match the pixel order of the PNG that is read back.
        std::vector<uint8_t> out;
        for (uint32_t v = q.v_min; v <= q.v_max; ++v)
            for (uint32_t u = q.u_min; u <= q.u_max; ++u) {
                uint16_t c;
                const uint32_t y = q.page_y + v;
                // The lowest bits of a word are its leftmost texel. At 4 bits, u = 5 is bits 4 to
                // 7 of word 1; at 8 bits, u = 3 is bits 8 to 15 of word 1. The index is then added
                // to the CLUT's start column.
                if (q.depth == 0)
                    c = word(q.clut_x + ((word(q.page_x + u / 4, y) >> (u % 4 * 4)) & 15), q.clut_y);
                else if (q.depth == 1)
                    c = word(q.clut_x + ((word(q.page_x + u / 2, y) >> (u % 2 * 8)) & 255), q.clut_y);
                else
                    c = word(q.page_x + u, y);
                uint8_t px[4];
                rgba_of(c, st, px);
                out.insert(out.end(), px, px + 4);
            }
        return out;
    }
    // The canonical name of an upload's dump: hash of the whole upload; palette reduced to the used indices.
    std::string upload_name(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const HdTextureDrawQuery& q, bool st,
                            bool reduce = true) {
        // Words are gathered over the full upload, even if the draw uses a part of it, because the
        // texture hash identifies the upload and the rectangle in the name identifies the part.
        std::vector<uint16_t> words;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) words.push_back(word(x + c, y + r));
        // Texels per VRAM word, needed because uploads are measured in words and draw rectangles
        // in texels.
        const uint32_t t = q.depth == 0 ? 4 : q.depth == 1 ? 2 : 1;
        // Width and height stay in words, while the offset and the rectangle are in texels. A
        // 4-bit draw of u 0 to 15 from a 4-word upload gives width 4 and rectangle width 16. The
        // palette fields stay zero for 15-bit draws.
        NamedTextureKey key{hash(words.data(), words.size()),
                            0,
                            uint16_t(w),
                            uint16_t(h),
                            uint16_t((q.page_x - x) * t + q.u_min),
                            uint16_t(q.page_y - y + q.v_min),
                            uint16_t(q.u_max - q.u_min + 1),
                            uint16_t(q.v_max - q.v_min + 1),
                            0,
                            q.depth,
                            uint8_t(st),
                            0,
                            0};
        if (q.depth < 2) {
            const uint32_t n = q.depth == 0 ? 16 : 256;
            // Starts with the range inside out, so the first texel sets both ends.
            uint32_t lo = n - 1, hi = 0;
            for (uint32_t v = q.v_min; v <= q.v_max; ++v)
                for (uint32_t u = q.u_min; u <= q.u_max; ++u) {
                    const uint32_t i = q.depth == 0 ? (word(q.page_x + u / 4, q.page_y + v) >> (u % 4 * 4)) & 15
                                                    : (word(q.page_x + u / 2, q.page_y + v) >> (u % 2 * 8)) & 255;
                    lo = std::min(lo, i), hi = std::max(hi, i);
                }
            if (!reduce) lo = 0, hi = n - 1;
            std::vector<uint16_t> palette;
            // Reading starts at the first CLUT entry, not at entry lo; the range decides just how
            // many words are hashed. Indices 4 to 9 would hash the six words from clut_x, and the
            // name carries 4 and 9 separately.
            for (uint32_t i = 0; i < (reduce ? hi - lo + 1 : n); ++i) palette.push_back(word(q.clut_x + i, q.clut_y));
            key.palette_hash = hash(palette.data(), palette.size());
            key.palette_min = uint8_t(lo), key.palette_max = uint8_t(hi);
        }
        return name(key) + ".png";
    }
    // Returns 1 when the draw recorded something new and 0 when it did not. A result of 1 does not
    // promise a file, since the size thresholds and the history are applied later.
    int draw(const HdTextureDrawQuery& q, int st) { return named_texture_pack_dump_draw(pack_, &q, st, nullptr, 0); }
};

TEST_F(NamedDump, DumpsHoldTheDrawnTexelsUnderTheirNames) {
    // The option is needed for the 15-bit case, as such draws are not dumped by default.
    open("DumpC16Textures: true\n");
    // A CLUT with the three alpha classes: 0 (transparent), bit 15 set, plain colours.
    std::vector<uint16_t> colours(256);
    // Entry 1 becomes 0x0123 and entry 3 becomes 0x8C63; the cast keeps the low 16 bits of the
    // larger products.
    for (uint32_t i = 0; i < 256; ++i)
        colours[i] = uint16_t(i == 0 ? 0 : i % 3 == 0 ? 0x8000 | (i * 0x0421) : i * 0x0123);
    clut(0, 480, colours);
    clut(16, 481, colours);  // the 8-bit draw's CLUT starts elsewhere
    // Four different nibbles per word, so that swapped texels show. Column 1, row 2 gives 0x92B6,
    // which is drawn from left to right as 6, 11, 2, 9.
    auto texels4 = [](uint32_t c, uint32_t r) {
        return ((c * 4 + r) & 15) | ((c * 4 + r + 5) & 15) << 4 | (r & 7) << 8 | 9u << 12;
    };
    // Column 1, row 1 gives 0x0430: index 48 on the left, index 4 on the right.
    auto texels8 = [](uint32_t c, uint32_t r) { return ((c * 37 + r * 11) & 255) | ((c + r * 3) & 255) << 8; };
    // Covers the special words without a CLUT: 0 on the diagonal, 0x8000 where c is twice r, and
    // bit 15 set in odd columns elsewhere. Column 3, row 1 gives 0x8C64.
    auto direct = [](uint32_t c, uint32_t r) {
        return c == r ? 0 : c == 2 * r ? 0x8000 : (c * 0x0421 + r) | (c & 1) << 15;
    };
    // 4, 8 and 16 words at four, two and one texels per word: each upload is 16 texels wide, which
    // meets the default width threshold of 16.
    ASSERT_EQ(upload(64, 0, 4, 16, texels4), 1);
    ASSERT_EQ(upload(128, 0, 8, 16, texels8), 1);
    ASSERT_EQ(upload(256, 0, 16, 16, direct), 1);
    struct Case {
        HdTextureDrawQuery q;
        int st;
        const char* what;
    } cases[] = {
        {query(64, 0, 0, 0, 15, 0, 15, 0, 480), 0, "4-bit"},
        {query(128, 0, 1, 0, 15, 0, 15, 16, 481), 0, "8-bit"},
        {query(256, 0, 2, 0, 15, 0, 15), 1, "15-bit semi-transparent"},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) EXPECT_EQ(draw(c.q, c.st), 1) << c.what;
    ASSERT_EQ(flush(), 1);
    const std::vector<std::string> files = dumped();
    // Upload widths in words, in the order of the cases.
    const uint32_t widths[] = {4, 8, 16};
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const std::string file = upload_name(c.q.page_x, 0, widths[i], 16, c.q, c.st != 0);
        // Stops before read_png would be given a file that does not exist.
        ASSERT_NE(std::find(files.begin(), files.end(), file), files.end()) << c.what << ": " << file;
        const namedtest::Rgba8 png = read_png(dumps() / file);
        EXPECT_EQ(png.width, 16u) << c.what;
        EXPECT_EQ(png.height, 16u) << c.what;
        EXPECT_EQ(png.pixels, expected(c.q, c.st != 0)) << c.what;
    }
    EXPECT_EQ(files.size(), 3u);
}

TEST_F(NamedDump, WhatIsDumpedAndHowItIsNamed) {
    struct Case {
        const char* config;
        uint32_t words;   // width of the 4-bit upload and of the draw, in words
        uint32_t lo, hi;  // texel indices used
        bool dumped;
        bool reduce;
    } cases[] = {
        {"", 4, 3, 5, true, true},    // indices 3..5: hash over CLUT entries 0..2
        {"", 3, 0, 15, false, true},  // 12 texels: below the width threshold
        {"DumpTextureWidthThreshold: 12\n", 3, 0, 15, true, true},
        {"ReducePaletteRange: false\n", 4, 3, 5, true, false},  // the whole 16-entry CLUT
    };
    for (const Case& c : cases) {
        open(c.config);
        // Each case opens a new pack, but VRAM belongs to the fixture and would keep the words of
        // the case before.
        std::fill(vram_.begin(), vram_.end(), 0);
        std::vector<uint16_t> colours(16);
        // Sixteen different colours, so a palette hash over the wrong number of entries cannot
        // match by chance of equal words.
        for (uint32_t i = 0; i < 16; ++i) colours[i] = uint16_t(0x1000 + i * 33);
        clut(0, 500, colours);
        const uint32_t span = c.hi - c.lo + 1;
        // Cycles through the indices so that both ends of the range occur. With 3 to 5, the first
        // row reads 3, 4, 5, 3, 4, 5 and so on.
        ASSERT_EQ(upload(0, 0, c.words, 16,
                         [&](uint32_t col, uint32_t r) {
                             uint32_t w = 0;
                             for (uint32_t t = 0; t < 4; ++t) w |= (c.lo + (col * 4 + t + r) % span) << (t * 4);
                             return w;
                         }),
                  1);
        auto q = query(0, 0, 0, 0, uint8_t(c.words * 4 - 1), 0, 15, 0, 500);
        // Also 1 for the 12-texel case that leaves no file: a small draw is recorded, and the
        // threshold is applied when dumping.
        EXPECT_EQ(draw(q, 0), 1);
        ASSERT_EQ(flush(), 1);
        const std::vector<std::string> files = dumped();
        if (!c.dumped) {
            EXPECT_TRUE(files.empty()) << c.config;
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << c.config;
        EXPECT_EQ(files[0], upload_name(0, 0, c.words, 16, q, false, c.reduce)) << c.config;
        NamedTextureKey key{};
        // The last four characters are ".png"; the parser is given the bare name.
        ASSERT_TRUE(named_texture_parse_name(files[0].substr(0, files[0].size() - 4).c_str(), &key));
        EXPECT_EQ(key.palette_min, c.reduce ? c.lo : 0u);
        EXPECT_EQ(key.palette_max, c.reduce ? c.hi : 15u);
        // Clears the folder so the next case counts its own files.
        fs::remove_all(dumps());
    }
}

TEST_F(NamedDump, UsesAreRecordedOnceAndWidened) {
    // Thresholds of 1 let the 8-row draws through, so the results depend on how uses are merged
    // and not on their size.
    open("DumpTexturePages: true\nDumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n");
    clut(0, 480, std::vector<uint16_t>(16, 0x1234));
    struct Step {
        HdTextureDrawQuery q;
        int st;
        int result;
        const char* what;
    } steps[] = {
        {query(640, 256, 0, 0, 7, 0, 7, 0, 480), 0, 1, "a page is captured and its first use recorded"},
        {query(640, 256, 0, 0, 7, 0, 7, 0, 480), 0, 0, "the same use again"},
        {query(640, 256, 0, 4, 15, 0, 7, 0, 480), 0, 1, "a wider area widens the use"},
        {query(640, 256, 0, 4, 15, 0, 7, 0, 480), 1, 1, "semi-transparency is added"},
        {query(640, 256, 0, 0, 15, 0, 7, 0, 480), 0, 0, "inside the use, opaque"},
        {query(640, 256, 0, 0, 15, 0, 7, 0, 480), 1, 0, "inside the use, semi-transparent"},
        {query(640, 256, 0, 0, 15, 0, 7, 8, 480), 0, 0, "a CLUT off the 16-word grid records nothing"},
        {query(640, 256, 2, 0, 15, 0, 7), 0, 0, "15-bit draws are not dumped by default"},
        {query(960, 0, 1, 0, 15, 0, 7, 0, 480), 0, 0, "an 8-bit page past column 1023 is never captured"},
    };
    // The order matters, because each result depends on the use left by the earlier steps. U 0 to
    // 7 followed by 4 to 15 becomes one use of 0 to 15, which is why the later draws inside it
    // return 0.
    for (const Step& s : steps) EXPECT_EQ(draw(s.q, s.st), s.result) << s.what;
    size_t pages = 0;
    tracked(&pages);
    EXPECT_EQ(pages, 2u) << "the page is captured for the refused CLUT too, and stays without uses";
    // The repeated, widened and semi-transparent draws have all been folded into one use.
    EXPECT_EQ(info().pending_observations, 1u);
    // Kept uses are dumped once per change of their name.
    EXPECT_EQ(named_texture_pack_checkpoint_dumps(pack_, nullptr, 0), 1);
    // The second checkpoint succeeds but queues nothing, since the use still has the name it was
    // dumped under.
    EXPECT_EQ(named_texture_pack_checkpoint_dumps(pack_, nullptr, 0), 1);
    EXPECT_EQ(info().dumps_queued, 1u);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(dumped().size(), 1u);
    NamedTextureKey key{};
    const std::string file = dumped()[0];
    ASSERT_TRUE(named_texture_parse_name(file.substr(0, file.size() - 4).c_str(), &key));
    EXPECT_EQ(key.texpage, 1);
    // A 4-bit page is 256 texels wide, which is 64 words.
    EXPECT_EQ(key.width, 64);
    EXPECT_EQ(key.height, 256);
    EXPECT_EQ(key.x, 0);
    // The union of both drawn areas, not the last one drawn.
    EXPECT_EQ(key.rect_width, 16);
    EXPECT_EQ(key.rect_height, 8);
    EXPECT_EQ(key.semitransparent, 1);
    // The page's texture hash covers the used rows of the page only.
    std::vector<uint16_t> area(4 * 8, 0);
    // Sixteen texels at four per word are 4 words a row, over 8 rows. They are zero because
    // nothing was uploaded to this page.
    EXPECT_EQ(key.texture_hash, hash(area.data(), area.size()));
    // A draw spanning two uploads records a use of each.
    fs::remove_all(dumps());
    open("DumpC16Textures: true\nDumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n");
    ASSERT_EQ(upload(0, 0, 8, 8, [](uint32_t c, uint32_t) { return 0x100 + c; }), 1);
    ASSERT_EQ(upload(8, 0, 8, 8, [](uint32_t c, uint32_t) { return 0x200 + c; }), 1);
    // Texels 4 to 7 come from the first upload and 8 to 11 from the second, so one call records
    // two uses and still returns 1.
    EXPECT_EQ(draw(query(0, 0, 2, 4, 11, 0, 3), 0), 1);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(dumped().size(), 2u);
}

TEST_F(NamedDump, ThePaletteRecordBudgetDumpsTheOldestUses) {
    open("DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n");
    ASSERT_EQ(upload(0, 0, 4, 4, [](uint32_t c, uint32_t r) { return c + r; }), 1);
    // 8192 CLUT positions: one use each.
    for (uint32_t n = 0; n < 8192; ++n)
        ASSERT_EQ(draw(query(0, 0, 0, 0, 3, 0, 3, uint16_t(64 + n % 60 * 16), uint16_t(n / 60)), 0), 1) << n;
    // The positions run 60 to a row from column 64, and the last starts at 1008 and ends at column
    // 1023. None overlaps the upload in columns 0 to 3.
    EXPECT_EQ(info().pending_observations, 8192u);
    // Row 300 is beyond the rows used in the loop, which end at 136, so this is a new CLUT
    // position and one more than the source can hold.
    EXPECT_EQ(draw(query(0, 0, 0, 0, 3, 0, 3, 64, 300), 0), 1);
    EXPECT_EQ(info().pending_observations, 1u) << "the full source was dumped and emptied first";
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(dumped().size(), 1u) << "every CLUT holds the same words, so every use has one name";
}

TEST_F(NamedDump, ResetForgetsTheHistory) {
    open("DumpC16Textures: true\n");
    ASSERT_EQ(upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return c * 16 + r; }), 1);
    EXPECT_EQ(draw(query(0, 0, 2, 0, 15, 0, 15), 0), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(dumped().size(), 1u);
    fs::remove_all(dumps());
    // The name was dumped: the same use on a new upload of the same words is not dumped again...
    ASSERT_EQ(upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return c * 16 + r; }), 1);
    // Recording does not consult the history, so the draw still returns 1; the known name is
    // dropped when the use is dumped.
    EXPECT_EQ(draw(query(0, 0, 2, 0, 15, 0, 15), 0), 1);
    ASSERT_EQ(flush(), 1);
    EXPECT_TRUE(dumped().empty());
    // ...until the dump state is reset.
    named_texture_pack_reset_dump(pack_);
    // The same words give the same hash and name as before, so a new file can come only from the
    // cleared history.
    ASSERT_EQ(upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return c * 16 + r; }), 1);
    EXPECT_EQ(draw(query(0, 0, 2, 0, 15, 0, 15), 0), 1);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(dumped().size(), 1u);
}

}  // namespace
