// Builds texture-pack files for tests: PNG through libpng, JPEG through stb_image_write, WebP (still and
// animated) through libwebp; and headers alone for images too large to make.
#pragma once

#include <png.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace packbuild {

// Turns one in-memory RGBA image into encoded file bytes, which write_file then puts on disk. The
// encoders share this struct and its tightly packed rows, so none of them needs a separate stride.
// The CRC and name helpers at the end work on texture words and hashes, not on this struct.
struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
    // Widening y first keeps the index from wrapping at 32 bits. With width 4, pixel (1, 2) starts
    // at byte (2 * 4 + 1) * 4 = 36. Nothing checks the range.
    uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t(y) * width + x) * 4]; }
};

inline Rgba image(uint32_t w, uint32_t h, uint32_t (*colour)(uint32_t x, uint32_t y)) {
    Rgba img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);  // 0xAABBGGRR
            uint8_t* p = img.at(x, y);
            // Shifting fixes the order as R, G, B, A on any host: 0xFF000080 is stored as 80 00 00
            // FF.
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = uint8_t(c >> 24);
        }
    return img;
}

inline std::vector<uint8_t> png(const Rgba& img) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = img.width;
    pi.height = img.height;
    pi.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call encodes. Row stride
    // 0 means packed rows.
    png_image_write_to_memory(&pi, nullptr, &size, 0, img.pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// A PNG signature and an IHDR chunk declaring w x h (8-bit RGBA), and nothing else.
inline std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto be = [&](uint32_t v) {
        // PNG integers are big-endian: 256 becomes 00 00 01 00.
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    };
    be(w);
    be(h);
    out.insert(out.end(), {8, 6, 0, 0, 0});
    // A chunk's CRC leaves out its length field, so it starts after 8 signature and 4 length bytes
    // and covers 4 type plus 13 data bytes.
    be(uint32_t(crc32(0, out.data() + 12, 17)));
    return out;
}

inline std::vector<uint8_t> jpeg(const Rgba& img, int quality = 95) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            // The writer delivers the file in pieces, so each is appended in order.
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, int(img.width), int(img.height), 4, img.pixels.data(), quality);
    return out;
}

inline std::vector<uint8_t> webp_lossless(const Rgba& img) {
    uint8_t* data = nullptr;
    const size_t size =
        WebPEncodeLosslessRGBA(img.pixels.data(), int(img.width), int(img.height), int(img.width * 4), &data);
    std::vector<uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

// Two frames: the image, then its colour inverse.
inline std::vector<uint8_t> webp_animated(const Rgba& img) {
    WebPAnimEncoderOptions opt;
    WebPAnimEncoderOptionsInit(&opt);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(int(img.width), int(img.height), &opt);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Set before the import, so the pixels are kept as ARGB rather than converted to YUV, which
    // would lose colour.
    pic.use_argb = 1;
    pic.width = int(img.width);
    pic.height = int(img.height);
    WebPPictureImportRGBA(&pic, img.pixels.data(), int(img.width * 4));
    WebPAnimEncoderAdd(enc, &pic, 0, &config);
    std::vector<uint8_t> inverse = img.pixels;
    // Alpha, the fourth byte, stays as it was.
    for (size_t i = 0; i < inverse.size(); i += 4)
        for (int k = 0; k < 3; ++k) inverse[i + size_t(k)] = uint8_t(255 - inverse[i + size_t(k)]);
    WebPPicture second;
    WebPPictureInit(&second);
    second.use_argb = 1;
    second.width = int(img.width);
    second.height = int(img.height);
    WebPPictureImportRGBA(&second, inverse.data(), int(img.width * 4));
    WebPAnimEncoderAdd(enc, &second, 100, &config);
    WebPPictureFree(&second);
    // The null frame ends the stream, and its timestamp gives the last frame its length: starts at
    // 0 and 100, end at 200, so 100 ms each.
    WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
    WebPData out_data;
    WebPDataInit(&out_data);
    WebPAnimEncoderAssemble(enc, &out_data);
    // Copied out before the clear releases libwebp's buffer.
    std::vector<uint8_t> out(out_data.bytes, out_data.bytes + out_data.size);
    WebPDataClear(&out_data);
    WebPPictureFree(&pic);
    WebPAnimEncoderDelete(enc);
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return;
    // Empty input still creates the file or cuts it to zero length.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The standard CRC-32 of VRAM words in their little-endian byte image (the pack's key half).
inline uint32_t words_crc(const uint16_t* words, size_t count) {
    std::vector<uint8_t> bytes(count * 2);
    // 0x1234 goes in as 34 12 whatever the host's byte order.
    for (size_t i = 0; i < count; ++i) bytes[2 * i] = uint8_t(words[i]), bytes[2 * i + 1] = uint8_t(words[i] >> 8);
    return uint32_t(::crc32(0, bytes.data(), uInt(bytes.size())));
}

inline std::string key_name(uint32_t texture_hash, uint32_t clut_hash) {
    char name[32];
    // Zero-padded lowercase hex: 0xAB and 1 give 000000ab-00000001.png, 21 characters plus the
    // terminator.
    std::snprintf(name, sizeof name, "%08x-%08x.png", texture_hash, clut_hash);
    return name;
}

}  // namespace packbuild
