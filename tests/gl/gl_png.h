// Reads a PNG written by the present shots back as 0xRRGGBB pixels, rows top first.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gltest {

// Empty when the file cannot be read.
inline std::vector<uint32_t> decode_png(const std::string& path, int* w, int* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> out;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(size_t(img.width) * img.height * 3);
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return out;
    *w = int(img.width), *h = int(img.height);
    for (size_t i = 0; i < rgb.size(); i += 3)
        out.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return out;
}

}  // namespace gltest
