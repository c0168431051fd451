// SPU registers, transfers into sound RAM, the interrupt address and key on/off.
#include "devices/dma.h"
#include "spu_fixture.h"

namespace {

// Drives the SPU through its memory-mapped registers and checks what shows up in register reads,
// sound RAM, the interrupt status and the event log. The first test runs a table of write lists,
// each on a freshly initialised SPU. The others are sequences whose order matters, because the
// transfer address advances as data moves and the interrupt stays latched until it is re-armed.
// Address registers count units of 8 bytes, so 0x1000 means byte 0x8000.
struct RegCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t read_address;
    uint32_t expected;
};

class SpuRegisters : public SpuMachine {};

TEST_F(SpuRegisters, ReadsFollowTheRegisterTable) {
    // Fixed volumes go live at twice the register value: 0x4000 becomes 0x8000, which is negative
    // as a signed level. The sweep rows first write a fixed volume to set a level, then a sweep at
    // rate 0x7F, which never steps, so the read gives exactly that level: 0x1000 x 2 = 0x2000.
    const RegCase cases[] = {
        {"key-on latch reads back", {{kKonLo, 0x0003}}, kKonLo, 0x0003},
        {"plain storage", {{0x1F801D84u, 0x1234}}, 0x1F801D84u, 0x1234},
        {"odd address stores at the even one", {{0x1F801D85u, 0xBEEF}}, 0x1F801D84u, 0xBEEF},
        {"fixed voice volume reads as stored", {{voice_reg(2, 0), 0x4000}}, voice_reg(2, 0), 0x4000},
        {"fixed volume gives a negative live level", {{voice_reg(2, 0), 0x4000}}, 0x1F801E08u, 0x8000},
        {"sweep-mode volume reads the live level",
         {{voice_reg(5, 2), 0x1000}, {voice_reg(5, 2), 0x807F}},
         voice_reg(5, 2),
         0x2000},
        {"main volume live level", {{kMainL, 0x1234}}, 0x1F801DB8u, 0x2468},
        {"main volume in sweep mode reads the live level", {{kMainR, 0x0100}, {kMainR, 0xC07F}}, kMainR, 0x0200},
        {"SPUSTAT mirrors SPUCNT", {{kSpuCnt, 0xC020}}, kSpuStat, 0x00A0},
        {"end flags are not writable", {{0x1F801D9Cu, 0xFFFF}}, 0x1F801D9Cu, 0},
        {"reads above the voice volumes are 0", {{0x1F801E62u, 0x1234}}, 0x1F801E62u, 0},
        {"writes at 0x1F801E00 are ignored", {{0x1F801E00u, 0x7777}}, 0x1F801E00u, 0},
        {"repeat address register reads as stored", {{voice_reg(1, 0xE), 0x1235}}, voice_reg(1, 0xE), 0x1235},
    };
    for (const RegCase& c : cases) {
        SCOPED_TRACE(c.name);
        spu_init();
        for (auto [a, v] : c.writes) spu_write(a, v);
        EXPECT_EQ(spu_read(c.read_address), c.expected);
    }
}

TEST_F(SpuRegisters, SpuStatShowsIrqFlagAndCaptureHalf) {
    spu_write(kIrqAddr, 0x0000);
    // Nothing has moved the transfer address from 0, so setting bit 6 finds it equal to the
    // interrupt address and raises the flag at once.
    spu_write(kSpuCnt, 0xC040 | 0x20);
    EXPECT_EQ(spu_read(kSpuStat) & 0x40u, 0x40u) << "the transfer address 0 matches IRQ address 0";
    spu_write(kSpuCnt, 0xC020);
    EXPECT_EQ(spu_read(kSpuStat), 0x00A0u);
    advance_samples(256);  // capture position 0x200: the second half
    EXPECT_EQ(spu_read(kSpuStat) & 0x800u, 0x800u);
    advance_samples(256);
    EXPECT_EQ(spu_read(kSpuStat) & 0x800u, 0u);
}

TEST_F(SpuRegisters, FifoWritesLandLittleEndianAndAdvance) {
    spu_write(kTransferAddr, 0x1000);
    spu_write(kFifo, 0x1234);
    spu_write(kFifo, 0x5678);
    const uint8_t* ram = spu_get_ram_ptr();
    EXPECT_EQ(ram[0x8000], 0x34);
    EXPECT_EQ(ram[0x8001], 0x12);
    EXPECT_EQ(ram[0x8002], 0x78);
    EXPECT_EQ(ram[0x8003], 0x56);
    // Two FIFO halfwords moved the address from 0x8000 to 0x8004; the DMA word adds 4 and the call
    // returns the new address.
    EXPECT_EQ(spu_dma_write(0xAABBCCDDu), 0x8008u) << "the DMA continues at the FIFO's transfer address";
    EXPECT_EQ(ram[0x8004], 0xDD);
    EXPECT_EQ(ram[0x8007], 0xAA);
    spu_write(kTransferAddr, 0x1000);
    // Writing the address again rewinds it. The first halfword sent, 0x1234, is the low half of
    // the word read back.
    EXPECT_EQ(spu_dma_read(), 0x56781234u);
    EXPECT_EQ(spu_dma_read(), 0xAABBCCDDu);
}

TEST_F(SpuRegisters, TransfersAtTheEndOfSoundRamAreDroppedAndWrap) {
    spu_write(kTransferAddr, 0xFFFF);  // byte 0x7FFF8
    for (int i = 0; i < 3; ++i) spu_write(kFifo, 0x1111);
    spu_write(kFifo, 0x2222);  // at 0x7FFFE: still inside
    const uint8_t* ram = spu_get_ram_ptr();
    EXPECT_EQ(ram[0x7FFFE], 0x22);
    EXPECT_EQ(ram[0], 0) << "the address wrapped to 0 without writing";
    spu_write(kTransferAddr, 0xFFFF);
    spu_dma_write(1);
    EXPECT_EQ(spu_dma_write(0xFFFFFFFFu), 0u) << "the word at 0x7FFFC fits; the address wraps";
    spu_write(kTransferAddr, 0xFFFF);
    spu_write(kFifo, 0);  // transfer address now 0x7FFFA
    spu_dma_write(0);     // 0x7FFFA..0x7FFFD fits
    // Two bytes are left at 0x7FFFE but the word needs four. Nothing is stored, yet the address
    // still moves on: 0x7FFFE + 4 wraps to 2.
    EXPECT_EQ(spu_dma_write(0x12345678u), 0x2u) << "a word crossing the end is dropped";
    // This 0xFF comes from the earlier 0xFFFFFFFF word, so the dropped word did not store its
    // first half either.
    EXPECT_EQ(ram[0x7FFFE], 0xFF);
    EXPECT_EQ(spu_ram_peek(0x7FFFE, nullptr, 2), 0u);
    uint8_t two[4] = {};
    EXPECT_EQ(spu_ram_peek(0x7FFFE, two, 4), 2u);
    EXPECT_EQ(spu_ram_peek(0x80000, two, 4), 0u);
}

TEST_F(SpuRegisters, DmaChannelFourBlockCopiesRamIntoSoundRam) {
    dma_init();
    for (uint32_t i = 0; i < 32; ++i) psx_write_word(0x10000u + 4 * i, 0xA0000000u + i);
    spu_write(kTransferAddr, 0x0200);  // byte 0x1000
    mmio_write32(0x1F8010F0u, 0x07654321u | 0x00080000u);
    mmio_write32(0x1F8010C0u, 0x10000u);
    mmio_write32(0x1F8010C4u, (2u << 16) | 16u);  // 2 blocks of 16 words
    mmio_write32(0x1F8010C8u, 0x01000201u);       // from RAM, block mode, start
    psx_cycle_count += 100000;
    psx_devices_service_to_now();
    uint32_t word = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        spu_ram_peek(0x1000u + 4 * i, &word, 4);
        EXPECT_EQ(word, 0xA0000000u + i) << "word " << i;
    }
    // The register keeps the start address as written, although the transfer itself has moved 128
    // bytes on.
    EXPECT_EQ(spu_read(kTransferAddr), 0x0200u);
}

TEST_F(SpuRegisters, InterruptAddressRaisesOncePerAcknowledge) {
    spu_write(kIrqAddr, 0x1000);
    spu_write(kSpuCnt, 0xC040);
    EXPECT_EQ(istat() & kIrqBit, 0u);
    spu_write(kTransferAddr, 0x1000);
    EXPECT_NE(istat() & kIrqBit, 0u) << "writing the matching transfer address raises at once";
    ack_irqs();
    // Acknowledging clears the bit in the interrupt controller but not the SPU's own latch, so
    // these further matches stay silent.
    spu_write(kTransferAddr, 0x1000);
    spu_write(kFifo, 0);
    EXPECT_EQ(istat() & kIrqBit, 0u) << "nothing more until SPUCNT clears bit 6";
    // Moved off the interrupt address before re-arming, so that enabling finds no match and the
    // next interrupt must come from the transferred data.
    spu_write(kTransferAddr, 0x0FFF);  // byte 0x7FF8
    spu_write(kSpuCnt, 0xC000);
    spu_write(kSpuCnt, 0xC040);  // enabling checks the two bytes at the transfer address
    EXPECT_EQ(istat() & kIrqBit, 0u);
    spu_dma_write(0);  // 0x7FF8..0x7FFB
    spu_dma_write(0);  // 0x7FFC..0x7FFF
    EXPECT_EQ(istat() & kIrqBit, 0u);
    spu_dma_write(0);  // 0x8000: the IRQ unit
    EXPECT_NE(istat() & kIrqBit, 0u);
    ack_irqs();
    spu_write(kSpuCnt, 0xC000);
    spu_write(kTransferAddr, 0x1000);
    spu_write(kSpuCnt, 0xC040);
    EXPECT_NE(istat() & kIrqBit, 0u) << "enabling at a matching transfer address raises";
    SpuEvent e[4];
    // Room for four events shows that no extra one was logged. The three are the address write,
    // the third DMA word and the last enabling write.
    const uint64_t n = spu_event_get(e, 4);
    ASSERT_EQ(n, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].kind, 5);
        EXPECT_EQ(e[i].voice, 0xFF);
        EXPECT_EQ(e[i].address, 0x8000u);
    }
}

TEST_F(SpuRegisters, InterruptDisabledRaisesNothing) {
    spu_write(kIrqAddr, 0x1000);
    spu_write(kTransferAddr, 0x1000);
    spu_write(kFifo, 1);
    EXPECT_EQ(istat() & kIrqBit, 0u);
}

TEST_F(SpuRegisters, VoiceBlockFetchHitsTheInterruptAddress) {
    put_constant_block(0x2000, 0x0C, 0x00, 1);
    put_constant_block(0x2010, 0x0C, 0x00, 1);
    voice_full_level(0, 0x1000, 0x2000 / 8);
    spu_write(kIrqAddr, 0x2010 / 8);
    spu_write(kSpuCnt, 0xC040);
    spu_write(kTransferAddr, 0x100);
    ack_irqs();
    spu_write(kKonLo, 1);
    // At pitch 0x1000 a voice uses one sample per output sample, so 28 of them use up the first
    // block and the 29th fetches the block at 0x2010.
    advance_samples(28);
    EXPECT_EQ(istat() & kIrqBit, 0u) << "the first block does not touch unit 0x402";
    advance_samples(1);
    EXPECT_NE(istat() & kIrqBit, 0u);
}

TEST_F(SpuRegisters, KeyOnAndKeyOffFollowTheirBits) {
    for (int v : {0, 1, 16}) voice_full_level(v, 0x1000, 0x1000 / 8);
    put_constant_block(0x1000, 0x0C, 0x03, 0);
    spu_write(kKonLo, 0x0003);
    spu_write(kKonHi, 0x0001);
    SpuVoiceState s;
    for (int v : {0, 1, 16}) {
        spu_get_voice_state(uint32_t(v), &s);
        EXPECT_EQ(s.active, 1u) << v;
        EXPECT_EQ(s.cur_addr, 0x1000u);
        // Index 28 is one past the last sample of a block, so the first output sample has to fetch
        // the block at cur_addr.
        EXPECT_EQ(s.index, 28);
    }
    spu_get_voice_state(2, &s);
    EXPECT_EQ(s.active, 0u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 3u);
    EXPECT_EQ(info.active_mask, 0x10003u);
    EXPECT_EQ(spu_event_total(), 3u);

    const uint64_t before = spu_event_total();
    spu_write(kKoffLo, 0x0004);  // voice 2 is not playing
    EXPECT_EQ(spu_event_total(), before);
    spu_write(kKoffLo, 0x0002);
    EXPECT_EQ(env_phase(1), 3);
    SpuEvent e;
    // With room for one event the call returns the newest, here the key-off (kind 2).
    spu_event_get(&e, 1);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.voice, 1);
    EXPECT_EQ(spu_read(kKoffLo), 0x0002u);
}

TEST_F(SpuRegisters, KeyOnClearsTheEndFlagAndBindsTheNextBank) {
    put_constant_block(0x1000, 0x0C, 0x01, 0);  // ends at once
    voice_full_level(3, 0x1000, 0x1000 / 8);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 1u << 3);
    advance_samples(1);
    EXPECT_EQ(spu_read(0x1F801D9Cu), 1u << 3);
    spu_write(kKonLo, 1u << 3);
    EXPECT_EQ(spu_read(0x1F801D9Cu), 0u);

    std::vector<uint8_t> bank(32, 0);
    bank[1] = 0x03;
    ASSERT_EQ(spu_register_sample_bank(7, bank.data(), 32), 1);
    // The binding waits for the next key-on, which moves it into the voice's current bank and
    // clears it, so a later key-on does not use it again. The refused calls that follow must not
    // replace the waiting bank 7.
    ASSERT_EQ(spu_bind_next_voice_bank(3, 7), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(3, 8), 0) << "bank 8 is not registered";
    EXPECT_EQ(spu_bind_next_voice_bank(24, 7), 0);
    spu_write(kKonLo, 1u << 3);
    auto s = snapshot();
    EXPECT_EQ(field<uint32_t>(s, voice_offset(3, 12)), 7u) << "bank";
    EXPECT_EQ(field<uint32_t>(s, voice_offset(3, 16)), 0u) << "next bank cleared by the key-on";
}

// The device scheduler asks for the SPU's sample event and services it at cycles that are not yet final;
// neither may mix audio up to them.
TEST_F(SpuRegisters, SampleEventQueriesDoNotRunTheSpu) {
    spu_write(kSpuCnt, 0x8040);
    psx_set_midframe_audio_pump(+[] {});
    psx_cycle_count += 768 * 10;
    EXPECT_NE(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // the control register was seen as on
    psx_spu_sample_event_service();
    EXPECT_EQ(spu_output_available(), 0);
    psx_set_midframe_audio_pump(nullptr);
    // The ten samples were still owed: catching up explicitly makes exactly ten, so the two
    // scheduler calls neither produced nor lost one.
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10);
}

}  // namespace
