// Replacement images (PNG, JPEG, WebP): a header check against fixed limits, then a decode to RGBA8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    uint32_t width;
    uint32_t height;
    uint32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4 bytes, RGBA8, rows top first, no gaps
};

// Both check the header first: at most 64 MiB encoded, 1..8192 pixels a side, at most 16,777,216 pixels and
// width x height x 4 within rgba_budget. On failure `error` holds one sentence and the output is empty.
bool texture_image_probe(const uint8_t* data, size_t size, size_t rgba_budget, TextureImageProbe& out,
                         std::string& error);
bool texture_image_decode(const uint8_t* data, size_t size, size_t rgba_budget, DecodedTextureImage& out,
                          std::string& error);

// Reads a whole replacement file of 1 to 67,108,864 bytes; false for an unreadable, empty or larger file.
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& data);
// Lowers the calling thread's priority so pack workers yield to the game and the renderer.
void texture_worker_lower_priority();
