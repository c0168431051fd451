// VRAM copies and reloads of the name-keyed pack: a copy into a tracked upload keeps it recognised when copies
// count as writes, and a reloaded pack takes over what the old one tracked (and, from the same root, its history).
#include <vector>

#include "named_pack_test_util.h"

namespace {

namespace fs = std::filesystem;

using namedtest::Box;

class NamedCopy : public namedtest::NamedPackTest {
protected:
    // Copies VRAM words as the GPU does, between the pack's begin and end.
    int copy(unsigned sx, unsigned sy, unsigned dx, unsigned dy, unsigned w, unsigned h) {
        const int followed = named_texture_pack_begin_copy(pack_, sx, sy, dx, dy, w, h, vram_.data(), vram_.size());
        std::vector<uint16_t> block;
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c) block.push_back(word((sx + c) & 1023, (sy + r) & 511));
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c) word((dx + c) & 1023, (dy + r) & 511) = block[r * w + c];
        if (followed) {
            EXPECT_EQ(named_texture_pack_end_copy(pack_, vram_.data(), vram_.size()), 1);
        }
        return followed;
    }
    static uint32_t pattern(uint32_t c, uint32_t r) { return (c * 5 + r * 3) & 0x7FFF; }
    static constexpr const char* kDump = "DumpC16Textures: true\n";
};

TEST_F(NamedCopy, CopiesIntoUploads) {
    struct Case {
        const char* config;
        unsigned dx, dy;
        std::vector<Box> after;
        bool recaptured;
        const char* what;
    } cases[] = {
        {"ConvertCopiesToWrites: true\nMaxVRAMWriteSplits: 2\n",
         24,
         24,
         {{0, 0, 64, 64, 0}},
         true,
         "a copy inside the upload is a new write of the whole upload"},
        {"", 24, 24, {}, false, "without the option the copy drops the upload"},
        {"ConvertCopiesToWrites: true\nMaxVRAMWriteSplits: 2\n",
         56,
         24,
         {{0, 0, 64, 24, 1}, {0, 40, 64, 24, 1}, {0, 24, 56, 16, 1}},
         false,
         "a copy reaching out of the upload cuts it; nothing is captured again"},
    };
    for (const Case& c : cases) {
        open(std::string(kDump) + c.config);
        std::fill(vram_.begin(), vram_.end(), 0);
        ASSERT_EQ(upload(0, 0, 64, 64, pattern), 1);
        const uint64_t old_hash = tracked()[0].source_hash;
        auto q = query(0, 0, 2, 0, 63, 0, 63);
        ASSERT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, nullptr, 0), 1);
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t col = 0; col < 16; ++col) word(512 + col, 256 + r) = 0x7FFF;
        EXPECT_EQ(copy(512, 256, c.dx, c.dy, 16, 16), 1) << c.what;
        EXPECT_EQ(boxes(), c.after) << c.what;
        if (c.recaptured) {
            std::vector<uint16_t> words;
            for (uint32_t r = 0; r < 64; ++r)
                for (uint32_t col = 0; col < 64; ++col) words.push_back(word(col, r));
            EXPECT_NE(tracked()[0].source_hash, old_hash) << c.what;
            EXPECT_EQ(tracked()[0].source_hash, hash(words.data(), words.size())) << c.what;
        }
        // The uses of the overwritten data were dumped before the copy, in every case.
        ASSERT_EQ(flush(), 1);
        EXPECT_EQ(dumped().size(), 1u) << c.what;
        fs::remove_all(dumps());
    }
}

TEST_F(NamedCopy, CopiesThatAreNotFollowed) {
    open("ConvertCopiesToWrites: true\n");
    ASSERT_EQ(upload(0, 8, 16, 16, pattern), 1);
    ASSERT_EQ(upload(100, 8, 16, 16, pattern), 1);
    const uint64_t revision = named_texture_pack_revision_for_test(pack_);
    EXPECT_EQ(named_texture_pack_end_copy(pack_, vram_.data(), vram_.size()), 0) << "no copy started";
    EXPECT_EQ(named_texture_pack_revision_for_test(pack_), revision);
    // Past the right edge: not followed, but its destination (wrapping to column 0) is overwritten.
    EXPECT_EQ(copy(200, 8, 1020, 10, 5, 2), 0);
    EXPECT_EQ(boxes(), (std::vector<Box>{{100, 8, 16, 16, 0}}));
    EXPECT_EQ(named_texture_pack_begin_copy(pack_, 0, 0, 0, 0, 1, 1, vram_.data(), vram_.size() - 1), 0);
    EXPECT_EQ(named_texture_pack_begin_copy(nullptr, 0, 0, 0, 0, 1, 1, vram_.data(), vram_.size()), 0);
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(NamedCopy, ReloadsTakeTrackingOver) {
    open("DumpC16Textures: true\n");
    ASSERT_EQ(upload(0, 0, 16, 16, pattern), 1);
    ASSERT_EQ(upload(64, 0, 16, 16, [](uint32_t c, uint32_t r) { return pattern(c + 1, r); }), 1);
    auto first = query(0, 0, 2, 0, 15, 0, 15);
    auto second = query(64, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(named_texture_pack_dump_draw(pack_, &first, 0, nullptr, 0), 1);
    ASSERT_EQ(named_texture_pack_checkpoint_dumps(pack_, nullptr, 0), 1);
    ASSERT_EQ(named_texture_pack_dump_draw(pack_, &second, 0, nullptr, 0), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(dumped().size(), 2u);
    fs::remove_all(dumps());
    ASSERT_EQ(named_texture_pack_dump_draw(pack_, &first, 1, nullptr, 0), 1);  // a use not dumped yet
    // The same root: the history is shared, so nothing dumped before is dumped again.
    NamedTexturePack* old = pack_;
    char error[256];
    ASSERT_EQ(named_texture_pack_create(root().string().c_str(), &pack_, error, sizeof error), 1) << error;
    EXPECT_EQ(named_texture_pack_copy_tracking(pack_, old), 1);
    EXPECT_EQ(named_texture_pack_copy_tracking(pack_, pack_), 1);
    EXPECT_EQ(named_texture_pack_copy_tracking(pack_, nullptr), 0);
    EXPECT_EQ(tracked().size(), 2u);
    EXPECT_EQ(info().source_bytes, 1024u);
    named_texture_pack_destroy(old);  // it dumps the use it recorded; the new pack's copy of it is then known
    EXPECT_EQ(dumped().size(), 1u);
    ASSERT_EQ(named_texture_pack_dump_draw(pack_, &second, 0, nullptr, 0), 1);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(dumped().size(), 1u) << "names dumped before the reload are not dumped again";
    // Another spelling of the root: carried uses are pending again, under a history of the new pack's own.
    old = pack_;
    const fs::path other = dir_ / "alias";
    fs::create_directory_symlink(root(), other);
    ASSERT_EQ(named_texture_pack_create(other.string().c_str(), &pack_, error, sizeof error), 1) << error;
    ASSERT_EQ(named_texture_pack_dump_draw(old, &second, 1, nullptr, 0), 1);
    EXPECT_EQ(named_texture_pack_copy_tracking(pack_, old), 1);
    named_texture_pack_destroy(old);
    fs::remove_all(dumps());
    EXPECT_EQ(info().pending_dump_sources, 1u);
    ASSERT_EQ(named_texture_pack_checkpoint_dumps(pack_, nullptr, 0), 1);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(dumped().size(), 1u) << "the second upload's semi-transparent use, under a history of its own";
    // Two uploads of one source (after a split) share one clone.
    open("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(upload(0, 0, 16, 16, pattern), 1);
    named_texture_pack_invalidate(pack_, 0, 4, 16, 4);
    old = pack_;
    ASSERT_EQ(named_texture_pack_create(root().string().c_str(), &pack_, error, sizeof error), 1) << error;
    EXPECT_EQ(named_texture_pack_copy_tracking(pack_, old), 1);
    named_texture_pack_destroy(old);
    auto t = tracked();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].source_index, 0u);
    EXPECT_EQ(t[1].source_index, 0u);
    EXPECT_EQ(info().source_bytes, 512u);
}

}  // namespace
