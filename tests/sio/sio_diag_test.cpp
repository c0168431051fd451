// The bus records: byte trace, card transactions, interrupt ring, hand-off events, read summary and the
// check for where the guest stores a byte received from the card.
#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exchanges run through the fixture's port driver, and the bus records are then compared with the
// bytes that went over the wire. Most tests read a running count first and check only how far it
// moved, because the trace, transaction and interrupt counts need not start at zero. Ring indices
// point at the next slot to fill, so the newest entry is found one step back, modulo the ring
// size. The read summary and the store check are emptied after the cards go in, which lets their
// tests expect exact counts.
class SioDiag : public SioMachine {
protected:
    void SetUp() override {
        SioMachine::SetUp();
        insert_cards();
        card_read_summary_reset();
        card_data_writes_reset();
    }
    // Adding the ring size less one before the modulo steps back one slot without going negative:
    // an index of 0 gives the last slot. The entry is returned by value, so later transactions
    // cannot change it. A slot comes back even if nothing was recorded, so a test must know that a
    // transaction has ended.
    static SioCardTxn last_txn() {
        const SioCardTxn* ring = nullptr;
        int32_t index = 0;
        sio_get_card_txns(&ring, &index, nullptr);
        return ring[(index + int32_t(kSioTxnEntries) - 1) % int32_t(kSioTxnEntries)];
    }
    static uint32_t txn_count() { return sio_get_card_txns(nullptr, nullptr, nullptr); }
};

TEST_F(SioDiag, ByteTraceWrapsAfterItsLastEntry) {
    uint32_t index0 = 0;
    const uint32_t seq0 = sio_get_trace(nullptr, &index0);
    // One byte more than the ring holds, so the slot at index0 is filled twice: first with number
    // seq0, last with seq0 + kSioTraceEntries.
    for (uint32_t i = 0; i < kSioTraceEntries + 1; ++i) sio_process_byte(0x00);
    void* ring = nullptr;
    uint32_t index = 0;
    EXPECT_EQ(sio_get_trace(&ring, &index), seq0 + kSioTraceEntries + 1);
    EXPECT_EQ(sio_get_seq(), seq0 + kSioTraceEntries + 1);
    EXPECT_EQ(index, (index0 + 1) % kSioTraceEntries);
    EXPECT_EQ(static_cast<SioTraceEntry*>(ring)[index0].seq, seq0 + kSioTraceEntries) << "the oldest entry overwritten";
}

TEST_F(SioDiag, CompleteReadIsOneTransaction) {
    const uint32_t before = txn_count();
    const uint32_t done = sio_get_mc_read_done();
    exchange(card_read(0x22));
    ASSERT_EQ(txn_count(), before + 1);
    const SioCardTxn t = last_txn();
    EXPECT_EQ(t.reason, SIO_TXN_DONE);
    // Ten command and header bytes, 128 data bytes, the checksum and the closing 'G' make 140,
    // which puts the 'G' at position 139.
    EXPECT_EQ(t.byte_count, 140u);
    EXPECT_EQ(t.acked_selects, 1u);
    EXPECT_EQ(t.command, 'R');
    EXPECT_EQ(t.frame, 0x22u);
    EXPECT_EQ(t.sent[5], 0x22);
    EXPECT_EQ(t.received[139], 'G');
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    EXPECT_EQ(sio_get_mc_read_done(), done + 1);
    EXPECT_GE(sio_get_mc_max_state(), 12);
}

TEST_F(SioDiag, TransactionEndsWithTheReasonThatCutIt) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint16_t then_ctrl;
        uint8_t reason;
        uint32_t aborts;
    } cases[] = {
        {"port reset during a write", {0x81, 'W', 0, 0, 0, 1, 9, 9}, kCtrlReset, SIO_TXN_PORT_RESET, 1},
        {"deselected during a read", {0x81, 'R', 0, 0, 0}, 0, SIO_TXN_DESELECTED, 0},
        {"unknown command", {0x81, 'Q'}, 0, SIO_TXN_BAD_COMMAND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t aborts = sio_get_mc_abort_count();
        // The port stays selected here, so the control write that follows is what cuts the first
        // two cases. The unknown command has already ended its own transaction at 'Q'. Only the
        // reset during a write counts as an abort.
        exchange(c.bytes, 0, false);
        ctrl(c.then_ctrl);
        ctrl(0);
        EXPECT_EQ(last_txn().reason, c.reason);
        EXPECT_EQ(sio_get_mc_abort_count() - aborts, c.aborts);
        EXPECT_EQ(sio_card_protocol_active(), 0);
    }
}

TEST_F(SioDiag, ReadSummaryKeepsTheFirst32Reads) {
    for (int i = 0; i < 33; ++i) exchange(card_read(uint16_t(i)));
    const CardReadSummaryRecord* records = nullptr;
    ASSERT_EQ(card_read_summary_get(&records), 32u);
    // Record 31 holding frame 31 shows that the 33rd read was left out and did not push out an
    // older one.
    EXPECT_EQ(records[31].frame, 31u);
    EXPECT_EQ(records[0].data[0], 0x4D);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(&records), 0u);
    exchange(card_read(40));
    ASSERT_EQ(card_read_summary_get(&records), 1u);
    EXPECT_EQ(records[0].frame, 40u);
    EXPECT_EQ(records[0].seq, 0u);
}

TEST_F(SioDiag, StoreOfAReceivedCardByteIsFoundOnce) {
    card_data_writes_arm(0x47, 12, 128, 0);
    psx_write_word(0x80010000u, 0x12345648u);  // other low byte: still armed
    // The first store of 0x47 is recorded and disarms the check, so the same store at the next
    // address adds nothing. The recorded address is the physical one, without the 0x80000000
    // segment bits.
    psx_write_word(0x80010004u, 0x00000047u);
    psx_write_word(0x80010008u, 0x00000047u);
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    int32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(ring[0].address, 0x00010004u);
    EXPECT_EQ(ring[0].size, 4);
    EXPECT_EQ(ring[0].card_state, 12);
}

TEST_F(SioDiag, DataReadsDuringACardReadArmTheCheck) {
    Bytes head = card_read(0);
    head.resize(11);  // through the first data byte, 0x4D
    // Nothing arms the check by hand: the driver's own read of the data register does it, with the
    // card read still open.
    exchange(head, 0, false);
    psx_write_byte(0x80020000u, 0x4D);
    EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 1u);
}

TEST_F(SioDiag, InterruptRingHasOneEntryPerRaise) {
    sio_set_pad_connected(0, true);
    int32_t index = 0;
    const uint32_t before = sio_get_irq_ring(nullptr, &index);
    exchange({0x01, 0x42, 0, 0, 0});
    void* ring = nullptr;
    EXPECT_EQ(sio_get_irq_ring(&ring, &index), before + 4) << "four ACKs in a digital read";
    const SioIrqEntry& last = static_cast<SioIrqEntry*>(ring)[(index + kSioIrqEntries - 1) % kSioIrqEntries];
    EXPECT_EQ(last.source, 2);
    EXPECT_EQ(last.delay, 170);
    EXPECT_EQ(last.istat_after & kIrq7, kIrq7);
}

TEST_F(SioDiag, HandOffEventsAfterACardSelection) {
    // Interrupt 7 has to be enabled first, so that clearing the mask later is a change worth an
    // event. The count is taken after this write, which keeps it out of the difference.
    mmio_write32(kIMask, 0x80);
    int32_t count0 = 0;
    sio_get_card_handoff(nullptr, &count0);
    exchange({0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(sio_card_handoff_armed());
    mmio_write32(kIMask, 0x00);
    int32_t index = 0, count = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&index, &count);
    // 0x81 and 'S' written, seven card interrupts, then the mask switched off.
    ASSERT_EQ(count - count0, 10);
    // The oldest of the ten events lies nine slots before the newest. With index 3 the newest is
    // slot 2 and the oldest is (3 + 246) % 256 = 249.
    EXPECT_EQ(ring[(index + 255 - 9) % 256].kind, 4);
    EXPECT_EQ(ring[(index + 255 - 9) % 256].byte, 0x81);
    EXPECT_EQ(ring[(index + 255) % 256].kind, 3);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

}  // namespace
