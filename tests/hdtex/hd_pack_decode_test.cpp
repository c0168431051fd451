// The Hashes.ini pack's decode cache: requests queue decodes for the worker, ready images are leased, the byte
// budget evicts the least recently used, and leases outlive eviction and the pack.
#include <cstring>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;
using hdtest::TempFolder;

uint32_t gradient(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 8) | (y * 8) << 8; }

class HdDecode : public TempFolder {
protected:
    // Writes images named (i, 0) for i = 1..n with the given sizes, plus a corrupt one (0xBAD, 0) and an
    // ambiguous pair (0xA, 0); opens the pack.
    void open(const std::vector<uint32_t>& sides) {
        for (size_t i = 0; i < sides.size(); ++i)
            packbuild::write_file(dir_ / packbuild::key_name(uint32_t(i + 1), 0),
                                  packbuild::png(packbuild::image(sides[i], sides[i], gradient)));
        packbuild::write_text(dir_ / packbuild::key_name(0xBAD, 0), "\x89PNG\r\n\x1a\nnot really");
        packbuild::write_file(dir_ / "a00-0.png", packbuild::png(packbuild::image(2, 2, gradient)));
        packbuild::write_file(dir_ / "0A00-0.png", packbuild::png(packbuild::image(2, 2, gradient)));
        char error[256];
        ASSERT_EQ(hd_texture_pack_create(dir_.string().c_str(), &pack_, error, sizeof error), 1) << error;
    }
    void TearDown() override {
        hd_texture_pack_destroy(pack_);
        TempFolder::TearDown();
    }
    int ready(uint32_t key) {
        int r = hd_texture_pack_request_decode(pack_, key, 0);
        if (r == 0) {
            hd_texture_pack_decode_wait_idle(pack_);
            r = hd_texture_pack_request_decode(pack_, key, 0);
        }
        return r;
    }
    HdTexturePack* pack_ = nullptr;
};

TEST_F(HdDecode, FirstRequestQueuesThenTheImageIsLeased) {
    open({16});
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 0);
    HdTexturePixels px;
    hd_texture_pack_decode_wait_idle(pack_);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 1);
    EXPECT_EQ(px.width, 16u);
    EXPECT_EQ(px.height, 16u);
    EXPECT_EQ(px.stride, 64u);
    EXPECT_EQ(px.pixels[(3 * 16 + 5) * 4 + 0], 5 * 8);
    EXPECT_EQ(px.pixels[(3 * 16 + 5) * 4 + 1], 3 * 8);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(px.lease, nullptr);
    hd_texture_pixels_release(&px);  // a zeroed record is harmless
    hd_texture_pixels_release(nullptr);
}

TEST_F(HdDecode, FailuresAreFinalAndUnusableKeysNeverQueue) {
    open({4});
    testing::internal::CaptureStderr();
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 0xBAD, 0), 0);
    hd_texture_pack_decode_wait_idle(pack_);
    // The refusal is said once in the log, naming the image.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("kelvardin: texture pack: replacement ", 0), 0u) << log;
    EXPECT_NE(log.find(packbuild::key_name(0xBAD, 0) + " refused: "), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    // The file is not read again: replacing it with a good image changes nothing.
    packbuild::write_file(dir_ / packbuild::key_name(0xBAD, 0), packbuild::png(packbuild::image(2, 2, gradient)));
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 0xBAD, 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 0xBAD, 0), -1);
    HdTexturePixels px{reinterpret_cast<const uint8_t*>(1), 1, 1, 1, nullptr};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 0xBAD, 0, &px), -1);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 0xA00, 0), -1) << "ambiguous";
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 0x77, 0), -1) << "no entry";
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, nullptr), -1);
    px.pixels = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &px), -1);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 0) << "never requested";
}

TEST_F(HdDecode, BudgetEvictsTheLeastRecentlyUsedAndLeasesSurvive) {
    open({64, 32, 32, 32});  // 16,384 then 4,096 bytes each
    hd_texture_pack_set_decode_budget(pack_, 10000);
    EXPECT_EQ(ready(1), -1) << "larger than the whole budget";
    EXPECT_EQ(ready(2), 1);
    EXPECT_EQ(ready(3), 1);
    HdTexturePixels held;
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &held), 1);  // 2 is now the more recent
    std::vector<uint8_t> copy(held.pixels, held.pixels + held.stride * held.height);
    EXPECT_EQ(ready(4), 1);  // evicts 3
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 3, 0, &px), 0);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 1);
    hd_texture_pixels_release(&px);
    // Budget 0 evicts every ready image; new keys are refused; the lease still reads its pixels, also after
    // the pack is gone.
    hd_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 3, 0), -1);
    hd_texture_pack_destroy(pack_);
    pack_ = nullptr;
    EXPECT_EQ(std::memcmp(copy.data(), held.pixels, copy.size()), 0);
    hd_texture_pixels_release(&held);
}

TEST_F(HdDecode, AtMost32KeysWaitInTheQueue) {
    std::vector<uint32_t> sides(40, 256);
    open(sides);
    // 40 requests at once: the queue holds at most 32, so unless the worker keeps up some are dropped (answer
    // 0, nothing queued); each dropped key is queued by a later request and decoded then.
    for (uint32_t k = 1; k <= 40; ++k) EXPECT_EQ(hd_texture_pack_request_decode(pack_, k, 0), 0);
    hd_texture_pack_decode_wait_idle(pack_);
    for (uint32_t k = 1; k <= 40; ++k) hd_texture_pack_request_decode(pack_, k, 0);
    hd_texture_pack_decode_wait_idle(pack_);
    for (uint32_t k = 1; k <= 40; ++k) EXPECT_EQ(hd_texture_pack_request_decode(pack_, k, 0), 1) << k;
}

}  // namespace
