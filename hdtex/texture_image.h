// Replacement images (PNG, JPEG, WebP): a header check against fixed limits, then a decode to RGBA8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4 bytes, RGBA8, rows top first, no gaps
};

enum class TextureDecodeState : uint32_t { Queued = 0, Decoding = 1, Ready = 2, Failed = 3 };

// A pack's record of one image asked for: queued, being decoded, ready (with the image) or failed.
struct TextureDecode {
    TextureDecodeState state = TextureDecodeState::Queued;
    std::string path;  // UTF-8 path of the image file
    std::shared_ptr<const DecodedTextureImage> image;
    uint64_t bytes = 0;  // the image's RGBA bytes when ready
    uint64_t last_use = 0;
};

// Checks the header first: at most 64 MiB encoded, 1..8192 pixels a side, at most 16,777,216 pixels and
// width x height x 4 within rgba_budget. On failure `error` holds one sentence and the output is empty.
bool texture_image_decode(const uint8_t* data, size_t size, size_t rgba_budget, DecodedTextureImage& out,
                          std::string& error);

// Reads a whole replacement file of 1 to 67,108,864 bytes; false for an unreadable, empty or larger file.
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& data);
// Lowers the calling thread's priority so pack workers yield to the game and the renderer.
void texture_worker_lower_priority();

// A share of a decoded image handed to a caller as an opaque lease: the pixels stay valid until it is released,
// whatever the cache that held the image does meanwhile. Null on an allocation failure.
void* texture_image_lend(const std::shared_ptr<const DecodedTextureImage>& image, const uint8_t** pixels,
                         uint32_t* width, uint32_t* height, uint32_t* stride);
void texture_image_lease_release(void* lease);
