// Replacement images: the header check refuses what the limits forbid before any pixel is allocated, with one
// sentence per cause; PNG, JPEG and WebP decode to the RGBA their encoder was given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "../support/texture_pack_builder.h"
#include "hdtex/texture_image.h"

namespace {

// 64 MiB, which is exactly 8192 x 2048 pixels at 4 bytes each.
constexpr size_t kBudget = 67108864;

// Takes ints so that character literals and values such as 0xFF can be mixed in one list without
// narrowing errors.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(uint8_t(b));
    return out;
}

// Cells are two pixels wide and one row high: on row 0, x = 0 and 1 give 0x800000FF, x = 2 and 3
// give 0xFF00FF00, and the next row is inverted.
uint32_t checker(uint32_t x, uint32_t y) { return ((x / 2 + y) & 1) ? 0xFF00FF00u : 0x800000FFu; }

TEST(TextureImage, HeaderCheckGivesOneSentencePerCause) {
    // Eleven bytes, one short of the full RIFF/WEBP tag, so the data isn't recognised as WebP and
    // gets the general format message. The next array has the whole tag with two stray bytes after
    // it, so it is recognised and then reported as malformed.
    std::vector<uint8_t> riff_web = bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'});
    std::vector<uint8_t> riff_bad = bytes({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'X', 'X'});
    std::vector<uint8_t> png_cut = packbuild::png(packbuild::image(4, 4, checker));
    // Keeps the 8-byte signature and the 4-byte length of IHDR: enough to be taken for a PNG, with
    // no image header to read.
    png_cut.resize(12);
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        // The caller's budget and the fixed 64 MiB cap both apply. 8192 x 2049 needs 67,141,632
        // bytes and is refused even with an unlimited budget, while 8192 x 2048 is refused once
        // the budget is one byte below its size. The message names 64 MiB in both cases.
        size_t budget;
        const char* message;
    } cases[] = {
        {"empty", {}, kBudget, "texture image is empty"},
        {"one byte", bytes({0xFF}), kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"7-byte JPEG start", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J'}), kBudget,
         "malformed JPEG texture image header"},
        {"RIFF....WEB", riff_web, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"RIFF....WEBP with no chunk", riff_bad, kBudget, "malformed WebP texture image header"},
        {"PNG cut inside IHDR", png_cut, kBudget, "malformed PNG texture image header"},
        {"text", bytes({'h', 'e', 'l', 'l', 'o'}), kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"8193 x 1", packbuild::png_header(8193, 1), kBudget, "texture image dimensions exceed 8192 pixels per side"},
        // stb_image's own header scan refuses an image of over 2^30 bytes, before this check sees its sides.
        {"60000 x 60000", packbuild::png_header(60000, 60000), kBudget, "malformed PNG texture image header"},
        {"8193 x 8193", packbuild::png_header(8193, 8193), kBudget,
         "texture image dimensions exceed 8192 pixels per side"},
        {"8192 x 2049", packbuild::png_header(8192, 2049), ~size_t(0),
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"8192 x 2048 under a smaller budget", packbuild::png_header(8192, 2048), kBudget - 1,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"animated WebP", packbuild::webp_animated(packbuild::image(8, 8, checker)), kBudget,
         "animated WebP texture images are unsupported"},
    };
    for (const auto& c : cases) {
        // The error text and the output start with leftovers from a supposed earlier call. A
        // refusal must replace the one and clear the other, so that a caller reusing its objects
        // can't mistake an old picture for the new one.
        std::string error = "stale";
        DecodedTextureImage decoded;
        decoded.width = 3;
        decoded.pixels.assign(12, 1);
        EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), c.budget, decoded, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_TRUE(decoded.pixels.empty() && decoded.width == 0 && decoded.height == 0) << c.what;
    }
    // Over the encoded limit: refused by its size alone.
    const std::vector<uint8_t> png = packbuild::png_header(4, 4);
    DecodedTextureImage decoded;
    std::string error;
    // The length claims 64 MiB + 1 although the buffer holds a mere header. The size check must
    // come before any read of the data, or this call would run past the vector.
    EXPECT_FALSE(texture_image_decode(png.data(), 67108865, kBudget, decoded, error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
    EXPECT_FALSE(texture_image_decode(nullptr, 10, kBudget, decoded, error));
    EXPECT_EQ(error, "texture image is empty");
}

// A header alone at the limits passes the header check: what stops its decode is the missing payload.
TEST(TextureImage, SizesAtTheLimitsPassTheHeaderCheck) {
    // The limits are inclusive: 8192 x 2048 x 4 equals kBudget exactly, and a side of 8192 is
    // accepted in either direction.
    const struct { uint32_t w, h; } sizes[] = {{8192, 2048}, {1, 8192}, {8192, 1}, {1, 1}};
    for (const auto& s : sizes) {
        const std::vector<uint8_t> header = packbuild::png_header(s.w, s.h);
        DecodedTextureImage decoded;
        std::string error;
        EXPECT_FALSE(texture_image_decode(header.data(), header.size(), kBudget, decoded, error));
        // The payload message is the evidence here: a header refusal would have given a header,
        // dimension or budget sentence instead.
        EXPECT_EQ(error, "malformed PNG/JPEG texture image payload") << s.w << "x" << s.h;
    }
}

TEST(TextureImage, EachFormatDecodesToTheRgbaItWasMadeFrom) {
    const packbuild::Rgba img = packbuild::image(13, 7, checker);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        // Used by the test itself, to pick the expected picture: 1 (JPEG) is compared with the
        // opaque copy, 0 and 2 with the original.
        uint32_t format;
        // Largest difference allowed in any single byte. PNG and lossless WebP must match exactly;
        // JPEG is lossy even at quality 100.
        int tolerance;
    };
    packbuild::Rgba opaque = img;
    // JPEG stores no alpha, so its expected picture has 255 in every fourth byte.
    for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    const Case cases[] = {{"PNG", packbuild::png(img), 0, 0},
                          {"WebP lossless", packbuild::webp_lossless(img), 2, 0},
                          {"JPEG", packbuild::jpeg(opaque, 100), 1, 48}};
    for (const Case& c : cases) {
        const packbuild::Rgba& want = c.format == 1 ? opaque : img;
        std::string error;
        DecodedTextureImage out;
        ASSERT_TRUE(texture_image_decode(c.data.data(), c.data.size(), kBudget, out, error)) << c.what << error;
        EXPECT_EQ(out.width, 13u) << c.what;
        EXPECT_EQ(out.height, 7u) << c.what;
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // decoded size.
        ASSERT_EQ(out.pixels.size(), want.pixels.size()) << c.what;
        int worst = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(out.pixels[i]) - int(want.pixels[i])));
        EXPECT_LE(worst, c.tolerance) << c.what;
    }
}

TEST(TextureImage, TruncatedPayloadsFailAfterTheHeader) {
    const packbuild::Rgba img = packbuild::image(64, 64, checker);
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        const char* message;
    } cases[] = {
        {"PNG", packbuild::png(img), "malformed PNG/JPEG texture image payload"},
        {"WebP", packbuild::webp_lossless(img), "malformed WebP texture image payload"},
    };
    for (const auto& c : cases) {
        // Keeps the first two thirds, so the header at the front stays whole and the failure has
        // to come from decoding the pixels.
        std::vector<uint8_t> cut(c.data.begin(), c.data.begin() + std::ptrdiff_t(c.data.size() * 2 / 3));
        std::string error;
        DecodedTextureImage out;
        EXPECT_FALSE(texture_image_decode(cut.data(), cut.size(), kBudget, out, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_TRUE(out.pixels.empty());
    }
}

TEST(TextureImage, PngChunkLongerThanTheInputIsRefusedBeforeDecoding) {
    // A chunk declaring 1.5 GiB in a file of a few hundred bytes: refused from the lengths alone, while the
    // header check still passes (it reads only the image header).
    std::vector<uint8_t> png = packbuild::png(packbuild::image(2, 2, checker));
    // Starts after the 8-byte signature and steps over each chunk's length, type, data and CRC:
    // from IHDR at 8 the next chunk is at 8 + 12 + 13 = 33. The loop has no end check and relies
    // on the built PNG having an IDAT.
    size_t at = 8;
    while (std::memcmp(png.data() + at + 4, "IDAT", 4) != 0)
        at += 12 + (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3]);
    // Overwrites the top byte of the big-endian length: 0x60000000 is 1,610,612,736 bytes. The
    // lower three bytes keep the real length.
    png[at] = 0x60;
    std::string error;
    DecodedTextureImage out;
    EXPECT_FALSE(texture_image_decode(png.data(), png.size(), kBudget, out, error));
    EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
    EXPECT_TRUE(out.pixels.empty());
}

// The file reader behind every pack's worker: a FIFO (no writer ever comes), a device and a folder are
// refused at once without a blocking read; a regular image file is read whole.
TEST(TextureImage, OnlyRegularImageFilesAreRead) {
    // A writable array, since mkdtemp replaces the X characters in place with the name of the
    // folder it created.
    char templ[] = "/tmp/zp-teximg-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::filesystem::path dir = templ;
    // Opening a FIFO for reading normally waits for a writer, so a reader without this guard would
    // hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end. Each entry is named .png, so the name can't be what
    // gets it refused.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::filesystem::create_directories(dir / "folder.png");
    const std::vector<uint8_t> png = packbuild::png(packbuild::image(2, 2, checker));
    packbuild::write_file(dir / "real.png", png);
    for (const char* name : {"fifo.png", "zero.png", "folder.png", "missing.png"}) {
        std::vector<uint8_t> data;
        EXPECT_FALSE(texture_image_read_file((dir / name).string(), data)) << name;
    }
    std::vector<uint8_t> data;
    EXPECT_TRUE(texture_image_read_file((dir / "real.png").string(), data));
    EXPECT_EQ(data, png);
    // Removes the symbolic link itself, not the device it points to.
    std::filesystem::remove_all(dir);
}

}  // namespace
