// The Hashes.ini pack's layouts, its replacement index, identity and hashes.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;
using hdtest::TempFolder;

// The picture is the same each time, so tests tell files apart by name and folder alone. Several
// callers pass a path in a folder they have not created, which leaves making the parents to
// packbuild::write_file.
void png_at(const fs::path& p) { packbuild::write_file(p, packbuild::png(packbuild::image(2, 2, hdtest::solid))); }

// The fixture does not keep the pack: a test that gets a non-null pack from open() destroys it
// itself, before TearDown removes the folder.
class HdPackIndex : public TempFolder {
protected:
    // Opens dir; on failure returns null with the sentence in error_.
    HdTexturePack* open(const fs::path& dir) {
        HdTexturePack* pack = nullptr;
        // The filler text shows whether a failed create wrote its sentence: if it did not, error_
        // would read "stale" and the exact comparisons below would fail.
        char error[256] = "stale";
        if (!hd_texture_pack_create(dir.string().c_str(), &pack, error, sizeof error))
            error_ = error;
        else
            error_.clear();
        return pack;
    }
    std::string error_;
};

TEST_F(HdPackIndex, NumericPngNamesAreTheOnlyEntries) {
    // A name is two hexadecimal numbers of up to eight digits with a dash between. The digits and
    // the extension may be in either case, and leading zeros do not count.
    const char* valid[] = {"1a2b3c4d-0.png", "00ABCDEF-FFFF.PNG", "7-7.png"};
    // In turn: a third number, an empty first number, nine digits (more than 32 bits hold), a
    // wrong extension, a digit that is not hexadecimal, an empty second number, no extension.
    const char* invalid[] = {"1-2-3.png", "-5.png", "123456789-1.png", "1-2.jpg", "x-2.png", "1-.png", "1-2"};
    for (const char* n : valid) png_at(dir_ / n);
    for (const char* n : invalid) png_at(dir_ / n);
    fs::create_directories(dir_ / "sub");
    png_at(dir_ / "sub" / "5-5.png");  // not descended
    HdTexturePack* pack = open(dir_);
    ASSERT_NE(pack, nullptr) << error_;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    // Five of the rejected names also end in .png, so this counts files with a valid name and not
    // PNG files in general.
    EXPECT_EQ(info.png_files, 3u);
    EXPECT_EQ(info.replacements, 3u);
    EXPECT_EQ(info.ini_entries, 0u);
    EXPECT_STREQ(info.root, dir_.lexically_normal().string().c_str());
    HdTextureEntryInfo e;
    EXPECT_EQ(hd_texture_pack_lookup_for_test(pack, 0x1a2b3c4d, 0, &e), 1);
    EXPECT_EQ(fs::path(e.path).filename(), "1a2b3c4d-0.png");
    // Without a Hashes.ini value the field is an empty string, not null, so it can be compared
    // without a null check.
    EXPECT_STREQ(e.ini_value, "");
    // The file is named 00ABCDEF-FFFF, and the number 0xABCDEF finds it. The entry argument may be
    // null when just the answer matters.
    EXPECT_EQ(hd_texture_pack_lookup_for_test(pack, 0xABCDEF, 0xFFFF, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup_for_test(pack, 7, 7, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup_for_test(pack, 5, 5, nullptr), 0);
    // A null pack answers -1, which keeps it apart from 0 for a key that is not in the pack.
    EXPECT_EQ(hd_texture_pack_lookup_for_test(nullptr, 7, 7, &e), -1);
    hd_texture_pack_destroy(pack);
}

// The three names differ in leading zeros and all parse to the key (1, 2). png_files counts the
// files, while ambiguous counts keys, hence 3 and 1; a key with several files is not a
// replacement.
TEST_F(HdPackIndex, DuplicateKeysMakeOneAmbiguousEntry) {
    png_at(dir_ / "0001-0002.png");
    png_at(dir_ / "1-2.png");
    png_at(dir_ / "01-02.png");
    HdTexturePack* pack = open(dir_);
    ASSERT_NE(pack, nullptr) << error_;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    EXPECT_EQ(info.png_files, 3u);
    EXPECT_EQ(info.ambiguous, 1u);
    EXPECT_EQ(info.replacements, 0u);
    // The record starts with non-null pointers, so the null path checked below must have been
    // written by the lookup itself.
    HdTextureEntryInfo e{1, 1, "x", "y"};
    EXPECT_EQ(hd_texture_pack_lookup_for_test(pack, 1, 2, &e), 2);
    EXPECT_EQ(e.path, nullptr);
    // This query takes the texture half of the key alone and still says yes for an ambiguous
    // entry, so a yes does not promise that a usable image exists.
    EXPECT_EQ(hd_texture_pack_has_texture(pack, 1), 1);
    hd_texture_pack_destroy(pack);
}

// Each row builds one folder layout and states either the exact error sentence or the folder the
// images must come from. The calls after the loop cover the arguments and the environment
// variable.
TEST_F(HdPackIndex, LayoutsAndTheirFailures) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* error;  // null: opens
        // Null means that the images lie in the pack root itself, whose last path part is "case".
        const char* image_dir_leaf;
    };
    const Case cases[] = {
        {"flat", [](const fs::path& d) { png_at(d / "1-2.png"); }, nullptr, nullptr},
        {"split with two replacement folders",
         [](const fs::path& d) {
             // An empty Hashes.ini is enough for the split layout: its presence counts here, not
             // its entries.
             packbuild::write_text(d / "Hashes.ini", "");
             png_at(d / "a-texture-replacements" / "1-2.png");
             // The suffix is matched without regard to case, so this folder is the second
             // candidate and the choice is refused.
             png_at(d / "B-TEXTURE-REPLACEMENTS" / "1-2.png");
         },
         "pack root must contain exactly one *-texture-replacements directory", nullptr},
        {"split, suffix in upper case",
         [](const fs::path& d) {
             packbuild::write_text(d / "Hashes.ini", "");
             // The reported image_dir keeps the spelling found on disk, although the match ignores
             // case.
             png_at(d / "B-TEXTURE-REPLACEMENTS" / "1-2.png");
         },
         nullptr, "B-TEXTURE-REPLACEMENTS"},
        {"split, the bare suffix",
         [](const fs::path& d) {
             packbuild::write_text(d / "Hashes.ini", "");
             png_at(d / "-texture-replacements" / "1-2.png");
         },
         nullptr, "-texture-replacements"},
        {"flat wins over a replacement folder",
         [](const fs::path& d) {
             // One numeric PNG in the root settles the layout as flat, and image_dir stays the
             // root.
             png_at(d / "3-4.png");
             png_at(d / "x-texture-replacements" / "1-2.png");
         },
         nullptr, nullptr},
        {"nothing", [](const fs::path&) {}, "no numeric PNGs or Hashes.ini + replacement directory found", nullptr},
        {"split without Hashes.ini", [](const fs::path& d) { png_at(d / "x-texture-replacements" / "1-2.png"); },
         "no numeric PNGs or Hashes.ini + replacement directory found", nullptr},
        {"split, empty replacement folder",
         [](const fs::path& d) {
             packbuild::write_text(d / "Hashes.ini", "");
             fs::create_directories(d / "x-texture-replacements");
         },
         "replacement directory has no numeric PNGs", nullptr},
        // A Hashes.ini that cannot be read is named for what it is, not taken for a missing one or a bad layout.
        {"split, Hashes.ini a FIFO",
         [](const fs::path& d) {
             // An ASSERT inside one of these lambdas leaves just the lambda. The loop then goes on
             // to open whatever was built.
             ASSERT_EQ(::mkfifo((d / "Hashes.ini").c_str(), 0600), 0);
             png_at(d / "x-texture-replacements" / "1-2.png");
         },
         "Hashes.ini is a FIFO, not a regular file", nullptr},
        {"split, Hashes.ini a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "Hashes.ini");
             png_at(d / "x-texture-replacements" / "1-2.png");
         },
         "Hashes.ini is a folder, not a regular file", nullptr},
        {"split, Hashes.ini of 3 GiB without a replacement folder",
         [](const fs::path& d) {
             packbuild::write_text(d / "Hashes.ini", "1-2 = big\n");
             // Truncating upwards extends the file without writing 3 GiB of data. The cast comes
             // before the shift because 3 << 30 does not fit a 32-bit int. With no replacement
             // folder present either, the size is the error that must be reported.
             ASSERT_EQ(::truncate((d / "Hashes.ini").c_str(), off_t(3) << 30), 0);
         },
         "Hashes.ini is 3221225472 bytes long, more than the 16 MiB allowed", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path d = dir_ / "case";
        // The rows share one folder name, so files left by the previous row would change the
        // layout under test.
        fs::remove_all(d);
        fs::create_directories(d);
        c.make(d);
        HdTexturePack* pack = open(d);
        // A failed create must leave the pack null, so there is nothing to destroy before moving
        // to the next row.
        if (c.error) {
            EXPECT_EQ(pack, nullptr) << c.what;
            EXPECT_EQ(error_, c.error) << c.what;
            continue;
        }
        ASSERT_NE(pack, nullptr) << c.what << ": " << error_;
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack, &info);
        EXPECT_EQ(fs::path(info.image_dir).filename(), c.image_dir_leaf ? c.image_dir_leaf : "case") << c.what;
        hd_texture_pack_destroy(pack);
    }
    HdTexturePack* pack = nullptr;
    char error[64];
    EXPECT_EQ(hd_texture_pack_create("does-not-exist", &pack, error, sizeof error), 0);
    EXPECT_STREQ(error, "HD asset root is not a directory");
    EXPECT_EQ(hd_texture_pack_create("x", nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pack is null");
    // A value inherited from the environment would give the next call a root. The empty string is
    // treated like a null root: both fall back to the variable.
    unsetenv("KELVARDIN_HD_TEXTURE_ROOT");
    EXPECT_EQ(hd_texture_pack_create("", &pack, error, sizeof error), 0);
    EXPECT_STREQ(error, "HD asset root is unset (KELVARDIN_HD_TEXTURE_ROOT)");
    // Five bytes hold four characters and the terminator, so the sentence is cut to "HD a" and
    // still ends in a null.
    char tiny[5];
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "HD a");
    // The environment names the root when the argument does not.
    png_at(dir_ / "env" / "1-2.png");
    setenv("KELVARDIN_HD_TEXTURE_ROOT", (dir_ / "env").string().c_str(), 1);
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, error, sizeof error), 1) << error;
    hd_texture_pack_destroy(pack);
    // The environment belongs to the whole process, and the folder it names is deleted in
    // TearDown, so it must not reach later tests.
    unsetenv("KELVARDIN_HD_TEXTURE_ROOT");
}

TEST_F(HdPackIndex, HashesIniValuesFollowTheGrammar) {
    png_at(dir_ / "1-2.png");
    png_at(dir_ / "3-4.png");
    // Blank lines, lines starting with # or [, and lines without a valid key or an equals sign add
    // nothing. "[1-2=x]" is skipped as a section although it holds an equals sign. The line
    // endings are mixed on purpose: \r must not end up in a value.
    packbuild::write_text(dir_ / "Hashes.ini", "  \r\n"
                                               "# comment\n"
                                               "[section]\n"
                                               "1-2 = first # note \r\n"
                                               "3-4=a=b\n"
                                               "1-2=second\n"
                                               "3-4=\n"
                                               "[1-2=x]\n"
                                               "x-2=y\n"
                                               "1-2-3=y\n"
                                               "no equals sign\n"
                                               "ff-ee=only in the ini\n");
    HdTexturePack* pack = open(dir_);
    ASSERT_NE(pack, nullptr) << error_;
    HdTextureEntryInfo e;
    ASSERT_EQ(hd_texture_pack_lookup_for_test(pack, 1, 2, &e), 1);
    // A later value replaces an earlier one for the same key.
    EXPECT_STREQ(e.ini_value, "second");
    ASSERT_EQ(hd_texture_pack_lookup_for_test(pack, 3, 4, &e), 1);
    // The value starts after the first equals sign and may contain more of them. The later "3-4="
    // has an empty value and does not wipe this one.
    EXPECT_STREQ(e.ini_value, "a=b");
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    // Entries are counted per key, not per line, and a key counts even when no image carries it.
    EXPECT_EQ(info.ini_entries, 3u);  // 1-2, 3-4 and ff-ee
    EXPECT_EQ(info.replacements, 2u);
    hd_texture_pack_destroy(pack);

    // A value with inner spaces and '#' is kept whole; the parent's Hashes.ini serves a flat pack without one.
    fs::create_directories(dir_ / "inner");
    png_at(dir_ / "inner" / "1-2.png");
    fs::remove(dir_ / "Hashes.ini");
    packbuild::write_text(dir_ / "Hashes.ini", "1-2 = first # note \n");
    pack = open(dir_ / "inner");
    ASSERT_NE(pack, nullptr) << error_;
    ASSERT_EQ(hd_texture_pack_lookup_for_test(pack, 1, 2, &e), 1);
    // The # does not start a comment inside a value; just the space at the end of the line is
    // trimmed.
    EXPECT_STREQ(e.ini_value, "first # note");
    hd_texture_pack_destroy(pack);
}

// Hashes.ini is read only as a regular file up to 16 MiB: a FIFO, a device or a huge file in its place does not
// hold start-up; the pack opens with its images and no ini entries, and the refusal is said on stderr.
TEST_F(HdPackIndex, AHashesIniThatIsNoSmallRegularFileIsRefusedAndSaid) {
    fs::create_directories(dir_ / "inner");
    png_at(dir_ / "inner" / "1-2.png");
    const fs::path ini = dir_ / "Hashes.ini";  // the parent's, serving the flat pack in inner/
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"17 MiB",
         [](const fs::path& p) {
             packbuild::write_text(p, "1-2 = big\n");
             // 17 << 20 is 17,825,792 bytes, above the cap of 16,777,216. The file starts with a
             // valid entry, so a partial read would show up as an ini entry below.
             ASSERT_EQ(::truncate(p.c_str(), 17 << 20), 0);
         },
         "larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        // In the first round there is nothing to remove, which is not an error. After the device
        // case this removes the link, not the device.
        fs::remove(ini);
        c.make(ini);
        // The capture ends before the first ASSERT below; leaving the test with it still active
        // would disturb the next capture.
        testing::internal::CaptureStderr();
        HdTexturePack* pack = open(dir_ / "inner");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(pack, nullptr) << c.what << ": " << error_;
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack, &info);
        EXPECT_EQ(info.ini_entries, 0u) << c.what;
        // The image is still indexed: an unreadable parent Hashes.ini costs a flat pack its
        // values, not its replacements.
        EXPECT_EQ(info.replacements, 1u) << c.what;
        EXPECT_EQ(err.rfind("kelvardin: texture pack: ", 0), 0u) << err;
        EXPECT_NE(err.find("Hashes.ini not read: " + std::string(c.reason) + "\n"), std::string::npos) << err;
        hd_texture_pack_destroy(pack);
    }
    fs::remove(ini);
    // Up to the cap it is read as before.
    packbuild::write_text(ini, "1-2 = kept\n");
    HdTexturePack* pack = open(dir_ / "inner");
    ASSERT_NE(pack, nullptr) << error_;
    HdTextureEntryInfo e;
    ASSERT_EQ(hd_texture_pack_lookup_for_test(pack, 1, 2, &e), 1);
    EXPECT_STREQ(e.ini_value, "kept");
    hd_texture_pack_destroy(pack);
}

TEST_F(HdPackIndex, IdentityDependsOnTheKeysAlone) {
    png_at(dir_ / "a" / "1-2.png");
    png_at(dir_ / "a" / "30-40.png");
    // Folder b holds the same two keys as a, with padded zeros, an upper-case extension and an ini
    // value; none of these may change the identity. Folder c differs in the second number of one
    // key.
    png_at(dir_ / "b" / "00000001-00000002.png");
    png_at(dir_ / "b" / "30-40.PNG");
    packbuild::write_text(dir_ / "b" / "Hashes.ini", "1-2=value\n");
    png_at(dir_ / "c" / "1-3.png");
    HdTexturePack *a = open(dir_ / "a"), *b = open(dir_ / "b"), *c = open(dir_ / "c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(hd_texture_pack_identity(a), hd_texture_pack_identity(b));
    EXPECT_NE(hd_texture_pack_identity(a), hd_texture_pack_identity(c));
    // FNV-1a over the sorted keys' little-endian bytes.
    uint32_t h = 0x811C9DC5u;
    // The texture hash is the high half of a key and the CLUT hash the low half. For (1, 2) the
    // bytes fed in are 02 00 00 00 01 00 00 00. The two keys are listed in ascending order, as the
    // hash needs.
    for (uint64_t key : {uint64_t(1) << 32 | 2, uint64_t(0x30) << 32 | 0x40})
        for (int i = 0; i < 8; ++i) h = (h ^ uint32_t((key >> (8 * i)) & 0xFF)) * 0x01000193u;
    EXPECT_EQ(hd_texture_pack_identity(a), h);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    hd_texture_pack_destroy(a);
    hd_texture_pack_destroy(b);
    hd_texture_pack_destroy(c);
}

TEST(HdPackHashes, CrcOfWordsIsZlibsCrcOfTheirBytes) {
    // The low byte 0x61 is 'a' and comes first, so the word stands for the bytes "ab".
    const uint16_t one = 0x6261;
    EXPECT_EQ(hd_texture_crc32_words_le(&one, 1), uint32_t(crc32(0, reinterpret_cast<const Bytef*>("ab"), 2)));
    std::vector<uint16_t> words(3000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 7);
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), words.size()), packbuild::words_crc(words.data(), words.size()));
    // A null pointer gives 0 even with a count of 4, so the words are not read.
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), 0), 0u);
}

TEST(HdPackHashes, ClutHashReadsItsRowWrappingAtColumn1023) {
    std::vector<uint16_t> vram(524288);
    // The row number is added because i * 31 alone repeats every 64 rows in 16 bits, and a read
    // from the wrong row could then go unnoticed.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 31 + (i >> 10));
    auto expect_clut = [&](uint32_t x, uint32_t y, uint8_t depth, int count) {
        std::vector<uint16_t> entries;
        // The column wraps inside its row: after 1023 comes column 0 of the same row, not of the
        // next one.
        for (int i = 0; i < count; ++i) entries.push_back(vram[size_t(y & 511) * 1024 + ((x + uint32_t(i)) & 1023)]);
        EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), x, y, depth),
                  packbuild::words_crc(entries.data(), entries.size()))
            << x << "," << y << " depth " << int(depth);
    };
    // Sixteen entries from column 1020 are columns 1020 to 1023 and then 0 to 11.
    expect_clut(1020, 7, 0, 16);
    expect_clut(1016, 300, 1, 256);
    // Row 1023 wraps to row 511, the last one.
    expect_clut(0, 511 + 512, 0, 16);
    // Depths 2 and 3 have no CLUT to hash and give 0.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 3), 0u);
    // The buffer must hold all 1024 x 512 words: one word short is refused, although row 0 would
    // be complete.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), 524287, 0, 0, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, 524288, 0, 0, 0), 0u);
}

}  // namespace
