// The overlay loader's shadow comparison: a divergent function barred, calls inside an exception and
// interrupts during the interpreted run left uncompared, and escapes and thread switches during the native
// replay.
#include "tests/overlay/loader_fixture.h"

#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "overlay/overlay_autocompile.h"

#include <dlfcn.h>

#include <csetjmp>

namespace {

using namespace ov_test;

// Shadow comparison: an object whose function leaves a different v0 than the interpreter gives a divergence of
// kind 2 on register 2, the detail names "v0", the guest keeps the interpreted result and the candidate is
// interpreted from then on. An entry below 0x10000 is never compared: it runs natively.
TEST_F(Loader, ShadowComparisonBarsADivergentFunctionAndSkipsLowEntries) {
    put_leaf(kBase);
    put_leaf(0x80008000u);
    Unit u{{leaf(kBase, 0x6CC)}}, low{{leaf(0x80008000u, 0x7DD)}};
    u.pair_id = 20;
    low.pair_id = 21;
    build(folder(), "00100000_00000014.so", u);
    build(folder(), "00008000_00000015.so", low);
    start();
    overlay_loader_set_diff_mode(1);
    ctx.gpr[4] = 0x41;
    ctx.gpr[2] = ctx.gpr[3] = 0;
    ctx.gpr[31] = 0x80001230u;
    ctx.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&ctx, kBase), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x42u);  // the interpreted run stands
    uint64_t calls = 0, divs = 0, skipped = 0;
    overlay_loader_get_shadow_counters(&calls, &divs, &skipped, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(skipped, 0u);
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    const std::string dump = buf;
    EXPECT_NE(dump.find("\"addr\":\"0x00100000\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x000006CC\","
                        "\"reg_interp\":\"0x00000042\""),
              std::string::npos)
        << dump;
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x000006CC\",\"interp\":\"0x00000042\"}"),
              std::string::npos)
        << buf;
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);  // the switches are back
    // Barred: interpreted from now on, with no further comparison.
    EXPECT_EQ(dispatch(kBase), 0);
    overlay_loader_get_shadow_counters(&calls, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
    // Below 0x10000: native, not compared.
    EXPECT_EQ(dispatch(0x80008000u), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x7DDu);
    overlay_loader_get_shadow_counters(&calls, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
}

// A call made while the guest is inside an exception is never compared: the gate sends it to the interpreter
// ("interior_gated"), the candidate keeps its passes, and its next call outside the exception is compared.
TEST_F(Loader, ACallInsideAnExceptionIsInterpretedWithoutComparison) {
    put_leaf(kBase);
    build(folder(), "00100000_00000016.so", Unit{{leaf(kBase, 0x6CC)}});
    start();
    overlay_loader_set_diff_mode(1);
    const uint8_t was = g_psx_irq_quick.in_exception;
    g_psx_irq_quick.in_exception = 1;
    ASSERT_EQ(psx_get_in_exception(), 1);
    EXPECT_EQ(dispatch(kBase), 0) << msg();
    EXPECT_EQ(ctx.gpr[2], 0u);  // neither run touched the context: the caller interprets
    g_psx_irq_quick.in_exception = was;
    uint64_t calls = 9, divs = 9, skipped = 9, gated = 0;
    overlay_loader_get_shadow_counters(&calls, &divs, &skipped, &gated, nullptr);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(divs, 0u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(gated, 1u);
    char buf[4096];
    overlay_loader_dump_candidates_at(kBase, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"diff_passes\":0,\"device_touch\":0}"), std::string::npos) << buf;
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);

    // Outside the exception the same entry is compared (and this object diverges).
    ctx.gpr[4] = 0x41;
    ctx.gpr[31] = 0x80001230u;
    ctx.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&ctx, kBase), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x42u);
    overlay_loader_get_shadow_counters(&calls, &divs, nullptr, &gated, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(gated, 1u);
}

// An interrupt taken while the comparison's interpreted run is going: the interpreted run stands, the call is
// counted as skipped rather than compared, and the candidate is compared again at its next dispatch.
bool g_raise_in_next_run = false;
int interp_leaf_with_interrupt(CPUState* c, uint32_t target, uint32_t) {
    if (target == 0x80001000u) {  // the kernel's handler: acknowledge, leave the exception
        psx_write_word(0x1F801070u, 0);
        psx_rfe_mark_escape();
        uint32_t& sr = c->cop0[PSX_COP0_SR];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        c->pc = 0;
        return 1;
    }
    c->gpr[2] = c->gpr[4] + 1;
    if (g_raise_in_next_run) {
        g_raise_in_next_run = false;
        psx_irq_raise(0, 0);
        psx_check_interrupts(c);
    }
    c->pc = c->gpr[31];
    return 1;
}

TEST_F(Loader, AnInterruptDuringTheInterpretedRunSkipsTheComparisonUntilTheNextDispatch) {
    put_leaf(kBase);
    build(folder(), "00100000_00000016.so", Unit{{leaf(kBase, 0x6CC)}});
    start();
    interrupts_init();                         // no cool-down left from an earlier delivery in this process
    psx_write_word(0x80000080u, 0x3C1A8000u);  // lui k0, 0x8000
    psx_write_word(0x80000084u, 0x275A1000u);  // addiu k0, k0, 0x1000
    psx_write_word(0x1F801074u, 1);            // VBlank unmasked
    ctx.cop0[PSX_COP0_SR] = 0x401;             // interrupts on, IM2
    struct Restore {
        ~Restore() { dirty_ram_install_dispatch_for_test(nullptr); }
    } restore;
    dirty_ram_install_dispatch_for_test(interp_leaf_with_interrupt);
    overlay_loader_set_diff_mode(1);
    const uint64_t delivered = g_irq_deliver_count;

    g_raise_in_next_run = true;
    ctx.gpr[4] = 0x41;
    EXPECT_EQ(dispatch(kBase), 1) << msg();
    EXPECT_EQ(g_irq_deliver_count - delivered, 1u);
    EXPECT_EQ(ctx.gpr[2], 0x42u);  // the interpreted result, not the object's mark
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    uint64_t calls = 9, divs = 9, skipped = 9;
    overlay_loader_get_shadow_counters(&calls, &divs, &skipped, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 0u);
    EXPECT_EQ(skipped, 1u);
    char buf[4096];
    overlay_loader_dump_candidates_at(kBase, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"diff_passes\":0,\"device_touch\":0}"), std::string::npos) << buf;

    // The next dispatch, with no interrupt, compares the same entry (and this object diverges).
    ctx.gpr[4] = 0x41;
    EXPECT_EQ(dispatch(kBase), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x42u);
    EXPECT_EQ(g_irq_deliver_count - delivered, 1u);
    overlay_loader_get_shadow_counters(&calls, &divs, &skipped, nullptr, nullptr);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(skipped, 1u);
}

// A leaf at kBase whose native function first calls `test_hook` when one is set: built, loaded by one native run
// without comparison; the hook's address, or null.
class HookedLeaf : public Loader {
protected:
    void (**hooked_leaf())(void) {
        put_leaf(kBase);
        Fn f = leaf(kBase, 0x42);
        f.body = "  extern void (*test_hook)(void);\n  if (test_hook) test_hook();\n"
                 "  c->gpr[2] = c->gpr[4] + 1; c->pc = c->gpr[31];\n";
        Unit u{{f}};
        u.extra_c = "void (*test_hook)(void);\n";
        const fs::path object = build(folder(), "00100000_00000001.so", u);
        start();
        EXPECT_EQ(dispatch(kBase), 1) << msg();
        handle = ::dlopen(object.c_str(), RTLD_NOW | RTLD_NOLOAD);
        hook = handle ? static_cast<void (**)(void)>(::dlsym(handle, "test_hook")) : nullptr;
        return hook;
    }
    void TearDown() override {
        if (hook) *hook = nullptr;
        if (handle) ::dlclose(handle);
        Loader::TearDown();
    }
    void* handle = nullptr;
    void (**hook)(void) = nullptr;
};

// An escape out of the native replay (the core calls the fixup, then jumps to its escape point) abandons the
// comparison: every switch is back, the live cycle count returns from the replay's borrowed one, and the
// candidate is interpreted from then on.
std::jmp_buf g_escape_point;
void escape_from_replay() {
    overlay_loader_shadow_escape_fixup(0);
    std::longjmp(g_escape_point, 1);
}

TEST_F(HookedLeaf, AnEscapeDuringTheNativeReplayAbandonsTheComparison) {
    ASSERT_NE(hooked_leaf(), nullptr);
    *hook = escape_from_replay;
    overlay_loader_set_diff_mode(1);
    ctx.gpr[4] = 0x41;
    ctx.gpr[31] = 0x80001230u;
    ctx.pc = 0;
    const uint64_t before = psx_get_cycle_count();
    if (setjmp(g_escape_point) == 0) {
        overlay_loader_dispatch(&ctx, kBase);
        ADD_FAILURE() << "the replay did not escape";
    }
    EXPECT_GT(psx_get_cycle_count(), before);  // the interpreted run's cycles, not the replay's start
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find(
                  "\"in_shadow\":0,\"native_exec\":1,\"escapes\":1,\"escapes_native\":1,\"records\":[]"),
              std::string::npos)
        << buf;
    EXPECT_EQ(dispatch(kBase), 0);  // barred like a divergence
}

// A guest thread switch due during the native replay is refused (the call-bail flag unwinds the replay, and is
// back as it was afterwards), and the divergence it comes with blacklists the candidate for good.
void switch_during_replay() {
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1);
    EXPECT_EQ(g_psx_call_bail, 1u);
}

TEST_F(HookedLeaf, AThreadSwitchDuringTheNativeReplayBlacklistsTheCandidate) {
    ASSERT_NE(hooked_leaf(), nullptr);
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0);  // no replay running
    *hook = switch_during_replay;
    EXPECT_EQ(overlay_loader_set_diff_mode(1), 1);
    ctx.gpr[4] = 0x41;
    ctx.gpr[31] = 0x80001230u;
    ctx.pc = 0;
    const uint32_t bail = g_psx_call_bail;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x42u);
    EXPECT_EQ(g_psx_call_bail, bail);
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"divergences\":1,"), std::string::npos) << buf;
    EXPECT_EQ(msg(), "blacklist shadow scheduler divergence 0x00100000");
    uint64_t calls = 0, divs = 0;
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, &first);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(first, 0x00100000u);
    overlay_loader_dump_candidates_at(kBase, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"state\":2,"), std::string::npos) << buf;
    EXPECT_EQ(dispatch(kBase), 0);
}

// The same leaf written as the overlay compiler writes it (register copies, local load-delay timing, the fetch,
// the gathered cycles), so that its replay matches the interpreted run field for field and cycle for cycle; the
// hook runs after the fetch.
TEST_F(Loader, AThreadSwitchDuringAFaithfulReplayIsTheOnlyDivergence) {
    put_leaf(kBase);
    Fn f = leaf(kBase, 0x42);
    f.body = "  extern void (*test_hook)(void);\n"
             "  uint32_t r2 = c->gpr[2], r4 = c->gpr[4], r31 = c->gpr[31], xpc;\n"
             "  PsxLocalTiming t;\n"
             "  psx_lt_load(c, &t);\n"
             "  c->pc = 0;\n"
             "  psx_ovl_fetch(c, &t, 0x80100000u);\n"
             "  if (test_hook) test_hook();\n"
             "  psx_lt_issue(&t, 0x00000015u); t.counters[2] = 0; psx_lt_retire(&t, t.pending); r2 = r4 + 1u;\n"
             "  psx_lt_issue(&t, 0x80000001u); t.counters[31] = 0; psx_lt_retire_none(&t); xpc = r31;\n"
             "  psx_lt_issue(&t, 0x00000001u); psx_lt_retire_none(&t);\n"
             "  psx_ovl_end_block(&t);\n"
             "  c->gpr[2] = r2; c->gpr[31] = r31;\n"
             "  psx_lt_store(c, &t);\n"
             "  psx_check_interrupts_at(c, xpc);\n"
             "  c->pc = xpc;\n";
    Unit u{{f}};
    u.export_abi = u.export_init = u.export_flush = false;
    u.extra_c = "void (*test_hook)(void);\nPSX_OVERLAY_UNIT_EXPORTS\n";
    const fs::path object = build(folder(), "00100000_00000017.so", u);
    start();
    overlay_loader_set_diff_mode(1);
    auto call = [&] {
        ctx.gpr[4] = 0x41;
        ctx.gpr[31] = 0x80001230u;
        ctx.pc = 0;
        EXPECT_EQ(overlay_loader_dispatch(&ctx, kBase), 1) << msg();
        EXPECT_EQ(ctx.gpr[2], 0x42u);
    };
    call();
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    ASSERT_NE(std::string(buf).find("\"shadow_calls\":1,\"divergences\":0,"), std::string::npos) << buf;

    void* handle = ::dlopen(object.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto hook = static_cast<void (**)(void)>(::dlsym(handle, "test_hook"));
    ASSERT_NE(hook, nullptr);
    *hook = switch_during_replay;
    call();
    *hook = nullptr;
    ::dlclose(handle);
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"shadow_calls\":2,\"divergences\":1,"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("{\"seq\":2,\"addr\":\"0x00100000\",\"kind\":18,\"index\":-1,\"reg\":-1,"),
              std::string::npos)
        << buf;
    EXPECT_EQ(msg(), "blacklist shadow scheduler divergence 0x00100000");
    EXPECT_EQ(dispatch(kBase), 0);
}
}  // namespace
