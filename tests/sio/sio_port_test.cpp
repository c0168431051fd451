// The port's registers and byte pacing, driven through the memory map with guest time injected.
#include "tests/sio/sio_fixture.h"

namespace {

// Writes port registers and then advances guest time by exact amounts, checking status bits,
// interrupt 7 and the reported deadline on both sides of each edge. A byte takes 1,088 cycles to
// shift and its ACK follows 170 cycles later, so a lone byte is finished 1,258 cycles after its
// write. A connected pad on port 0 supplies the ACKs. Status bits 0x001 and 0x004 mean the
// transmitter is ready, 0x002 that a byte was received, 0x080 is the ACK level and 0x200 the
// interrupt request.
class SioPort : public SioMachine {
protected:
    void SetUp() override {
        SioMachine::SetUp();
        sio_set_pad_connected(0, true);
    }
};

TEST_F(SioPort, ByteCompletesAfter1088CyclesAndItsAckFollows170Later) {
    ctrl(kCtrlExchange);
    data(0x01);
    EXPECT_EQ(stat() & 0x005, 0) << "transmitter busy while the byte shifts";
    // Stopping one cycle short and then adding a single cycle pins the edge exactly; a looser wait
    // would let a byte that finishes early pass.
    run(kSioByteCycles - 1);
    EXPECT_EQ(stat() & 0x002, 0);
    run(1);
    EXPECT_EQ(stat() & 0x007, 0x007);
    EXPECT_EQ(rx(), 0xFF);
    run(kSioAckDelayCycles - 1);
    EXPECT_EQ(stat() & 0x080, 0);
    EXPECT_EQ(istat() & kIrq7, 0u);
    run(1);
    EXPECT_EQ(stat() & 0x280, 0x280);
    EXPECT_NE(istat() & kIrq7, 0u);
}

// Interrupt 7 is raised when the enable was set at the write or is set when the ACK fires.
TEST_F(SioPort, AckInterruptFollowsEitherEnable) {
    struct Case {
        bool enabled_at_write, enabled_at_ack, irq;
    } cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {false, false, false}};
    for (const Case& c : cases) {
        sio_init();
        sio_set_pad_connected(0, true);
        // Writing zero clears the pending interrupt bits, so a case that expects no interrupt does
        // not see the one raised by the case before.
        mmio_write32(kIStat, 0);
        const uint16_t base = kCtrlTxEnable | kCtrlSelect;
        ctrl(c.enabled_at_write ? uint16_t(base | kCtrlAckIrq) : base);
        data(0x01);
        run(kSioByteCycles);
        // Changed after the byte has completed but before its ACK is due, so the two enables are
        // tested apart.
        ctrl(c.enabled_at_ack ? uint16_t(base | kCtrlAckIrq) : base);
        run(kSioAckDelayCycles);
        SCOPED_TRACE(testing::Message() << "at write " << c.enabled_at_write << ", at ack " << c.enabled_at_ack);
        EXPECT_EQ((istat() & kIrq7) != 0, c.irq);
        EXPECT_EQ((sio_peek_stat() & 0x200) != 0, c.irq);
        EXPECT_NE(sio_peek_stat() & 0x080, 0) << "the ACK line shows either way";
    }
}

TEST_F(SioPort, AckLevelShowsForTwoStatReadsAndAcknowledgeClearsAtOnce) {
    ctrl(kCtrlExchange);
    data(0x01);
    run(kSioByteCycles + kSioAckDelayCycles);
    EXPECT_NE(stat() & 0x80, 0);
    EXPECT_NE(stat() & 0x80, 0);
    // The third status read no longer shows the ACK level, although no time has passed: the reads
    // themselves use it up.
    EXPECT_EQ(stat() & 0x80, 0);
    EXPECT_NE(stat() & 0x200, 0) << "the interrupt request stays until acknowledged";

    ctrl(kCtrlExchange);  // new byte, new ACK
    data(0x42);
    run(kSioByteCycles + kSioAckDelayCycles);
    // Acknowledging drops the level and the request together, before either of the two visible
    // reads has been spent.
    ctrl(kCtrlExchange | kCtrlAck);
    EXPECT_EQ(stat() & 0x280, 0);
}

TEST_F(SioPort, SecondByteWaitsBehindTheShifterAndAThirdIsLost) {
    uint64_t start[16];
    sio_get_pace_state(start);
    // These two counters are compared by difference, so bytes from earlier tests do not matter.
    const uint64_t buffered = start[9], dropped = start[10];
    ctrl(kCtrlExchange);
    data(0x01);
    data(0x42);
    data(0x00);
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[4], 1u) << "a byte waits";
    EXPECT_EQ(pace[9] - buffered, 1u) << "bytes buffered";
    EXPECT_EQ(pace[10] - dropped, 1u) << "bytes dropped";
    run(kSioByteCycles);
    EXPECT_EQ(rx(), 0xFF);
    // The waiting byte starts when the first one completes, at cycle 1,088, without waiting for
    // its ACK. It therefore ends at 2,176, and one cycle earlier the old reply is still there.
    run(kSioByteCycles - 1);
    EXPECT_EQ(rx(), 0xFF);
    run(1);
    EXPECT_EQ(rx(), 0x41) << "the command byte was answered with the pad's ID";
    // The dropped byte never reaches the pad, so only two are counted.
    EXPECT_EQ(sio_get_seq(), 2u);
    EXPECT_NE(stat() & 0x001, 0);
}

TEST_F(SioPort, DisabledTransmitterIgnoresData) {
    const uint32_t gated = sio_get_tx_gated();
    ctrl(kCtrlSelect);
    const uint16_t before = stat();
    data(0x01);
    // Long enough for several bytes, so a write that was merely delayed would show up here.
    run(4 * kSioByteCycles);
    EXPECT_EQ(stat(), before);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_get_seq(), 0u);
}

TEST_F(SioPort, DeselectingDuringAShiftLosesTheByte) {
    ctrl(kCtrlExchange);
    data(0x01);
    // Less than half of the byte has gone out, so neither the pad nor the byte count may ever see
    // it.
    run(500);
    ctrl(0);
    run(2 * kSioByteCycles);
    EXPECT_EQ(sio_get_seq(), 0u);
    EXPECT_EQ(istat() & kIrq7, 0u);
    EXPECT_EQ(stat() & 0x085, 0x005);
    EXPECT_EQ(g_sio_timing_active, 0u);
}

TEST_F(SioPort, DeviceDeadlineFollowsTheShifterAndTheAck) {
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "idle port";
    ctrl(kCtrlExchange);
    data(0x01);
    // The deadline is the next step of the port, not the interrupt itself: first the end of the
    // shift at 1,088 cycles, then the ACK 170 later. 0xFFFFFFFF means there is nothing to wait
    // for.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), kSioByteCycles);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "interrupt 7 masked";
    run(kSioByteCycles);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), kSioAckDelayCycles);
    run(kSioAckDelayCycles);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    EXPECT_EQ(g_sio_timing_active, 0u);
}

TEST_F(SioPort, RegisterMap) {
    mmio_write16(kSioMode, 0x000D);
    mmio_write16(kSioBaud, 0x0088);
    ctrl(kCtrlSelect);
    EXPECT_EQ(mmio_read16(kSioMode), 0x000Du);
    EXPECT_EQ(mmio_read16(kSioBaud), 0x0088u);
    EXPECT_EQ(mmio_read16(kSioCtrl), kCtrlSelect);
    EXPECT_EQ(stat(), 0x0005);
    for (uint32_t offset : {0x2u, 0x6u, 0xCu, 0x10u, 0x14u, 0x18u, 0x1Eu}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(sio_read(0x1F801040u + offset), 0u);
    }
    sio_write(0x1F801050u, 0x1234);  // no register there
    EXPECT_EQ(sio_read(0x1F801050u), 0u);
}

TEST_F(SioPort, ResetBitReturnsThePortToPowerOn) {
    mmio_write16(kSioMode, 0x000D);
    ctrl(kCtrlExchange);
    data(0x01);
    data(0x42);
    // One byte is shifting and a second waits when the reset arrives, and both must go. Three byte
    // times would have been enough to finish the two.
    ctrl(kCtrlReset);
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(mmio_read16(kSioMode), 0u);
    EXPECT_EQ(mmio_read16(kSioCtrl), 0u);
    run(3 * kSioByteCycles);
    EXPECT_EQ(sio_get_seq(), 0u) << "nothing was left shifting";
}

// In the synchronous pad mode a pad byte is answered at the write; with the ACK interrupt enabled the ACK
// comes a whole byte and its delay later, otherwise the pad's ACK level shows at once.
TEST_F(SioPort, SynchronousPadModeAnswersAtTheWrite) {
    sio_set_pad_sync_rx_for_test(1);
    ctrl(kCtrlExchange);
    data(0x01);
    EXPECT_EQ(sio_get_seq(), 1u);
    // The reply is ready at once, but the transmitter still reports busy and no ACK shows, so the
    // guest sees ordinary pacing.
    EXPECT_EQ(sio_peek_stat() & 0x087, 0x002);
    run(kSioByteCycles + kSioAckDelayCycles - 1);
    EXPECT_EQ(istat() & kIrq7, 0u);
    run(1);
    EXPECT_NE(istat() & kIrq7, 0u);
    ack_irq();

    ctrl(kCtrlTxEnable | kCtrlSelect);
    data(0x42);
    EXPECT_EQ(rx(), 0x41);
    EXPECT_EQ(sio_peek_stat() & 0x085, 0x085);
    EXPECT_EQ(g_sio_timing_active, 0u);
    sio_set_pad_sync_rx_for_test(-1);
}

// The legacy countdown only arrives with a restored snapshot; it counts port accesses, not cycles.
TEST_F(SioPort, LegacyCountdownRaisesAfterItsAccesses) {
    std::vector<uint8_t> s = snapshot();
    // Both fields are four bytes, low byte first. On this idle port the upper bytes are zero, so
    // patching one byte of each is enough.
    s[521] = 1;  // pending
    s[525] = 3;  // accesses to go
    ASSERT_TRUE(sio_snapshot_read(s.data(), uint32_t(s.size())));
    // The remaining accesses are reported as if they were cycles. Each tick then takes one off,
    // and the third raises the interrupt.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 3u);
    sio_tick(0);
    sio_tick(0);
    EXPECT_EQ(istat() & kIrq7, 0u);
    sio_tick(0);
    EXPECT_NE(istat() & kIrq7, 0u);
    EXPECT_EQ(sio_peek_stat() & 0x285, 0x285);
    int pending = -1;
    sio_get_freeze_diag(&pending, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(pending, 0);
}

}  // namespace
