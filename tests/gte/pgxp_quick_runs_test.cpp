// Precise geometry must follow the guest the same whether the interpreter steps every instruction on its own
// or hands straight-line code to its quick runs, and whether those decode every instruction as it comes or run
// decoded blocks whole (where the reports are made knowing the tracking's mode from the run's start, and planned
// per block: some deferred to the block's exits, some dropped as overwritten): a guest program that moves
// projected positions through loops of loads, stores, ALU steps, multiplies and divides runs through the
// dirty-RAM dispatch each way, with and without CPU mode, and everything the tracking leaves (the vertices the
// GPU drew, the register and word shadows, the CPU-mode scalars, the store ring and the counters) must be
// identical. Loops that leave a decoded block midway must leave the shadows the one-by-one path leaves there.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter_blocks.h"
#include "devices/dma.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "tests/recompiler/guest_image.h"
#include "timing/timing.h"

namespace {

// One register or word shadow as the debug entries show it, the generation reduced to whether it is current.
struct Shadow {
    int current;
    uint32_t value, flags;
    int32_t x, y;
    uint32_t z;
    bool operator==(const Shadow&) const = default;
};

void PrintTo(const Shadow& s, std::ostream* os) {
    *os << (s.current ? "current" : "stale") << " value " << std::hex << s.value << " flags " << s.flags << std::dec
        << " x " << s.x << " y " << s.y << " z " << s.z;
}

struct Scalar {
    int current;
    double value;
    int32_t integer;
    bool operator==(const Scalar&) const = default;
};

struct Outcome {
    uint32_t result = 0;
    uint64_t insns = 0, quick_steps = 0, block_runs = 0;
    std::vector<std::vector<uint8_t>> triangles;  // the records without their sequence numbers
    std::vector<Shadow> registers;                // CPU r0-r31, HI, LO, then GTE data 0-31
    std::vector<Scalar> scalars;                  // CPU, GTE data, GTE control
    std::vector<PGXPWordShadow> words;            // every word of the program's data and bss
    std::vector<PGXPStoreRingEntry> stores;       // without their sequence numbers
    std::vector<uint64_t> stats;                  // what this run added
};

// The register shadows (CPU r0-r31, HI, LO, then GTE data 0-31) and the scalars (CPU, GTE data, GTE control).
void capture_registers(std::vector<Shadow>* registers, std::vector<Scalar>* scalars) {
    for (int kind = 1; kind <= 2; ++kind)
        for (uint32_t i = 0; i < (kind == 1 ? 34u : 32u); ++i) {
            Shadow s{};
            EXPECT_EQ(pgxp_debug_shadow(kind, i, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
            if (!s.current) s = Shadow{};  // a stale shadow is never read
            registers->push_back(s);
        }
    for (int kind = 1; kind <= 3; ++kind)
        for (uint32_t i = 0; i < (kind == 1 ? 34u : 32u); ++i) {
            Scalar s{};
            s.current = pgxp_get_scalar_for_test(kind, i, &s.value, &s.integer);
            if (!s.current) s = Scalar{};
            scalars->push_back(s);
        }
}

// A fresh machine holding the program's text as code written at run time (so the dispatch interprets it in
// place), tracking on in a new generation (nothing earlier is current), the interpreter's paths as asked.
void boot_with(CPUState* ctx, const rc_test::GuestImage& image, bool quick, bool cpu_mode, bool blocks) {
    rc_test::boot_machine(ctx);
    gpu_init();
    dma_init();
    interrupts_init();
    std::memcpy(memory_get_ram_ptr() + (image.base & 0x1FFFFFu), image.text.data(), image.text.size());
    dirty_ram_mark_executable_range(image.base, uint32_t(image.text.size()));
    ctx->gpr[28] = image.gp;
    ctx->gpr[29] = image.sp ? image.sp : 0x801FFF00u;
    ctx->gpr[31] = 0;
    ctx->cop0[PSX_COP0_SR] |= 0x40000000u;  // coprocessor 2 usable, as the boot ROM leaves it
    pgxp_set_enabled(0);
    EXPECT_EQ(gte_geometry_correction_set(1), 1);
    pgxp_set_cpu_mode(cpu_mode);
    pgxp_set_tolerance(-1.0f);
    dirty_ram_set_quick_runs_for_test(quick);
    interp_set_block_cache_for_test(blocks);
}

// Runs from ctx->pc through the dirty-RAM dispatch until control reaches `stop`.
void run_to(CPUState* ctx, uint32_t stop) {
    for (int n = 0; n < 100000 && ctx->pc != stop && ctx->pc != 0; ++n)
        if (!dirty_ram_dispatch(ctx, ctx->pc, stop)) break;
    EXPECT_EQ(ctx->pc, stop);
    EXPECT_EQ(g_psx_pgxp_hooks, 1);
}

class PgxpQuickRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(PGXP_PROPAGATE_EXE, &image));
        exit_at = rc_test::map_symbol(PGXP_PROPAGATE_MAP, "guest_exit");
        data_from = rc_test::map_symbol(PGXP_PROPAGATE_MAP, "guest_result");
        data_to = rc_test::map_symbol(PGXP_PROPAGATE_MAP, "__bss_end");
        ASSERT_NE(exit_at, 0u);
        ASSERT_LT(data_from, data_to);
    }
    void TearDown() override {
        dirty_ram_set_quick_runs_for_test(1);
        interp_set_block_cache_for_test(1);
        pgxp_set_cpu_mode(0);
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
    }

    Outcome run(bool quick, bool cpu_mode, bool blocks = true) {
        Outcome o;
        CPUState ctx{};
        boot_with(&ctx, image, quick, cpu_mode, blocks);

        PGXPStats before;
        pgxp_get_stats(&before);
        const uint64_t tri0 = pgxp_tri_ring(nullptr, nullptr), store0 = pgxp_store_ring(nullptr, nullptr);
        const uint64_t insns0 = g_dirty_ram_insns_run, quick0 = g_dirty_ram_quick_insns,
                       blocks0 = g_dirty_ram_block_runs;
        ctx.pc = rc_test::map_symbol(PGXP_PROPAGATE_MAP, "_start");
        run_to(&ctx, exit_at);
        o.insns = g_dirty_ram_insns_run - insns0;
        o.quick_steps = g_dirty_ram_quick_insns - quick0;
        o.block_runs = g_dirty_ram_block_runs - blocks0;
        o.result = psx_read_word(data_from);

        const uint8_t* tri = nullptr;
        uint32_t tri_capacity = 0;
        const uint64_t tri1 = pgxp_tri_ring(&tri, &tri_capacity);
        for (uint64_t s = tri0; s < tri1; ++s) {
            const uint8_t* r = tri + (s % tri_capacity) * 80;
            o.triangles.emplace_back(r + 8, r + 80);
        }
        const PGXPStoreRingEntry* ring = nullptr;
        uint32_t ring_capacity = 0;
        const uint64_t store1 = pgxp_store_ring(&ring, &ring_capacity);
        for (uint64_t s = store0; s < store1; ++s) {
            PGXPStoreRingEntry e = ring[s % ring_capacity];
            e.sequence = 0;
            o.stores.push_back(e);
        }
        capture_registers(&o.registers, &o.scalars);
        const uint32_t generation = pgxp_generation_for_test();
        for (uint32_t a = data_from & ~3u; a < data_to; a += 4) {
            PGXPWordShadow w{};
            EXPECT_EQ(pgxp_capture_word_shadow(a, psx_read_word(a), &w), 1) << std::hex << a;
            w.generation = w.generation == generation;
            if (!w.generation) {
                const uint32_t value = w.value;
                w = PGXPWordShadow{};
                w.address = a;
                w.value = value;
            }
            o.words.push_back(w);
        }
        PGXPStats after;
        pgxp_get_stats(&after);
        const uint64_t* b = reinterpret_cast<const uint64_t*>(&before);
        const uint64_t* e = reinterpret_cast<const uint64_t*>(&after);
        for (size_t i = 0; i < sizeof(PGXPStats) / 8; ++i) o.stats.push_back(e[i] - b[i]);
        return o;
    }

    rc_test::GuestImage image;
    uint32_t exit_at = 0, data_from = 0, data_to = 0;
};

// Everything the tracking left in `quick` is what it left in `stepped`.
void expect_same_tracking(const Outcome& quick, const Outcome& stepped) {
    EXPECT_EQ(quick.insns, stepped.insns);
    EXPECT_EQ(quick.result, stepped.result);
    ASSERT_EQ(quick.triangles.size(), stepped.triangles.size());
    for (size_t t = 0; t < stepped.triangles.size(); ++t)
        EXPECT_EQ(quick.triangles[t], stepped.triangles[t]) << "triangle " << t;
    for (size_t i = 0; i < stepped.registers.size(); ++i)
        EXPECT_EQ(quick.registers[i], stepped.registers[i]) << "register shadow " << i;
    for (size_t i = 0; i < stepped.scalars.size(); ++i)
        EXPECT_EQ(quick.scalars[i], stepped.scalars[i]) << "scalar " << i;
    ASSERT_EQ(quick.words.size(), stepped.words.size());
    int differing_words = 0;
    for (size_t i = 0; i < stepped.words.size(); ++i)
        differing_words += std::memcmp(&quick.words[i], &stepped.words[i], sizeof(PGXPWordShadow)) != 0;
    EXPECT_EQ(differing_words, 0);
    ASSERT_EQ(quick.stores.size(), stepped.stores.size());
    int differing_stores = 0;
    for (size_t i = 0; i < stepped.stores.size(); ++i)
        differing_stores += std::memcmp(&quick.stores[i], &stepped.stores[i], sizeof(PGXPStoreRingEntry)) != 0;
    EXPECT_EQ(differing_stores, 0);
    EXPECT_EQ(quick.stats, stepped.stats);
}

TEST_F(PgxpQuickRuns, TrackingIsTheSameWithQuickRunsOnAndOff) {
    int precise_without_cpu_mode = 0;
    for (const bool cpu_mode : {false, true}) {
        SCOPED_TRACE(cpu_mode ? "CPU mode" : "without CPU mode");
        const Outcome stepped = run(false, cpu_mode);
        if (HasFailure()) return;
        EXPECT_EQ(stepped.quick_steps, 0u);
        EXPECT_EQ(stepped.block_runs, 0u);

        // The program drew three lists of 40 triangles. Without CPU mode most vertices of the first (copies of
        // the GTE's words) are precise; CPU mode also keeps those the CPU computed; some are spoiled either way.
        ASSERT_EQ(stepped.triangles.size(), 120u);
        int precise = 0, integer = 0;
        for (const auto& t : stepped.triangles)
            for (int k = 0; k < 3; ++k) (t[18 - 8 + k] ? precise : integer) += 1;
        EXPECT_GT(precise, cpu_mode ? precise_without_cpu_mode + 80 : 80);
        EXPECT_GT(integer, 0);
        precise_without_cpu_mode = precise;
        EXPECT_GT(stepped.stores.size(), 3u * 40u * 3u);

        for (const bool blocks : {false, true}) {
            SCOPED_TRACE(blocks ? "decoded blocks" : "without decoded blocks");
            const Outcome quick = run(true, cpu_mode, blocks);
            if (HasFailure()) return;
            // The whole program ran, mostly in quick runs, and with blocks on much of it in decoded blocks.
            EXPECT_GT(quick.quick_steps, stepped.insns / 2) << "the quick runs stopped for precise geometry";
            if (blocks)
                EXPECT_GT(quick.block_runs, 100u) << "decoded blocks did not run with tracking on";
            else
                EXPECT_EQ(quick.block_runs, 0u);
            expect_same_tracking(quick, stepped);
        }
    }
}

// Each routine's second pass leaves its decoded block midway (a misaligned load, a load outside RAM, a JR to a
// misaligned address) after writing t1 and t2, which the rest of the block writes again unread; the run ends in
// the address error that follows. The shadows and scalars must be the one-by-one path's: a report the block
// dropped or left for later as if it could not be left midway shows as a stale shadow or one of the first pass.
TEST(PgxpBlockExits, ABlockLeftMidwayLeavesTheShadowsOfTheOneByOnePath) {
    rc_test::GuestImage image;
    ASSERT_TRUE(rc_test::read_exe(PGXP_BLOCK_EXITS_EXE, &image));
    struct Way {
        bool quick, blocks;
    };
    const Way ways[] = {{false, false}, {true, false}, {true, true}};
    struct Run {
        std::vector<Shadow> registers;
        std::vector<Scalar> scalars;
        uint32_t epc = 0, bad_address = 0;
        uint64_t block_runs = 0;
    };
    for (const char* routine : {"exit_misaligned_load", "exit_load_outside_ram", "exit_misaligned_jr"}) {
        const uint32_t entry = rc_test::map_symbol(PGXP_BLOCK_EXITS_MAP, routine);
        ASSERT_NE(entry, 0u) << routine;
        for (const bool cpu_mode : {false, true}) {
            SCOPED_TRACE(std::string(routine) + (cpu_mode ? ", CPU mode" : ", without CPU mode"));
            std::vector<Run> runs;
            for (const Way& way : ways) {
                CPUState ctx{};
                boot_with(&ctx, image, way.quick, cpu_mode, way.blocks);
                ctx.cop0[PSX_COP0_SR] = 0x40000401u;  // interrupts on, BEV clear: the vector in RAM
                ctx.gpr[4] = 0x00001000u;             // a0-a2: values whose exclusive or keeps a precise half
                ctx.gpr[5] = 0x00001234u;
                ctx.gpr[6] = 0x00000034u;
                ctx.gpr[7] = 0x80100000u;  // a3: a RAM word
                ctx.pc = entry;
                const uint64_t blocks0 = g_dirty_ram_block_runs;
                run_to(&ctx, 0x80000080u);
                Run r;
                capture_registers(&r.registers, &r.scalars);
                r.epc = ctx.cop0[PSX_COP0_EPC];
                r.bad_address = ctx.cop0[8];
                r.block_runs = g_dirty_ram_block_runs - blocks0;
                runs.push_back(r);
            }
            // The second pass ran its block and left it (the run stopped in the routine, not at its start).
            EXPECT_GT(runs[2].block_runs, 0u);
            EXPECT_GT(runs[0].epc, entry);
            const Shadow& t2 = runs[0].registers[10];
            EXPECT_EQ(t2.current, 1);
            EXPECT_EQ(t2.value, 0x1200u) << "t2 holds the exclusive or of the second pass";
            for (size_t w = 1; w < runs.size(); ++w) {
                SCOPED_TRACE(w == 1 ? "quick runs without decoded blocks" : "decoded blocks");
                EXPECT_EQ(runs[w].epc, runs[0].epc);
                EXPECT_EQ(runs[w].bad_address, runs[0].bad_address);
                for (size_t i = 0; i < runs[0].registers.size(); ++i)
                    EXPECT_EQ(runs[w].registers[i], runs[0].registers[i]) << "register shadow " << i;
                for (size_t i = 0; i < runs[0].scalars.size(); ++i)
                    EXPECT_EQ(runs[w].scalars[i], runs[0].scalars[i]) << "scalar " << i;
            }
        }
    }
}

}  // namespace
