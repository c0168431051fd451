// The plug-ins' heavier calls on a booted machine: guest calls that hand the caller's registers back (and, uncharged,
// the clock and the CPU's stall state within the budget), RAM blocks written as the host or as CD-ROM DMA writes
// them, SPU banks, voices and uploads, image uploads as the GPU receives them, and every state-changing call
// refused while a host-output callback runs during a netplay view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "psx_mod_plugin.h"
#include "mods/mod_api_memory.h"
#include "mods/mod_runtime_state.h"
#include "tests/support/exec_fixture.h"
// After the machine fixture, which declares what it powers on.
#include "cpu/exceptions.h"
#include "tests/support/device_power_on.h"

namespace {

constexpr uint32_t kRoutine = 0x80000500u;  // a native routine of the test backend's kernel window
constexpr uint32_t kReturn = 0x80001F00u;
constexpr uint32_t kEffect = 0x80100000u;  // the routine leaves a word here
constexpr uint32_t kImage = 0x80120000u;

// What the routine saw when it ran, and how many cycles it spends.
struct Seen {
    uint32_t args[4];
    uint32_t ra;
    int host_call_depth;
};
Seen g_seen{};
int g_runs = 0;
uint32_t g_routine_cycles = 0;

// Spends its cycles, changes every register but sp, HI, LO and the CPU's stall state, writes a word and returns the sum
// of its arguments.
void scribbling_routine(CPUState* ctx) {
    exec_test::enter(kRoutine);
    ++g_runs;
    const uint32_t ra = ctx->gpr[31];
    g_seen = {{ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7]}, ra, psx_snapshot_host_call_depth()};
    for (uint32_t left = g_routine_cycles; left;) {
        const uint32_t step = left < 100 ? left : 100;
        psx_advance_cycles(step);
        left -= step;
    }
    const uint32_t sum = g_seen.args[0] + g_seen.args[1] + g_seen.args[2] + g_seen.args[3];
    ctx->muldiv_ready_cycle += 77;
    ctx->gte_ready_cycle += 55;
    ctx->load_counters[5] = 9;
    ctx->load_counter_index = 3;
    ctx->retired_load_reg = 7;
    ctx->pending_load_reg = 8;
    ctx->load_latency = 4;
    psx_host_write_word(kEffect, 0xC0FFEEu);
    // Every register but sp: the dispatch loop knows the routine returned by its stack pointer, as any routine
    // leaves it.
    for (uint32_t i = 0; i < 32; ++i)
        if (i != 29) ctx->gpr[i] = 0xDEAD0000u + i;
    ctx->hi = 0x5A5A5A5Au;
    ctx->lo = 0xA5A5A5A5u;
    ctx->gpr[2] = sum;
    exec_test::leave(ctx, ra);
}

// One write the bus saw: address and width.
struct BusWrite {
    uint32_t address, width;
    bool operator==(const BusWrite&) const = default;
};
std::vector<BusWrite> g_bus_writes;

void record_write(uint32_t address, uint32_t width, uint32_t) { g_bus_writes.push_back({address, width}); }

class GuestCalls : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        zp_test_power_on_devices();
        copy_kernel_to_ram();
        exec_test::add_row(kRoutine & 0x1FFFFFFFu, scribbling_routine);
        g_seen = {};
        g_runs = 0;
        g_routine_cycles = 100;
        psx_guest_cycle_scale_reset_for_test();
        psx_cyc_batch_flush();
        for (uint32_t i = 1; i < 32; ++i) ctx.gpr[i] = 0x1000u + i;
        ctx.pc = 0x80012344u;
        ctx.hi = 0x11112222u;
        ctx.lo = 0x33334444u;
    }
    void TearDown() override {
        set_scope(false);
        psx_guest_cycle_scale_reset_for_test();
        ExecMachine::TearDown();
    }
    // A host-output callback running during a netplay view, as hook dispatch raises it.
    static void set_scope(bool on) {
        KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.local_view_plan = on;
        s.host_output_depth = on ? 1 : 0;
    }
    void expect_caller_registers(const char* what) {
        EXPECT_EQ(ctx.gpr[0], 0u) << what;
        for (uint32_t i = 1; i < 32; ++i) EXPECT_EQ(ctx.gpr[i], 0x1000u + i) << what << ": r" << i;
        EXPECT_EQ(ctx.pc, 0x80012344u) << what;
        EXPECT_EQ(ctx.hi, 0x11112222u) << what;
        EXPECT_EQ(ctx.lo, 0x33334444u) << what;
    }
    uint64_t now() { return psx_get_cycle_count(); }
    // The bus writes of one call, with their widths.
    template <typename F>
    std::vector<BusWrite> bus_writes_of(F call) {
        const BusObservers saved = g_bus_observers;
        const int saved_mode = g_ls_mode;
        g_bus_writes.clear();
        g_bus_observers.ls_write = record_write;
        g_ls_mode = 1;
        call();
        g_ls_mode = saved_mode;
        g_bus_observers = saved;
        return g_bus_writes;
    }
};

TEST_F(GuestCalls, CallGuestHandsBackTheCallersRegistersAndKeepsTheRoutinesEffects) {
    psx_host_write_word(kEffect, 0);
    const uint64_t before = now();
    EXPECT_EQ(psx_mod_call_guest(&ctx, kRoutine, kReturn, 1, 20, 300, 4000), 4321u) << "the routine's v0";
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_seen.args[0], 1u);
    EXPECT_EQ(g_seen.args[1], 20u);
    EXPECT_EQ(g_seen.args[2], 300u);
    EXPECT_EQ(g_seen.args[3], 4000u);
    EXPECT_EQ(g_seen.ra, kReturn);
    EXPECT_EQ(g_seen.host_call_depth, 1) << "no savestate while the routine runs";
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
    expect_caller_registers("after the call");
    EXPECT_EQ(psx_mod_read_word(kEffect), 0xC0FFEEu) << "memory written by the routine stays";
    EXPECT_GE(now(), before + 100) << "its cycles stay charged";
    EXPECT_EQ(psx_mod_call_guest(nullptr, kRoutine, kReturn, 0, 0, 0, 0), 0u);
    EXPECT_EQ(g_runs, 1) << "no context, no call";
}

// Within its budget the routine costs the guest nothing: the clock and the CPU's stall state are put back. Over
// it, its cycles stay charged. With another window open none can be opened, and the call runs charged.
TEST_F(GuestCalls, UnchargedCallWithinAndOverItsBudget) {
    struct Case {
        const char* what;
        uint32_t cycles, budget;
        bool outer_window;
        int charged;
        bool clock_back;
        bool counted;
    } const cases[] = {
        {"within the budget", 500, 10000, false, 0, true, true},
        {"over the budget", 40000, 1000, false, 1, false, true},
        {"another window already open", 500, 10000, true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_routine_cycles = c.cycles;
        ctx.muldiv_ready_cycle = 1000;
        ctx.gte_ready_cycle = 2000;
        std::memset(ctx.load_counters, 0, sizeof ctx.load_counters);
        ctx.load_counter_index = 0;
        ctx.retired_load_reg = 0;
        ctx.pending_load_reg = PSX_NO_LOAD_REG;
        ctx.load_latency = 0;
        CycleClockSnapshot outer{};
        if (c.outer_window) {
            ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 1u << 30), 1);
        }
        const uint64_t before = now();
        int charged = -1;
        uint64_t counted = 12345;
        EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kRoutine, kReturn, 2, 3, 4, 5, c.budget, &charged,
                                                       &counted),
                  14u);
        const uint64_t after = now();
        if (c.outer_window) psx_cycle_uncharged_end(&outer);
        EXPECT_EQ(charged, c.charged);
        expect_caller_registers(c.what);
        if (c.counted) {
            EXPECT_GE(counted, c.cycles);
            EXPECT_LT(counted, uint64_t(c.cycles) + 64) << "the routine's cycles and the call's few";
        } else {
            EXPECT_EQ(counted, 0u);
        }
        if (c.clock_back) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(ctx.muldiv_ready_cycle, 1000u);
            EXPECT_EQ(ctx.gte_ready_cycle, 2000u);
            EXPECT_EQ(ctx.load_counters[5], 0u);
            EXPECT_EQ(ctx.load_counter_index, 0u);
            EXPECT_EQ(ctx.retired_load_reg, 0u);
            EXPECT_EQ(ctx.pending_load_reg, PSX_NO_LOAD_REG);
            EXPECT_EQ(ctx.load_latency, 0u);
        } else {
            EXPECT_EQ(ctx.muldiv_ready_cycle, 1077u) << "the stall state as the routine left it";
            EXPECT_EQ(ctx.load_latency, 4u);
        }
        if (!c.outer_window) {
            EXPECT_GE(after, c.clock_back ? before : before + c.cycles);
        }
    }
    // The short form: the same without a count, and either out may be null.
    g_routine_cycles = 10;
    int charged = -1;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&ctx, kRoutine, kReturn, 1, 1, 1, 1, 1000, &charged), 4u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kRoutine, kReturn, 1, 1, 1, 2, 1000, nullptr, nullptr), 5u);
}

// Bytes to the first word boundary, whole words, then the rest, each through the bus's host write; a range is
// taken only whole inside RAM.
TEST_F(GuestCalls, HostRamWritesByteThenWordsThenBytesInsideRam) {
    const uint8_t data[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    const uint32_t end = g_psx_ram_size;
    struct Case {
        const char* what;
        uint32_t address, length;
        bool null_data;
        int result;
        std::vector<BusWrite> writes;  // as offsets from the address when accepted
    } const cases[] = {
        {"7 bytes at an address ending in 1: 3 bytes then a word",
         0x80100001u,
         7,
         false,
         1,
         {{0, 1}, {1, 1}, {2, 1}, {3, 4}}},
        {"aligned: words then the tail", 0x80100010u, 6, false, 1, {{0, 4}, {4, 1}, {5, 1}}},
        {"short and unaligned: bytes only", 0x80100023u, 2, false, 1, {{0, 1}, {1, 1}}},
        {"the uncached mirror", 0xA0100031u, 4, false, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"up to the last byte of RAM", 0x80000000u + end - 8, 8, false, 1, {{0, 4}, {4, 4}}},
        {"length 0", 0x80100040u, 0, false, 1, {}},
        {"length 0 without data", 0x80100040u, 0, true, 1, {}},
        {"no data", 0x80100040u, 4, true, 0, {}},
        {"one byte past the end of RAM", 0x80000000u + end - 8, 9, false, 0, {}},
        {"beyond RAM", 0x80000000u + end, 1, false, 0, {}},
        {"the scratchpad", 0x1F800000u, 4, false, 0, {}},
        {"above the user segments", 0xC0000000u, 4, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        const std::vector<BusWrite> seen =
            bus_writes_of([&] { result = psx_mod_host_write_ram(c.address, c.null_data ? nullptr : data, c.length); });
        EXPECT_EQ(result, c.result);
        std::vector<BusWrite> want;
        for (const BusWrite& w : c.writes) want.push_back({c.address + w.address, w.width});
        EXPECT_EQ(seen, want);
        if (c.result) {
            for (uint32_t i = 0; i < c.length; ++i) EXPECT_EQ(psx_mod_read_byte(c.address + i), data[i]) << i;
        }
    }
}

TEST_F(GuestCalls, DmaRamWritesTakeWordAlignedRangesInsideRam) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        uint32_t address, length;
        int sector, result;
    } const cases[] = {
        {"a sector's words", 0x80104000u, 8, 17, 1},
        {"no sector", 0x80104010u, 8, -1, 1},
        {"an unaligned address", 0x80104021u, 4, 17, 0},
        {"an unaligned length", 0x80104030u, 6, 17, 0},
        {"past the end of RAM", 0x80000000u + g_psx_ram_size - 4, 8, 17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t logged = cd_dma_log_get_total();
        EXPECT_EQ(psx_mod_dma_write_ram(c.address, data, c.length, c.sector), c.result);
        if (c.result) {
            for (uint32_t i = 0; i < c.length; ++i) EXPECT_EQ(psx_mod_read_byte(c.address + i), data[i]) << i;
        } else {
            EXPECT_EQ(psx_mod_read_word(c.address & ~3u), 0u) << "nothing written";
        }
        const bool noted = c.result && c.sector >= 0;
        ASSERT_EQ(cd_dma_log_get_total(), logged + (noted ? 1 : 0)) << "the CD DMA log";
        if (noted) {
            int32_t lba = -1;
            uint32_t address = 0, length = 0;
            cd_dma_log_get_entry(logged, &lba, &address, &length);
            EXPECT_EQ(lba, c.sector);
            EXPECT_EQ(address, c.address & 0x1FFFFFFFu);
            EXPECT_EQ(length, c.length);
        }
    }
}

// The SPU's own mod voices behind the plug-in calls: a bank must exist before a voice binds to it or plays it.
TEST_F(GuestCalls, SpuBanksAndPrivateVoicesForwardToTheSpu) {
    uint8_t adpcm[32] = {};
    adpcm[1] = 0x03;   // loop end and repeat on the first block
    adpcm[17] = 0x01;  // end of the sample
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x80FF, 0x1FC0, 0, 0};
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 12), 0) << "bank 12 is still empty";
    EXPECT_EQ(psx_mod_spu_sample_bank(12, adpcm, sizeof adpcm), 1);
    EXPECT_EQ(psx_mod_spu_sample_bank(32, adpcm, sizeof adpcm), 0) << "banks are 1 to 31";
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 12), 1);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(24, 12), 0) << "voices are 0 to 23";
    EXPECT_EQ(psx_mod_spu_private_voice_play(5, 12, regs, 0), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_active() & (1u << 5), 1u << 5);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(5, 0x1000, 0x2000), 1);
    psx_mod_spu_private_voice_stop(1u << 5);
    EXPECT_EQ(psx_mod_spu_private_voice_play(6, 12, regs, 4), 0) << "modes are 0 to 3";
}

// The upload sets the transfer address and the DMA-write mode, feeds the words through the DMA port and, asked to,
// stops the transfer mode again; every other bit of SPUCNT stays.
TEST_F(GuestCalls, SpuUploadGoesThroughTheTransferRegisters) {
    constexpr uint32_t kSource = 0x80110000u;
    for (uint32_t i = 0; i < 16; ++i) psx_host_write_word(kSource + 4 * i, 0x01020304u * (i + 1));
    constexpr uint32_t kSpuCnt = 0x1F801DAAu, kTransferAddress = 0x1F801DA6u;
    struct Case {
        const char* what;
        uint32_t spu_address, guest_address, length;
        int restore, result;
        uint32_t spucnt_after;  // from 0xC010 (enabled, unmuted, manual write mode)
    } const cases[] = {
        {"length 0 sets the address and the mode", 0x1000, kSource, 0, 0, 1, 0xC020},
        {"64 bytes, mode left at DMA write", 0x2000, kSource, 64, 0, 1, 0xC020},
        {"64 bytes, mode stopped afterwards", 0x7FFC0, kSource, 64, 1, 1, 0xC000},
        {"an SPU address off the 8-byte grid", 0x2004, kSource, 64, 0, 0, 0xC010},
        {"an SPU address past sound RAM", 0x80000, kSource, 0, 0, 0, 0xC010},
        {"an unaligned guest address", 0x2000, kSource + 2, 64, 0, 0, 0xC010},
        {"a length off the word grid", 0x2000, kSource, 62, 0, 0, 0xC010},
        {"more than sound RAM", 0x0, kSource, 0x80004, 0, 0, 0xC010},
        {"a guest range past the end of RAM", 0x2000, 0x80000000u + g_psx_ram_size - 32, 64, 0, 0, 0xC010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spu_write(kSpuCnt, 0xC010);
        spu_write(kTransferAddress, 0x10);
        std::vector<uint8_t> before(c.length ? c.length : 4);
        spu_ram_peek(c.spu_address & 0x7FFFFu, before.data(), uint32_t(before.size()));
        EXPECT_EQ(psx_mod_spu_upload(c.spu_address, c.guest_address, c.length, c.restore), c.result);
        EXPECT_EQ(spu_read(kSpuCnt), c.spucnt_after);
        EXPECT_EQ(spu_read(kTransferAddress), c.result ? c.spu_address / 8 : 0x10u);
        std::vector<uint8_t> after(before.size());
        spu_ram_peek(c.spu_address & 0x7FFFFu, after.data(), uint32_t(after.size()));
        if (c.result && c.length) {
            for (uint32_t i = 0; i < c.length; ++i) EXPECT_EQ(after[i], psx_mod_read_byte(c.guest_address + i)) << i;
        } else {
            EXPECT_EQ(after, before) << "sound RAM untouched";
        }
    }
}

// The library's image upload as the GPU receives it: the copy command and its rectangle, ((w x h + 1) / 2) data
// words (the last one's spare half ignored), and the DMA direction it leaves: off for 30 pixels or fewer, CPU to
// GP0 above.
TEST_F(GuestCalls, ImageLoadsReachTheGpuAsTheLibrarySendsThem) {
    struct Case {
        const char* what;
        uint32_t x, y, w, h;
        uint32_t words, direction;
    } const cases[] = {
        {"5 x 5", 100, 50, 5, 5, 13, 0},
        {"6 x 6", 200, 60, 6, 6, 18, 2},
        {"30 pixels", 300, 70, 6, 5, 15, 0},
        {"31 pixels", 400, 80, 31, 1, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < c.words + 1; ++i)
            psx_host_write_word(kImage + 4 * i, (0x0100u + 2 * i) | (0x0101u + 2 * i) << 16);
        gpu_write_gp1(0x04000003u);  // a direction the upload must change
        const uint64_t gp0_before = gpu_get_gp0_count();
        const int a0_before = gpu_get_a0_count();
        const uint16_t right_neighbour = gpu_vram_peek(c.x + c.w, c.y);
        ASSERT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, kImage), 1);
        EXPECT_EQ(gpu_get_gp0_count() - gp0_before, 4 + c.words) << "clear cache, copy, position, size, data";
        ASSERT_EQ(gpu_get_a0_count(), a0_before + 1);
        int x = 0, y = 0, w = 0, h = 0, count = 0;
        uint32_t word0 = 0, word1 = 0;
        ASSERT_EQ(gpu_get_a0_history(a0_before, &x, &y, &w, &h, &word0, &word1, &count), 1);
        EXPECT_EQ(x, int(c.x));
        EXPECT_EQ(y, int(c.y));
        EXPECT_EQ(w, int(c.w));
        EXPECT_EQ(h, int(c.h));
        EXPECT_EQ(count, int(c.words));
        int x_open = 0, y_open = 0, w_open = 0, h_open = 0, written = 0;
        EXPECT_EQ(gpu_open_upload(&x_open, &y_open, &w_open, &h_open, &written), 0) << "the copy is complete";
        EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, c.direction) << "the last GP1 write";
        for (uint32_t j = 0; j < c.h; ++j)
            for (uint32_t i = 0; i < c.w; ++i)
                EXPECT_EQ(gpu_vram_peek(c.x + i, c.y + j), 0x0100u + j * c.w + i) << i << ", " << j;
        EXPECT_EQ(gpu_vram_peek(c.x + c.w, c.y), right_neighbour);
    }
}

TEST_F(GuestCalls, ImageLoadRefusesWhatTheGpuCannotTake) {
    struct Case {
        const char* what;
        uint32_t x, y, w, h, address;
    } const cases[] = {
        {"an unaligned address", 0, 0, 4, 4, kImage + 2},
        {"above the user segments", 0, 0, 4, 4, 0xC0000000u},
        {"x past VRAM", 1024, 0, 4, 4, kImage},
        {"width 0", 0, 0, 0, 4, kImage},
        {"width past VRAM", 0, 0, 1025, 1, kImage},
        {"y past VRAM", 0, 512, 4, 4, kImage},
        {"height 0", 0, 0, 4, 0, kImage},
        {"height past VRAM", 0, 0, 1, 513, kImage},
        {"the image runs past the end of RAM", 0, 0, 4, 4, 0x80000000u + g_psx_ram_size - 4},
        {"the scratchpad", 0, 0, 2, 2, 0x1F800000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t gp0_before = gpu_get_gp0_count();
        EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.address), 0);
        EXPECT_EQ(gpu_get_gp0_count(), gp0_before);
    }
    EXPECT_EQ(psx_mod_psyq_load_image(1023, 511, 1024, 512, 0x80000000u), 1) << "the largest image, wrapping";
}

// While a host-output callback runs during a netplay view, nothing a plug-in calls here changes the machine.
TEST_F(GuestCalls, HostOutputScopeRefusesEveryChange) {
    const uint8_t data[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x80FF, 0x1FC0, 0, 0};
    uint8_t adpcm[16] = {};
    adpcm[1] = 0x01;
    ASSERT_EQ(psx_mod_spu_sample_bank(20, adpcm, sizeof adpcm), 1);
    ASSERT_EQ(psx_mod_spu_private_voice_play(9, 20, regs, 0), 1);
    spu_write(0x1F801DA6u, 0x10);
    const uint64_t gp0_before = gpu_get_gp0_count();
    const uint64_t clock_before = now();

    set_scope(true);
    ASSERT_EQ(psx_mod_host_output_scope(), 1);
    EXPECT_EQ(psx_mod_call_guest(&ctx, kRoutine, kReturn, 1, 2, 3, 4), 0u);
    int charged = 7;
    uint64_t counted = 7;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kRoutine, kReturn, 1, 2, 3, 4, 1000, &charged, &counted), 0u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(counted, 0u);
    charged = 7;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&ctx, kRoutine, kReturn, 1, 2, 3, 4, 1000, &charged), 0u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80105000u, data, 16), 0);
    EXPECT_EQ(psx_mod_dma_write_ram(0x80105000u, data, 16, 3), 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(21, adpcm, sizeof adpcm), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(3, 20), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(10, 20, regs, 0), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(9, 0, 0), 0);
    psx_mod_spu_private_voice_stop(1u << 9);
    EXPECT_EQ(psx_mod_spu_private_voice_active() & (3u << 9), 1u << 9) << "a read still answers";
    EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x80105000u, 16, 1), 0);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 4, 4, 0x80105000u), 0);
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 4), 0u);
    set_scope(false);

    EXPECT_EQ(g_runs, 0) << "no routine ran";
    expect_caller_registers("after refused calls");
    EXPECT_EQ(now(), clock_before);
    for (uint32_t i = 0; i < 16; i += 4) EXPECT_EQ(psx_mod_read_word(0x80105000u + i), 0u);
    EXPECT_EQ(psx_mod_spu_sample_bank(21, adpcm, sizeof adpcm), 1) << "bank 21 was still empty";
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(3, 21), 1);
    EXPECT_EQ(spu_read(0x1F801DA6u), 0x10u) << "no transfer address written";
    EXPECT_EQ(gpu_get_gp0_count(), gp0_before);
    EXPECT_EQ(psx_mod_spu_private_voice_active() & (3u << 9), 1u << 9) << "voice 9 still plays, 10 never started";
    psx_mod_spu_private_voice_stop(1u << 9);
}

}  // namespace
