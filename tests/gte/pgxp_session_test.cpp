// Precise geometry's session: the arming matrix of settings, environment and mod request, checkpoints that
// put every shadow and cache cell back, and the frame-generation source grid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gte/gte.h"
#include "gte/gte_internal.h"
#include "gte/pgxp.h"
#include "psx_runtime.h"
#include "tests/gte/gte_test_util.h"
#include "tests/support/guest_boot.h"

extern "C" {
// The frame-generation tests assign this counter directly, so a source's age is simply the
// difference between two chosen frame numbers.
extern uint64_t s_frame_count;
}

namespace {

// Converts pixels to 16.16 fixed point: px(10.25) is 10.25 * 65536 = 671744. The fractions used
// here are binary, so nothing is lost in the conversion.
constexpr int32_t px(double pixels) { return int32_t(pixels * 65536.0); }
// Packs x into the low half and y into the high half. The uint16_t casts stop a negative x from
// sign-extending into y: word(-1, 2) is 0x0002FFFF.
constexpr uint32_t word(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// The order must match ArmCase::env, since the test pairs names and values by index and reads
// env[0] as the geometry variable.
const char* const kEnvNames[4] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                                  "PSX_PGXP_CULLING"};

// One row holds all the inputs of an arming and the flags it must give. An env of {} leaves all
// four pointers null, so no variable is set.
struct ArmCase {
    const char* name;
    const char* env[4];  // null: unset
    int geometry_setting, mod_only, netplay;
    int request, request_cpu, request_cull;
    PGXPSessionFlags want;
};

// After the name and environment come geometry setting, mod-only and netplay, then the three
// request fields. In EnvironmentZeroOverridesAModRequest the variable "0" beats the request for
// geometry, perspective and CPU tracking still come from the request, and culling falls because
// geometry is off.
const ArmCase kArmCases[] = {
    {"SettingsGeometryOnly", {}, 1, 0, 0, 0, 0, 0, {1, 0, 0, 0}},
    {"ModOnlyIgnoresTheSettings", {}, 1, 1, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"ModOnlyWithAFullRequest", {}, 1, 1, 0, 1, 1, 1, {1, 1, 1, 1}},
    {"CullingNeedsGeometry", {"0", nullptr, nullptr, "1"}, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"NetplayTurnsCullingOff", {"1", nullptr, nullptr, "1"}, 0, 0, 1, 1, 0, 1, {1, 1, 0, 0}},
    {"EnvironmentZeroOverridesAModRequest", {"0", nullptr, nullptr, nullptr}, 0, 0, 0, 1, 1, 1, {0, 1, 1, 0}},
    {"AnEmptyVariableCountsAsZero", {"", "", nullptr, nullptr}, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"EnvironmentSwitchesEverythingOn", {"yes", "1", "1", "1"}, 0, 1, 0, 0, 0, 0, {1, 1, 1, 1}},
    {"RequestWithoutCullingKeepsItOff", {}, 0, 0, 0, 1, 0, 0, {1, 1, 0, 0}},
};

class PgxpSessionArm : public ::testing::TestWithParam<ArmCase> {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        pgxp_reset_for_test();
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a variable left behind would take part
        // in a later arming.
        for (const char* name : kEnvNames) unsetenv(name);
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_enabled(0);
    }
};

TEST_P(PgxpSessionArm, Flags) {
    const ArmCase& c = GetParam();
    // Null entries are unset explicitly, so a variable inherited from the shell cannot change a
    // row's outcome.
    for (int k = 0; k < 4; ++k) {
        if (c.env[k])
            setenv(kEnvNames[k], c.env[k], 1);
        else
            unsetenv(kEnvNames[k]);
    }
    psx_pgxp_session_reset();
    // The request must be in place before the arm call, which consumes it: afterwards
    // pgxp_mod_requested finds nothing pending.
    if (c.request) pgxp_mod_request(1, c.request_cpu, c.request_cull);
    PGXPSessionSettings s{};
    s.geometry_correction = c.geometry_setting;
    s.mod_only = c.mod_only;
    s.netplay = c.netplay;
    PGXPSessionFlags f{};
    PGXPSessionReport r{};
    psx_pgxp_session_arm(&f, &s, &r);
    EXPECT_EQ(f.geometry, c.want.geometry);
    EXPECT_EQ(f.perspective, c.want.perspective);
    EXPECT_EQ(f.cpu_tracking, c.want.cpu_tracking);
    EXPECT_EQ(f.culling, c.want.culling);
    // The switches follow the flags, and the request was taken.
    EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry);
    EXPECT_EQ(pgxp_culling(), c.want.culling);
    EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_tracking);
    // Perspective alone is enough to need the tracker, so a row with geometry 0 and perspective 1
    // still expects it enabled.
    EXPECT_EQ(pgxp_enabled(), c.want.geometry || c.want.perspective);
    EXPECT_EQ(g_psx_pgxp_hooks, pgxp_enabled());
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
    // The report has three states: -1 for unset, 0 for empty or starting with '0', 1 for anything
    // else. So "yes" gives 1 and "" gives 0.
    EXPECT_EQ(r.env_geometry, c.env[0] ? (c.env[0][0] && c.env[0][0] != '0') : -1);
    // The report tells that a request was made even where the environment overruled part of it.
    EXPECT_EQ(r.mod_requested, c.request);
    // Neither tolerance nor position fallback was given.
    EXPECT_EQ(pgxp_tolerance(), -1.0f);
    EXPECT_EQ(pgxp_position_fallback(), 0);
}

// The row's name becomes part of the test name, so googletest needs it unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PgxpSessionArm, ::testing::ValuesIn(kArmCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PgxpCheckpoint : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        pgxp_reset_for_test();  // fresh journals: earlier tests may have left them grown
        ASSERT_EQ(gte_geometry_correction_set(1), 1);
        pgxp_set_position_fallback(1);
        pgxp_set_cpu_mode(1);
    }
    void TearDown() override {
        // Switched off first and here as well as in the tests, so a test that ends early cannot
        // leave allocations failing for the next one.
        gte_fail_allocations_for_test(0);
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
    }

    // Stores to n words from r8, whose shadow changes each time, and moves the GTE FIFO and the cache.
    void churn(int n, uint32_t base) {
        for (int i = 0; i < n; ++i) {
            // Step i = 9 gives word(9, 1) with the precise position 9.5, 1.25, so each half rounds
            // down to its integer.
            const uint32_t v = word(int16_t(i & 0x3FF), int16_t(i >> 3));
            pgxp_seed_gte_sxy_for_test(2, v, px((i & 0x3FF) + 0.5), px((i >> 3) + 0.25), uint32_t(i + 1), 1);
            psx_pgxp_cop2(&ctx, 0x12u << 26 | 8u << 16 | 14u << 11, v, 0);  // MFC2 r8, SXY2
            // The stores wrap after 700 words: a churn of 1000 writes the first 300 words twice.
            psx_pgxp_store(&ctx, 0x2Bu << 26 | 8u << 16, base + 4u * uint32_t(i % 700), v);
            // SH into the 1 KiB scratchpad, wrapping after its 256 words, so the halfword path and
            // the second memory area are journalled too.
            psx_pgxp_store(&ctx, 0x29u << 26 | 8u << 16, 0x1F800000u + 4u * uint32_t(i % 256), v & 0xFFFF);
            Kelvardin::GTE::geometry_correction_note(i % 300, i % 200, px(i % 300 + 0.5), px(i % 200 + 0.5));
        }
        // A push after the loop moves the FIFO once more, so its shadows are not just those of the
        // last seed.
        pgxp_gte_push_sxy(px(1.5), px(2.5), 3, word(1, 2));
    }

    // Rows of int64_t hold both the unsigned and the signed fields without narrowing, and the
    // vectors compare with a plain ==.
    struct Image {
        std::vector<std::vector<int64_t>> shadows;
        std::vector<std::vector<int32_t>> cells;
        uint32_t generation;
    };
    Image image() {
        Image im;
        // Kind 0 takes a memory address, kind 1 a CPU register and kind 2 a GTE register.
        auto shadow = [&](int kind, uint32_t at) {
            int cur;
            uint32_t value, flags, z;
            int32_t x, y;
            pgxp_debug_shadow(kind, at, &cur, &value, &flags, &x, &y, &z);
            im.shadows.push_back({cur, value, flags, x, y, z});
        };
        // 800 words reach past the 700 that churn writes, so a stray write just behind them would
        // show as well.
        for (uint32_t a = 0x80040000u; a < 0x80040000u + 4 * 800; a += 4) shadow(0, a);
        for (uint32_t a = 0x1F800000u; a < 0x1F800400u; a += 4) shadow(0, a);
        // 34 entries: the 32 general registers, then HI (32) and LO (33).
        for (uint32_t r = 0; r < 34; ++r) shadow(1, r);
        for (uint32_t r = 0; r < 32; ++r) shadow(2, r);
        // The steps of 7 and 3 sample the area churn notes into, 43 * 67 = 2881 cells, instead of
        // probing all 60000.
        for (int sx = 0; sx < 300; sx += 7)
            for (int sy = 0; sy < 200; sy += 3) {
                // Zeroed before the probe, so a miss that writes nothing still gives equal rows in
                // both images.
                int32_t x = 0, y = 0;
                const int hit = gte_geometry_correction_lookup_probe(word(int16_t(sx), int16_t(sy)), &x, &y);
                im.cells.push_back({hit, x, y});
            }
        im.generation = pgxp_generation_for_test();
        return im;
    }
    CPUState ctx{};
};

TEST_F(PgxpCheckpoint, RollbackRestoresEveryShadowBitIdentical) {
    churn(300, 0x80040000u);
    const Image before = image();
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();  // nested: only the outermost level restores
    // Overwrites the words of the first churn and adds 400 new ones, so rollback has to restore
    // old shadows as well as remove fresh ones.
    churn(1000, 0x80040000u);
    // Moves the generation inside the checkpoint. Restoring the cells alone would not do: they
    // count as current only under the generation they were written in.
    pgxp_invalidate_all();
    gte_precision_checkpoint_rollback();
    gte_precision_checkpoint_rollback();
    const Image after = image();
    EXPECT_EQ(after.generation, before.generation);
    EXPECT_TRUE(after.shadows == before.shadows);
    EXPECT_TRUE(after.cells == before.cells);
}

// When the journal cannot grow, rollback cannot restore: it starts new generations instead, so nothing
// written inside the checkpoint is trusted afterwards.
TEST_F(PgxpCheckpoint, FailedJournalGrowthAdvancesTheGenerations) {
    churn(10, 0x80040000u);
    const uint32_t g = pgxp_generation_for_test();
    gte_precision_checkpoint_begin();
    // Failure starts only after the checkpoint is open, so it hits the journal's growth and not
    // the begin call.
    gte_fail_allocations_for_test(1);
    churn(10, 0x80041000u);
    Kelvardin::GTE::geometry_correction_note(400, 400, px(400.5), px(400.5));
    gte_fail_allocations_for_test(0);
    gte_precision_checkpoint_rollback();
    // Exactly one step: the shadows are dropped together and not restored one by one.
    EXPECT_EQ(pgxp_generation_for_test(), g + 1);
    // Starts at 1, so a call that wrote nothing would fail the check below.
    int current = 1;
    pgxp_debug_shadow(0, 0x80041000u, &current, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(current, 0);
    int32_t x, y;
    // The first churn noted position (1, 1) before the checkpoint. It misses now because the cache
    // lost its old contents too.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(word(1, 1), &x, &y), 0);
}

// A captured word shadow is put back inside a checkpoint only when the whole record validates; a refused
// record changes nothing.
TEST_F(PgxpCheckpoint, WordShadowRestoreIsAllOrNothing) {
    constexpr uint32_t kAt = 0x80040010u, kOther = 0x80040020u;
    const uint32_t v = word(10, 20);
    churn(1, 0x80050000u);
    pgxp_seed_gte_sxy_for_test(2, v, px(10.25), px(20.5), 33, 1);
    // Puts SXY2 with its depth into memory, which gives the shadow with flags 7 that the record
    // must bring back.
    psx_pgxp_cop2(&ctx, 0x3Au << 26 | 14u << 16, v, kAt);  // SWC2
    PGXPWordShadow saved;
    ASSERT_EQ(pgxp_capture_word_shadow(kAt, v, &saved), 1);
    EXPECT_EQ(saved.valid, 1u);
    EXPECT_EQ(pgxp_capture_word_shadow(kAt + 1, v, &saved), 0);      // unaligned
    EXPECT_EQ(pgxp_capture_word_shadow(0xBFC00000u, v, &saved), 0);  // ROM
    // Captured again because the two refused calls above were handed the same record and may have
    // altered it.
    ASSERT_EQ(pgxp_capture_word_shadow(kAt, v, &saved), 1);

    EXPECT_EQ(pgxp_restore_word_shadow(kAt, v, &saved), 0);  // no checkpoint open
    gte_precision_checkpoint_begin();
    auto shadow_of = [](uint32_t at) {
        int cur;
        uint32_t value, flags, z;
        int32_t x, y;
        pgxp_debug_shadow(0, at, &cur, &value, &flags, &x, &y, &z);
        return std::vector<int64_t>{cur, value, flags, x, y, z};
    };
    // The value reported is still v, so the word matches the record and only the precise data has
    // gone. A later restore is therefore visible.
    psx_pgxp_store(&ctx, 0x2Bu << 26, kAt, v);  // SW r0 over it: plain
    const std::vector<int64_t> plain = shadow_of(kAt);
    struct Refused {
        const char* why;
        uint32_t address, value;
        std::function<void(PGXPWordShadow&)> spoil;
    };
    // Each row breaks one condition and leaves the others intact, so a refusal can be traced to
    // that condition.
    const Refused refused[] = {
        {"value", kAt, v + 1, [](PGXPWordShadow&) {}},
        {"valid flag", kAt, v, [](PGXPWordShadow& s) { s.valid = 2; }},
        {"address", kOther, v, [](PGXPWordShadow&) {}},
        {"generation", kAt, v, [](PGXPWordShadow& s) { s.generation += 1; }},
        {"flags", kAt, v, [](PGXPWordShadow& s) { s.flags = 0x100; }},
    };
    for (const Refused& r : refused) {
        // Spoils a copy, since the untouched record is needed again for the next row and for the
        // successful restore.
        PGXPWordShadow bad = saved;
        r.spoil(bad);
        EXPECT_EQ(pgxp_restore_word_shadow(r.address, r.value, &bad), 0) << r.why;
        EXPECT_EQ(shadow_of(kAt), plain) << r.why;
    }
    ASSERT_EQ(pgxp_restore_word_shadow(kAt, v, &saved), 1);
    const std::vector<int64_t> restored = shadow_of(kAt);
    EXPECT_EQ(restored, (std::vector<int64_t>{1, v, 7, px(10.25), px(20.5), 33}));
    // The relocating call accepts at kOther the same record that the ordinary restore refused
    // there for its address.
    ASSERT_EQ(pgxp_restore_relocated_word_shadow(kOther, v, &saved), 1);
    EXPECT_EQ(shadow_of(kOther), restored);
    gte_precision_checkpoint_rollback();
}

// Frame-generation sources of one pixel in one frame: close vertices keep the smaller hash, a far one is
// the second source, a third that is close to neither is a conflict.
TEST(FgSource, PixelSourcesInOneFrame) {
    gte_fg_source_set(1);
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    s_frame_count = 100;
    Kelvardin::GTE::GTEState s{};
    // 0x1000 is 1.0 in the GTE's 4.12 format. With an identity matrix and zero translation, view
    // coordinates equal the vertex, so view_z can be compared with z directly.
    s.rt[0] = s.rt[4] = s.rt[8] = 0x1000;
    s.h = 200;
    const uint32_t sxy = word(50, 60);
    // The screen position is the same for each vertex, so all notes compete for one pixel.
    auto note = [&](int16_t x, int16_t y, int16_t z, uint32_t pc) {
        s.v[0][0] = x;
        s.v[0][1] = y;
        s.v[0][2] = z;
        Kelvardin::GTE::fgsrc_note(s, sxy, pc, 0);
    };
    FgSourceCandidate out[2];
    note(10, 10, 100, 0x1000);
    note(11, 10, 101, 0x2000);  // close to the first
    ASSERT_EQ(gte_fg_source_lookup(sxy, out), 1);
    const uint32_t kept = out[0].hash;
    // Which of the two stays depends on their hashes, so the test accepts either but requires its
    // depth to belong to the same vertex.
    EXPECT_TRUE(out[0].pc == 0x1000 || out[0].pc == 0x2000);
    EXPECT_EQ(out[0].view_z, out[0].pc == 0x1000 ? 100 : 101);
    EXPECT_EQ(out[0].distance, 200u);
    // The same pair in reverse order: a rule that kept the first or the last note would give
    // another hash here.
    note(11, 10, 101, 0x2000);
    note(10, 10, 100, 0x1000);
    ASSERT_EQ(gte_fg_source_lookup(sxy, out), 1);
    EXPECT_EQ(out[0].hash, kept);  // the smaller hash stays, whichever came first

    note(300, 300, 900, 0x3000);  // far: the second source
    ASSERT_EQ(gte_fg_source_lookup(sxy, out), 2);
    EXPECT_EQ(out[1].pc, 0x3000u);
    EXPECT_EQ(out[1].view_x, 300);

    // Sources stay four frames, not five.
    s_frame_count = 104;
    // Noted in frame 100 and read in 104, an age of 4, the last one that still counts.
    EXPECT_EQ(gte_fg_source_lookup(sxy, out), 2);
    s_frame_count = 105;
    EXPECT_EQ(gte_fg_source_lookup(sxy, out), 0);

    // Far enough ahead that the earlier sources have expired and the pixel starts empty.
    s_frame_count = 200;
    note(10, 10, 100, 0x1000);
    note(300, 300, 900, 0x3000);
    note(-500, 0, 50, 0x4000);  // close to neither
    // The conflict withdraws the two good sources as well: the lookup gives 0, not 2.
    EXPECT_EQ(gte_fg_source_lookup(sxy, out), 0);
    // Outside the grid nothing is noted or found.
    EXPECT_EQ(gte_fg_source_lookup(word(1024, 0), out), 0);
    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    EXPECT_EQ(gte_fg_source_lookup(sxy, out), 0);
}

TEST(FgSource, FailedAllocationLeavesTheGridAbsent) {
    gte_fail_allocations_for_test(1);
    gte_fg_source_set(1);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    gte_fail_allocations_for_test(0);
}

}  // namespace
