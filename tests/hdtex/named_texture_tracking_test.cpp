// Upload tracking of the name-keyed pack: uploads become sources with their hash, overwrites cut or drop them,
// adjacent uploads merge when config.yaml allows it, and the budgets evict the oldest sources.
#include <vector>

#include "named_pack_test_util.h"

namespace {

using namedtest::Box;

class NamedTracking : public namedtest::NamedPackTest {
protected:
    static uint32_t pattern(uint32_t c, uint32_t r) { return (c * 7 + r * 31) & 0x7FFF; }
};

TEST_F(NamedTracking, UploadsAreSnapshotsWithTheirHash) {
    open();
    ASSERT_EQ(upload(16, 8, 32, 4, pattern), 1);
    std::vector<uint16_t> words;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 32; ++c) words.push_back(uint16_t(pattern(c, r)));
    auto t = tracked();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].source_hash, hash(words.data(), words.size()));
    EXPECT_EQ(info().source_bytes, 256u);
    struct Refused {
        unsigned x, y, w, h;
        const uint16_t* vram;
        uint64_t words;
    } refused[] = {{0, 100, 0, 4, vram_.data(), vram_.size()},     {0, 100, 4, 0, vram_.data(), vram_.size()},
                   {1000, 100, 30, 4, vram_.data(), vram_.size()}, {0, 510, 4, 4, vram_.data(), vram_.size()},
                   {0, 100, 4, 4, nullptr, vram_.size()},          {0, 100, 4, 4, vram_.data(), vram_.size() - 1}};
    for (const Refused& r : refused)
        EXPECT_EQ(named_texture_pack_track_upload(pack_, r.x, r.y, r.w, r.h, r.vram, r.words), 0) << r.x << "," << r.y;
    EXPECT_EQ(tracked().size(), 1u);
    EXPECT_EQ(named_texture_pack_track_upload(nullptr, 0, 0, 4, 4, vram_.data(), vram_.size()), 0);
}

TEST_F(NamedTracking, OverwritesWrapAndDropUploads) {
    open();
    ASSERT_EQ(upload(0, 0, 16, 16, pattern), 1);
    ASSERT_EQ(upload(8, 16, 16, 16, pattern), 1);
    ASSERT_EQ(upload(900, 40, 16, 16, pattern), 1);
    const uint64_t before = named_texture_pack_revision_for_test(pack_);
    // Past the right edge: not tracked, but what it overwrote is, wrapping to columns 0..5 (the first upload).
    EXPECT_EQ(upload(1000, 10, 30, 4, pattern), 0);
    EXPECT_EQ(boxes(), (std::vector<Box>{{8, 16, 16, 16, 0}, {900, 40, 16, 16, 0}}));
    // One texel drops a whole upload with the default options, and its source goes in the same call.
    named_texture_pack_invalidate(pack_, 915, 55, 1, 1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{8, 16, 16, 16, 0}}));
    EXPECT_EQ(info().source_bytes, 512u);
    // Touching edges do not overlap.
    named_texture_pack_invalidate(pack_, 24, 16, 4, 4);
    named_texture_pack_invalidate(pack_, 8, 32, 4, 4);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(named_texture_pack_revision_for_test(pack_), before + 4);
    // Too wide to be an overwrite: everything is forgotten, with one revision step.
    named_texture_pack_invalidate(pack_, 0, 0, 1025, 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(info().source_bytes, 0u);
    EXPECT_EQ(named_texture_pack_revision_for_test(pack_), before + 5);
}

TEST_F(NamedTracking, SplitsCutAroundTheOverwrite) {
    open("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(upload(0, 0, 64, 64, pattern), 1);
    named_texture_pack_invalidate(pack_, 16, 16, 8, 8);
    EXPECT_EQ(boxes(),
              (std::vector<Box>{{0, 0, 64, 16, 1}, {0, 24, 64, 40, 1}, {0, 16, 16, 8, 1}, {24, 16, 40, 8, 1}}));
    for (const auto& u : tracked()) {
        EXPECT_EQ(u.source_index, 0u);
        EXPECT_EQ(u.source_w, 64u);
    }
    // A piece already cut once is dropped by the next overwrite; a piece covered whole is dropped anyway.
    named_texture_pack_invalidate(pack_, 0, 0, 1, 1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 24, 64, 40, 1}, {0, 16, 16, 8, 1}, {24, 16, 40, 8, 1}}));
    // A wrapping overwrite cuts in its four pieces: the corner piece at (0, 0) reaches the left strip.
    named_texture_pack_invalidate(pack_, 1020, 500, 8, 30);
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 24, 64, 40, 1}, {24, 16, 40, 8, 1}}));
}

TEST_F(NamedTracking, AdjacentUploadsMergeUntilDrawn) {
    open("MaxVRAMWriteCoalesceHeight: 8\nMaxVRAMWriteCoalesceWidth: 4\n");
    ASSERT_EQ(upload(0, 0, 64, 8, pattern), 1);
    ASSERT_EQ(upload(0, 8, 64, 8, [](uint32_t c, uint32_t r) { return pattern(c, r + 8); }), 1);
    std::vector<uint16_t> words;
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 64; ++c) words.push_back(uint16_t(pattern(c, r)));
    auto t = tracked();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(Box({t[0].x, t[0].y, t[0].w, t[0].h, t[0].splits}), Box({0, 0, 64, 16, 0}));
    EXPECT_EQ(t[0].source_hash, hash(words.data(), words.size()));
    EXPECT_EQ(info().source_bytes, 2048u) << "the merged upload's source replaces the first";
    // To the right, within the width limit.
    ASSERT_EQ(upload(64, 0, 4, 16, pattern), 1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 68, 16, 0}}));
    // Not below a different width, not past the height limit.
    ASSERT_EQ(upload(0, 16, 64, 8, pattern), 1);
    ASSERT_EQ(upload(0, 24, 64, 9, pattern), 1);
    EXPECT_EQ(boxes().size(), 3u);
    // After a draw sampled it, an upload is no longer merged with the next one.
    open("MaxVRAMWriteCoalesceHeight: 8\n");
    ASSERT_EQ(upload(0, 0, 64, 8, pattern), 1);
    auto q = query(0, 0, 2, 0, 7, 0, 7);
    EXPECT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, nullptr, 0), 0);
    EXPECT_EQ(tracked()[0].used, 1);
    ASSERT_EQ(upload(0, 8, 64, 8, pattern), 1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 64, 8, 0}, {0, 8, 64, 8, 0}}));
}

TEST_F(NamedTracking, BudgetsEvictTheOldestSources) {
    open("MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(upload(0, 0, 1, 1, pattern), 0);
    NamedTexturePackInfo i = info();
    EXPECT_NE(std::string(i.text).find("upload snapshot exceeds bounded authoring budget"), std::string::npos);
    open();
    for (uint32_t n = 0; n < 8192; ++n) ASSERT_EQ(upload(n % 1024, n / 1024, 1, 1, pattern), 1);
    ASSERT_EQ(tracked().size(), 8192u);
    ASSERT_EQ(upload(0, 100, 1, 1, pattern), 1);
    auto t = tracked();
    ASSERT_EQ(t.size(), 8192u);
    EXPECT_EQ(Box({t[0].x, t[0].y, 1, 1, 0}), Box({1, 0, 1, 1, 0})) << "the oldest upload went with its source";
    EXPECT_EQ(Box({t.back().x, t.back().y, 1, 1, 0}), Box({0, 100, 1, 1, 0}));
    EXPECT_EQ(info().source_bytes, 8192u * 2);
    // Bytes: a whole-VRAM upload fills a 1 MiB budget, so a texture page captured for dumping evicts it.
    open("MaxHashCacheVRAMUsageMB: 1\nDumpTexturePages: true\nDumpC16Textures: true\n");
    ASSERT_EQ(upload(0, 0, 1024, 512, pattern), 1);
    EXPECT_EQ(info().source_bytes, 1048576u);
    auto q = query(256, 0, 2, 0, 15, 0, 15);
    EXPECT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, nullptr, 0), 1);
    size_t pages = 0;
    EXPECT_TRUE(tracked(&pages).empty());
    EXPECT_EQ(pages, 1u);
    EXPECT_EQ(info().source_bytes, 131072u);
}

}  // namespace
