// The controller's savestate section: a byte-exact round trip, damaged sections refused whole, deadlines
// rebuilt relative to the load, the post-load boost, and disc swaps through the roster.
#include "tests/disc/cdrom_test_support.h"

using namespace cdrom_test;

namespace {

using Bytes = std::vector<uint8_t>;

class CdromSnapshot : public Drive {
protected:
    // The buffer is sized by the controller itself, so write has exactly the room it needs.
    // Comparing two of these results compares the complete saved state.
    static Bytes save() {
        Bytes b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        return b;
    }
    // Writes a field lowest byte first, the section's byte order. Going byte by byte also allows
    // the unaligned offsets of the damage table.
    static void put_le32(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    // A controller mid-stream: a delivered sector half read, a queued command, parameters waiting.
    void busy_state() {
        exchange(0x0E, {0x00});
        exchange(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        next_irq();
        wait_irq();  // INT1 of LBA 16, not acknowledged
        put(0, 0);
        // The request bit opens the sector to port 2. The 100 reads that follow leave the position
        // at byte 100, where the round-trip test picks up again.
        put(3, 0x80);
        for (int i = 0; i < 100; ++i) get(2);
        put(2, 0x12);
        put(2, 0x34);
        put(1, 0x01);  // queued behind the INT1
        // Lets part of the next sector's delay run, so the save has a deadline that is already
        // under way.
        run(1234);
    }
};

// The byte offsets in the damage table and the wrong sizes 4934 and 4936 rest on this layout, so a
// change of size means going through them too.
TEST_F(CdromSnapshot, SizeIsFixed) { EXPECT_EQ(cdrom_snapshot_bytes(), 4935u); }

TEST_F(CdromSnapshot, RoundTripIsByteExactAndRestoresTheStream) {
    busy_state();
    const Bytes a = save();
    // Change everything: a new reset and a different read.
    cdrom_init(disc_240p().c_str());
    exchange(0x02, {0x00, 0x03, 0x00});
    // Makes sure the state really differs before the load; otherwise the comparison after it would
    // prove nothing.
    ASSERT_NE(save(), a);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(save(), a);
    EXPECT_EQ(status() & 0x80, 0x80);  // the queued command came back
    // The half-read sector continues from byte 100.
    put(0, 0);
    // Setting the request bit again does not rewind the sector. Clearing it first would, and the
    // reads below would then start at byte 0.
    put(3, 0x80);
    const Bytes want = image_user_data(16);
    for (int i = 100; i < 110; ++i) EXPECT_EQ(get(2), want[size_t(i)]) << i;
}

TEST_F(CdromSnapshot, DamagedSectionsAreRefusedWithNothingChanged) {
    busy_state();
    const Bytes good = save();
    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
        int width;  // 1 or 4 bytes
    };
    // Offsets count bytes from the start of the section, and the values sit just or well outside
    // what a field may hold. The index takes 0 to 3, so 4 is refused; the instant rate takes 1 to
    // 4096, so both 0 and 4097 are. Some limits depend on a neighbouring field: slot position 2100
    // is refused because the slot holds a 2,048-byte sector.
    const Damage cases[] = {
        {"index above 3", 0, 4, 1},
        {"interrupt enable above 5 bits", 3, 0x20, 1},
        {"interrupt flag high bits", 4, 0xE3, 1},
        {"latch not a flag", 5, 2, 4},
        {"parameter count 17", 37, 17, 4},
        {"parameter count negative", 37, 0xFFFFFFFFu, 4},
        {"response read past count", 57, 5, 4},
        {"response count 17", 61, 17, 4},
        {"slot position past its size", 2405, 2100, 4},
        {"slot size above a whole sector", 2413, 2341, 4},
        {"last sector size above a whole sector", 4761, 4000, 4},
        {"last sector lba below -1", 4757, 0xFFFFFFF0u, 4},
        {"reading not a flag", 4803, 7, 4},
        {"read frame negative", 4815, 0xFFFFFFFFu, 4},
        {"read command unknown", 4820, 0x05, 1},
        {"muted not a flag", 4827, 2, 1},
        {"CD audio track above 99", 4832, 100, 4},
        {"XA history beyond 16 bits", 4860, 40000, 4},
        {"speed divisor negative", 4883, 0xFFFFFFFFu, 4},
        {"instant rate 0", 4891, 0, 4},
        {"instant rate 4097", 4891, 4097, 4},
        {"pending active not a flag", 4896, 2, 4},
        {"pending due beyond the cap", 4900, 0x80000000u, 4},
        {"queued parameter count 17", 4925, 17, 4},
        {"queued flag not a flag", 4929, 3, 4},
        {"deferred data-ready not a flag", 4933, 2, 1},
    };
    // Moves the live state 10 cycles past the good save, so a section that was applied in part has
    // a chance to show in the comparison.
    run(10);
    const Bytes before = save();
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        // Starts from the undamaged save every time, so a refusal is due to this one field.
        Bytes b = good;
        // A one-byte field must be written alone: four bytes would spill into its neighbours and
        // damage more than the case names.
        if (d.width == 1)
            b[d.at] = uint8_t(d.value);
        else
            put_le32(b, d.at, d.value);
        EXPECT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 0);
        EXPECT_EQ(save(), before);
    }
    for (uint32_t size : {0u, 4934u, 4936u}) {
        // The extra byte keeps the pointer non-null for size 0, so the size is what gets refused;
        // the null pointer has its own check below.
        Bytes b(size + 1, 0);
        EXPECT_EQ(cdrom_snapshot_read(b.data(), size), 0) << size;
    }
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
    EXPECT_EQ(save(), before);
}

TEST_F(CdromSnapshot, PendingSecondResponseKeepsItsDistanceOrIsBoosted) {
    struct Case {
        uint64_t before_due;
        bool boost;
        uint64_t after_load;
    };
    // The first two cases keep the remaining wait exactly. With the boost, a wait of 100,000
    // cycles is cut to 4,096.
    for (const Case& c : {Case{1000, false, 1000}, Case{100000, false, 100000}, Case{100000, true, 4096}}) {
        SCOPED_TRACE(c.before_due);
        cdrom_init(disc_240p().c_str());
        exchange(0x02, {0x00, 0x00, 0x17});
        command(0x15);  // far seek: 1,806,336 cycles
        next_irq();
        // Taking the INT3 already used up kLatency cycles of the seek. For the first case
        // 1,806,336 - 5,000 - 1,000 = 1,800,336 cycles run, which leaves 1,000 until the second
        // response is due.
        run(1806336 - kLatency - c.before_due);
        const Bytes snap = save();
        run(5000000);  // the live seek completes; then the state is loaded again
        next_irq();
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
        if (c.boost) cdrom_accelerate_after_savestate();
        const uint64_t t = now();
        wait_irq();
        // The deadline is when the response is raised; the interrupt controller sees it 5,000
        // cycles later, so the boosted case measures 9,096.
        EXPECT_EQ(now() - t, c.after_load + kLatency);
        EXPECT_EQ(flag(), 2);
        ack();
    }
}

TEST_F(CdromSnapshot, BoostShortensTheReadDelayAndCountsDown) {
    exchange(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    next_irq();
    const Bytes snap = save();
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t t = now();
    wait_irq();
    // Without the boost most of the 903,168-cycle delay to the first sector would still lie ahead.
    EXPECT_EQ(now() - t, 4096u + kLatency);
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(CdromSnapshot, OpenLidIsRestoredAndClosesTwoSecondsAfterTheLoad) {
    debug_force_cd_reinsert();
    next_irq();
    run(60000000);  // most of the two seconds pass before the save
    const Bytes snap = save();
    run(67737600);
    ASSERT_EQ(exchange(0x01).second, Bytes{0x12});
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    // About 7.7 million cycles of the two seconds were left at the save, yet the lid is still open
    // one cycle short of a full 67,737,600 after the load: the wait starts over.
    run(67737600 - 1);
    EXPECT_EQ(exchange(0x01).second, Bytes{0x11});
    run(67737600);
    // After the lid closes, the first Getstat still reports the lid bit 0x10 and clears it, so the
    // second returns the motor bit alone.
    EXPECT_EQ(exchange(0x01).second, Bytes{0x12});
    EXPECT_EQ(exchange(0x01).second, Bytes{0x02});
}

TEST_F(CdromSnapshot, RosterSkipsLongPathsAndSwapsThroughTheLid) {
    const std::string long_path(1024, 'x');
    const std::string disc = disc_240p();
    const char* paths[] = {"/nonexistent/one.cue", long_path.c_str(), disc.c_str(), nullptr};
    // The null entry and the 1,024-character path are dropped, which leaves two. The path that
    // does not exist stays, because a file is not opened until it is selected. Places count from
    // 1, and 0 means none is selected.
    cdrom_disc_roster_set(paths, 4, 3);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);
    EXPECT_EQ(cdrom_disc_selected(), 0);  // the third entry moved up to second place
    EXPECT_STREQ(cdrom_disc_roster_path(2), disc.c_str());
    EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);

    const int had_disc = cdrom_has_disc();
    EXPECT_EQ(cdrom_disc_select(1), 0);  // does not open: the lid stays shut and the drive as it was
    EXPECT_EQ(cdrom_has_disc(), had_disc);
    EXPECT_EQ(cdrom_disc_selected(), 0);

    EXPECT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    // The swap opens the lid, which the guest sees as an INT5 with status 0x11 and error 0x08.
    EXPECT_EQ(next_irq().second, (Bytes{0x11, 0x08}));
    run(67737600);
    EXPECT_EQ(exchange(0x01).second, Bytes{0x12});
    EXPECT_EQ(cdrom_mounted_sector_count(), 369);
    EXPECT_EQ(cdrom_mounted_track_count(), 1);

    // A swap to an image that no longer opens keeps the mounted disc in the drive, lid shut.
    EXPECT_EQ(cdrom_disc_select(1), 0);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 369);
    // Had the failed swap opened the lid, bit 0x10 would be set here; the earlier Getstat already
    // cleared the one left by the first swap.
    EXPECT_EQ(exchange(0x01).second, Bytes{0x02});
}

}  // namespace
