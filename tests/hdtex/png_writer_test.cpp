// The PNG writer's files, checked byte by byte where the layout is fixed and decoded by two independent
// decoders: libpng, and Python's zlib (which also verifies every chunk CRC and the Adler-32).
#include <gtest/gtest.h>

#include <filesystem>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdtex/png_writer.h"

namespace {

// In the test program's own temporary working folder, removed with it.
std::string temp_path(const char* name) { return (std::filesystem::current_path() / name).string(); }

// Writing i as 3k + c, for pixel k and channel c, the byte is (22k + 7c) mod 256: pixel 0 is 0, 7,
// 14 and pixel 1 is 22, 29, 36. Swapped channels or a shifted row therefore change the comparison.
// The sequence repeats every 128 pixels.
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 7 + i / 3) & 0xFF);
    return p;
}

// A file that can't be opened and an empty file both come back as an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    // An int, not a byte: a 0xFF byte in the file must stay distinct from EOF, or reading would
    // stop there.
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(uint8_t(c));
    std::fclose(f);
    return d;
}

bool write_png(const std::string& path, const std::vector<uint8_t>& pixels, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int ok = png_write_rgb(f, pixels.data(), w, h);
    // fclose stands first in the condition so that the file is closed even when the writer
    // refused. Its result counts too, because buffered bytes may fail to reach the disk only at
    // this point.
    return std::fclose(f) == 0 && ok == 1;
}

// Returns tightly packed RGB rows, or an empty vector on failure. If the header can't be read, *w
// and *h keep the caller's values, which is why callers start them at 0.
std::vector<uint8_t> decode_with_libpng(const std::string& path, int* w, int* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Must come after the header read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer size from the format requested here.
    image.format = PNG_FORMAT_RGB;
    out.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    *w = int(image.width);
    *h = int(image.height);
    return out;
}

// Decodes with Python: checks the signature, every chunk CRC and the zlib stream, and prints the pixel bytes
// as hex after "WxH ".
std::string decode_with_python(const std::string& path) {
    // One script per picture: ctest runs the cases as parallel processes.
    const std::string script = path + ".decode.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return "";
    // The script steps from chunk to chunk by 12 + n: length, type and CRC around n data bytes. It
    // joins the IDAT bodies, requires exactly h rows of 3w + 1 bytes, and drops any row whose
    // filter byte isn't 0, so such a row shows up as missing pixels in the caller's comparison.
    std::fputs(
        "import sys, zlib, struct\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "assert d[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "p = 8; idat = b''; w = h = 0\n"
        "while p < len(d):\n"
        "    n, = struct.unpack('>I', d[p:p+4]); t = d[p+4:p+8]; body = d[p+8:p+8+n]\n"
        "    crc, = struct.unpack('>I', d[p+8+n:p+12+n])\n"
        "    assert zlib.crc32(t + body) & 0xffffffff == crc, t\n"
        "    if t == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10]); assert (depth, ctype) == (8, 2)\n"
        "    if t == b'IDAT': idat += body\n"
        "    p += 12 + n\n"
        "raw = zlib.decompress(idat)\n"
        "row = w * 3 + 1\n"
        "assert len(raw) == row * h\n"
        "px = b''.join(raw[r*row+1:(r+1)*row] for r in range(h) if raw[r*row] == 0)\n"
        "print('%dx%d %s' % (w, h, px.hex()))\n",
        f);
    std::fclose(f);
    const std::string cmd = std::string(ZP_PYTHON) + " " + script + " " + path;
    // Reads just the script's standard output. A failed assert ends the script before its print,
    // so the result is an empty string, which can't equal the "WxH hex" text a caller expects.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Two lowercase digits per byte, high half first (0x1F gives "1f"), to match what Python's
// bytes.hex() prints.
std::string hex(const std::vector<uint8_t>& v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) s += d[b >> 4], s += d[b & 15];
    return s;
}

}  // namespace

TEST(PngWriter, OnePixelLayout) {
    const std::string path = temp_path("one.png");
    ASSERT_TRUE(write_png(path, {0x12, 0x34, 0x56}, 1, 1));
    const std::vector<uint8_t> d = read_file(path);
    // Signature, IHDR (8 + 13 + 4), then IDAT: length 2 + 5 + 4 + 4 = 15.
    ASSERT_GE(d.size(), 33u + 8u + 15u);
    // Offset 33 is the end of IHDR; 8 more bytes skip the IDAT length and type, so the copy starts
    // at the zlib header.
    const std::vector<uint8_t> idat(d.begin() + 33 + 8, d.begin() + 33 + 8 + 15);
    // In order: zlib header 78 01, a final stored block (01), its length 4 in little-endian form
    // and that length's complement, filter byte 00, then the pixel.
    const std::vector<uint8_t> want = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56,
                                       // Adler-32 of 00 12 34 56: s1 = 0x9D, s2 = 1 + 0x13 + 0x47 + 0x9D = 0xF8
                                       0x00, 0xF8, 0x00, 0x9D};
    EXPECT_EQ(idat, want);
    // IEND carries no data, so the file's last 8 bytes are its type followed by its CRC.
    EXPECT_EQ(std::string(d.end() - 8, d.end() - 4), "IEND");
}

TEST(PngWriter, BlockBoundaries) {
    // Raw size = h * (3w + 1): 65535 bytes (w = 21844, h = 1) is one final block; 65536 (w = 5, h = 4096) two.
    struct Case {
        int w, h;
        size_t blocks;
    } cases[] = {{21844, 1, 1}, {5, 4096, 2}, {3, 1, 1}};
    for (const Case& k : cases) {
        const std::string path = temp_path("blocks.png");
        const std::vector<uint8_t> px = pattern(k.w, k.h);
        ASSERT_TRUE(write_png(path, px, k.w, k.h));
        const std::vector<uint8_t> d = read_file(path);
        // PNG lengths are big-endian, and the IDAT length sits right after the 33 bytes of
        // signature and IHDR.
        const uint32_t idat_len = uint32_t(d[33]) << 24 | uint32_t(d[34]) << 16 | uint32_t(d[35]) << 8 | d[36];
        const size_t raw = size_t(k.h) * (size_t(k.w) * 3 + 1);
        // Zlib header, 5 bytes per stored block header, raw rows, Adler-32. For 5 x 4096 that is 2
        // + 10 + 65536 + 4 = 65552; for 3 x 1 it is 2 + 5 + 10 + 4 = 21.
        EXPECT_EQ(idat_len, 2 + 5 * k.blocks + raw + 4) << k.w << "x" << k.h;
        EXPECT_EQ(d[41 + 2], k.blocks == 1 ? 1 : 0);  // the first block's final flag
        int w = 0, h = 0;
        EXPECT_EQ(decode_with_libpng(path, &w, &h), px);
        EXPECT_EQ(w, k.w);
        EXPECT_EQ(h, k.h);
    }
}

TEST(PngWriter, PythonZlibDecodesThePicture) {
    const std::string path = temp_path("python.png");
    const std::vector<uint8_t> px = pattern(37, 23);
    ASSERT_TRUE(write_png(path, px, 37, 23));
    EXPECT_EQ(decode_with_python(path), "37x23 " + hex(px));
}

// Raw size is 480 x (640 x 3 + 1) = 922,080 bytes, so at least 15 stored blocks are needed, and a
// 65,535-byte block ends in the middle of a row. An Adler sum that is never reduced would overflow
// 32 bits at this length.
TEST(PngWriter, LargePictureSpanningManyBlocksAndAdlerRuns) {
    const std::string path = temp_path("large.png");
    const std::vector<uint8_t> px = pattern(640, 480);
    ASSERT_TRUE(write_png(path, px, 640, 480));
    EXPECT_EQ(decode_with_python(path), "640x480 " + hex(px));
}

TEST(PngWriter, RefusesNothingToWrite) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const uint8_t p[3] = {1, 2, 3};
    // A zero width and a null file are each refused with 0. The writer leaves the stream open, so
    // the test closes it.
    EXPECT_EQ(png_write_rgb(f, p, 0, 1), 0);
    EXPECT_EQ(png_write_rgb(nullptr, p, 1, 1), 0);
    std::fclose(f);
}

namespace {

// Writes a 4-channel picture and returns the file's bytes, or nothing if the file can't be opened
// or the writer doesn't report 1. The temporary file is removed in both outcomes of the write.
std::vector<uint8_t> rgba_file(const std::vector<uint8_t>& pixels, unsigned w, unsigned h) {
    const std::string path = temp_path("rgba.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const int ok = png_write_channels(f, pixels.data(), w, h, 4);
    std::fclose(f);
    std::vector<uint8_t> bytes = read_file(path);
    std::remove(path.c_str());
    return ok == 1 ? bytes : std::vector<uint8_t>();
}

// Each byte is widened before its shift: a plain uint8_t promotes to int, where a value of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// RGBA files (texture dumps): the 2 x 1 file byte by byte, a raw image of exactly 65,536 bytes in two stored
// blocks, and libpng reading back every pixel with its alpha.
TEST(PngWriterRgba, LayoutIsFixedAndDecodesToTheSamePixels) {
    // The first pixel has alpha 0 but a non-zero colour, so a writer that multiplied colour by
    // alpha would be caught.
    const std::vector<uint8_t> two = {10, 20, 30, 0, 200, 150, 100, 255};
    const std::vector<uint8_t> file = rgba_file(two, 2, 1);
    // Signature, IHDR, IDAT and IEND. The IDAT chunk is 12 bytes of framing around 2 + 5 + 9 + 4 =
    // 20, where 9 is one filter byte and two 4-byte pixels.
    ASSERT_EQ(file.size(), 8u + 25 + 32 + 12);
    const uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 29), std::vector<uint8_t>(ihdr, ihdr + 21));
    const uint8_t idat[] = {0,    0,    0,    20, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x09,
                            0x00, 0xF6, 0xFF, 0,  10,  20,  30,  0,   200,  150,  100,  255};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 33, file.begin() + 57), std::vector<uint8_t>(idat, idat + 24));
    uint32_t a = 1, b = 0;
    // Adler-32 worked out independently, beginning with the row's filter byte 0; b must add the
    // already updated a. The sums end at a = 766 and b = 2114, so the trailer at offset 57 is
    // 0x084202FE.
    for (uint8_t v : {0, 10, 20, 30, 0, 200, 150, 100, 255}) a = (a + v) % 65521, b = (b + a) % 65521;
    EXPECT_EQ(be32(&file[57]), b << 16 | a);
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()), std::vector<uint8_t>(iend, iend + 12));

    // 65,536 raw bytes (only 3 channels make that size: 4,096 rows of 1 + 5 x 3 bytes) go in two stored blocks
    // of 65,535 and 1 bytes.
    std::vector<uint8_t> rgb(size_t(5) * 4096 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13 + i / 7);
    std::vector<uint8_t> two_blocks;
    {
        const std::string p = temp_path("blocks.png");
        FILE* bf = std::fopen(p.c_str(), "wb");
        ASSERT_NE(bf, nullptr);
        ASSERT_EQ(png_write_channels(bf, rgb.data(), 5, 4096, 3), 1);
        std::fclose(bf);
        two_blocks = read_file(p);
        std::remove(p.c_str());
    }
    // An ASSERT, because the checks below index up to the end of the second block's header.
    ASSERT_GT(two_blocks.size(), 33u + 8 + 2 + 5 + 65535 + 5);
    const uint8_t* z = &two_blocks[33 + 8 + 2];
    EXPECT_EQ(be32(&two_blocks[33]), 2u + 5 + 65535 + 5 + 1 + 4);
    EXPECT_EQ(std::vector<uint8_t>(z, z + 5), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0x00, 0x00}));
    // The second block starts right after the first one's 65,535 bytes: final flag 1, length 1,
    // complement 0xFFFE, low byte first.
    EXPECT_EQ(std::vector<uint8_t>(z + 5 + 65535, z + 5 + 65535 + 5), (std::vector<uint8_t>{1, 1, 0, 0xFE, 0xFF}));

    // libpng reads an RGBA image back with every alpha.
    std::vector<uint8_t> big(size_t(1023) * 16 * 4);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + i / 5);
    const std::string path = temp_path("rgba_read.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(png_write_channels(f, big.data(), 1023, 16, 4), 1);
    std::fclose(f);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, big);
    std::remove(path.c_str());
    EXPECT_EQ(png_write_channels(nullptr, big.data(), 1, 1, 4), 0);
    // A real, writable file, so the two refusals below can come only from the channel count of 2
    // and the zero width.
    FILE* scratch = std::fopen(temp_path("refused.png").c_str(), "wb");
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(png_write_channels(scratch, big.data(), 1, 1, 2), 0);
    EXPECT_EQ(png_write_channels(scratch, big.data(), 0, 1, 4), 0);
    std::fclose(scratch);
    std::remove(temp_path("refused.png").c_str());
}

}  // namespace
