// Donor media: one data track stored five ways (an xorriso ISO, raw Mode 1 and Mode 2 BINs with cue sheets, a
// cue over the ISO, a chdman CHD) and a ROM in its three byte orders each load to one buffer; every refusal
// gives its sentence and hands nothing over.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

const fs::path kDiscs = ZP_DISC_FIXTURES;
using Media = std::shared_ptr<const std::vector<uint8_t>>;

// Gives the digest in the form load_mod_media takes as its expected SHA-256. The refusal cases
// below break that form: an upper-case digit or a length of 63 is refused.
std::string sha_of(const std::string& bytes) { return fingerprint_text(bytes); }

// The ISO is the yardstick: its size and digest go in with each of the five images, so a raw image
// passes only when the loader has cut its sectors down to their 2048 data bytes.
TEST(ModDonorMedia, EveryFormOfOneDataTrackGivesTheSameBytes) {
    const std::string iso = read_text(kDiscs / "game.iso");
    ASSERT_EQ(iso.size() % 2048, 0u);
    for (const char* image : {"game.iso", "game_iso.cue", "game_mode1.cue", "game_mode2.cue", "game_mode1.chd"}) {
        SCOPED_TRACE(image);
        Media media;
        // Starts non-empty so that the check after the load proves success clears an old message.
        std::string error = "stale";
        ASSERT_TRUE(load_mod_media(kDiscs / image, "psx-disc", iso.size(), sha_of(iso), media, &error)) << error;
        EXPECT_EQ(error, "");
        ASSERT_TRUE(media);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both disc images on a
        // mismatch.
        EXPECT_TRUE(std::string(media->begin(), media->end()) == iso);
    }
}

TEST(ModDonorMedia, RomsInEveryByteOrderGiveOneBuffer) {
    ScratchDir dir;
    std::string big = "\x80\x37\x12\x40";
    // Neighbouring bytes differ by 7 (28, 35, 42 and so on, cut to 8 bits), so a wrong swap shows
    // in the data and not just in the header. The length of 128 divides by 4, which keeps both
    // loops below inside the string.
    for (int i = 4; i < 128; ++i) big += static_cast<char>(i * 7);
    std::string swapped = big, little = big;
    // Swaps each pair: 80 37 12 40 becomes 37 80 40 12.
    for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // Reverses each group of four: 80 37 12 40 becomes 40 12 37 80.
    for (size_t i = 0; i < big.size(); i += 4) std::reverse(little.begin() + i, little.begin() + i + 4);
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"big.z64", big}, {"swapped.v64", swapped}, {"little.n64", little}}) {
        SCOPED_TRACE(name);
        Media media;
        std::string error;
        // Size and digest are those of the big-endian bytes for all three files, so the digest has
        // to be taken after the bytes are reordered.
        ASSERT_TRUE(load_mod_media(dir.write(name, bytes), "n64-rom", big.size(), sha_of(big), media, &error)) << error;
        EXPECT_TRUE(std::string(media->begin(), media->end()) == big);
    }
    // A file is taken as it is, whatever its first bytes.
    Media media;
    // Reads the file the loop wrote, now with the digest of its bytes as stored. The error pointer
    // is left out here.
    ASSERT_TRUE(load_mod_media(dir.path() / "swapped.v64", "file", swapped.size(), sha_of(swapped), media));
    EXPECT_TRUE(std::string(media->begin(), media->end()) == swapped);
}

TEST(ModDonorMedia, RefusalsGiveTheirSentenceAndNothingElse) {
    ScratchDir dir;
    const std::string iso = read_text(kDiscs / "game.iso");
    // 4 header bytes and 60 of filler: 64 bytes, a whole number of 4-byte words.
    const std::string rom = "\x80\x37\x12\x40" + std::string(60, 'r');
    const fs::path rom_path = dir.write("rom.z64", rom);
    const fs::path odd_rom = dir.write("odd.z64", rom.substr(0, 63));
    const fs::path long_rom = dir.write("long.z64", rom + "xy");
    const fs::path zero_rom = dir.write("zero.z64", std::string(64, '\0'));
    const fs::path fifo = dir.path() / "pipe";
    // Opening a FIFO to read blocks until a writer comes, and none does here, so its cases can
    // finish only if the loader refuses it without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path not_disc = dir.write("notes.cue", "this is not a cue sheet\n");
    const fs::path fifo_track =
        dir.write("fifo.cue", "FILE \"pipe\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The raw Mode 2 image with sector 16's mode byte cleared.
    std::string raw = read_text(kDiscs / "game_mode2.bin");
    // A raw sector has 2352 bytes: 12 of sync, 3 of address, then the mode at offset 15. For
    // sector 16 that is byte 37647.
    raw[16 * 2352 + 15] = 0;
    dir.write("bad.bin", raw);
    const fs::path bad_mode =
        dir.write("bad.cue", "FILE \"bad.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // An ISO whose sector 16 is no primary volume descriptor.
    std::string no_pvd = iso;
    // Sector 16 starts at byte 32768 with the descriptor's type, where 1 means primary.
    no_pvd[16 * 2048] = 2;
    const fs::path no_pvd_path = dir.write("nopvd.iso", no_pvd);
    // The expected sentence is the exception's own text, which holds the path and the platform's
    // wording, so it is taken from the same call at run time.
    std::string file_size_message;
    try {
        (void)fs::file_size(dir.path() / "missing.bin");
    } catch (const std::exception& e) {
        file_size_message = e.what();
    }
    std::string fifo_size_message;
    try {
        (void)fs::file_size(fifo);
    } catch (const std::exception& e) {
        fifo_size_message = e.what();
    }
    const std::string good_sha = sha_of(rom);
    // The sizes and digests given let a case get as far as the check it names: the 63-byte ROM is
    // passed with size 63, so the ROM's length is refused and not a size mismatch. 0x20000001 is
    // one byte above 512 MiB.
    const struct {
        const char* what;
        fs::path path;
        std::string format;
        uint64_t size;
        std::string sha256;
        std::string sentence;
    } cases[] = {
        {"size 0", rom_path, "file", 0, good_sha, "invalid donor size or SHA-256"},
        {"size above 512 MiB", rom_path, "file", 0x20000001, good_sha, "invalid donor size or SHA-256"},
        {"an upper-case digit", rom_path, "file", 64, "A" + good_sha.substr(1), "invalid donor size or SHA-256"},
        {"63 digits", rom_path, "file", 64, good_sha.substr(1), "invalid donor size or SHA-256"},
        {"another size", rom_path, "file", 65, good_sha, "donor file size does not match"},
        {"a missing file", dir.path() / "missing.bin", "file", 64, good_sha, file_size_message},
        {"a FIFO", fifo, "file", 64, good_sha, fifo_size_message},
        {"a 63-byte ROM", odd_rom, "n64-rom", 63, good_sha, "invalid N64 ROM size"},
        {"a 66-byte ROM", long_rom, "n64-rom", 66, good_sha, "invalid N64 ROM size"},
        {"a ROM of zeros", zero_rom, "n64-rom", 64, good_sha, "unrecognized N64 ROM byte order"},
        {"another content", rom_path, "n64-rom", 64, std::string(64, 'a'), "donor SHA-256 does not match"},
        {"not a disc", not_disc, "psx-disc", iso.size(), sha_of(iso), "cannot open donor disc"},
        {"a FIFO as disc", fifo, "psx-disc", iso.size(), sha_of(iso), "cannot open donor disc"},
        {"a cue naming a FIFO", fifo_track, "psx-disc", iso.size(), sha_of(iso),
         "cannot open donor disc: " + fifo.string() + ": not a regular file"},
        {"a non-data sector", bad_mode, "psx-disc", iso.size(), sha_of(iso), "donor volume contains a non-data sector"},
        {"no volume descriptor", no_pvd_path, "psx-disc", iso.size(), sha_of(iso),
         "donor disc is not a 2048-byte ISO9660 volume"},
        {"another track size", kDiscs / "game.iso", "psx-disc", iso.size() + 2048, sha_of(iso),
         "donor data-track size does not match"},
        {"another track content", kDiscs / "game_mode1.cue", "psx-disc", iso.size(), std::string(64, 'b'),
         "donor SHA-256 does not match"},
        {"a folder", dir.path(), "folder", 64, good_sha, "unsupported donor media format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds a buffer beforehand, so a refusal has to reset the pointer and not merely leave it
        // alone.
        Media media = std::make_shared<const std::vector<uint8_t>>(1, 0);
        std::string error = "stale";
        EXPECT_FALSE(load_mod_media(c.path, c.format, c.size, c.sha256, media, &error));
        // Catches a file_size call above that did not throw: its sentence would be empty, and an
        // empty error would then match it.
        EXPECT_FALSE(c.sentence.empty());
        EXPECT_EQ(error, c.sentence);
        EXPECT_FALSE(media);
    }
}

}  // namespace
