// State digests: which changes of the machine move which digest, checked against zlib's own CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "machine_fixture.h"
#include "mods/mod_netplay_profile.h"

namespace {

using namespace savestate_test;

// Each digest is checked in one of two ways. Either the test rebuilds the bytes a digest should
// cover, from the live state or from a device's snapshot writer, and hashes them here with zlib,
// or it flips a bit in the machine and looks at which digests move. The fixture boots the machine
// before each test and gives the CPU registers known values, so a test may leave RAM, interrupt or
// sound state altered. Combined digests are CRCs over an array of smaller digests, so the order of
// the words in those arrays matters as much as their values.
uint32_t zcrc(const void* p, size_t n) { return uint32_t(crc32(0, static_cast<const Bytef*>(p), uInt(n))); }

class Digests : public ::testing::Test {
protected:
    static inline CPUState ctx;
    void SetUp() override {
        boot_machine(&ctx);
        // Register i holds its own number in each byte, for example r5 = 0x05050505, so two
        // registers hashed in the wrong order would change the CRC.
        for (uint32_t i = 0; i < 32; ++i) ctx.gpr[i] = i * 0x01010101u;
        ctx.pc = 0x80010000u;
    }
    // The reload must follow the unsetenv; otherwise the mode chosen by the sound RAM test could
    // carry over into later tests.
    void TearDown() override {
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        netplay_digest_reload_env_for_test();
    }
};

TEST_F(Digests, CpuPartCoversTheRegistersAndOnlySrCauseEpcOfCop0) {
    CoreDigestParts base{};
    netplay_core_digest_parts(&ctx, &base);
    // The cpu part is the chain of the registers in their order, as zlib's CRC-32 of the concatenation.
    std::vector<uint8_t> bytes;
    // Appends raw memory, so words enter the CRC in host byte order and without separators.
    auto add = [&](const void* p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    add(ctx.gpr, 128);
    add(&ctx.pc, 4);
    add(&ctx.hi, 4);
    add(&ctx.lo, 4);
    // Twelve bytes from index 12 are three words: cop0[12], [13] and [14], that is SR, Cause and
    // EPC.
    add(&ctx.cop0[12], 12);
    add(ctx.gte_data, 128);
    add(ctx.gte_ctrl, 128);
    EXPECT_EQ(base.cpu, zcrc(bytes.data(), bytes.size()));
    EXPECT_EQ(base.mod, 0u) << "no mod netplay profile";
    // Without an active mod profile the total chains five words, 20 bytes; the zero mod part is
    // not appended.
    const uint32_t parts[5] = {base.cpu, base.clk, base.tim, base.ram, base.dirty};
    EXPECT_EQ(base.total, zcrc(parts, sizeof parts));
    EXPECT_EQ(netplay_core_digest(&ctx), base.total);
    EXPECT_EQ(base.ram, zcrc(memory_get_ram_ptr(), memory_get_ram_bytes()));

    struct Case {
        const char* name;
        uint32_t* word;
        bool changes;
    } cases[] = {
        {"r5", &ctx.gpr[5], true},
        {"pc", &ctx.pc, true},
        {"HI", &ctx.hi, true},
        {"SR", &ctx.cop0[12], true},
        {"Cause", &ctx.cop0[13], true},
        {"EPC", &ctx.cop0[14], true},
        {"BadVaddr", &ctx.cop0[8], false},
        {"PRId", &ctx.cop0[15], false},
        {"COP0 r3", &ctx.cop0[3], false},
        {"GTE data 31", &ctx.gte_data[31], true},
        {"GTE control 0", &ctx.gte_ctrl[0], true},
    };
    for (const Case& c : cases) {
        // Each case is restored after its check, so it is compared with the same base. CRC-32
        // detects any change confined to 32 consecutive bits, so a covered register must move both
        // its part and the total.
        const uint32_t old = *c.word;
        *c.word ^= 0x40u;
        CoreDigestParts now{};
        netplay_core_digest_parts(&ctx, &now);
        EXPECT_EQ(now.cpu != base.cpu, c.changes) << c.name;
        EXPECT_EQ(now.total != base.total, c.changes) << c.name;
        EXPECT_EQ(now.clk, base.clk) << c.name;
        *c.word = old;
    }
    // Load-delay timing is not part of the state two runs must agree on here.
    ctx.load_latency = 99;
    EXPECT_EQ(netplay_core_digest(&ctx), base.total);
}

// A constant, so the test can predict both the mod part and the sixth word of the total.
uint32_t title_state_digest() { return 0x5EED1234u; }

TEST_F(Digests, AnActiveTitleNetplayProfileFoldsItsOwnDigestIntoTheCoreTotal) {
    CoreDigestParts plain{};
    netplay_core_digest_parts(&ctx, &plain);
    PSXModNetplayProfile profile{};
    profile.simulation_plugin = "title.sim";
    profile.version = "rules-1";
    profile.state_digest = title_state_digest;
    // Forgetting first makes the registration below start without a profile left from elsewhere.
    psx_mod_netplay_profile_forget_for_test();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    CoreDigestParts idle{};
    netplay_core_digest_parts(&ctx, &idle);
    EXPECT_EQ(idle.mod, 0u) << "a registered profile that does not govern the session";
    EXPECT_EQ(idle.total, plain.total);

    psx_mod_netplay_set_active(1);
    CoreDigestParts active{};
    netplay_core_digest_parts(&ctx, &active);
    // The digests are already in active, so the profile is dropped before the checks and cannot
    // affect a later test.
    psx_mod_netplay_profile_forget_for_test();
    EXPECT_EQ(active.mod, 0x5EED1234u);
    EXPECT_EQ(active.cpu, plain.cpu);
    // Governing the session lengthens the chain from five words to six, with the mod digest last.
    const uint32_t parts[6] = {plain.cpu, plain.clk, plain.tim, plain.ram, plain.dirty, 0x5EED1234u};
    EXPECT_EQ(active.total, zcrc(parts, sizeof parts));
}

TEST_F(Digests, ClockRamAndDirtyPartsFollowTheirState) {
    CoreDigestParts base{};
    netplay_core_digest_parts(&ctx, &base);
    memory_get_ram_ptr()[0x1234] ^= 1;
    CoreDigestParts ram{};
    netplay_core_digest_parts(&ctx, &ram);
    EXPECT_NE(ram.ram, base.ram);
    EXPECT_EQ(ram.cpu, base.cpu);
    // The changes pile up, so each snapshot is compared with the one just before it: irq against
    // ram here, then dirty against irq.
    g_irq.i_mask ^= 4;
    CoreDigestParts irq{};
    netplay_core_digest_parts(&ctx, &irq);
    EXPECT_NE(irq.clk, ram.clk);
    dirty_ram_mark_executable_range(0x20000, 4096);
    CoreDigestParts dirty{};
    netplay_core_digest_parts(&ctx, &dirty);
    EXPECT_NE(dirty.dirty, irq.dirty);

    // Filled with non-zero values so that the zeros below prove the null call wrote to the struct.
    CoreDigestParts cleared{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(netplay_core_digest_parts(nullptr, &cleared), 0u);
    EXPECT_EQ(cleared.cpu, 0u);
    EXPECT_EQ(cleared.total, 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    const uint32_t pair[2] = {netplay_core_digest(&ctx), netplay_cdrom_digest()};
    EXPECT_EQ(netplay_master_digest(&ctx), zcrc(pair, sizeof pair));
}

TEST_F(Digests, AvDigestLeavesOutTheLastTwelveBytesOfTheGpuSnapshot) {
    const uint32_t n = gpu_snapshot_bytes();
    // Keeps n - 12 below from wrapping round, as n is unsigned.
    ASSERT_GT(n, 12u);
    std::vector<uint8_t> snap(n);
    gpu_snapshot_write(snap.data());
    std::vector<uint8_t> hashed = snap;
    // The tail is hashed as zeros, not cut off: with n = 100, bytes 88 to 99 would be zero and
    // VRAM would still start at offset 100.
    std::memset(hashed.data() + n - 12, 0, 12);
    std::vector<uint8_t> all = hashed;
    all.insert(all.end(), reinterpret_cast<const uint8_t*>(gpu_get_vram()),
               reinterpret_cast<const uint8_t*>(gpu_get_vram()) + (1u << 20));
    EXPECT_EQ(netplay_av_digest(), zcrc(all.data(), all.size()));
    const uint32_t before = netplay_av_digest();
    gpu_get_vram()[1024 * 100 + 7] ^= 0x1F;
    EXPECT_NE(netplay_av_digest(), before);
}

TEST_F(Digests, SoundRamLeavesTheSpuDigestsOnlyInRegistersOnlyMode) {
    struct Case {
        const char* value;
        bool ram_counts;
    } cases[] = {{nullptr, true}, {"1", false}, {"10", true}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
        else
            unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        // The variable is changed first and reloaded second, and the baselines are taken after
        // that, so the sound RAM flip is the sole difference between the two readings.
        netplay_digest_reload_env_for_test();
        const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest();
        const uint32_t regs = netplay_spu_regs_digest();
        // The flip is not undone; the next case takes fresh baselines. The value "10" in the table
        // shows that starting with "1" does not switch the mode on.
        spu_get_ram_ptr()[0x4000] ^= 0x80;
        EXPECT_EQ(netplay_spu_digest() != spu, c.ram_counts);
        EXPECT_EQ(netplay_aux_digest() != aux, c.ram_counts);
        EXPECT_EQ(netplay_baseline_ext_digest() != ext, c.ram_counts);
        EXPECT_EQ(netplay_spu_regs_digest(), regs);
    }
    const uint32_t chain[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    EXPECT_EQ(netplay_aux_digest(), zcrc(chain, sizeof chain));
}

TEST_F(Digests, DeviceDigestsAreTheCrcOfTheirSnapshots) {
    std::vector<uint8_t> dma(dma_snapshot_bytes());
    dma_snapshot_write(dma.data());
    EXPECT_EQ(dma.size(), 269u);
    EXPECT_EQ(netplay_dma_digest(), zcrc(dma.data(), dma.size()));
    std::vector<uint8_t> cd(cdrom_snapshot_bytes());
    cdrom_snapshot_write(cd.data());
    EXPECT_EQ(netplay_cdrom_digest(), zcrc(cd.data(), cd.size()));
    std::vector<uint8_t> mdec(mdec_snapshot_bytes());
    mdec_snapshot_write(mdec.data());
    EXPECT_EQ(netplay_mdec_digest(), zcrc(mdec.data(), mdec.size()));
    EXPECT_EQ(netplay_spad_digest(), zcrc(memory_get_scratchpad_ptr(), 1024));
}

TEST_F(Digests, SerialPortPartsFollowItsSectionTable) {
    std::vector<uint8_t> snap(sio_snapshot_bytes());
    sio_snapshot_write(snap.data());
    uint32_t e[5];
    // The table holds running end offsets: a section starts where the previous one ends, the first
    // at 0, and the last end equals the snapshot size.
    sio_snapshot_section_ends(e);
    ASSERT_EQ(e[4], snap.size());
    ASSERT_EQ(e[0], 10u);
    SioDigestParts parts{};
    EXPECT_EQ(netplay_sio_digest_parts(&parts), snap.size());
    EXPECT_EQ(parts.registers, zcrc(snap.data(), 10));
    EXPECT_EQ(parts.pads, zcrc(snap.data() + e[0], e[1] - e[0]));
    EXPECT_EQ(parts.memory_cards, zcrc(snap.data() + e[1], e[2] - e[1]));
    EXPECT_EQ(parts.state_machine, zcrc(snap.data() + e[2], e[3] - e[2]));
    EXPECT_EQ(parts.tail, zcrc(snap.data() + e[3], snap.size() - e[3]));
    // The whole-port digest stops at e[3], so a change in the tail moves parts.tail but not this
    // digest.
    EXPECT_EQ(netplay_sio_digest(), zcrc(snap.data(), e[3]));
    EXPECT_EQ(netplay_sio_digest_parts(nullptr), snap.size());
}

}  // namespace
