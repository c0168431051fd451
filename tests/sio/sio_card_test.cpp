// The memory-card protocol through the port: frame reads, writes and identify, the FLAG byte per slot, the
// end statuses, parking across a pad exchange and the present hold.
#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Steps of 7 modulo 256 give 128 different bytes, so a shifted or repeated byte fails the
// comparison; seed 3 starts 3, 10, 17.
Bytes pattern(uint8_t seed) {
    Bytes b(128);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

Bytes frame_of(const Bytes& image, uint32_t frame) {
    return Bytes(image.begin() + frame * 128, image.begin() + (frame + 1) * 128);
}

class SioCard : public SioMachine {
protected:
    void SetUp() override {
        SioMachine::SetUp();
        insert_cards();
        ASSERT_TRUE(memcard_is_present(0));
        ASSERT_TRUE(memcard_is_present(1));
    }
    // The frame's data bytes as a read returns them.
    Bytes read_data(uint16_t frame, int port = 0) {
        // The 140 replies are ten up to the echoed address, 128 data bytes, the checksum and the
        // end status. With another length the slice below could run past the end, so nothing is
        // returned.
        const Bytes r = replies(exchange(card_read(frame), port));
        EXPECT_EQ(r.size(), 140u);
        if (r.size() != 140) return {};
        return Bytes(r.begin() + 10, r.begin() + 138);
    }
    uint8_t flag(int port) { return replies(exchange({0x81, 'S'}, port)).at(1); }
    // Leaves the bus without an active device, as a restored snapshot can.
    static void drop_device() {
        Bytes s = snapshot();
        // Byte 471 of the snapshot holds the active device, and 0 means none. The index depends on
        // the snapshot layout, as do 38 and 185 below, and must move with it.
        s[471] = 0;
        ASSERT_TRUE(sio_snapshot_read(s.data(), uint32_t(s.size())));
    }
};

TEST_F(SioCard, ReadOfAFormattedHeaderFrame) {
    const std::vector<Exchanged> ex = exchange(card_read(0));
    Bytes expected = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00, 0x4D, 0x43};
    // The last data byte is the frame's own checksum, 0x4D ^ 0x43 = 0x0E. The transfer checksum
    // covers that byte too, so it cancels to 0x00.
    expected.resize(10 + 127, 0x00);
    expected.push_back(0x0E);
    expected.push_back(0x00);  // checksum
    expected.push_back('G');
    EXPECT_EQ(replies(ex), expected);
    expect_acks_but_last(ex);
}

TEST_F(SioCard, ReadBeyondTheCardSendsBlankDataAndEndsWithFF) {
    // Frames run from 0 to 0x3FF, so 0x400 is the first one outside. The 128 bytes of 0xFF cancel
    // under XOR, which leaves 0x04 ^ 0x00 = 0x04 as the checksum.
    const Bytes r = replies(exchange(card_read(0x0400)));
    ASSERT_EQ(r.size(), 140u);
    EXPECT_EQ(r[8], 0x04);
    EXPECT_EQ(r[9], 0x00);
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 138), Bytes(128, 0xFF));
    EXPECT_EQ(r[138], 0x04) << "checksum MSB ^ LSB";
    EXPECT_EQ(r[139], 0xFF);
}

TEST_F(SioCard, WrittenFrameReachesTheFileAndClearsThatSlotsFlag) {
    const Bytes payload = pattern(3);
    const std::vector<Exchanged> ex = write_frame(0x0123, payload);
    // The address comes back one byte late: 0x01 answers the low address byte and 0x23 the first
    // data byte. The other data bytes and the checksum are answered with 0x00.
    Bytes expected = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    expected.resize(7 + 127, 0x00);
    expected.insert(expected.end(), {0x00, 0x5C, 0x5D, 'G'});
    EXPECT_EQ(replies(ex), expected);
    expect_acks_but_last(ex);

    // card_path() counts cards from 1, while ports and memcard slots count from 0.
    EXPECT_EQ(frame_of(read_file(card_path(1)), 0x123), payload) << "the file is rewritten at once";
    EXPECT_EQ(read_data(0x0123), payload);
    EXPECT_EQ(flag(0), 0x00);
    EXPECT_EQ(flag(1), 0x08) << "the other card is still new";
}

TEST_F(SioCard, WrongChecksumIsRefusedButStillClearsFlag) {
    const Bytes before = read_file(card_path(1));
    const Bytes payload = pattern(9);
    // One flipped bit of the right checksum, which covers both address bytes and the data.
    const uint8_t bad = uint8_t(xor_all(0x00, 0x40, payload) ^ 1);
    const Bytes r = replies(exchange(card_write(0x0040, payload, bad)));
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r.back(), 'N');
    EXPECT_EQ(read_file(card_path(1)), before);
    EXPECT_EQ(read_data(0x0040), frame_of(before, 0x40));
    EXPECT_EQ(flag(0), 0x00);
}

TEST_F(SioCard, WriteBeyondTheCardEndsWithFF) {
    const Bytes r = replies(write_frame(0x0400, pattern(1)));
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r.back(), 0xFF);
}

TEST_F(SioCard, IdentifyAndUnknownCommands) {
    // The last four replies give the card's size, high bytes first: 0x0400 = 1024 frames of 0x0080
    // = 128 bytes.
    std::vector<Exchanged> ex = exchange({0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies(ex), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    expect_acks_but_last(ex);
    ex = exchange({0x81, 'X', 0, 0});
    // The second byte is not acknowledged, so the exchange stops there with two of the four bytes
    // unsent.
    EXPECT_EQ(replies(ex), (Bytes{0xFF, 0xFF}));
    expect_acks_but_last(ex);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCard, EmptySlotDoesNotAnswer) {
    memcard_rebind_path(1, "");
    const std::vector<Exchanged> ex = exchange({0x81, 'R', 0, 0}, 1);
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].reply, 0xFF);
    EXPECT_FALSE(ex[0].ack);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCard, SecondSlotIsReachedThroughThePortBit) {
    const Bytes payload = pattern(40);
    EXPECT_EQ(replies(write_frame(7, payload, 1)).back(), 'G');
    EXPECT_EQ(read_data(7, 1), payload);
    EXPECT_NE(read_data(7, 0), payload);
}

// A file that refuses the write: the guest is told, and neither the file nor the card it reads back holds
// the frame; once the file takes writes again, the same write succeeds.
TEST_F(SioCard, FrameTheFileCannotTakeIsNotReportedAsWrittenNorKept) {
    const Bytes before = read_file(card_path(1));
    fs::permissions(card_path(1), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Bytes payload = pattern(77);
    EXPECT_EQ(replies(write_frame(5, payload)).back(), 'N');
    EXPECT_EQ(read_file(card_path(1)), before);
    EXPECT_NE(std::string(memcard_slot_problem(0)).find("read-only"), std::string::npos);
    EXPECT_EQ(read_data(5), frame_of(before, 5)) << "the guest reads back what it was told";
    uint32_t dirty = 1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0u) << "nothing waits to be saved";
    // The flush must find nothing to write; a frame kept in memory after the refusal would reach
    // the file here.
    EXPECT_EQ(memcard_flush_all(), 0);
    EXPECT_EQ(read_file(card_path(1)), before);

    fs::permissions(card_path(1), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(replies(write_frame(5, payload)).back(), 'G');
    EXPECT_EQ(frame_of(read_file(card_path(1)), 5), payload);
    EXPECT_EQ(read_data(5), payload);
    EXPECT_EQ(std::string(memcard_slot_problem(0)), "");
}

// A read cut short by a pad exchange waits in its slot and resumes where it stopped. Only a restored
// snapshot leaves the bus without a device in the middle of a command, so the test sets that up.
TEST_F(SioCard, ReadParkedAcrossAPadExchangeResumes) {
    sio_set_pad_connected(0, true);
    const Bytes payload = pattern(21);
    write_frame(0x0005, payload);
    // Passing false leaves the transfer open at the end. Six bytes take the read through its
    // address, so the next reply due is 0x5C.
    const std::vector<Exchanged> head = exchange({0x81, 'R', 0, 0, 0x00, 0x05}, 0, false);
    ASSERT_EQ(head.size(), 6u);
    drop_device();

    EXPECT_EQ(replies(exchange({0x01, 0x42, 0, 0, 0}, 0, false)), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    const Bytes mid = snapshot();
    EXPECT_EQ(mid[38], 0) << "nothing live";
    EXPECT_EQ(mid[185], 6) << "the read waits in slot 1";
    EXPECT_EQ(sio_card_protocol_active(), 1);

    // The pad exchange was left open too, so the device is dropped again before the zero bytes can
    // continue the parked read.
    drop_device();
    // 140 - 6 = 134 bytes remain: 0x5C, 0x5D, two address bytes, 128 data bytes, checksum and
    // status, so the data starts at index 4.
    Bytes tail(134, 0x00);
    const std::vector<Exchanged> rest = exchange(tail);
    ASSERT_EQ(rest.size(), 134u);
    EXPECT_EQ(rest[0].reply, 0x5C);
    EXPECT_EQ(rest[2].reply, 0x00);
    EXPECT_EQ(rest[3].reply, 0x05);
    const Bytes got = replies(rest);
    EXPECT_EQ(Bytes(got.begin() + 4, got.begin() + 132), payload);
    EXPECT_EQ(rest.back().reply, 'G');
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCard, NewSelectionAbandonsAParkedCommand) {
    const uint32_t aborts = sio_get_mc_abort_count();
    sio_set_pad_connected(0, true);
    exchange({0x81, 'R', 0, 0}, 0, false);
    drop_device();
    exchange({0x01, 0x42, 0, 0, 0}, 0, false);
    drop_device();
    EXPECT_EQ(replies(exchange({0x81, 'S', 0, 0, 0, 0, 0, 0})).back(), 0x80);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    // Four bytes of the read had been exchanged, so the abort is recorded at position 4.
    EXPECT_EQ(sio_get_mc_abort_state(), 4u);
}

TEST_F(SioCard, PresentIsHeldWhileAStalledTransferWaitsTenFrames) {
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no card command";
    exchange({0x81, 'R', 0, 0}, 0, false);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // One cycle short of ten frames of 564480 cycles. The next increment reaches 5644800, and the
    // hold ends at that value, not after it.
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    // A completed byte starts the wait afresh, so the clock has to run for one byte time before
    // the hold is checked.
    data(0x00);  // the transfer moves again
    run(kSioByteCycles);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // Deselecting ends the command, so there is nothing left to hold for.
    ctrl(0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

}  // namespace
