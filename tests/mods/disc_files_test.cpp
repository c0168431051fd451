// Files of the disc as the game will see them: paths looked up over patched sectors, whole-sector reads with
// their failure sentences, the plan's patches before the drive sees them, and the disc interface's file reads
// (the resident pack's) reaching the mod runtime through its hook table.
#include <string>
#include <vector>

#include "disc/iso_interface.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "tests/mods/disc_layer_support.h"

namespace {

using namespace disc_layer_test;

class DiscFiles : public DiscLayer {
protected:
    void SetUp() override {
        DiscLayer::SetUp();
        image_ = write_disc(dir_, true);
        state().disc_path = image_;
    }
    modtest::ScratchDir dir_;
    fs::path image_;
};

TEST_F(DiscFiles, PathsAreLookedUpComponentByComponent) {
    struct Case {
        const char* path;
        uint32_t lba, size;  // 0: not found
    };
    const Case cases[] = {
        {"data//file.bin/", kFileLba, kFileSize},
        {"\\DATA\\File.Bin", kFileLba, kFileSize},
        {"\\system.cnf", kCnfLba, uint32_t(kCnfText.size())},
        {"\\SYSTEM.CNF;1", 0, 0},  // names are compared without their version
        {"", 0, 0},                // the root is a directory
        {"//", 0, 0},
        {"DATA", 0, 0},
        {"SYSTEM.CNF/FILE.BIN", 0, 0},
        {"DATA/NOPE.BIN", 0, 0},
        {"EXACT/DEEP.BIN", kFileLba, kFileSize},  // the last sector of a 1 MiB directory
        {"HUGE/FAR.BIN", 0, 0},                   // a directory claiming more is not walked
        {"HUGE/DEEP.BIN", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t lba = 7, size = 7;
        EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.lba ? 1 : 0);
        EXPECT_EQ(lba, c.lba);
        EXPECT_EQ(size, c.size);
        std::vector<uint8_t> out(3, 1);
        std::string error;
        const bool read = KelvardinV4::mod_runtime_read_disc_file_sectors(c.path, 0, out, lba, size, &error);
        EXPECT_EQ(read, c.lba != 0);
        if (!c.lba) {
            EXPECT_EQ(error, std::string(c.path) + ": not found on the disc");
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST_F(DiscFiles, AFileIsReadAsWholeSectors) {
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(KelvardinV4::mod_runtime_read_disc_file_sectors("data/file.bin", 0, out, lba, size, &error)) << error;
    EXPECT_EQ(out.size(), 6144u);
    EXPECT_EQ(lba, kFileLba);
    EXPECT_EQ(size, 5000u);
    std::vector<uint8_t> expected(6144, 0xEE);
    for (uint32_t i = 0; i < kFileSize; ++i) expected[i] = file_byte(i);
    EXPECT_EQ(out, expected);

    struct Failure {
        fs::path disc;
        const char* path;
        uint32_t max;
        std::string error;
        uint32_t lba, size;  // the looked-up values a failure past the lookup leaves
    };
    const Failure failures[] = {
        {image_, "data/file.bin", 4096, "data/file.bin: unsupported size 5000", kFileLba, kFileSize},
        {image_, "DATA/FORM2.BIN", 0, "DATA/FORM2.BIN: unreadable sector 25", kForm2FileLba, 2 * kUser},
        {dir_.path() / "none.bin", "DATA/FILE.BIN", 0, "DATA/FILE.BIN: cannot open disc", 0, 0},
        {"", "DATA/FILE.BIN", 0, "DATA/FILE.BIN: no disc mounted", 0, 0},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.error);
        state().disc_path = f.disc;
        out.assign(5, 5);
        EXPECT_FALSE(KelvardinV4::mod_runtime_read_disc_file_sectors(f.path, f.max, out, lba, size, &error));
        EXPECT_EQ(error, f.error);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(lba, f.lba);
        EXPECT_EQ(size, f.size);
    }
    state().disc_path = image_;

    // A Mode 1 sector's user data starts at byte 16.
    ASSERT_TRUE(KelvardinV4::mod_runtime_read_disc_file_sectors("DATA/MODE1.BIN", 0, out, lba, size, &error));
    EXPECT_EQ(out, std::vector<uint8_t>(kUser, 0x33));

    // The plug-ins' reader: the length alone, or the whole file into a buffer long enough.
    uint32_t length = 9;
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", nullptr, 0, &length), 1);
    EXPECT_EQ(length, kFileSize);
    std::vector<uint8_t> buffer(kFileSize);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", buffer.data(), kFileSize - 1, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", nullptr, 10, &length), 0);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FORM2.BIN", nullptr, 0, &length), 1);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FORM2.BIN", buffer.data(), kFileSize, &length), 0);
    ASSERT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", buffer.data(), kFileSize, &length), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(expected.begin(), expected.begin() + kFileSize));
}

// The file reads apply the plan's patches before the shell switches the drive's layer on; an image of user
// data alone receives the user view's patches but has no raw sectors for the raw view's.
TEST_F(DiscFiles, FileReadsArePatchedBeforeTheDriveIs) {
    install({disc_write(ModPatchTarget::disc_user, 2048 * kFileLba + 1, {file_byte(1)}, {0xA1}),
             disc_write(ModPatchTarget::disc_raw, 2352 * kFileLba + 24 + 2, {file_byte(2)}, {0xA2}),
             disc_write(ModPatchTarget::disc_user, 2048 * kMode1FileLba + 5, {0x33}, {0xB5}),
             disc_write(ModPatchTarget::disc_raw, 2352 * kMode1FileLba + 16 + 6, {0x33}, {0xB6})},
            {disc_overlay(ModPatchTarget::disc_user, 2048 * kFileLba + 2047, {0xC1, 0xC2})});
    struct Case {
        bool raw_image;
        uint8_t file[4];   // FILE.BIN bytes 1, 2, 2047 and 2048
        uint8_t mode1[2];  // MODE1.BIN bytes 5 and 6
    };
    const Case cases[] = {
        {true, {0xA1, 0xA2, 0xC1, 0xC2}, {0xB5, 0xB6}},
        {false, {0xA1, file_byte(2), 0xC1, 0xC2}, {0xB5, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw_image ? "raw image" : "user data image");
        state().disc_path = write_disc(dir_, c.raw_image);
        std::vector<uint8_t> out;
        uint32_t lba = 0, size = 0;
        std::string error;
        ASSERT_TRUE(KelvardinV4::mod_runtime_read_disc_file_sectors("DATA/FILE.BIN", 0, out, lba, size, &error))
            << error;
        EXPECT_EQ(std::vector<uint8_t>({out[1], out[2], out[2047], out[2048]}),
                  std::vector<uint8_t>(c.file, c.file + 4));
        ASSERT_TRUE(KelvardinV4::mod_runtime_read_disc_file_sectors("DATA/MODE1.BIN", 0, out, lba, size, &error))
            << error;
        EXPECT_EQ(std::vector<uint8_t>({out[5], out[6]}), std::vector<uint8_t>(c.mode1, c.mode1 + 2));
    }
    // The drive, meanwhile, reads the sectors as they are.
    Reader reader(image_);
    std::vector<uint8_t> user(kUser);
    ASSERT_EQ(iso_read_sector(reader.r, int(kFileLba), user.data(), int(kUser)), 1);
    EXPECT_EQ(user[1], file_byte(1));
    EXPECT_FALSE(state().disc_plan_rejected);
}

TEST_F(DiscFiles, AGuardFailingInAFileReadFailsEveryLaterReadAndTheDrive) {
    install({disc_write(ModPatchTarget::disc_user, 2048 * (kFileLba + 1) + 3, {0x5A}, {0x00}),
             disc_write(ModPatchTarget::disc_user, 2048 * kCnfLba, {'B'}, {'b'})});
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KelvardinV4::mod_runtime_read_disc_file_sectors("DATA/FILE.BIN", 0, out, lba, size, &error));
    EXPECT_EQ(error, "DATA/FILE.BIN: unreadable sector 22");
    EXPECT_FALSE(KelvardinV4::mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: not found on the disc");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: disc mod plan " + std::string(64, 'f') +
                  " rejected at LBA 22+3 (expected-byte guard failed; disc overlay disabled)\n");
    mod_runtime_enable_disc_patches();
    std::vector<uint8_t> cnf(kUser, 0);
    cnf[0] = 'B';
    mod_runtime_patch_disc_sector(int(kCnfLba), 0, cnf.data(), int(kUser));
    EXPECT_EQ(cnf[0], 'B');
}

// The resident pack reads files through the disc interface, which hands them to the mod runtime: the lookup
// and the bytes are the runtime's (doubled separators, the plan's patches).
TEST_F(DiscFiles, TheDiscInterfaceReadsFilesThroughTheModRuntime) {
    install({disc_write(ModPatchTarget::disc_user, 2048 * kFileLba, {file_byte(0)}, {0xD0})});
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(iso_disc_file_extent("data//file.bin", &lba, &size), 1);
    EXPECT_EQ(lba, kFileLba);
    EXPECT_EQ(size, kFileSize);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(KelvardinV4::iso_read_disc_file_sectors("data//file.bin", 0, out, lba, size, &error)) << error;
    EXPECT_EQ(out[0], 0xD0);
    EXPECT_FALSE(KelvardinV4::iso_read_disc_file_sectors("DATA/FILE.BIN", 4096, out, lba, size, &error));
    EXPECT_EQ(error, "DATA/FILE.BIN: unsupported size 5000");
}

}  // namespace
