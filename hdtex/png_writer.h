// The minimal PNG writer every screenshot and dump of the system uses: 8-bit RGB or RGBA, one IDAT chunk holding
// an uncompressed (stored) zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

// Writes `height` rows of `width` packed RGB triplets as a PNG to a file opened for binary writing. Returns 1
// when the file shows no write error afterwards, 0 on an allocation failure, a write error or a size of 0.
int png_write_rgb(FILE* file, const uint8_t* pixels, int width, int height);
// The same for `channels` 3 (RGB) or 4 (RGBA, colour type 6) bytes per pixel.
int png_write_channels(FILE* file, const uint8_t* pixels, unsigned width, unsigned height, unsigned channels);
// One chunk: length (big-endian), type, data, and the CRC-32 of type and data (big-endian).
void png_chunk(FILE* file, const char* type, const uint8_t* data, size_t length);

}  // extern "C"
