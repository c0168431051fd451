// Precise geometry end to end: a guest program projects a triangle with the GTE, stores the screen positions
// into display-list nodes (straight from the GTE, and copied through CPU loads and stores) and sends them to
// the GPU by DMA. The GPU front end must draw every vertex at its precise position, the same whether the
// program runs interpreted or as generated code.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "tests/recompiler/guest_image.h"

extern "C" {
const PsxGameTables* pgs_psx_game_tables(void);
}

namespace {

// The vertices of the guest program: view-space x and y at depth 1000, projected with H = 300 around
// (160, 120).
constexpr int kVertex[3][2] = {{-101, -67}, {203, -31}, {37, 151}};

struct DrawnVertex {
    uint8_t precise;
    int32_t x, y;  // 16.16 as drawn
};

// The triangle records the GPU front end reported since `from`, three vertices each.
std::vector<std::array<DrawnVertex, 3>> drawn_since(uint64_t from) {
    const uint8_t* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t count = pgxp_tri_ring(&ring, &capacity);
    std::vector<std::array<DrawnVertex, 3>> out;
    for (uint64_t s = from; s < count && ring; ++s) {
        const uint8_t* r = ring + (s % capacity) * 80;
        std::array<DrawnVertex, 3> t{};
        for (int k = 0; k < 3; ++k) {
            t[k].precise = r[18 + k];
            std::memcpy(&t[k].x, r + 48 + 4 * k, 4);
            std::memcpy(&t[k].y, r + 60 + 4 * k, 4);
        }
        out.push_back(t);
    }
    return out;
}

enum class Via { Interpreted, Generated };

class PgxpProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(PGXP_SCENE_EXE, &image));
        start = rc_test::map_symbol(PGXP_SCENE_MAP, "_start");
        exit_at = rc_test::map_symbol(PGXP_SCENE_MAP, "guest_exit");
        ASSERT_NE(exit_at, 0u);
        rc_test::boot_machine(&ctx);
        gpu_init();
        dma_init();
        interrupts_init();
        rc_test::load_program(&ctx, image);
        pgxp_reset_for_test();
        ASSERT_EQ(gte_geometry_correction_set(1), 1);  // switches tracking on
        pgxp_set_tolerance(-1.0f);
        PGXPStats s;
        pgxp_get_stats(&s);
        hits_before = s.dataflow_hit;  // each run is checked for what it added
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
    }

    void run(Via how) {
        if (how == Via::Interpreted) {
            ctx.pc = start;
            uint64_t steps = 0;
            const int r = psx_interp_run_for_test(&ctx, exit_at, 50000000, &steps);
            ASSERT_EQ(r, PSX_INTERP_OK);
            ASSERT_EQ(ctx.pc, exit_at);
        } else {
            psx_game_tables_install(pgs_psx_game_tables());
            psx_write_word(exit_at, 0x0000004Du);  // the lookup refuses the changed exit loop: the run stops there
            EXPECT_EQ(rc_test::run_from(&ctx, start, rc_test::run_game_native, [](CPUState*, uint32_t) {}), exit_at);
        }
    }

    void check(const std::vector<std::array<DrawnVertex, 3>>& triangles, const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(g_psx_pgxp_hooks, 1);
        ASSERT_EQ(triangles.size(), 2u) << "the GTE node and the node copied by the CPU";
        for (size_t t = 0; t < triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const DrawnVertex& v = triangles[t][k];
                SCOPED_TRACE(testing::Message() << "triangle " << t << " vertex " << k);
                EXPECT_EQ(v.precise, 1);
                EXPECT_NEAR(v.x / 65536.0, 160 + kVertex[k][0] * 0.3, 1.0 / 128);
                EXPECT_NEAR(v.y / 65536.0, 120 + kVertex[k][1] * 0.3, 1.0 / 128);
                EXPECT_NE(v.x & 0xFFFF, 0) << "an integer position was drawn";
            }
        PGXPStats s;
        pgxp_get_stats(&s);
        EXPECT_EQ(s.dataflow_hit - hits_before, 6u);
        hits_before = s.dataflow_hit;
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    uint32_t start = 0, exit_at = 0;
    uint64_t hits_before = 0;
};

TEST_F(PgxpProgram, ProjectedVerticesReachTheGpuPreciselyInterpretedAndGenerated) {
    const uint64_t before = pgxp_tri_ring(nullptr, nullptr);
    run(Via::Interpreted);
    if (HasFatalFailure()) return;
    const auto interpreted = drawn_since(before);
    check(interpreted, "interpreted");

    TearDown();
    SetUp();
    const uint64_t middle = pgxp_tri_ring(nullptr, nullptr);
    run(Via::Generated);
    if (HasFatalFailure()) return;
    const auto generated = drawn_since(middle);
    check(generated, "generated");
    ASSERT_EQ(generated.size(), interpreted.size());
    for (size_t t = 0; t < generated.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(generated[t][k].x, interpreted[t][k].x) << t << " " << k;
            EXPECT_EQ(generated[t][k].y, interpreted[t][k].y) << t << " " << k;
        }
}

}  // namespace
