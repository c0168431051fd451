// The serial port's savestate section: byte-exact round trips, the older layouts, and damaged sections
// refused whole.
#include <cstring>

#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves the port, changes or shortens the saved bytes, restores them and compares a fresh snapshot
// with what is expected. The section is 565 bytes long; shorter layouts of 541, 557 and 561 bytes
// are prefixes of it, and what they lack is filled in on reading. Tests patch fields by byte
// offset, low byte first, so moving a field means changing the offsets here. Some bad values are
// corrected on restore, while others make the whole section be refused and leave the running port
// as it was.
class SioSnapshot : public SioMachine {
protected:
    // A port with something in every part: pads of two types with a rumble map and a lock, a card read
    // in the middle of its data and a byte on the wire.
    void busy_state() {
        insert_cards();
        sio_set_pad_connected(0, true);
        sio_set_pad_connected(1, true);
        sio_set_pad_type(1, PSX_PAD_JOGCON, 0x90, 0x80, 0x80, 0x80);
        sio_set_pad_analog(0, true, 0x80, 0x80, 0x80, 0x80);
        // These five exchanges enter configuration mode, map bytes 3 and 4 to the small and large
        // motor, select analog with the lock on, leave, and then send 0x40 and 0x50 to the motors.
        // The map and the lock can only be set between the two 0x43 commands.
        exchange({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
        exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        exchange({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
        exchange({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
        exchange({0x01, 0x42, 0x00, 0x40, 0x50, 0, 0, 0, 0});
        // The JogCon's steering is worked out during a poll, so without this one the value 0x90 -
        // 0x80 = 0x10 would not be in the saved state.
        exchange({0x01, 0x42, 0x00, 0, 0, 0, 0, 0, 0}, 1);
        Bytes read = card_read(3);
        // Thirty bytes are the ten header bytes and twenty of data. The pads had to be polled
        // first, because the card must stay selected to keep its read open.
        read.resize(30);
        exchange(read, 0, false);
        data(0x00);
        // 400 of 1,088 cycles have passed, so 688 remain on the wire.
        run(400);
    }
};

TEST_F(SioSnapshot, WriteThenReadReproducesTheSectionAndTheTiming) {
    EXPECT_EQ(sio_snapshot_bytes(), 565u);
    busy_state();
    const Bytes saved = snapshot();
    ASSERT_EQ(saved.size(), 565u);
    const uint32_t seq = sio_get_seq();

    // What the port does next, from the saved state...
    run(kSioByteCycles - 400);
    const uint8_t reply = sio_peek_rx_data();
    const Bytes after = snapshot();

    // Clears the port first, so the comparison cannot pass on state that was simply still there.
    sio_init();
    ASSERT_TRUE(sio_snapshot_read(saved.data(), uint32_t(saved.size())));
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(sio_get_seq(), seq) << "the byte count comes back with the section";
    // ...happens again after the restore.
    run(kSioByteCycles - 400);
    EXPECT_EQ(sio_peek_rx_data(), reply);
    EXPECT_EQ(snapshot(), after);

    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(ends[0], 10u);
    EXPECT_EQ(ends[1], 38u);
    EXPECT_EQ(ends[2], 475u);
    EXPECT_EQ(ends[3], 533u);
    EXPECT_EQ(ends[4], 565u);
}

TEST_F(SioSnapshot, OlderLayoutsFillWhatTheyLack) {
    busy_state();
    const Bytes full = snapshot();
    const Bytes game_map = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};  // what port 1's game set, and the old default
    const Bytes no_map(6, 0xFF);
    // At 541 bytes both ports get the old default map, with motors and steering at zero. At 557
    // the maps and motors come from the section, so port 2 keeps its unset 0xFF map. At 561 the
    // steering is there too: 0x90 - 0x80 = 0x10.
    struct Case {
        uint32_t len;
        Bytes map1, map2;  // rumble maps after reading
        uint8_t small;     // port 1's small motor
        uint8_t steering;  // port 2's JogCon steering
    } cases[] = {
        {541, game_map, game_map, 0x00, 0x00},
        {557, game_map, no_map, 0x40, 0x00},
        {561, game_map, no_map, 0x40, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        Bytes s(full.begin(), full.begin() + c.len);
        ASSERT_TRUE(sio_snapshot_validate(s.data(), c.len));
        ASSERT_TRUE(sio_snapshot_read(s.data(), c.len));
        // Writing always produces the full layout, so the filled-in fields can be read at their
        // usual offsets.
        const Bytes now = snapshot();
        EXPECT_EQ(Bytes(now.begin(), now.begin() + 541), Bytes(full.begin(), full.begin() + 541));
        EXPECT_EQ(Bytes(now.begin() + 541, now.begin() + 547), c.map1);
        EXPECT_EQ(Bytes(now.begin() + 547, now.begin() + 553), c.map2);
        EXPECT_EQ(now[553], c.small);
        EXPECT_EQ(now[558], c.steering);
        // Port 1 was locked when saved, but no shorter layout carries the locks, so they come back
        // off. The analog devices are taken from the pad types instead.
        EXPECT_EQ(now[561], 0) << "mode locks off";
        EXPECT_EQ(now[562], 0);
        EXPECT_EQ(now[563], 1) << "analog pad";
        EXPECT_EQ(now[564], 2) << "the JogCon port returns to the JogCon";
    }
}

TEST_F(SioSnapshot, FullLayoutNormalisesLocksAndAnalogDevices) {
    // These bytes are corrected, not refused: a nonzero lock such as 5 becomes 1, and a device
    // other than 1 or 2 becomes 1, the analog pad.
    struct Case {
        uint8_t lock[2], device[2];
        uint8_t want_lock[2], want_device[2];
    } cases[] = {
        {{0, 5}, {0, 3}, {0, 1}, {1, 1}},
        {{1, 0}, {2, 2}, {1, 0}, {2, 2}},
    };
    for (const Case& c : cases) {
        Bytes s = snapshot();
        s[561] = c.lock[0], s[562] = c.lock[1], s[563] = c.device[0], s[564] = c.device[1];
        ASSERT_TRUE(sio_snapshot_read(s.data(), uint32_t(s.size())));
        const Bytes now = snapshot();
        EXPECT_EQ(now[561], c.want_lock[0]);
        EXPECT_EQ(now[562], c.want_lock[1]);
        EXPECT_EQ(now[563], c.want_device[0]);
        EXPECT_EQ(now[564], c.want_device[1]);
    }
}

TEST_F(SioSnapshot, OverlongReplyLengthRestoresAnIdlePad) {
    Bytes s = snapshot();
    s[13] = 2;  // sending a reply
    s[29] = 9;  // of nine bytes
    s[30] = 3;
    s[31] = 0x42;
    // A reply that is too long does not refuse the section. The pad goes back to idle and its
    // state, length, index and the byte at 31 are all cleared, so no half-valid reply is left to
    // continue.
    ASSERT_TRUE(sio_snapshot_read(s.data(), uint32_t(s.size())));
    const Bytes now = snapshot();
    EXPECT_EQ(now[13], 0);
    EXPECT_EQ(now[29], 0);
    EXPECT_EQ(now[30], 0);
    EXPECT_EQ(now[31], 0);
}

TEST_F(SioSnapshot, OnlyTheFourLayoutLengthsAreAccepted) {
    const Bytes s = snapshot();
    for (uint32_t len : {565u, 561u, 557u, 541u}) EXPECT_TRUE(sio_snapshot_validate(s.data(), len)) << len;
    for (uint32_t len : {0u, 10u, 540u, 542u, 556u, 562u, 564u, 566u}) {
        Bytes longer = s;
        // The larger buffer keeps lengths such as 566 within real memory, so the refusal rests on
        // the length alone.
        longer.resize(600, 0);
        EXPECT_FALSE(sio_snapshot_validate(longer.data(), len)) << len;
        EXPECT_FALSE(sio_snapshot_read(longer.data(), len)) << len;
    }
    EXPECT_FALSE(sio_snapshot_validate(nullptr, 565));
    EXPECT_FALSE(sio_snapshot_read(nullptr, 565));
}

// A damaged section changes nothing at all, whatever part of it is wrong.
TEST_F(SioSnapshot, DamagedSectionsAreRefusedWhole) {
    busy_state();
    const Bytes good = snapshot();
    // Several values sit just past their limit: data index 129 for a 128-byte frame, or 3 visible
    // ACK reads where the port gives 2. Others are negative when read as signed numbers.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    } cases[] = {
        {"pad type", 10, 4, 1},
        {"pad protocol state", 13, 3, 4},
        {"selected port", 17, 2, 4},
        {"reply index", 30, 200, 1},
        {"type request", 34, 0x0005, 2},
        {"card state", 38, 23, 4},
        {"card state negative", 38, 0xFFFFFFFFu, 4},
        {"card slot", 42, 7, 4},
        {"card data index", 179, 129, 4},
        {"parked state slot 1", 185, 40, 4},
        {"parked data index slot 2", 465, 0x80000000u, 4},
        {"active device", 471, 3, 4},
        {"timing flag", 475, 2, 4},
        {"shift countdown", 484, 5000, 4},
        {"ack countdown", 505, 0xFFFFFFF0u, 4},
        {"bus owner", 513, 9, 4},
        {"legacy countdown", 525, 0x80000000u, 4},
        {"ack visible reads", 529, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        // Stores the value low byte first over the field's width: 5000 is 0x1388 and becomes 0x88,
        // 0x13, 0, 0.
        for (int i = 0; i < c.width; ++i) bad[c.offset + i] = uint8_t(c.value >> (8 * i));
        EXPECT_FALSE(sio_snapshot_validate(bad.data(), uint32_t(bad.size())));
        EXPECT_FALSE(sio_snapshot_read(bad.data(), uint32_t(bad.size())));
        EXPECT_EQ(snapshot(), good);
        // Each damaged field ends at or before byte 533, so the 541-byte layout contains them all.
        Bytes legacy(bad.begin(), bad.begin() + 541);
        EXPECT_FALSE(sio_snapshot_read(legacy.data(), 541)) << "the older layouts are checked alike";
        EXPECT_EQ(snapshot(), good);
    }
}

// The pacing fields must agree with each other as the port keeps them while it runs, or a restored port
// could wait forever: a byte on the wire with timing off never completes.
TEST_F(SioSnapshot, PacingThatCouldNeverFinishIsRefused) {
    busy_state();
    const Bytes good = snapshot();
    // The first case clears only the timing flag, so it is a contradiction only if a byte is
    // really shifting.
    ASSERT_EQ(good[475], 1) << "the busy state has a byte on the wire";
    struct Patch {
        size_t offset;
        uint32_t value;
    };
    // Each value here is within its own range, and only the combination is impossible, so checking
    // fields one at a time would not catch it. Offset 479 marks a byte shifting and 488 one
    // waiting behind it.
    struct Case {
        const char* what;
        std::vector<Patch> patches;
    } cases[] = {
        {"timing off while a byte shifts", {{475, 0}}},
        {"timing on with nothing to time", {{479, 0}, {488, 0}, {501, 0}}},
        {"a byte buffered behind none", {{479, 0}, {488, 1}}},
        {"a legacy interrupt pending that no countdown reaches", {{521, 1}, {525, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        for (const Patch& p : c.patches)
            for (int i = 0; i < 4; ++i) bad[p.offset + i] = uint8_t(p.value >> (8 * i));
        EXPECT_FALSE(sio_snapshot_validate(bad.data(), uint32_t(bad.size())));
        EXPECT_FALSE(sio_snapshot_read(bad.data(), uint32_t(bad.size())));
        EXPECT_EQ(snapshot(), good);
    }
}

}  // namespace
