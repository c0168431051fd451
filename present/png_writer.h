// The minimal PNG writer every screenshot and dump of the system uses: 8-bit RGB, one IDAT chunk holding an
// uncompressed (stored) zlib stream.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Writes `height` rows of `width` packed RGB triplets as a PNG to a file opened for binary writing. Returns 1
// when the file shows no write error afterwards, 0 on an allocation failure, a write error or a size of 0.
int png_write_rgb(FILE* file, const uint8_t* pixels, int width, int height);

}  // extern "C"
