/*
 * Checks what identify_disc reports for the same disc given as a sheet, a bare bin or iso, or a
 * CHD: volume name, serial, region, TOC fingerprint, CRC, error message and netplay verdict.
 * Nearly every case goes through the identify helper, and the expected fingerprints at the top are
 * shared between tests so that different containers are held to one value. Prepared fixtures
 * supply the real discs, while broken or unusual images are written into a scratch folder by the
 * test that needs them. The last test calls the boot serial scanner and the region lookup directly
 * on short strings.
 */
#include <cstdlib>
#include <cstring>

#include "disc/disc_image.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using KelvardinV4::DiscIdentity;
using KelvardinV4::identify_disc;
using KelvardinV4::NetplayDiscExpect;

namespace {

// SHA-256 of the TOC texts, computed independently of this code.
const char* const k240pFingerprint = "5c277f8f8559f156a0f76b851ba454b6571d0e6393be601c9103f70ee2d3af51";
const char* const kMultiFingerprint = "d8a18149979e1dace5f6a027776349134050568b7560091123d7c36a10eb4aaa";
const char* const kGameIsoFingerprint = "49059768f51e53fc355e824e2583ab044fa16086e672c6aeb194c764c1ed5a75";
// Expected both for the bin and for the CHDs made of the same disc, so it covers raw 2352-byte
// sectors rather than any container's own bytes.
const uint32_t k240pBinCrc = 0x4052fd04;

// With the defaults there is no expected serial, no netplay requirement and no CRC. The third and
// fourth arguments of identify_disc stay fixed at 0 and false, so nothing here exercises other
// values of them.
DiscIdentity identify(const fs::path& p, const std::string& serial = "", const NetplayDiscExpect* expect = nullptr,
                      bool crc = false) {
    return identify_disc(p, serial, 0, false, crc, expect);
}

}  // namespace

TEST(DiscIdentity, The240pDiscFromEveryForm) {
    for (const fs::path& p :
         {shared_240p_cue(), shared_240p_bin(), fixtures() / "240p.chd", fixtures() / "240p_cdfl.chd"}) {
        SCOPED_TRACE(p.string());
        const DiscIdentity id = identify(p, "", nullptr, true);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_header);
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.volume_id, "240pTestSuite");
        EXPECT_EQ(id.track_count, 1);
        EXPECT_EQ(id.leadout_lba, 369u);
        EXPECT_EQ(id.toc_fingerprint, k240pFingerprint);
        EXPECT_EQ(id.serial, "");  // boots cdrom:240P.EXE, which is not a serial
        EXPECT_EQ(id.region, "");
        EXPECT_TRUE(id.crc_computed);
        EXPECT_EQ(id.data_crc32, k240pBinCrc);  // a CHD's raw sectors give the bin's CRC
        EXPECT_TRUE(id.message.empty()) << id.message;
        EXPECT_TRUE(id.netplay_ok);
    }
    // is_cue describes the path that was passed in, while owning_cue says that a sheet was found
    // for a bin passed in by itself.
    EXPECT_TRUE(identify(shared_240p_cue()).is_cue);
    EXPECT_TRUE(identify(shared_240p_bin()).owning_cue);
}

TEST(DiscIdentity, SerialRegionAndExpectedSerial) {
    // The expected serial is given in lower case on purpose: it must still match, and the reported
    // serial comes out in upper case.
    const DiscIdentity id = identify(fixtures() / "game.iso", "slus-04817");
    EXPECT_EQ(id.serial, "SLUS-04817");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_EQ(id.volume_id, "MY GAME");
    EXPECT_TRUE(id.serial_expected);
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.toc_fingerprint, kGameIsoFingerprint);
    const DiscIdentity chd = identify(fixtures() / "game_iso.chd", "SLUS-04817");
    EXPECT_EQ(chd.serial, "SLUS-04817");
    EXPECT_TRUE(chd.serial_match);
    EXPECT_EQ(chd.toc_fingerprint, kGameIsoFingerprint);

    const DiscIdentity other = identify(fixtures() / "game.iso", "SCES-00001");
    EXPECT_FALSE(other.serial_match);
    EXPECT_EQ(other.region, "NTSC-U");  // the disc's own serial decides the region
}

// Track 1's bin alone could not show three tracks or a lead-out at 818, so these values prove that
// the sheet beside it was read.
TEST(DiscIdentity, MultiTrackBinUsesItsCueForTheToc) {
    const DiscIdentity bin = identify(fixtures() / "multi" / "multi (Track 1).bin");
    EXPECT_TRUE(bin.owning_cue);
    EXPECT_EQ(bin.track_count, 3);
    EXPECT_EQ(bin.leadout_lba, 818u);
    EXPECT_EQ(bin.toc_fingerprint, kMultiFingerprint);
    EXPECT_TRUE(bin.iso_header);
    for (const char* chd : {"multi.chd", "multi_cdfl.chd"})
        EXPECT_EQ(identify(fixtures() / chd).toc_fingerprint, kMultiFingerprint) << chd;
}

TEST(DiscIdentity, CookedChdHasNoRawSectorsForTheCrc) {
    // The same CHD identifies without trouble when no CRC is asked for; only the request for raw
    // sectors makes it report a message.
    const DiscIdentity id = identify(fixtures() / "game_iso.chd", "", nullptr, true);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.message, "The CHD opened, but a raw sector could not be decoded.");
}

TEST(DiscIdentity, Messages) {
    ScratchDir dir;
    // At 40000 bytes this file reaches past both places where a descriptor may sit, but holds only
    // zeros there. The 30000-byte one ends before even the cooked place at 32768. Both must give
    // the same message.
    write_bytes(dir / "zeros.bin", std::vector<uint8_t>(40000, 0));
    write_bytes(dir / "small.iso", std::vector<uint8_t>(30000, 0));
    // A file one byte short of a raw sector 16 is examined at the cooked place only.
    std::vector<uint8_t> cooked_pvd(39703, 0), raw_pvd(39703, 0);
    // 32768 is 16 * 2048, sector 16 of a cooked image. The seven bytes are descriptor type 1,
    // CD001 and version 1. The literal is split because a hex escape takes in every hex digit that
    // follows, so \x01 joined to CD001 would be read as one oversized escape.
    std::memcpy(cooked_pvd.data() + 32768,
                "\x01"
                "CD001\x01",
                7);
    // 37656 is 16 * 2352 + 24, the user data of a raw Mode 2 sector 16. Its 2048 bytes would end
    // at 39704, one more than the file has, so this descriptor must go unnoticed.
    std::memcpy(raw_pvd.data() + 37656,
                "\x01"
                "CD001\x01",
                7);
    write_bytes(dir / "cooked.bin", cooked_pvd);
    write_bytes(dir / "raw.bin", raw_pvd);
    // A raw Mode 1 image keeps its user data right after the 16-byte sync and header.
    std::vector<uint8_t> mode1_pvd(16 * 2352 + 2352, 0);
    // Byte 15 of a raw sector is the mode, after 12 sync bytes and a 3-byte address.
    mode1_pvd[16 * 2352 + 15] = 1;
    std::memcpy(mode1_pvd.data() + 16 * 2352 + 16,
                "\x01"
                "CD001\x01",
                7);
    write_bytes(dir / "mode1.bin", mode1_pvd);
    write_file(dir / "wave.cue", "FILE \"w.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");

    struct Case {
        const char* name;
        std::string expected_serial;
        bool toc_ok, opened, iso_header;
        std::string region;
        std::string message;
    };
    const Case cases[] = {
        {"absent.bin", "", false, false, false, "", "Could not open the disc image or its CUE-referenced BIN file."},
        // Nothing to fall back to: the sheet itself is the data path, and it holds no volume.
        {"wave.cue", "", false, true, false, "",
         "No ISO9660 CD001 header was found at the standard PS1 disc locations."},
        {"absent.chd", "", false, false, false, "", "Could not open or decode the CHD disc image."},
        {"zeros.bin", "SCES-12345", true, true, false, "PAL",
         "No ISO9660 CD001 header was found at the standard PS1 disc locations."},
        {"small.iso", "ESPM-1", true, true, false, "NTSC-J",
         "No ISO9660 CD001 header was found at the standard PS1 disc locations."},
        {"cooked.bin", "", true, true, true, "", ""},
        {"mode1.bin", "", true, true, true, "", ""},
        {"raw.bin", "", true, true, false, "", "No ISO9660 CD001 header was found at the standard PS1 disc locations."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These images yield no serial of their own, so the region falls back to the expected one:
        // SCES-12345 gives PAL for zeros.bin.
        const DiscIdentity id = identify(dir / c.name, c.expected_serial);
        EXPECT_EQ(id.toc_ok, c.toc_ok);
        EXPECT_EQ(id.opened, c.opened);
        EXPECT_EQ(id.iso_header, c.iso_header);
        EXPECT_EQ(id.region, c.region);
        EXPECT_EQ(id.message, c.message);
        if (!c.toc_ok) {
            EXPECT_EQ(id.track_count, 0);
            EXPECT_TRUE(id.toc_fingerprint.empty());
        }
    }
    // Without an expectation a disc whose TOC did not open is not acceptable for netplay.
    EXPECT_FALSE(identify(dir / "absent.bin").netplay_ok);
}

TEST(DiscIdentity, ChdWithoutVolumeDescriptor) {
    ScratchDir dir;
    std::vector<uint8_t> audio(300 * 2352);
    // Neighbouring bytes differ by 13 modulo 256, so CD001 cannot occur by chance: C and D are
    // only 1 apart.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 13);
    write_bytes(dir / "a.bin", audio);
    write_file(dir / "a.cue", "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // Needs chdman on the PATH. Its output is discarded, so a failure shows only as a non-zero
    // status.
    const std::string cmd = "chdman createcd -f -np 1 -i '" + (dir / "a.cue").string() + "' -o '" +
                            (dir / "a.chd").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const DiscIdentity id = identify(dir / "a.chd", "SLPS-00001");
    EXPECT_TRUE(id.opened);
    EXPECT_FALSE(id.iso_header);
    EXPECT_EQ(id.region, "NTSC-J");
    EXPECT_EQ(id.message, "No ISO9660 CD001 header was found in the CHD data track.");
    EXPECT_EQ(id.track_count, 1);
}

TEST(DiscIdentity, NetplayExpectation) {
    struct Case {
        const char* what;
        fs::path disc;
        NetplayDiscExpect expect;
        bool ok;
        std::string message;
    };
    // The first three expectations each set one kind of requirement, so a refusal message can be
    // traced to a single check.
    NetplayDiscExpect cue_required;
    cue_required.require_cue = true;
    NetplayDiscExpect three_tracks;
    three_tracks.track_count = 3;
    NetplayDiscExpect leadout;
    leadout.check_leadout = true;
    leadout.leadout_lba = 400;
    NetplayDiscExpect upper_fp;
    upper_fp.toc_fingerprint = k240pFingerprint;
    // The stored fingerprint is lower-case hex and the comparison is exact, so the same digits in
    // upper case must be refused.
    for (char& ch : upper_fp.toc_fingerprint) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    NetplayDiscExpect exact_fp;
    exact_fp.toc_fingerprint = kMultiFingerprint;
    exact_fp.track_count = 3;
    exact_fp.require_cue = true;

    ScratchDir dir;
    // The shared bin has a sheet that would be found for it, so only a copy in an empty folder
    // counts as bare.
    fs::copy_file(shared_240p_bin(), dir / "bare.bin");
    const Case cases[] = {
        {"bare bin without a cue", dir / "bare.bin", cue_required, false,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"track count", shared_240p_cue(), three_tracks, false,
         "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"lead-out", shared_240p_cue(), leadout, false, "Disc lead-out LBA 369 != required 400."},
        {"fingerprint letter case", shared_240p_cue(), upper_fp, false,
         "Disc TOC fingerprint does not match this build's required dump."},
        {"all met", fixtures() / "multi" / "multi.cue", exact_fp, true, ""},
        {"unopenable", dir / "absent.bin", three_tracks, false, "Disc TOC could not be opened for netplay."},
    };
    // For the unopenable disc the TOC failure must be reported, not a track count of 0 against the
    // required 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DiscIdentity id = identify(c.disc, "", &c.expect);
        EXPECT_EQ(id.netplay_ok, c.ok);
        EXPECT_EQ(id.netplay_message, c.message);
    }
}

TEST(DiscIdentity, BootSerialScan) {
    struct Case {
        std::string bytes;
        std::string serial;
    };
    // In SLUS_048.17 the underscore becomes a hyphen and the dot is dropped. A cdrom: path without
    // a serial does not end the scan, and folders before the name are skipped. The explicit length
    // 21 keeps the trailing NUL in the string.
    const Case cases[] = {
        {"BOOT = cdrom:\\SLUS_048.17;1\r\n", "SLUS-04817"},
        {"BOOT=CDROM://SCES_123.45;1", "SCES-12345"},
        {"BOOT = cdrom:PSX.EXE;1\nlater cdrom:\\DIR\\SLPM_861.23;1", "SLPM-86123"},
        {"cdrom:PSX.EXE;1", ""},
        {"cdrom:ABCD1234", ""},  // eight characters are not enough
        {std::string("x cdrom:\\SCUS_944.55\0", 21), "SCUS-94455"},
        {"cdrom:", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(KelvardinV4::scan_boot_serial(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.serial);
    }
    // Letter case does not matter, an unknown prefix gives no region, and neither does a serial of
    // only three characters.
    const std::pair<const char*, const char*> regions[] = {
        {"SCED-01234", "PAL"}, {"ESPM-00001", "NTSC-J"}, {"ABCD-00001", ""}, {"lsp9-1", "NTSC-U"}, {"SLU", ""},
    };
    for (const auto& [serial, region] : regions) EXPECT_EQ(KelvardinV4::region_from_serial(serial), region) << serial;
}
