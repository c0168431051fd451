// The widescreen-site guest program in this process, as generated game code and in the interpreter. Generated
// code never consults a site: with widening off both runs agree at every exit to the dispatch loop, and with
// widening on only the interpreted run widens. The kinds a mod switches (the draw-distance clamp, the adaptive
// backdrop preload) run with their switch set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/bus_peek.h"
#include "config/game_config.h"
#include "widescreen/widescreen.h"
#include "mods/mod_runtime.h"
#include "shell/game_handover.h"
#include "tests/guest/ws_sites_expect.h"
#include "lockstep_exits.h"
#include "tests/recompiler/guest_image.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"

extern "C" {
const PsxGameTables* wss_psx_game_tables(void);
}

namespace {

using ws_sites::Mode;

using lockstep::Exit;

// The kind of each result pair, in the program's order: its tables give kind and input count.
struct Pair {
    std::string kind;
    uint32_t input, outcome;
};

class WsSitesProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(WS_SITES_EXE, &image));
        start = rc_test::map_symbol(WS_SITES_MAP, "_start");
        exit_at = rc_test::map_symbol(WS_SITES_MAP, "guest_exit");
        results_at = rc_test::map_symbol(WS_SITES_MAP, "ws_results");
        count_at = rc_test::map_symbol(WS_SITES_MAP, "ws_result_count");
        spin_at = rc_test::map_symbol(WS_SITES_MAP, "ws_spin");
        kinds_at = rc_test::map_symbol(WS_SITES_MAP, "kinds");
        ASSERT_NE(exit_at, 0u);
        ASSERT_NE(results_at, 0u);
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        mod_runtime_reset_widescreen_settings();
        gpu_ws_reset_for_test();
    }

    // A fresh machine with the program loaded, the fixture game.toml handed over and the view configured.
    void fresh(const char* toml, Mode mode) {
        rc_test::boot_machine(&ctx);
        rc_test::load_program(&ctx, image);
        psx_write_word(spin_at, 0);            // return from main when done
        psx_write_word(exit_at, 0x0000004Du);  // the lookup refuses the changed exit loop: runs stop there
        gpu_ws_reset_for_test();
        KeptGameValues kept;
        game_config_handover(KelvardinV4::load_game_config(std::string(WS_GUEST_DIR "/") + toml + ".toml"), kept);
        if (mode == Mode::Off) gpu_ws_configure(4, 3, 0, 0, 0);
        if (mode == Mode::Projection) gpu_ws_configure(16, 9, 0, 0, 1);
        if (mode == Mode::NativeWide) gpu_ws_configure(16, 9, 0, 0, 2);
        psx_cyc_batch_flush();
    }

    // Generated code where there is any, the interpreter for the code the program rewrote; the state at every
    // return to the dispatch loop from generated code.
    std::vector<Exit> run_native() {
        psx_game_tables_install(wss_psx_game_tables());
        std::vector<Exit> exits;
        uint32_t a = start;
        for (int n = 0; n < 200000 && (a & 0x1FFFFFFFu) != (exit_at & 0x1FFFFFFFu) && a != 0; ++n) {
            ctx.pc = 0;
            if (psx_dispatch_game_compiled(&ctx, a)) {
                exits.push_back({ctx, psx_get_cycle_count()});
            } else {
                ctx.pc = a;
                psx_interp_step(&ctx);
            }
            a = ctx.pc;
        }
        EXPECT_EQ(a, exit_at);
        return exits;
    }

    void run_interpreted(const std::vector<Exit>* lockstep) {
        ctx.pc = start;
        uint64_t steps = 0;
        if (lockstep) {
            lockstep::interpret_through(&ctx, *lockstep, lockstep->size());
            if (HasFailure()) return;
        }
        const int r = psx_interp_run_for_test(&ctx, exit_at, 100000000, &steps);
        EXPECT_EQ(r, PSX_INTERP_OK);
        EXPECT_EQ(ctx.pc, exit_at);
    }

    // The result pairs with their kinds, from the program's own tables.
    std::vector<Pair> results() {
        std::vector<Pair> pairs;
        uint32_t count = 0, i = 0;
        psx_peek_word(count_at, &count);
        for (uint32_t rec = kinds_at;; rec += 16) {
            uint32_t name = 0, n = 0;
            psx_peek_word(rec, &name);
            psx_peek_word(rec + 12, &n);
            if (name == 0) break;
            std::string kind;
            for (uint32_t p = name;; ++p) {
                const char c = char(psx_peek_byte_or_zero(p));
                if (!c) break;
                kind += c;
            }
            for (uint32_t j = 0; j < n && i < count; ++j, ++i) {
                Pair pair{kind, 0, 0};
                psx_peek_word(results_at + 8 * i, &pair.input);
                psx_peek_word(results_at + 8 * i + 4, &pair.outcome);
                pairs.push_back(pair);
            }
        }
        for (; i < count; ++i) {  // the rewritten branch's second pass
            Pair pair{"auto_bltz_rewritten", 0, 0};
            psx_peek_word(results_at + 8 * i, &pair.input);
            psx_peek_word(results_at + 8 * i + 4, &pair.outcome);
            pairs.push_back(pair);
        }
        return pairs;
    }

    static void expect_all(const std::vector<Pair>& pairs, const ws_sites::View& v, const char* how) {
        ASSERT_EQ(pairs.size(), 130u) << how;
        for (const Pair& p : pairs)
            EXPECT_EQ(p.outcome, ws_sites::expect(p.kind, p.input, v))
                << how << ": " << p.kind << " of " << int32_t(p.input);
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    uint32_t start = 0, exit_at = 0, results_at = 0, count_at = 0, spin_at = 0, kinds_at = 0;
};

TEST_F(WsSitesProgram, WideningOffGeneratedCodeAndInterpreterAgree) {
    fresh("ws_sites_nw", Mode::Off);
    const std::vector<Exit> exits = run_native();
    EXPECT_FALSE(exits.empty());
    const std::vector<Pair> native = results();
    psx_game_tables_install(nullptr);
    fresh("ws_sites_nw", Mode::Off);
    run_interpreted(&exits);
    const std::vector<Pair> interpreted = results();
    const ws_sites::View off{Mode::Off, 0, 0};
    expect_all(native, off, "generated");
    expect_all(interpreted, off, "interpreted");
}

TEST_F(WsSitesProgram, OnlyTheInterpreterWidens) {
    fresh("ws_sites_nw", Mode::NativeWide);
    run_native();
    expect_all(results(), {Mode::Off, 0, 0}, "generated");
    psx_game_tables_install(nullptr);
    fresh("ws_sites_nw", Mode::NativeWide);
    run_interpreted(nullptr);
    expect_all(results(), {Mode::NativeWide, 53, 53}, "interpreted");
}

TEST_F(WsSitesProgram, ModSwitchedKindsFollowTheirSwitch) {
    fresh("ws_sites_nw", Mode::NativeWide);
    psx_game_tables_install(wss_psx_game_tables());  // the clamp applies inside the game's text only
    psx_mod_set_draw_distance_clamp(1);
    psx_mod_set_adaptive_backdrop_preload(1);
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    run_interpreted(nullptr);
    ws_sites::View v{Mode::NativeWide, 53, 53};
    v.clamp = v.adaptive_preload = true;
    expect_all(results(), v, "switches on");
    // Each bound was noted; the table the game named lies in a device port: no backdrop range from it.
    std::vector<char> ring(1 << 16);
    psx_ws_backdrop_ring_json(ring.data(), int(ring.size()));
    EXPECT_NE(std::string(ring.data()).find("\"n\":8,"), std::string::npos) << ring.data();
    EXPECT_NE(std::string(ring.data()).find("\"ext\":1,"), std::string::npos) << ring.data();
    EXPECT_EQ(g_ws_backdrop_lo, 0u);
    EXPECT_EQ(g_ws_backdrop_hi, 0u);
    // A new mod plan puts both back: the same program then runs plain at those sites.
    mod_runtime_reset_widescreen_settings();
    fresh("ws_sites_nw", Mode::NativeWide);
    psx_game_tables_install(wss_psx_game_tables());
    run_interpreted(nullptr);
    expect_all(results(), {Mode::NativeWide, 53, 53}, "after the reset");
}

TEST_F(WsSitesProgram, QuickRunsSkipOnlyPagesWithoutSites) {
    // The program's first page holds the listed sites; the detected ones and the backdrop bounds lie in the
    // pages after it. Without detection those pages hold no site and run in quick steps; with it, none does.
    struct Case {
        const char* what;
        bool quick, detection;
    };
    for (const Case c : {Case{"stepped", false, false}, Case{"quick runs", true, false},
                         Case{"quick runs, detection on", true, true}}) {
        fresh("ws_sites_nw", Mode::NativeWide);
        if (!c.detection) gpu_ws_set_auto_hooks(0, 0);
        dirty_ram_mark_executable_range(image.base, uint32_t(image.text.size()));
        dirty_ram_set_quick_runs_for_test(c.quick);
        const uint64_t quick0 = g_dirty_ram_quick_insns;
        ctx.pc = start;
        for (int n = 0; n < 100000 && ctx.pc != exit_at && ctx.pc != 0; ++n)
            if (!dirty_ram_dispatch(&ctx, ctx.pc, exit_at)) break;
        dirty_ram_set_quick_runs_for_test(1);
        EXPECT_EQ(ctx.pc, exit_at) << c.what;
        ws_sites::View v{Mode::NativeWide, 53, 53};
        v.detection = c.detection;
        expect_all(results(), v, c.what);
        const uint64_t quick_steps = g_dirty_ram_quick_insns - quick0;
        if (c.quick && !c.detection) {
            EXPECT_GT(quick_steps, 0u) << c.what;
        } else {
            EXPECT_EQ(quick_steps, 0u) << c.what;
        }
    }
}

}  // namespace
