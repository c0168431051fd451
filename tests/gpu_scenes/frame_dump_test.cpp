// psx-exe-run's pictures: the display area and the whole VRAM, written as PNG and read back with libpng.
#include <gtest/gtest.h>

#include <vector>

#include "scene_support.h"
#include "tools/psx-exe-run/frame_dump.h"

namespace {

using namespace scenes;

// A VRAM whose every halfword differs from its neighbours in all three channels.
std::vector<uint16_t> patterned_vram() {
    // Row-major, 1024 halfwords to a row. The pattern is computed as int and cut to 16 bits, so
    // the high bits of y << 10 drop off.
    std::vector<uint16_t> v(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[size_t(y) * 1024 + size_t(x)] = uint16_t((x * 7 + y * 3) ^ (x << 5) ^ (y << 10) ^ ((x & 1) << 15));
    return v;
}

// Reads VRAM as bytes, the low half of each halfword first: byte_x 5 is the high byte of halfword
// 2. Rows wrap at 512 but byte_x does not, so callers must keep it below 2048.
uint8_t vram_byte(const std::vector<uint16_t>& v, int y, int byte_x) {
    const uint16_t h = v[size_t(y & 511) * 1024 + size_t(byte_x / 2)];
    return uint8_t(byte_x & 1 ? h >> 8 : h);
}

// A failed write is recorded without stopping the test, and decoding still runs. Each call reuses
// the same file name, so a picture must be decoded before the next is written.
Picture write_and_decode(const ScratchDir& dir, const RgbImage& image) {
    const fs::path file = dir / "picture.png";
    std::string error;
    EXPECT_TRUE(frame_dump_write_png(file.string(), image, &error)) << error;
    return decode_png(file);
}

struct DisplayCase {
    const char* name;
    GpuDisplayInfo info;
};

TEST(FrameDump, DisplayAreaFollowsTheDisplayInformation) {
    // display_x, display_y, width, height, frame_height, top_line, top_padding, screen_offset_y, depth24, disabled
    const DisplayCase cases[] = {
        {"15-bit inside VRAM", {64, 32, 320, 240, 240, 0, 0, 0, 0, 0}},
        {"15-bit wrapping at the right and bottom edges", {1000, 500, 40, 20, 20, 0, 0, 0, 0, 0}},
        {"24-bit", {4, 8, 320, 240, 240, 0, 0, 0, 1, 0}},
        {"24-bit past the row's last byte", {1000, 0, 40, 4, 240, 0, 0, 0, 1, 0}},
        {"display off", {0, 0, 256, 224, 224, 0, 0, 0, 0, 1}},
        {"display off, 24-bit", {0, 0, 368, 480, 480, 0, 0, 0, 1, 1}},
    };
    const std::vector<uint16_t> vram = patterned_vram();
    ScratchDir dir;
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GpuDisplayInfo& i = c.info;
        // The size comes from width and height, not frame_height: the case with height 4 and
        // frame_height 240 expects four rows.
        Picture want = make_picture(i.width, i.height);
        // Tested before the depth, so a disabled display expects a blank picture of full size in
        // either mode.
        if (!i.disabled) {
            for (int y = 0; y < i.height; ++y)
                for (int x = 0; x < i.width; ++x) {
                    if (!i.depth24) {
                        // Both coordinates wrap: from display_x 1000, x = 24 reads column 0, and
                        // from display_y 500, y = 12 reads row 0.
                        const size_t row = size_t((i.display_y + y) & 511), column = size_t((i.display_x + x) & 1023);
                        put15(want, x, y, vram[row * 1024 + column]);
                        continue;
                    }
                    // Three bytes per pixel; a pixel whose bytes run past the row's 2,048 stays black.
                    const int b = 2 * i.display_x + 3 * x;
                    // With display_x 1000, b is 2000 + 3 * x: x = 15 ends on byte 2047 and is
                    // drawn, while x = 16 would start at 2048, so columns 16 to 39 stay black.
                    if (b + 2 >= 2048) continue;
                    uint8_t* o = &want.rgb[(size_t(y) * size_t(i.width) + size_t(x)) * 3];
                    for (int k = 0; k < 3; ++k) o[k] = vram_byte(vram, i.display_y + y, b + k);
                }
        }
        EXPECT_TRUE(same_picture(want, write_and_decode(dir, frame_dump_display(vram.data(), i))));
    }
}

TEST(FrameDump, DisplayOfNoSizeIsOneBlackPixel) {
    const std::vector<uint16_t> vram = patterned_vram();
    // PNG does not allow a zero width or height, so an empty display still needs one pixel. The
    // disabled flag is 0 here; only the size is empty.
    const GpuDisplayInfo info{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ScratchDir dir;
    EXPECT_TRUE(same_picture(make_picture(1, 1), write_and_decode(dir, frame_dump_display(vram.data(), info))));
}

TEST(FrameDump, VramPictureHoldsEveryHalfword) {
    const std::vector<uint16_t> vram = patterned_vram();
    Picture want = make_picture(1024, 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) put15(want, x, y, vram[size_t(y) * 1024 + size_t(x)]);
    ScratchDir dir;
    EXPECT_TRUE(same_picture(want, write_and_decode(dir, frame_dump_vram(vram.data()))));
}

TEST(FrameDump, UnwritablePathReportsAndLeavesNothing) {
    const std::vector<uint16_t> vram = patterned_vram();
    ScratchDir dir;
    // The folder is never created, so the file cannot be opened for writing.
    const fs::path file = dir / "missing-folder/vram.png";
    std::string error;
    EXPECT_FALSE(frame_dump_write_png(file.string(), frame_dump_vram(vram.data()), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
