// The CD-ROM driver's paths around a read (tests/guest/cd_paths.c) on the three-track disc, native against
// interpreted with real interrupts: the stores of each DMA start of a 3-sector read, the table of contents,
// a handler record of the program's behind the driver's, a GPU DMA completion during a CD read, the records
// linked twice around a system call, and answers kept in the response buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

struct Results {
    uint32_t magic, init, read3, first_track, last_track, own_cd_before, auto_ack_was, own_cd_after;
    uint32_t gpu_dma_seen, gpu_read_to_complete, gpu_read_done, gpu_read_left, twice_records, twice_syscall,
        unlinked_records;
    uint32_t getid[2], getid_state, track0[2], track0_state, timeouts;
};

// Stores to the devices (and to the state word), in order.
struct Store {
    uint32_t address, value;
    bool operator==(const Store& o) const { return address == o.address && value == o.value; }
};
std::vector<Store> s_stores;
void (*s_word)(uint32_t, uint32_t) = nullptr;
void (*s_byte)(uint32_t, uint32_t) = nullptr;
void note(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if ((p >= 0x1F801000u && p < 0x1F802000u) || p == 0x5F10u) s_stores.push_back({p, v});
}
void traced_word(uint32_t a, uint32_t v) {
    note(a, v);
    s_word(a, v);
}
void traced_byte(uint32_t a, uint32_t v) {
    note(a, v & 0xFFu);
    s_byte(a, v);
}

std::string multi_disc() { return std::string(ZP_DISC_FIXTURES) + "/multi/multi.cue"; }

TEST(CdDriverPaths, AroundAReadNativeAndInterpretedAlike) {
    GuestProgram program;
    std::vector<std::vector<Store>> traces;  // the native run's, kept when the interpreted run starts
    int runs = 0;
    auto prepare = [&](CPUState* c) {
        if (runs++) traces.push_back(s_stores);
        machine_on_disc(c, multi_disc());
        load_program(c, "cd_paths", &program);
        s_stores.clear();
        s_word = c->write_word;
        s_byte = c->write_byte;
        c->write_word = traced_word;
        c->write_byte = traced_byte;
    };
    const End end = run_both_ways(prepare, 0x80010000u, rom_test::kSentinel);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(traces[0] == s_stores) << "the device stores differ between the runs";
    ASSERT_EQ(end.machine.ctx.gpr[2], program.sym("results"));
    Results r;
    std::memcpy(&r, end.machine.ram.data() + (end.machine.ctx.gpr[2] & 0x1FFFFFu), sizeof r);
    EXPECT_EQ(r.magic, 0xCD0BA7E5u);
    EXPECT_EQ(r.timeouts, 0u);
    EXPECT_EQ(r.init, 1u);

    // Each DMA start of the 3-sector read: the sector requested, the delays, DICR and DPCR, then MADR, BCR,
    // CHCR; Pause after the third start only, and then the state 0xFFF.
    EXPECT_EQ(r.read3, 1u);
    std::vector<size_t> starts;
    for (size_t i = 0; i < s_stores.size(); ++i)
        if (s_stores[i].address == 0x1F8010B8u) starts.push_back(i);
    ASSERT_GE(starts.size(), 4u);
    auto is_pause = [&](size_t i) { return s_stores[i].address == 0x1F801801u && s_stores[i].value == 0x09; };
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t at = starts[k];
        ASSERT_GE(at, 7u);
        const Store* s = &s_stores[at - 7];
        EXPECT_TRUE(s[0] == (Store{0x1F801803u, 0x80}));
        EXPECT_TRUE(s[1] == (Store{0x1F801018u, 0x00020943u}));
        EXPECT_TRUE(s[2] == (Store{0x1F801020u, 0x0000132Cu}));
        EXPECT_EQ(s[3].address, 0x1F8010F4u);
        EXPECT_EQ(s[3].value & 0xFF880000u, 0x00880000u);
        EXPECT_EQ(s[4].address, 0x1F8010F0u);
        EXPECT_EQ(s[4].value & 0x8000u, 0x8000u);
        EXPECT_TRUE(s[5] == (Store{0x1F8010B0u, 0x80100000u + 0x800u * k}));
        EXPECT_TRUE(s[6] == (Store{0x1F8010B4u, 0x00010200u}));
        EXPECT_TRUE(s[7] == (Store{0x1F8010B8u, 0x11000000u}));
        const size_t next = starts[k + 1];
        size_t pause_at = 0;
        for (size_t i = at; i < next && !pause_at; ++i)
            if (is_pause(i)) pause_at = i;
        if (k < 2) {
            EXPECT_EQ(pause_at, 0u) << "a Pause before the last sector";
        } else {
            ASSERT_NE(pause_at, 0u) << "no Pause after the last sector";
            ASSERT_LT(pause_at + 1, s_stores.size());
            EXPECT_TRUE(s_stores[pause_at + 1] == (Store{0x5F10u, 0xFFFu}));
        }
    }
    const std::vector<uint8_t>& bin = disc_240p_bin();
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(0, std::memcmp(end.machine.ram.data() + 0x100000 + size_t(s) * 2048,
                                 bin.data() + size_t(24 + s) * 2352 + 24, 2048))
            << "sector " << s;

    // The table of contents: one entry per track, as the controller answers GetTD.
    EXPECT_EQ(r.first_track, 1u);
    EXPECT_EQ(r.last_track, 3u);
    for (uint8_t t = 1; t <= 3; ++t) {
        mmio_write8(0x1F801800u, 0);
        mmio_write8(0x1F801802u, t);
        mmio_write8(0x1F801801u, 0x14);
        for (int i = 0; i < 100000 && !(psx_irq_get_stat() & 4u); ++i) {
            psx_cycle_count += 200;
            psx_devices_service_to_now();
        }
        uint8_t answer[3];
        for (uint8_t& b : answer) b = uint8_t(mmio_read8(0x1F801801u));
        mmio_write8(0x1F801800u, 1);
        mmio_write8(0x1F801803u, 0x1F);
        mmio_write32(0x1F801070u, ~4u);
        const uint8_t* entry = end.machine.ram.data() + 0x7000 + 3 * (t - 1);
        EXPECT_EQ(entry[0], answer[1]) << "track " << int(t);
        EXPECT_EQ(entry[1], answer[2]) << "track " << int(t);
    }

    // The program's record behind the driver's sees the CD-ROM interrupt only with auto-acknowledge off.
    EXPECT_EQ(r.own_cd_before, 0u);
    EXPECT_EQ(r.auto_ack_was, 1u);
    EXPECT_GE(r.own_cd_after, 1u);

    // The GPU DMA completion reached the program's record and was not counted as a sector.
    EXPECT_EQ(r.gpu_dma_seen, 1u);
    EXPECT_EQ(r.gpu_read_done, 1u);
    EXPECT_EQ(r.gpu_read_to_complete, 0u);
    EXPECT_EQ(r.gpu_read_left, 0u);

    // Linked twice: each record once, the system call still served; unlinked: none.
    EXPECT_EQ(r.twice_records, 2u);
    EXPECT_EQ(r.twice_syscall, 1u);
    EXPECT_EQ(r.unlinked_records, 0u);

    // GetID's answer and GetTD of track 0's in the response buffer; both completed.
    EXPECT_EQ(r.getid[1], 0x41454353u) << "SCEA";
    EXPECT_EQ(r.getid[0] & 0xFFFFFF00u, 0x00200000u);
    EXPECT_EQ(r.getid_state, 0xFFFFu);
    EXPECT_EQ(r.track0_state, 0xFFFFu);
    EXPECT_EQ(r.track0[0] & 0x02u, 0x02u) << "status byte first";

    // Nothing unexpected, no error, no data end.
    const std::vector<uint32_t> log = event_log(end, program);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0x20u), 8);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0x200u), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0x8000u), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0x80u), 0);
}

}  // namespace
