/*
 * Converts the GPU's 16-bit video memory into RGB pictures and writes pictures or the raw memory
 * to disk. The display and whole-memory readers share one 15-bit conversion and return an image
 * that owns its pixels, so it stays valid when video memory changes later. Both writers go through
 * the platform's atomic file functions, the PNG one by passing a callback that encodes the image
 * into the open file.
 */
#include "frame_dump.h"

#include <cstdio>

#include "platform/atomic_file.h"
#include "hdtex/png_writer.h"

namespace {

// Counted in halfwords. Both sizes are powers of two, which the wrapping by & (size - 1) below
// relies on.
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;

// A 5-bit channel c widens to (c << 3) | (c >> 2), as every read-out of the renderer does: 31 is full white.
uint8_t widen5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

// Red sits in the lowest five bits and bit 15 is ignored: 0x7C1F becomes 255, 0, 255.
void put_rgb15(uint8_t* out, uint16_t p) {
    out[0] = widen5(p & 0x1F);
    out[1] = widen5((p >> 5) & 0x1F);
    out[2] = widen5((p >> 10) & 0x1F);
}

bool write_png(FILE* file, void* user) {
    const RgbImage& image = *static_cast<const RgbImage*>(user);
    return png_write_rgb(file, image.pixels.data(), image.width, image.height) == 1;
}

}  // namespace

RgbImage frame_dump_display(const uint16_t* vram, const GpuDisplayInfo& info) {
    RgbImage image;
    image.width = info.width > 0 ? info.width : 1;
    image.height = info.height > 0 ? info.height : 1;
    // Starts black, which is what a disabled display returns and what 24-bit pixels past the row's
    // end keep.
    image.pixels.assign(size_t(image.width) * size_t(image.height) * 3, 0);
    if (info.disabled || info.width <= 0 || info.height <= 0) return image;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram);
    for (int y = 0; y < image.height; ++y) {
        // Rows wrap at the bottom: display_y 500 with y 20 reads row 8.
        const size_t row = size_t((info.display_y + y) & (kVramHeight - 1)) * kVramWidth;
        uint8_t* out = &image.pixels[size_t(y) * size_t(image.width) * 3];
        for (int x = 0; x < image.width; ++x, out += 3) {
            if (info.depth24) {
                // Three bytes per pixel from the display's start, not wrapping past the row's 2,048 bytes.
                const size_t at = size_t(2 * (info.display_x & (kVramWidth - 1)) + 3 * x);
                // All three bytes must fit: from display_x 1000, x 15 ends at byte 2,047 and is
                // read, while x 16 stays black.
                if (at + 2 < size_t(2 * kVramWidth)) {
                    const uint8_t* p = bytes + row * 2 + at;
                    out[0] = p[0], out[1] = p[1], out[2] = p[2];
                }
            } else {
                // Unlike the 24-bit case, columns wrap within the same row: display_x 1000 with x
                // 24 reads column 0.
                put_rgb15(out, vram[row + size_t((info.display_x + x) & (kVramWidth - 1))]);
            }
        }
    }
    return image;
}

RgbImage frame_dump_vram(const uint16_t* vram) {
    RgbImage image;
    image.width = kVramWidth;
    image.height = kVramHeight;
    image.pixels.resize(size_t(kVramWidth) * kVramHeight * 3);
    for (size_t i = 0; i < size_t(kVramWidth) * kVramHeight; ++i) put_rgb15(&image.pixels[i * 3], vram[i]);
    return image;
}

bool frame_dump_write_png(const std::string& path, const RgbImage& image, std::string* error) {
    // The writer only reads the image.
    return platform_write_file_atomic_with(path, write_png, const_cast<RgbImage*>(&image), error);
}

bool frame_dump_write_raw_vram(const std::string& path, const uint16_t* vram, std::string* error) {
    std::vector<uint8_t> bytes(size_t(kVramWidth) * kVramHeight * 2);
    for (size_t i = 0; i < size_t(kVramWidth) * kVramHeight; ++i) {
        // Split by shifts, so the file is little-endian whatever the host's byte order.
        bytes[2 * i] = uint8_t(vram[i]);
        bytes[2 * i + 1] = uint8_t(vram[i] >> 8);
    }
    return platform_write_file_atomic(path, bytes.data(), bytes.size(), error);
}
