// The name-keyed pack's worker: decode requests, the decode cache's limits and leases, and dump files written
// under a temporary name and published without replacing what is there.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "named_pack_test_util.h"

namespace {

namespace fs = std::filesystem;

uint32_t gradient(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 8) | (y * 8) << 8; }

// Holds the worker inside a dump job's publish step until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    static void hook(const char*, void* user) {
        auto* g = static_cast<Gate*>(user);
        std::unique_lock<std::mutex> lock(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(lock, [g] { return g->open; });
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

class NamedWorker : public namedtest::NamedPackTest {
protected:
    // Writes n replacement images of the given side (entry i + 1 is the image with texture hash i + 1).
    void images(uint32_t n, uint32_t side) {
        for (uint32_t i = 0; i < n; ++i) {
            NamedTextureKey key{i + 1, 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0};
            packbuild::write_file(root() / "replacements" / (name(key) + ".png"),
                                  packbuild::png(packbuild::image(side, side, gradient)));
        }
    }
    int settle(uint64_t id) {
        int r = named_texture_pack_request_decode(pack_, id);
        if (r == 0) {
            named_texture_pack_decode_wait_idle(pack_);
            r = named_texture_pack_request_decode(pack_, id);
        }
        return r;
    }
    // Records one 16 x 16 15-bit use and queues its dump without waiting for it to be written.
    void queue_one_dump(uint32_t x = 0, uint16_t colour = 0x7C1F) {
        ASSERT_EQ(upload(x, 0, 16, 16, [colour](uint32_t, uint32_t) { return colour; }), 1);
        auto q = query(uint16_t(x & ~63u), 0, 2, uint8_t(x & 63), uint8_t((x & 63) + 15), 0, 15);
        ASSERT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, nullptr, 0), 1);
        ASSERT_EQ(named_texture_pack_checkpoint_dumps(pack_, nullptr, 0), 1);
    }
    std::string dump_name(uint32_t x, uint16_t colour) {
        std::vector<uint16_t> words(256, colour);
        NamedTextureKey key{hash(words.data(), words.size()), 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0};
        (void)x;
        return name(key) + ".png";
    }
};

TEST_F(NamedWorker, RequestsAcquisitionsAndLeases) {
    images(3, 8);
    // A second file with entry 3's name makes it ambiguous.
    NamedTextureKey key3{3, 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0};
    packbuild::write_file(root() / "replacements" / "more" / (name(key3) + ".webp"),
                          packbuild::webp_lossless(packbuild::image(8, 8, gradient)));
    packbuild::write_file(root() / "replacements" / "zero" /
                              (name(NamedTextureKey{9, 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0}) + ".png"),
                          {});
    open();
    ASSERT_EQ(info().entry_count, 4u);
    NamedTexturePixels px{};
    struct Case {
        uint64_t id;
        int first, settled;
    };
    // Entries sort by path: 1 the WebP under "more/" (ambiguous: the third PNG has its name), 2 and 3 the first two
    // PNGs, 4 the 0-byte file.
    const Case cases[] = {{0, -1, -1}, {5, -1, -1}, {1, -1, -1}, {2, 0, 1}, {4, 0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(named_texture_pack_request_decode(pack_, c.id), c.first) << c.id;
        EXPECT_EQ(settle(c.id), c.settled) << c.id;
        EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, c.id, &px), c.settled < 0 && c.first == 0 ? -1
                                                                        : c.settled == 1              ? 1
                                                                                                      : 0)
            << c.id;
        if (c.settled == 1) {
            EXPECT_EQ(px.width, 8u);
            EXPECT_EQ(px.stride, 32u);
            EXPECT_EQ(px.pixels[4 * 9 + 0], 8);  // texel (1, 1): red 8, green 8
            EXPECT_EQ(px.pixels[4 * 9 + 1], 8);
        }
        named_texture_pixels_release(&px);
    }
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 2, nullptr), -1);
    EXPECT_EQ(named_texture_pack_acquire_decoded(nullptr, 2, &px), -1);
    EXPECT_EQ(info().decoded_images, 1u);
    EXPECT_EQ(info().decoded_bytes, 256u);

    // A lease keeps its pixels past eviction and past the pack.
    ASSERT_EQ(named_texture_pack_acquire_decoded(pack_, 2, &px), 1);
    named_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_EQ(info().decode_evictions, 1u);
    EXPECT_EQ(named_texture_pack_request_decode(pack_, 3), -1) << "with a budget of 0 nothing is decoded";
    named_texture_pack_destroy(pack_);
    pack_ = nullptr;
    EXPECT_EQ(px.pixels[4 * 9 + 1], 8);
    named_texture_pixels_release(&px);
    EXPECT_EQ(px.lease, nullptr);
    named_texture_pixels_release(&px);
    named_texture_pixels_release(nullptr);
}

TEST_F(NamedWorker, BudgetFromConfigAndImagesThatDoNotFit) {
    images(3, 32);  // 4096 bytes each
    open("MaxReplacementCacheVRAMUsage: 0\n");
    EXPECT_EQ(named_texture_pack_request_decode(pack_, 1), -1);
    named_texture_pack_set_decode_budget(pack_, 8192);
    EXPECT_EQ(settle(1), 1);
    EXPECT_EQ(settle(2), 1);
    EXPECT_EQ(settle(1), 1);  // entry 2 is now the least recently used
    EXPECT_EQ(settle(3), 1);
    NamedTexturePixels px{};
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 2, &px), 0) << "evicted";
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 1, &px), 1);
    named_texture_pixels_release(&px);
    EXPECT_EQ(info().decode_evictions, 1u);
    // An image larger than the whole budget fails, after every ready image was evicted for it.
    named_texture_pack_set_decode_budget(pack_, 8192);
    named_texture_pack_set_decode_budget(pack_, 4000);
    EXPECT_EQ(info().decoded_bytes, 0u);
    EXPECT_EQ(settle(2), -1);
}

TEST_F(NamedWorker, QueueAndRecordLimits) {
    images(513, 1);
    open("DumpC16Textures: true\nDumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n");
    // Hold the worker in a dump job so requests pile up.
    Gate gate;
    named_texture_pack_set_dump_publish_hook_for_test(Gate::hook, &gate);
    queue_one_dump();
    gate.wait_entered();
    for (uint64_t id = 1; id <= 32; ++id) EXPECT_EQ(named_texture_pack_request_decode(pack_, id), 0);
    EXPECT_EQ(named_texture_pack_request_decode(pack_, 33), 0);
    gate.release();
    named_texture_pack_decode_wait_idle(pack_);
    NamedTexturePixels px{};
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 33, &px), 0) << "the 33rd request made no record";
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 32, &px), 1);
    named_texture_pixels_release(&px);
    named_texture_pack_set_dump_publish_hook_for_test(nullptr, nullptr);
    // Fill the 512 records; the 513th request evicts the least recently used one without counting an eviction.
    for (uint64_t id = 33; id <= 512; ++id) {
        ASSERT_EQ(named_texture_pack_request_decode(pack_, id), 0) << id;
        if (id % 16 == 0) named_texture_pack_decode_wait_idle(pack_);
    }
    named_texture_pack_decode_wait_idle(pack_);
    for (uint64_t id = 1; id <= 512; ++id) ASSERT_EQ(named_texture_pack_request_decode(pack_, id), 1) << id;
    EXPECT_EQ(named_texture_pack_request_decode(pack_, 1), 1);  // entry 2 becomes the oldest use
    EXPECT_EQ(named_texture_pack_request_decode(pack_, 513), 0);
    named_texture_pack_decode_wait_idle(pack_);
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 2, &px), 0);
    EXPECT_EQ(named_texture_pack_acquire_decoded(pack_, 513, &px), 1);
    named_texture_pixels_release(&px);
    EXPECT_EQ(info().decode_evictions, 0u);
}

TEST_F(NamedWorker, PublishingKeepsFilesThatAreThere) {
    open("DumpC16Textures: true\n");
    // A dump whose file exists already is skipped without a temporary file.
    fs::create_directories(dumps());
    packbuild::write_text(dumps() / dump_name(0, 0x7C1F), "mine");
    queue_one_dump(0, 0x7C1F);
    EXPECT_EQ(flush(), 1);
    EXPECT_EQ(dumped(), std::vector<std::string>{dump_name(0, 0x7C1F)});
    // A file that appears between the check and the rename stays; the temporary file goes.
    struct Intruder {
        static void hook(const char* path, void*) { packbuild::write_text(path, "theirs"); }
    };
    named_texture_pack_set_dump_publish_hook_for_test(Intruder::hook, nullptr);
    queue_one_dump(64, 0x03E0);
    std::string message;
    EXPECT_EQ(flush(&message), 1) << message;
    const std::vector<std::string> both = {dump_name(64, 0x03E0), dump_name(0, 0x7C1F)};
    std::vector<std::string> expected = both;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dumped(), expected);
    std::ifstream in(dumps() / dump_name(64, 0x03E0));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "theirs");
}

TEST_F(NamedWorker, AFailedDumpLatchesUntilReset) {
    open("DumpC16Textures: true\n");
    packbuild::write_text(dumps(), "a file where the folder should be");
    queue_one_dump(0, 0x7C1F);
    std::string first, second;
    EXPECT_EQ(flush(&first), -1);
    EXPECT_EQ(first.rfind("cannot create texture dump directory: ", 0), 0u) << first;
    EXPECT_EQ(flush(&second), -1) << "nothing else failed, the failure is still reported";
    EXPECT_EQ(second, first);
    auto q = query(64, 0, 2, 0, 15, 0, 15);
    char err[256] = "";
    EXPECT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), first);
    fs::remove(dumps());
    named_texture_pack_reset_dump(pack_);
    EXPECT_EQ(flush(), 1);
    EXPECT_EQ(named_texture_pack_dump_draw(pack_, &q, 0, err, sizeof err), 0);
}

TEST_F(NamedWorker, DestroyWritesQueuedDumps) {
    open("DumpC16Textures: true\n");
    EXPECT_FALSE(fs::exists(dumps())) << "opening creates no folder; the first dump does";
    Gate gate;
    named_texture_pack_set_dump_publish_hook_for_test(Gate::hook, &gate);
    queue_one_dump(0, 0x7C1F);
    gate.wait_entered();
    queue_one_dump(64, 0x03E0);
    queue_one_dump(128, 0x001F);
    gate.release();
    named_texture_pack_destroy(pack_);
    pack_ = nullptr;
    EXPECT_EQ(dumped().size(), 3u);
    for (const std::string& f : dumped()) EXPECT_EQ(f.find(".partial-"), std::string::npos) << f;
}

}  // namespace
