// The pictures psx-exe-run writes after its frames: the displayed area and the whole VRAM, as 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu.h"

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height packed RGB triplets, rows top to bottom
};

// The display area as the display information describes it: 15-bit pixels with each 5-bit channel c widened
// to (c << 3) | (c >> 2), 24-bit pixels taken byte by byte. A disabled display, or one of no size, gives a black
// picture of the described size (at least 1 x 1).
RgbImage frame_dump_display(const uint16_t* vram, const GpuDisplayInfo& info);

// All 1,024 x 512 VRAM halfwords as 15-bit colours (the mask bit is dropped).
RgbImage frame_dump_vram(const uint16_t* vram);

// Writes the image as a PNG through a temporary file renamed over `path`. Returns false with *error set when
// the file could not be written.
bool frame_dump_write_png(const std::string& path, const RgbImage& image, std::string* error);

// All 1,024 x 512 VRAM halfwords as they are (mask bits kept), little-endian, rows top first, through a temporary
// file renamed over `path`. Returns false with *error set when the file could not be written.
bool frame_dump_write_raw_vram(const std::string& path, const uint16_t* vram, std::string* error);
