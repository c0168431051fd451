// The disc layer the drive reads through: the plan's disc writes and overlays on the raw and user views, the
// guard that switches the whole disc plan off, the switch that lets the drive see the layer, and the data
// extents and CD audio tracks plug-ins append, through the disc image reader's C interface where it matters.
#include <string>
#include <vector>

#include "disc/iso_interface.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "tests/mods/disc_layer_support.h"

namespace {

using namespace disc_layer_test;

// The user data stays zero, so a patched byte shows up against it; the kind sets just the mode
// byte, the submode copies and where the user data goes.
std::vector<uint8_t> sector_of(uint32_t lba, Kind kind) { return raw_sector(lba, Sector{kind}); }

// Values wrap at 256, and because the step 13 is odd they repeat only after 256 bytes.
// Neighbouring 2336-byte or 2352-byte sectors therefore start with different values, and a copy
// taken from the wrong sector fails its comparison.
std::vector<uint8_t> counting(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i * 13);
    return v;
}

TEST_F(DiscLayer, WritesReachOnlyTheViewTheyAddress) {
    // A user write at byte 100 of LBA 20 and a raw write over the minute and second of LBA 20's header (00:02).
    install({disc_write(ModPatchTarget::disc_user, 2048 * 20 + 100, {0, 0}, {0xAB, 0xCD}),
             disc_write(ModPatchTarget::disc_raw, 2352 * 20 + 12, {0x00, 0x02}, {0x99, 0x98})});
    mod_runtime_enable_disc_patches();
    struct Case {
        const char* name;
        uint32_t lba;
        bool raw;
        Kind kind;
        std::vector<size_t> user_at, header_at;  // where the writes land
    };
    // A user offset moves by 24 bytes in a raw Mode 2 Form 1 sector, past sync, header and
    // subheader: 100 becomes 124. Mode 1 and Form 2 sectors take no user write at all, while the
    // raw write lands on the header of each raw read of LBA 20, whatever its mode.
    const Case cases[] = {
        {"2048-byte read", 20, false, Kind::form1, {100, 101}, {}},
        {"raw Mode 2 Form 1", 20, true, Kind::form1, {124, 125}, {12, 13}},
        {"raw Mode 1", 20, true, Kind::mode1, {}, {12, 13}},
        {"raw Mode 2 Form 2", 20, true, Kind::form2, {}, {12, 13}},
        {"another sector", 21, true, Kind::form1, {}, {}},
        {"another sector's user data", 21, false, Kind::form1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layer patches in place, so each case builds its own buffer. A raw one needs the true
        // header of its LBA: 20 + 150 = 170 frames is 00:02:20, which gives the 00 02 that the raw
        // write's guard expects.
        std::vector<uint8_t> buffer = c.raw ? sector_of(c.lba, c.kind) : std::vector<uint8_t>(kUser, 0);
        std::vector<uint8_t> expected = buffer;
        if (!c.user_at.empty()) expected[c.user_at[0]] = 0xAB, expected[c.user_at[1]] = 0xCD;
        if (!c.header_at.empty()) expected[c.header_at[0]] = 0x99, expected[c.header_at[1]] = 0x98;
        mod_runtime_patch_disc_sector(int(c.lba), c.raw ? 1 : 0, buffer.data(), int(buffer.size()));
        EXPECT_EQ(buffer, expected);
    }
    // The cases without user bytes were skipped, not refused: a failed guard would have set this
    // flag.
    EXPECT_FALSE(state().disc_plan_rejected);
}

TEST_F(DiscLayer, OverlaysPatchEverySectorTheyTouch) {
    // The user overlay covers bytes 2000 to 2100, 48 in sector 0 and 53 in sector 1. The raw one
    // fills the 2352 bytes of raw sector 0 and leaves 3000 - 2352 = 648 for sector 1.
    const std::vector<uint8_t> user = counting(101, 1), raw = counting(3000, 7);
    install({}, {disc_overlay(ModPatchTarget::disc_user, 2000, user), disc_overlay(ModPatchTarget::disc_raw, 0, raw)});
    // The index lists, for each sector touched, positions in the plan's overlay list: 0 is the
    // user overlay and 1 the raw one. Comparing the whole map also catches a sector indexed by
    // mistake.
    const std::vector<uint64_t> first{0}, second{1};
    EXPECT_EQ(state().user_overlay_index, (RuntimeMods::SectorIndex{{0, first}, {1, first}}));
    EXPECT_EQ(state().raw_overlay_index, (RuntimeMods::SectorIndex{{0, second}, {1, second}}));

    std::vector<uint8_t> s0(kUser, 0), s1(kUser, 0);
    // This entry point patches although the fixture leaves the layer switched off, so the test
    // needs no enabling call.
    KelvardinV4::patch_committed_disc_sector(0, 0, s0.data(), kUser);
    KelvardinV4::patch_committed_disc_sector(1, 0, s1.data(), kUser);
    // The raw overlay covers all of raw sector 0, yet these bytes stay zero: it must not leak into
    // a 2048-byte read.
    EXPECT_EQ(std::vector<uint8_t>(s0.begin(), s0.begin() + 2000), std::vector<uint8_t>(2000, 0));
    EXPECT_EQ(std::vector<uint8_t>(s0.begin() + 2000, s0.end()), std::vector<uint8_t>(user.begin(), user.begin() + 48));
    EXPECT_EQ(std::vector<uint8_t>(s1.begin(), s1.begin() + 53), std::vector<uint8_t>(user.begin() + 48, user.end()));
    // Byte 53 is the first one after the overlay's end.
    EXPECT_EQ(s1[53], 0);

    // The raw overlay's last 648 bytes start raw sector 1.
    std::vector<uint8_t> r1 = sector_of(1, Kind::form2);
    // Saved before the call because r1 is patched in place; it shows later that nothing past byte
    // 648 changed.
    const std::vector<uint8_t> tail(r1.begin() + 648, r1.end());
    KelvardinV4::patch_committed_disc_sector(1, 1, r1.data(), kRaw);
    EXPECT_EQ(std::vector<uint8_t>(r1.begin(), r1.begin() + 648), std::vector<uint8_t>(raw.begin() + 2352, raw.end()));
    EXPECT_EQ(std::vector<uint8_t>(r1.begin() + 648, r1.end()), tail);
}

TEST_F(DiscLayer, OverlaysWinOverWritesAndLaterOverlaysOverEarlierOnes) {
    // The three ranges overlap on purpose: the write covers bytes 10 to 12, the first overlay 10
    // and 11, the second only 11. Each byte therefore ends up with the value of the last layer
    // that reaches it.
    install({disc_write(ModPatchTarget::disc_user, 2048 * 5 + 10, {0, 0, 0}, {0x55, 0x55, 0x55})},
            {disc_overlay(ModPatchTarget::disc_user, 2048 * 5 + 10, {0x66, 0x66}),
             disc_overlay(ModPatchTarget::disc_user, 2048 * 5 + 11, {0x77})});
    std::vector<uint8_t> buffer(kUser, 0);
    KelvardinV4::patch_committed_disc_sector(5, 0, buffer.data(), kUser);
    EXPECT_EQ(buffer[10], 0x66);
    EXPECT_EQ(buffer[11], 0x77);
    EXPECT_EQ(buffer[12], 0x55);
}

TEST_F(DiscLayer, OneFailingGuardSwitchesTheWholeDiscPlanOff) {
    // Guards are checked when a sector is read, not when the plan is installed. LBA 3 can thus be
    // patched first, and the second write fails only when LBA 4 arrives with 0 at byte 7 instead
    // of 0x5A.
    install({disc_write(ModPatchTarget::disc_user, 2048 * 3, {0}, {0x11}),
             disc_write(ModPatchTarget::disc_user, 2048 * 4 + 7, {0x5A}, {0x12})},
            {disc_overlay(ModPatchTarget::disc_user, 2048 * 3 + 1, {0x13})});
    mod_runtime_enable_disc_patches();
    std::vector<uint8_t> buffer(kUser, 0);
    mod_runtime_patch_disc_sector(3, 0, buffer.data(), int(kUser));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x13);

    // The capture spans both reads, so the exact comparison below also proves that the rejection
    // is reported once and the later read adds no line.
    testing::internal::CaptureStderr();
    std::vector<uint8_t> failing(kUser, 0);
    mod_runtime_patch_disc_sector(4, 0, failing.data(), int(kUser));
    std::vector<uint8_t> again(kUser, 0);
    mod_runtime_patch_disc_sector(3, 0, again.data(), int(kUser));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: disc mod plan " + std::string(64, 'f') +
                  " rejected at LBA 4+7 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_TRUE(state().disc_plan_rejected);
    // The sector whose guard failed comes back unchanged, without the replacement byte.
    EXPECT_EQ(failing, std::vector<uint8_t>(kUser, 0));
    EXPECT_EQ(again, std::vector<uint8_t>(kUser, 0));  // its guards pass, but the plan is off
}

// The drive reaches the layer through the reader's C interface, and only once the shell switched it on.
TEST_F(DiscLayer, DriveReadsArePatchedOnceTheLayerIsOn) {
    modtest::ScratchDir dir;
    const fs::path image = write_disc(dir, true);
    // The guard is the stored byte, 1 * 7 + 3 = 10. The overlay targets raw byte 22, which lies in
    // the subheader and so can be seen only in a raw read.
    install({disc_write(ModPatchTarget::disc_user, 2048 * kFileLba + 1, {file_byte(1)}, {0xA1})},
            {disc_overlay(ModPatchTarget::disc_raw, 2352 * kFileLba + 22, {0xB2})});
    Reader reader(image);
    ASSERT_NE(reader.r, nullptr);
    std::vector<uint8_t> user(kUser), raw(kRaw);
    ASSERT_EQ(iso_read_sector(reader.r, int(kFileLba), user.data(), int(kUser)), 1);
    ASSERT_EQ(iso_read_raw_sector(reader.r, int(kFileLba), raw.data(), int(kRaw)), 1);
    // With the plan installed but the layer off, reads return the image's own bytes.
    EXPECT_EQ(user[1], file_byte(1));
    EXPECT_EQ(raw[22], 0x08);  // the subheader's second submode as stored
    EXPECT_EQ(raw[25], file_byte(1));

    // The reader stays open across the switch, so the layer has to take effect on later reads
    // without the image being opened again.
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(iso_read_sector(reader.r, int(kFileLba), user.data(), int(kUser)), 1);
    ASSERT_EQ(iso_read_raw_sector(reader.r, int(kFileLba), raw.data(), int(kRaw)), 1);
    EXPECT_EQ(user[1], 0xA1);
    EXPECT_EQ(raw[22], 0xB2);
    // User byte 1 appears at 24 + 1 = 25 in the raw sector, so one user write shows in both views.
    EXPECT_EQ(raw[25], 0xA1);
    EXPECT_FALSE(state().disc_plan_rejected);
}

TEST_F(DiscLayer, ExtentSectorsAreMadeUpAroundTheirStoredBytes) {
    modtest::ScratchDir dir;
    Reader reader(write_disc(dir, true));
    ASSERT_NE(reader.r, nullptr);
    // An extent stores 2336 bytes for each sector, everything after the 16 bytes of sync and
    // header, which are made up when the sector is read.
    std::vector<uint8_t> stored = counting(20 * 2336, 9);
    state().extent_start_lba = 299990;
    // The extent refers to these bytes by pointer, so the vector must stay alive and keep its size
    // while sectors are read.
    state().disc_extents.push_back({299990, 20, stored.data()});
    // LBA 300000 is sector 10 of the extent that starts at 299990.
    const uint8_t* s10 = stored.data() + 10 * 2336;
    // A raw write lands on an extent's sector like on any other.
    install({disc_write(ModPatchTarget::disc_raw, 2352ull * 300000 + 2000, {s10[1984]}, {0xC3})});

    std::vector<uint8_t> raw(kRaw, 0);
    EXPECT_EQ(iso_read_raw_sector(reader.r, 300000, raw.data(), int(kRaw)), 0);  // the layer is off
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(iso_read_raw_sector(reader.r, 300000, raw.data(), int(kRaw)), 1);
    // The address is 300000 + 150 = 300150 frames: 66 minutes take 297000, and the remaining 3150
    // are 42 seconds and 0 frames. In BCD that is 66 42 00, followed by mode 2.
    const std::vector<uint8_t> head = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0x00, 0x66, 0x42, 0x00, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 16), head);
    std::vector<uint8_t> body(s10, s10 + 2336);
    // Raw byte 2000 is byte 2000 - 16 = 1984 of the stored sector.
    body[1984] = 0xC3;
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 16, raw.end()), body);

    std::vector<uint8_t> user(kUser);
    ASSERT_EQ(iso_read_sector(reader.r, 300000, user.data(), int(kUser)), 1);
    // User data starts after the 8 subheader bytes. The raw write's byte would be user byte 1976,
    // but this view still returns the stored value, as raw writes do not reach 2048-byte reads.
    EXPECT_EQ(user, std::vector<uint8_t>(s10 + 8, s10 + 8 + 2048));
    // Outside the extents the image answers, and a short destination is refused.
    EXPECT_EQ(mod_runtime_read_disc_extent(299989, 1, raw.data(), int(kRaw)), 0);
    // The extent's 20 sectors end at 300009, so this is the first address past it.
    EXPECT_EQ(mod_runtime_read_disc_extent(300010, 1, raw.data(), int(kRaw)), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(300000, 1, raw.data(), int(kRaw) - 1), 0);
}

// Activation's window onto the layer: the running plug-in's resource bytes, appended while the window is open.
class Appending : public DiscLayer {
protected:
    void SetUp() override {
        // The base set-up must run first: it replaces the plan and clears the disc path, the
        // current plug-in and the window, which are all filled in below.
        DiscLayer::SetUp();
        image_ = write_disc(dir_, true);
        ModResolution& plan = state().plan;
        plan.plugins.push_back({"test.plugin", "pkg", "feat"});
        // An extent's resource: 102 sectors, each with its subheader twice and a counting body.
        std::vector<uint8_t> extent = counting(102 * 2336, 1);
        // The counting pattern would leave the two subheader copies unequal, and an append refuses
        // such sectors, so both are set to 00 00 08 00.
        for (size_t i = 0; i < 102; ++i) {
            uint8_t* s = extent.data() + i * 2336;
            s[0] = s[4] = 0, s[1] = s[5] = 0, s[2] = s[6] = 0x08, s[3] = s[7] = 0;
        }
        extent[101 * 2336 + 6] = 0x09;  // the last sector's copies differ
        resource("extent", extent);
        resource("short", counting(10 * 2352, 2));
        resource("long", counting(1000 * 2352, 3));
        // Another package's resources are not the running plug-in's, even under the same feature.
        plan.resources.push_back({"other", "feat", "foreign", {}, "file", {}, bytes_of(extent)});
        state().disc_path = image_;
        // This points into the plan's plug-in list. Adding another plug-in afterwards could move
        // the list and leave the pointer dangling; install() is fine, since it replaces only
        // writes and overlays.
        state().current_plugin = &plan.plugins[0];
        state().disc_additions_open = true;
    }
    void resource(const std::string& id, std::vector<uint8_t> bytes) {
        state().plan.resources.push_back({"pkg", "feat", id, {}, "file", {}, bytes_of(std::move(bytes))});
    }
    // Returns the stored bytes themselves, not a copy, so pointers into them hold for as long as
    // the plan keeps the resource. An unknown id throws, which fails the test.
    const std::vector<uint8_t>& bytes(const std::string& id) {
        for (const auto& r : state().plan.resources)
            if (r.package == "pkg" && r.id == id) return *r.media;
        throw std::runtime_error("no resource " + id);
    }

    modtest::ScratchDir dir_;
    fs::path image_;
};

TEST_F(Appending, AnExtentFollowsTheImageAsOneMoreTrack) {
    uint32_t first = 99;
    ASSERT_EQ(psx_mod_append_disc_extent("extent", 0, 100, &first), 1);
    // The start comes from the image named by the disc path, before a reader is opened: 540
    // sectors, so the first free address is 540.
    EXPECT_EQ(first, kDiscSectors);
    EXPECT_EQ(state().extent_start_lba, kDiscSectors);
    Reader reader(image_);
    ASSERT_NE(reader.r, nullptr);
    EXPECT_EQ(iso_sector_count(reader.r), int(kDiscSectors));  // the drive sees nothing before the layer is on
    EXPECT_EQ(iso_track_count(reader.r), 1);

    mod_runtime_enable_disc_patches();
    EXPECT_EQ(iso_sector_count(reader.r), int(kDiscSectors + 100));
    EXPECT_EQ(iso_track_count(reader.r), 2);
    EXPECT_EQ(iso_track_start_lba(reader.r, 2), int(kDiscSectors));
    // Start and pregap address are equal because the extent's track has no pregap.
    EXPECT_EQ(iso_track_pregap_lba(reader.r, 2), int(kDiscSectors));
    std::vector<uint8_t> user(kUser);
    ASSERT_EQ(iso_read_sector(reader.r, int(kDiscSectors + 50), user.data(), int(kUser)), 1);
    const uint8_t* s51 = bytes("extent").data() + 50 * 2336;
    EXPECT_EQ(user, std::vector<uint8_t>(s51 + 8, s51 + 2056));

    // The next extent starts where the last one ends; refused appends change nothing.
    ASSERT_EQ(psx_mod_append_disc_extent("extent", 2336, 1, &first), 1);
    EXPECT_EQ(first, kDiscSectors + 100);
    struct Refused {
        const char* name;
        const char* resource;
        uint64_t offset;
        uint32_t count;
    };
    // Sector 101 is the one with unequal copies, so a run of two from sector 100 reaches it and is
    // refused whole. The resource holds 102 sectors, which makes a count of 103 or an offset of
    // 103 sectors too large.
    const Refused refused[] = {
        {"subheader copies differ in the second sector", "extent", 100 * 2336, 2},
        {"fewer bytes than sectors", "extent", 0, 103},
        {"offset past the bytes", "extent", 103 * 2336, 1},
        {"no sectors", "extent", 0, 0},
        {"another package's resource", "foreign", 0, 1},
        {"unknown resource", "none", 0, 1},
        {"no resource", nullptr, 0, 1},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // Reset to a nonzero value each time, so the check below shows that a refusal writes 0 to
        // the output.
        first = 99;
        EXPECT_EQ(psx_mod_append_disc_extent(r.resource, r.offset, r.count, &first), 0);
        EXPECT_EQ(first, 0u);
    }
    // The call below is one that succeeds while the window is open, so only the closed window can
    // refuse it.
    state().disc_additions_open = false;
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 0, 1, &first), 0);
    EXPECT_EQ(state().disc_extents.size(), 2u);
    EXPECT_EQ(iso_sector_count(reader.r), int(kDiscSectors + 101));
}

TEST_F(Appending, AnExtentMustEndBeforeTheLastAddress) {
    uint32_t first = 0;
    // Placed by hand, since reaching this address through appends would take a huge resource. The
    // next free address is 449800 + 49 = 449849.
    state().disc_extents.push_back({449800, 49, bytes("extent").data()});
    state().extent_start_lba = 449800;
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 0, 2, &first), 0);
    // Address 449849 plus 150 is frame 449999, or 99:59:74, the highest that two-digit minutes can
    // express. A second sector would need minute 100.
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 0, 1, &first), 1);
    EXPECT_EQ(first, 449849u);
}

TEST_F(Appending, AudioTracksAreAppendedAsOneBatchOrNotAtAll) {
    // The third record asks for the image's track 1, which is a data track. It comes last, so the
    // two valid records before it show that nothing is kept from a refused batch.
    const PsxModCddaTrack data_track[] = {{"short", 0, 10, 0}, {"long", 0, 1000, 0}, {nullptr, 0, 0, 1}};
    uint32_t firsts[3] = {7, 7, 7}, counts[3] = {7, 7, 7};
    EXPECT_EQ(psx_mod_append_cdda_tracks(data_track, 3, firsts, counts), 0);
    EXPECT_TRUE(state().audio_tracks.empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(firsts[i] | counts[i], 0u) << i;

    ASSERT_EQ(psx_mod_append_cdda_tracks(data_track, 2, firsts, counts), 1);
    // Audio tracks have an address space of their own: the appended ones start at 150 whatever the
    // image's length, and each follows the one before, 150 + 10 = 160.
    EXPECT_EQ(firsts[0], 150u);
    EXPECT_EQ(counts[0], 10u);
    EXPECT_EQ(firsts[1], 160u);
    EXPECT_EQ(counts[1], 1000u);

    Reader reader(image_);
    ASSERT_NE(reader.r, nullptr);
    EXPECT_EQ(iso_cdda_track_count(reader.r), 1);  // the image's own tracks until the layer is on
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(iso_cdda_track_count(reader.r), 3);
    EXPECT_EQ(iso_cdda_track_start_lba(reader.r, 1), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(reader.r, 2), 150);
    EXPECT_EQ(iso_cdda_track_start_lba(reader.r, 3), 160);
    // 150 sectors before the first audio track, then 10 and 1000.
    EXPECT_EQ(iso_cdda_sector_count(reader.r), 1160);
    EXPECT_EQ(iso_cdda_track_is_audio(reader.r, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(reader.r, 3), 1);
    std::vector<uint8_t> sector(kRaw);
    ASSERT_EQ(iso_read_cdda_sector(reader.r, 165, sector.data(), int(kRaw)), 1);
    // Address 165 lies in the second audio track, 165 - 160 = 5 sectors in.
    const uint8_t* s5 = bytes("long").data() + 5 * 2352;
    EXPECT_EQ(sector, std::vector<uint8_t>(s5, s5 + 2352));
    // Address 100 belongs to track 1, which has no audio to read, and 1160 is one past the end.
    EXPECT_EQ(iso_read_cdda_sector(reader.r, 100, sector.data(), int(kRaw)), 0);
    EXPECT_EQ(iso_read_cdda_sector(reader.r, 1160, sector.data(), int(kRaw)), 0);

    // Malformed records and a closed window are refused as wholes too.
    const PsxModCddaTrack both[] = {{"short", 0, 10, 2}};
    const PsxModCddaTrack too_long[] = {{"short", 0, 11, 0}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(both, 1, firsts, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(too_long, 1, firsts, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(data_track, 0, firsts, counts), 0);
    state().disc_additions_open = false;
    EXPECT_EQ(psx_mod_append_cdda_tracks(data_track, 1, firsts, counts), 0);
    EXPECT_EQ(state().audio_tracks.size(), 2u);
}

// A stock audio track is copied by reference: the reader reads the image's own sector, unpatched.
TEST_F(Appending, AStockAudioTrackIsReadFromTheImage) {
    std::string audio;
    // Twenty sectors of a pattern in which neighbouring bytes differ.
    for (int i = 0; i < 20 * 2352; ++i) audio.push_back(char(i * 5 + 1));
    dir_.write("audio.bin", audio);
    const fs::path cue =
        dir_.write("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    // Must be set before the append, which looks up the stock track and its length in the image
    // named here.
    state().disc_path = cue;
    // The guard matches the stored byte, 3 * 2352 * 5 + 1 = 35281, or 209 modulo 256. If the write
    // were applied, the byte would become 0 and the last comparison would fail.
    install({disc_write(ModPatchTarget::disc_raw, 2352ull * (kDiscSectors + 3), {uint8_t(audio[3 * 2352])}, {0})});
    // With no resource and a count of 0, the length is taken from the image's track 2.
    const PsxModCddaTrack stock[] = {{nullptr, 0, 0, 2}};
    uint32_t first = 0, count = 0;
    ASSERT_EQ(psx_mod_append_cdda_tracks(stock, 1, &first, &count), 1);
    EXPECT_EQ(first, 150u);
    EXPECT_EQ(count, 20u);
    // What is kept is the track's address in the image, right after the 540 data sectors.
    EXPECT_EQ(state().audio_tracks[0].stock_lba, kDiscSectors);

    mod_runtime_enable_disc_patches();
    Reader reader(cue);
    ASSERT_NE(reader.r, nullptr);
    std::vector<uint8_t> sector(kRaw);
    // Audio address 153 is 3 sectors into the track, so the image's sector 543 is read, the very
    // one the raw write targets.
    ASSERT_EQ(iso_read_cdda_sector(reader.r, 153, sector.data(), int(kRaw)), 1);
    EXPECT_EQ(std::string(sector.begin(), sector.end()), audio.substr(3 * 2352, 2352));
}

}  // namespace
