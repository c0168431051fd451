// Draw matching of the name-keyed pack: which entries apply to a draw, where, in which order, and when the answer
// is taken from the cache.
#include <vector>

#include "named_pack_test_util.h"

namespace {

// Each test writes entry files, opens the pack so that it scans them, puts texels into VRAM and
// then asks for the parts of a draw. The order matters: entries are found at the open, and an
// upload name can match once its upload was tracked. A texpage name needs no upload, as it is
// compared with VRAM itself.
class NamedMatch : public namedtest::NamedPackTest {
protected:
    // An entry file for the key (its content does not matter to matching).
    void entry(const NamedTextureKey& key, const char* folder = "") {
        const std::string n = name(key);
        ASSERT_FALSE(n.empty()) << "invalid key";
        packbuild::write_text(root() / "replacements" / folder / (n + ".png"), "x");
    }
    uint64_t words_hash(uint32_t x, uint32_t y, uint32_t count) { return hash(&word(x, y), count); }
    uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return named_texture_hash_rect(vram_.data(), vram_.size(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
    }
    // The count starts at 99, so a failing call that does not set it shows up as 99 parts instead
    // of none. The 64 slots are as many parts as one answer may have.
    int match(const HdTextureDrawQuery& q, int st, std::vector<NamedTextureMatch>& parts) {
        parts.assign(64, NamedTextureMatch{});
        size_t count = 99;
        const int r = named_texture_pack_match_parts(pack_, &q, st, parts.data(), parts.size(), &count);
        parts.resize(count);
        return r;
    }
    static uint32_t texels(uint32_t c, uint32_t r) { return (c * 0x1111 + r * 0x2345) & 0xFFFF; }
    static uint32_t colours(uint32_t c, uint32_t r) { return 0x8000 | (c * 33 + r * 7); }
};

TEST_F(NamedMatch, PalettesAreHashedFromTheClutStart) {
    // The words differ in each column (1, 8, 15, ...), so a palette read from another start or
    // with another length has a different hash.
    for (uint32_t i = 0; i < 1024; ++i) word(i, 500) = uint16_t(i * 7 + 1);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 8; ++c) word(c, r) = uint16_t(texels(c, r));
    std::vector<uint16_t> area;
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 8; ++c) area.push_back(word(c, r));
    const uint64_t texture = hash(area.data(), area.size());
    // The range sets how many words are hashed, hi - lo + 1, but not where they start: 2..5 at
    // column 32 hashes columns 32 to 35. The full 0..255 at 896 is clipped to 1024 - 896 = 128
    // words, while 0..32 at 992 would need column 1024 and is refused.
    struct Case {
        uint8_t depth;
        uint16_t clut_x;
        uint64_t palette_hash;
        uint8_t lo, hi;
        int result;
        const char* what;
    } cases[] = {
        {0, 32, words_hash(32, 500, 4), 2, 5, 1, "range 2..5: four words from the CLUT's start"},
        {0, 32, words_hash(34, 500, 4), 2, 5, 0, "not from the range's first entry"},
        {0, 32, words_hash(32, 500, 16), 0, 15, 1, "the whole 16-entry CLUT"},
        {1, 896, words_hash(896, 500, 128), 0, 255, 1, "a full 8-bit CLUT at 896 hashes the 128 words left"},
        {1, 992, words_hash(992, 500, 33), 0, 32, 0, "a range reaching past column 1023 is refused"},
        {1, 1008, words_hash(1008, 500, 16), 0, 15, 1, "a range that ends at column 1023"},
    };
    for (const Case& c : cases) {
        // Texels per VRAM word: the 8 words are 32 texels wide at 4 bits and 16 at 8 bits. A name
        // gives its area in words and its rectangle in texels.
        const uint32_t t = c.depth == 0 ? 4 : 2;
        NamedTextureKey key{texture, c.palette_hash, 8, 16, 0, 0, uint16_t(8 * t), 16, 0, c.depth, 0, c.lo, c.hi};
        std::filesystem::remove_all(root());
        entry(key);
        open();
        ASSERT_EQ(info().entry_count, 1u);
        // A reopened pack has no tracked uploads, so each case uploads again. The lambda returns
        // the words VRAM already holds, which keeps the texture hash valid.
        ASSERT_EQ(upload(0, 0, 8, 16, [this](uint32_t col, uint32_t r) { return word(col, r); }), 1);
        std::vector<NamedTextureMatch> parts;
        const auto q = query(0, 0, c.depth, 0, uint8_t(8 * t - 1), 0, 15, c.clut_x, 500);
        EXPECT_EQ(match(q, 0, parts), c.result) << c.what;
        if (c.result == 1) {
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].entry_id, 1u);
            EXPECT_EQ(parts[0].dest_w, 8 * t) << c.what;
            EXPECT_EQ(parts[0].origin_h, 16) << c.what;
        }
    }
}

TEST_F(NamedMatch, PartsTheirOrderAndTheirLimits) {
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) word(256 + c, r) = uint16_t(colours(c, r));
    std::vector<uint16_t> all;
    for (uint32_t r = 0; r < 16; ++r) all.insert(all.end(), &word(256, r), &word(256, r) + 16);
    const uint64_t texture = hash(all.data(), all.size());
    // Two names that differ in the semi-transparency flag only; a texpage name for the same texels.
    entry({texture, 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0});
    entry({texture, 0, 16, 16, 0, 0, 16, 16, 0, 2, 1, 0, 0});
    // A texpage name carries the hash of its own rectangle; an upload name carries that of the
    // whole upload, even for a smaller rectangle.
    entry({rect_hash(256, 0, 16, 16), 0, 256, 256, 0, 0, 16, 16, 1, 2, 0, 0, 0});
    open();
    ASSERT_EQ(info().entry_count, 3u);
    ASSERT_EQ(upload(256, 0, 16, 16, colours), 1);
    std::vector<NamedTextureMatch> parts;
    const auto q = query(256, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(match(q, 0, parts), 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].key.texpage, 1) << "texpage parts come first, uploads are drawn over them";
    EXPECT_EQ(parts[1].key.semitransparent, 0);
    // Two parts again, although one name alone has the flag set: an entry without it can answer a
    // semi-transparent draw too.
    ASSERT_EQ(match(q, 1, parts), 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].key.semitransparent, 1);
    EXPECT_EQ(match(query(832, 0, 2, 0, 15, 0, 15), 0, parts), 0) << "a 15-bit page at 832 reaches past VRAM";
    size_t count = 7;
    EXPECT_EQ(named_texture_pack_match_parts(pack_, &q, 0, nullptr, 0, &count), -1) << "no room for the parts";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(named_texture_pack_match_parts(pack_, &q, 0, nullptr, 4, &count), -1);
    EXPECT_EQ(named_texture_pack_match_parts(pack_, &q, 0, parts.data(), 4, nullptr), -1);

    // 64 one-texel parts are answered, 65 are too many; an ambiguous entry among them gives 2.
    for (uint32_t n : {64u, 65u}) {
        std::filesystem::remove_all(root());
        // Entry i covers the single texel (i % 16, i / 16): 64 of them fill rows 0 to 3, and the
        // 65th is texel (0, 4).
        for (uint32_t i = 0; i < n; ++i)
            entry({texture, 0, 16, 16, uint16_t(i % 16), uint16_t(i / 16), 1, 1, 0, 2, 0, 0, 0});
        open();
        ASSERT_EQ(upload(256, 0, 16, 16, colours), 1);
        EXPECT_EQ(match(q, 0, parts), n == 64 ? 1 : -1) << n;
        EXPECT_EQ(parts.size(), n == 64 ? 64u : 0u);
    }
    // The 65 files of the last round are still there, and this one repeats the name for texel (3,
    // 0). The draws below cover row 0 alone, at most 16 parts, so the limit of 64 does not get in
    // the way.
    entry({texture, 0, 16, 16, 3, 0, 1, 1, 0, 2, 0, 0, 0}, "again");
    open();
    ASSERT_EQ(upload(256, 0, 16, 16, colours), 1);
    EXPECT_EQ(match(query(256, 0, 2, 0, 15, 0, 0), 0, parts), 2);
    EXPECT_EQ(match(query(256, 0, 2, 4, 15, 0, 0), 0, parts), 1) << "the box leaves the ambiguous texel out";
}

TEST_F(NamedMatch, AnswersAreCachedUntilVramChanges) {
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) word(512 + c, 256 + r) = uint16_t(colours(c, r));
    entry({rect_hash(512, 256, 16, 16), 0, 256, 256, 0, 0, 16, 16, 1, 2, 0, 0, 0});
    open();
    std::vector<NamedTextureMatch> parts;
    const auto q = query(512, 256, 2, 0, 15, 0, 15);
    ASSERT_EQ(match(q, 0, parts), 1);
    // VRAM changed behind the pack's back: the cached answer stands.
    word(512, 256) ^= 1;
    EXPECT_EQ(match(q, 0, parts), 1);
    // An upload elsewhere on the page drops the cached answer, but the page rect's hash is still remembered.
    ASSERT_EQ(upload(600, 300, 4, 4, colours), 1);
    // The word at (512, 256) still differs from the one that was hashed, so this match has to come
    // from the remembered hash. The upload covers columns 600 to 603, clear of the rectangle's 512
    // to 527.
    EXPECT_EQ(match(q, 0, parts), 1);
    // An overwrite of the rect drops both.
    named_texture_pack_invalidate(pack_, 512, 256, 1, 1);
    EXPECT_EQ(match(q, 0, parts), 0);
    word(512, 256) ^= 1;
    // Restoring the word goes unnoticed by itself. (527, 271) is the rectangle's last texel, 512 +
    // 15 and 256 + 15, so touching one corner is enough to have it hashed again.
    named_texture_pack_invalidate(pack_, 527, 271, 1, 1);
    EXPECT_EQ(match(q, 0, parts), 1);
}

}  // namespace
