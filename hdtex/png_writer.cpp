// PNG writer: signature, IHDR, one IDAT of stored deflate blocks with the Adler-32, IEND; RGB or RGBA.
#include "hdtex/png_writer.h"

#include <cstdlib>
#include <cstring>

#include "diag/hash.h"

namespace {

// Writes the highest byte first whatever the host's byte order, so 13 becomes 00 00 00 0D.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

// type must have four characters. Nothing is returned: a failed write stays in the stream's error
// flag, which png_write_channels tests at the end.
extern "C" void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t len) {
    uint8_t head[8];
    put_be32(head, uint32_t(len));
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, f);
    if (len) std::fwrite(data, 1, len, f);
    uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    crc = crc32_update(crc, data, len) ^ 0xFFFFFFFFu;
    uint8_t tail[4];
    put_be32(tail, crc);
    std::fwrite(tail, 1, 4, f);
}

extern "C" int png_write_channels(FILE* file, const uint8_t* pixels, unsigned width, unsigned height,
                                  unsigned channels) {
    if (!file || !pixels || width < 1 || height < 1 || (channels != 3 && channels != 4)) return 0;
    // Each row starts with one filter byte, so a width of 2 with 4 channels takes 9 bytes.
    const size_t row = size_t(width) * channels + 1;
    const size_t raw_size = row * size_t(height);
    // A chunk length is 32 bits; pictures too large for one IDAT are refused rather than written corrupt.
    const size_t blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    // Two bytes of zlib header, five per block header, the raw rows and four of Adler-32. A stored
    // block holds at most 65535 bytes, so 65536 raw bytes need two blocks.
    const size_t idat_len = 2 + 5 * blocks + raw_size + 4;
    if (idat_len > 0x7FFFFFFFu) return 0;
    uint8_t* idat = static_cast<uint8_t*>(std::malloc(idat_len));
    if (!idat) return 0;

    size_t o = 0;
    idat[o++] = 0x78;
    idat[o++] = 0x01;
    uint32_t s1 = 1, s2 = 0;
    size_t run = 0;  // bytes summed since the last modulo
    size_t raw_pos = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t len = raw_size - raw_pos < 65535 ? raw_size - raw_pos : 65535;
        // Only the last block carries the final flag.
        idat[o++] = b + 1 == blocks ? 1 : 0;
        idat[o++] = uint8_t(len), idat[o++] = uint8_t(len >> 8);
        // The length is followed by its complement: 9 is stored as 09 00 F6 FF.
        idat[o++] = uint8_t(~len), idat[o++] = uint8_t(~len >> 8);
        for (size_t i = 0; i < len; ++i, ++raw_pos) {
            const size_t y = raw_pos / row, x = raw_pos % row;
            // Filter type 0 leaves the row unchanged. The source has no filter bytes, hence row -
            // 1.
            const uint8_t v = x == 0 ? 0 : pixels[y * (row - 1) + (x - 1)];
            idat[o++] = v;
            s1 += v;
            s2 += s1;
            // 5552 is the longest run whose sums still fit in 32 bits.
            if (++run == 5552) {
                s1 %= 65521, s2 %= 65521;
                run = 0;
            }
        }
    }
    s1 %= 65521, s2 %= 65521;
    put_be32(idat + o, s2 << 16 | s1);
    o += 4;

    // Writing starts only now, so a refused size or failed allocation leaves the file untouched.
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8, ihdr[9] = channels == 4 ? 6 : 2, ihdr[10] = 0, ihdr[11] = 0, ihdr[12] = 0;  // RGBA or RGB
    png_chunk(file, "IHDR", ihdr, 13);
    png_chunk(file, "IDAT", idat, o);
    png_chunk(file, "IEND", nullptr, 0);
    std::free(idat);
    return std::ferror(file) ? 0 : 1;
}

extern "C" int png_write_rgb(FILE* file, const uint8_t* pixels, int width, int height) {
    // A negative size would turn into a huge unsigned one.
    if (width < 1 || height < 1) return 0;
    return png_write_channels(file, pixels, unsigned(width), unsigned(height), 3);
}
