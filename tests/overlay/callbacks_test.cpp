// The callback table overlay units and BIOS modules receive, and the slots whose bodies are the overlay
// pipeline's: the interrupt-check policy, the cycle charge and the bad-entry report.
#include <gtest/gtest.h>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/icache.h"
#include "diag/diag_state.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "tests/support/guest_boot.h"

#define PSX_OVERLAY_RUNTIME
#include "psx_overlay.h"

namespace {

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_machine(&ctx);
        overlay_callbacks_reset_for_test();
        g_call_unit_depth = 0;
        psx_cyc_batch_flush();
    }
    void TearDown() override {
        overlay_callbacks_reset_for_test();
        lines(0, 0);
        g_psx_gcs_recip_q16 = 0x10000u;
        g_psx_gcs_frac = 0;
    }
    static void lines(uint32_t stat, uint32_t mask) {
        *const_cast<uint32_t*>(g_psx_irq_quick.i_stat) = stat;
        *const_cast<uint32_t*>(g_psx_irq_quick.i_mask) = mask;
    }
    struct Counts {
        uint64_t unit, supp, none, sr, deliv, enter;
    };
    static Counts counts() {
        Counts c{};
        overlay_loader_get_ci_skip_diag(&c.unit, &c.supp, &c.none, &c.sr, &c.deliv, &c.enter);
        return c;
    }
    CPUState ctx{};
};

TEST_F(Callbacks, EverySlotHoldsItsOperation) {
    const auto* t = static_cast<const OverlayCallbacks*>(overlay_loader_callbacks());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, overlay_loader_callbacks());  // one table for the whole process
    EXPECT_EQ(t->dispatch_call, &overlay_dispatch_call_probed);
    EXPECT_EQ(t->check_interrupts, &overlay_ci_wrapper);
    EXPECT_EQ(t->check_interrupts_at, &overlay_ci_at_wrapper);
    EXPECT_EQ(t->cpu_charge, &overlay_cpu_charge);
    EXPECT_EQ(t->native_bad_entry, &psx_native_bad_entry);
    EXPECT_EQ(t->reserved7, nullptr);
    EXPECT_EQ(t->call_bail, &g_psx_call_bail);
    EXPECT_EQ(t->bail_first, &g_psx_bail_first);
    EXPECT_EQ(t->bail_resolved, &g_psx_bail_resolved);
    EXPECT_EQ(t->last_store_pc, &g_debug_last_store_pc);
    EXPECT_EQ(t->load_word_slow, &psx_cyc_load_word_slow);
    EXPECT_EQ(t->load_half_slow, &psx_cyc_load_half_slow);
    EXPECT_EQ(t->load_byte, &psx_cyc_load_byte);
    EXPECT_EQ(t->lwc2_read, &psx_cyc_lwc2_read);
    EXPECT_EQ(t->icache_fetch, &psx_icache_fetch_fn);
    EXPECT_EQ(t->muldiv_stall, &psx_muldiv_stall);
    EXPECT_EQ(t->mult_latency_u, &psx_mult_latency_u);
    EXPECT_EQ(t->slice_block, &psx_slice_block_impl);
    EXPECT_EQ(t->gte_execute, &gte_execute);
    EXPECT_EQ(t->gte_read_data, &gte_read_data);
    EXPECT_EQ(t->gte_write_ctrl, &gte_write_ctrl);
    EXPECT_EQ(t->game_text_native_ok, &psx_game_text_native_ok);
    EXPECT_EQ(t->restore_state_escape, &psx_restore_state_escape);
    EXPECT_EQ(t->unknown_dispatch, &psx_unknown_dispatch);
    // Through the slots whose runtime operation has another form: the same answers.
    EXPECT_EQ(t->mult_latency_s(-1), psx_mult_latency_s(-1));
    EXPECT_EQ(t->mult_latency_s(0x40000000), psx_mult_latency_s(0x40000000));
    // The precision-geometry hooks are there only while precise geometry listens.
    const int saved = g_psx_pgxp_hooks;
    g_psx_pgxp_hooks = 0;
    t = static_cast<const OverlayCallbacks*>(overlay_loader_callbacks());
    EXPECT_EQ(t->pgxp_hooks->alu, nullptr);
    g_psx_pgxp_hooks = 1;
    overlay_pgxp_hooks_refresh();
    EXPECT_EQ(t->pgxp_hooks->alu, &psx_pgxp_alu);
    EXPECT_EQ(t->pgxp_hooks->cop2, &psx_pgxp_cop2);
    g_psx_pgxp_hooks = saved;
    overlay_pgxp_hooks_refresh();
}

// The widescreen slots give compiled code the engine's answers: widened at 16:9 (a 53-pixel margin), the game's
// own values at 4:3, and the sprite routine's packet tagged for the HUD anchoring.
TEST_F(Callbacks, WidescreenSlotsAnswerAsTheEngine) {
    const auto* t = static_cast<const OverlayCallbacks*>(overlay_loader_callbacks());
    struct Case {
        int mode;  // 1 projection at 16:9, 0 off at 4:3
        int32_t margin, keep, angle, reject, scaled;
    } cases[] = {
        {1, 53, 1, 604, 0, 133},
        {0, 0, 0, 512, 1, 100},
    };
    for (const Case& c : cases) {
        gpu_ws_reset_for_test();
        gpu_ws_set_full_2d(1);  // a game frame: projection mode widens
        if (c.mode)
            gpu_ws_configure(16, 9, 0, 0, 1);
        else
            gpu_ws_configure(4, 3, 0, 0, 0);
        EXPECT_EQ(t->ws_x_margin(), c.margin) << c.mode;
        EXPECT_EQ(t->ws_cull_keep_result(0, 1), c.keep) << c.mode;     // the forced keep while widening
        EXPECT_EQ(t->ws_angle_widen(512), c.angle) << c.mode;          // 45 degrees, widened
        EXPECT_EQ(t->ws_masked_reject(0x3, 0x4), c.reject) << c.mode;  // only the masked flags reject
        EXPECT_EQ(t->ws_masked_reject(0x6, 0x4), 1) << c.mode;
        EXPECT_EQ(t->ws_cull_scale(100, 160), c.scaled) << c.mode;  // a bound scaled by the margin
    }
    // The sprite routine's packet at a0 carries the anchor value as a sprite tag.
    gpu_ws_reset_for_test();
    constexpr uint32_t kNode = 0x00020000u, kAnchor = 0x00030020u;
    const uint32_t sprite[] = {0x64808080u, 20u << 16 | 10u, 0u, 16u << 16 | 16u};
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(kNode + 4 + 4 * i, sprite[i]);
    psx_write_word(kAnchor, 0x0000FFF0u);
    gpu_ws_configure(16, 9, kAnchor, 0, 2);
    gpu_load_packet_for_test(kNode + 4, sprite, 4);
    ASSERT_EQ(psx_ws_prim_is_tagged(), 0);
    ctx.gpr[4] = kNode + 4;
    t->ws_sprite_tag(&ctx);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    gpu_ws_reset_for_test();
}

// The policy's rules, in order, by the counter each check ends in.
TEST_F(Callbacks, InterruptChecksFollowThePolicy) {
    ctx.cop0[PSX_COP0_SR] = 0;  // interrupts off: a check with something pending ends at the status register
    // Inside a call unit every check is skipped.
    g_call_unit_depth = 1;
    overlay_ci_wrapper(&ctx);
    overlay_ci_at_wrapper(&ctx, 0x80010000u);
    g_call_unit_depth = 0;
    EXPECT_EQ(counts().unit, 2u);
    // Rate limit 3: of six checks the third and sixth go on to the pending-interrupt tests.
    overlay_loader_set_irq_suppress(1, 3);
    for (int k = 0; k < 6; ++k) overlay_ci_wrapper(&ctx);
    Counts c = counts();
    EXPECT_EQ(c.supp, 4u);
    EXPECT_EQ(c.none, 2u);
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 4u);
    // Suppression with no rate limit: every check.
    overlay_loader_set_irq_suppress(1, 0);
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().supp, 5u);
    overlay_loader_set_irq_suppress(0, 0);
    // CD-ROM only: VBlank and CD-ROM together reach the tests; the CD-ROM interrupt alone is suppressed.
    overlay_irq_policy()->cdrom_only = true;
    lines(5, 5);
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().sr, 1u);
    lines(4, 0xFFFF);
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().supp, 6u);
    overlay_irq_policy()->cdrom_only = false;
    // A cycle budget: a check within the budget of the last one is suppressed.
    overlay_irq_policy()->budget_cycles = 100;
    lines(1, 1);
    overlay_ci_wrapper(&ctx);
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().supp, 7u);
    overlay_cpu_charge(100);
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().sr, 3u);
    overlay_irq_policy()->budget_cycles = 0;
    // Interrupts enabled but line 0's mask bit clear: the status register rule still ends it.
    ctx.cop0[PSX_COP0_SR] = 1;
    overlay_ci_wrapper(&ctx);
    EXPECT_EQ(counts().sr, 4u);
    EXPECT_EQ(counts().enter, 0u);
}

TEST_F(Callbacks, ChargeScalesAndFoldsTheBatch) {
    struct Row {
        const char* name;
        uint32_t recip, frac_before, batch, cycles;
        uint64_t added;
        uint32_t frac_after;
    };
    const Row rows[] = {
        {"unscaled", 0x10000u, 0x1234u, 0, 5, 5, 0x1234u},
        {"half speed, odd", 0x8000u, 0, 0, 3, 1, 0x8000u},
        {"half speed, carried", 0x8000u, 0x8000u, 0, 3, 2, 0},
        {"half speed, below one cycle", 0x8000u, 0, 0, 1, 0, 0x8000u},
        {"batch folded", 0x10000u, 0, 7, 5, 12, 0},
        {"batch that would wrap", 0x10000u, 0, 0xFFFFFFF0u, 0x20, 0x100000010ull, 0},
    };
    for (const Row& r : rows) {
        psx_cyc_batch_flush();
        g_psx_gcs_recip_q16 = r.recip;
        g_psx_gcs_frac = r.frac_before;
        g_psx_cyc_batch = r.batch;
        const uint64_t before = psx_cycle_count;
        overlay_cpu_charge(r.cycles);
        EXPECT_EQ(psx_cycle_count + g_psx_cyc_batch - before, r.added) << r.name;
        EXPECT_EQ(g_psx_cyc_batch, 0u) << r.name;
        EXPECT_EQ(g_psx_gcs_frac, r.frac_after) << r.name;
    }
}

}  // namespace
