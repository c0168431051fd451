// Where function-entry hooks sit, as the mod runtime publishes it for the interpreter: every hooked address
// passes the filter (under any alias, the game's netplay hooks included), and an interpreted loop that jumps to
// a hooked address and to unhooked ones in the same run meets each hook at its exact address, asks the runtime
// only where a hook may be, and ends exactly as when it asks at every jump.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "diag/mod_hooks.h"
#include "mods/mod_api_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_hook_install.h"
#include "timing/timing.h"
#include "tests/support/exec_fixture.h"
#include "cpu/dirty_ram.h"

using namespace KelvardinV4;

namespace {

constexpr uint32_t kStop = 0x80001F00u;
// Code written at run time outside the game's text: interpreted, with quick runs that follow jumps in place.
constexpr uint32_t kFn = 0x80120000u;
constexpr uint32_t kLoop = kFn + 0x08;       // hooked: every turn of the loop jumps here
constexpr uint32_t kSkipped = kFn + 0x14;    // hooked, never run
constexpr uint32_t kTail = kFn + 0x18;       // not hooked: every turn jumps here too
constexpr uint32_t kAlias = kLoop + 0x4000;  // hooked, never reached; shares the loop's bit in the filter

const uint32_t kCode[] = {
    0x2409000Au,  // addiu t1, zero, 10
    0x240A0000u,  // addiu t2, zero, 0
    0x254A0003u,  // loop: addiu t2, t2, 3
    0x10000002u,  // beq zero, zero, tail
    0x00000000u,  //
    0x254A0064u,  // addiu t2, t2, 100 (skipped)
    0x2529FFFFu,  // tail: addiu t1, t1, -1
    0x1520FFFAu,  // bne t1, zero, loop
    0x00000000u,  //
    0x03E00008u,  // jr ra
    0x00000000u,  //
};

struct Met {
    uint32_t address, pc, t1, t2;
    bool operator==(const Met&) const = default;
};
void PrintTo(const Met& m, std::ostream* os) {
    *os << std::hex << "{0x" << m.address << " pc 0x" << m.pc << std::dec << " t1 " << m.t1 << " t2 " << m.t2 << "}";
}

std::vector<Met> g_met;
uint32_t g_finish_at_t1 = 0;  // the loop hook finishes the function when t1 holds this (0: never)
int g_asked = 0;
int (*g_runtime_entry)(CPUState*, uint32_t) = nullptr;

int counting_entry(CPUState* cpu, uint32_t address) {
    ++g_asked;
    return g_runtime_entry(cpu, address);
}

class HookFilter : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        saved_hooks_ = g_mod_hooks;
        mods_install_hooks();
        g_runtime_entry = g_mod_hooks.function_entry;
        g_mod_hooks.function_entry = counting_entry;
        mod_clear_plugins_for_test();
        mod_clear_game_netplay_hooks_for_test();
        g_met.clear();
        g_asked = 0;
        g_finish_at_t1 = 0;
    }
    void TearDown() override {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution();
        clear_function_entry_hooks();
        mod_clear_plugins_for_test();
        mod_clear_game_netplay_hooks_for_test();
        g_mod_hooks = saved_hooks_;
        ExecMachine::TearDown();
    }
    static void activate(const std::vector<std::string>& ids) {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan = ModResolution();
        s.plan.ok = true;
        for (const std::string& id : ids) s.plan.plugins.push_back({id, "pkg-" + id, "feat-" + id});
        mod_runtime_activate_plugins();
    }
    ModHooks saved_hooks_{};
};

void meet(CPUState* cpu, uint32_t address) {
    g_met.push_back({address, cpu->pc, cpu->gpr[9], cpu->gpr[10]});
    if (address == kLoop && g_finish_at_t1 != 0 && cpu->gpr[9] == g_finish_at_t1) psx_mod_finish_function(cpu);
}

TEST_F(HookFilter, EveryHookedAddressPassesUnderEachAlias) {
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", 0x80040100u, meet), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("pa", 0xA0180200u, [](CPUState*, uint32_t) { return 0; }), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pz", 0x80070000u, meet), 1);  // not in the plan
    activate({"pa"});
    ASSERT_EQ(psx_game_register_netplay_function_entry(0x800C0040u, [](CPUState*, uint32_t) {}), 1);
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 3);
    struct Case {
        uint32_t address;
        bool may;
    } cases[] = {
        {0x80040100u, true},  {0x00040100u, true},  {0xA0040100u, true},  {0x80180200u, true},
        {0xA0180200u, true},  {0x800C0040u, true},  {0x80040000u, false}, {0x80070000u, false},
        {0x80190000u, false}, {0x80001000u, false}, {0x80040104u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_mod_entry_may_be_hooked(c.address), c.may) << std::hex << c.address;

    // With nothing hooked the filter lets everything through: a count raised without a published filter (a
    // machine with no runtime behind the flag) still asks.
    mod_clear_game_netplay_hooks_for_test();
    clear_function_entry_hooks();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    for (const Case& c : cases) EXPECT_TRUE(psx_mod_entry_may_be_hooked(c.address)) << std::hex << c.address;
}

// The loop runs quick: its jumps to the unhooked tail stay in the run, its jumps back to the hooked loop meet
// the hook there. Asking at every jump (the filter letting everything through) ends with the same registers,
// cycles and hook calls, asking about twice as often.
TEST_F(HookFilter, AHookInsideAQuickRunFiresAtItsAddress) {
    for (uint32_t i = 0; i < std::size(kCode); ++i) poke(kFn + 4 * i, kCode[i]);
    dirty_ram_mark_executable_range(kFn, sizeof kCode);
    for (const uint32_t at : {kFn, kLoop, kSkipped, kAlias})
        ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", at, meet), 1);
    activate({"pa"});
    ASSERT_FALSE(psx_mod_entry_may_be_hooked(kTail));

    struct Case {
        const char* what;
        uint32_t finish_at_t1;
        uint32_t t1, t2;
        int turns;  // loop hook calls
    } cases[] = {
        {"runs to its end", 0, 0, 30, 9},
        {"finished by the hook", 5, 5, 15, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Outcome {
            std::vector<Met> met;
            uint32_t gpr[32];
            uint32_t pc;
            uint64_t cycles;
            int asked;
        } outcome[2];
        // A first run warms the instruction cache; the two compared runs start from the same state.
        for (int run = 0; run < 3; ++run) {
            const int ask_always = run == 2;
            activate({"pa"});
            if (ask_always) psx_mod_entry_hook_filter_allow_all(&g_psx_mod_entry_hook_filter);
            g_met.clear();
            g_asked = 0;
            g_finish_at_t1 = c.finish_at_t1;
            std::memset(ctx.gpr, 0, sizeof ctx.gpr);
            ctx.gpr[29] = 0x801FFF00u;
            ctx.gpr[31] = kStop;
            ctx.pc = kFn;
            const uint64_t quick = g_dirty_ram_quick_insns, cycles = psx_get_cycle_count();
            ASSERT_EQ(dirty_ram_dispatch(&ctx, kFn, kStop), 1);
            EXPECT_GT(g_dirty_ram_quick_insns, quick) << "the loop ran quick";
            if (run == 0) continue;
            Outcome& o = outcome[ask_always];
            o.met = g_met;
            std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
            o.pc = ctx.pc;
            o.cycles = psx_get_cycle_count() - cycles;
            o.asked = g_asked;
        }
        std::vector<Met> expected = {{kFn, kFn, 0, 0}};
        for (int k = 1; k <= c.turns; ++k) expected.push_back({kLoop, kLoop, 10u - k, 3u * k});
        EXPECT_EQ(outcome[0].met, expected);
        EXPECT_EQ(outcome[0].gpr[9], c.t1);
        EXPECT_EQ(outcome[0].gpr[10], c.t2);
        EXPECT_EQ(outcome[0].pc, kStop);
        EXPECT_EQ(outcome[0].asked, 1 + c.turns) << "asked at the entry and at each jump to the loop only";

        EXPECT_EQ(outcome[1].met, outcome[0].met);
        EXPECT_EQ(0, std::memcmp(outcome[1].gpr, outcome[0].gpr, sizeof outcome[0].gpr));
        EXPECT_EQ(outcome[1].pc, outcome[0].pc);
        EXPECT_EQ(outcome[1].cycles, outcome[0].cycles);
        // Every jump: to the tail each turn, back to the loop, and (at the end) past the branch not taken.
        EXPECT_EQ(outcome[1].asked, 1 + 2 * c.turns + (c.finish_at_t1 ? 0 : 2)) << "asked at every jump";
    }
}

}  // namespace
