// Plug-in hooks on guest code, with plug-ins the tests register and a plan activated as a launch would: entry
// and filter hooks in plan order, finishing a function, guest functions, instruction hooks and the checks of
// the word they expect, the game's netplay hooks behind their offline switch, the hook context across an
// escape, and an instruction hook that tries to move pc. One guest program runs all three kinds together.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/bus_peek.h"
#include "cpu/dispatch.h"
#include "cpu/scheduler.h"
#include "diag/mod_hooks.h"
#include "mods/mod_api_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_hook_install.h"
#include "tests/support/exec_fixture.h"
#include "tests/support/guest_program.h"

using namespace KelvardinV4;

namespace {

constexpr uint32_t kStop = 0x80001F00u;
// The program lies in the game's text window, where code written at run time is interpreted.
constexpr uint32_t kMain = 0x80011000u;
constexpr uint32_t kFunc = 0x80011100u;
constexpr uint32_t kHookedInsn = 0x80011020u;
constexpr uint32_t kAddiuT0_5 = 0x24080005u;  // addiu t0, zero, 5
constexpr uint32_t kGuestFn = 0x8F000000u;

struct Seen {
    std::string id;
    bool on_given_cpu;
    bool entry_active;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> g_seen;
// What each plug-in's hook does, by plug-in id: entry hooks "run", "finish" or "finish other"; filters
// "0" or "1" (their result).
std::map<std::string, std::string> g_action;
CPUState g_other_cpu{};
int g_finish_result = -1;

std::string current_id() {
    const ModResolution::Plugin* p = mod_runtime_state().current_plugin;
    return p ? p->id : std::string("<none>");
}

void note(CPUState* cpu) {
    g_seen.push_back({current_id(), mod_runtime_state().current_cpu == cpu, psx_mod_function_entry_active() != 0});
}

void entry_hook(CPUState* cpu, uint32_t) {
    note(cpu);
    const std::string& action = g_action[current_id()];
    if (action == "finish") g_finish_result = psx_mod_finish_function(cpu);
    if (action == "finish other") g_finish_result = psx_mod_finish_function(&g_other_cpu);
}

int filter_hook(CPUState* cpu, uint32_t) {
    note(cpu);
    return g_action[current_id()] == "1";
}

ModResolution::Plugin plugin(const std::string& id) { return {id, "pkg-" + id, "feat-" + id}; }

class HookDispatch : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        saved_hooks_ = g_mod_hooks;
        mods_install_hooks();
        mod_clear_plugins_for_test();
        mod_clear_game_netplay_hooks_for_test();
        g_seen.clear();
        g_action.clear();
        g_finish_result = -1;
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    }
    void TearDown() override {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution();
        s.local_view_plan = false;
        psx_game_tables_install(nullptr);
        clear_function_entry_hooks();
        mod_clear_plugins_for_test();
        mod_clear_game_netplay_hooks_for_test();
        const ModFunctionEntryContext none{};
        mod_runtime_function_entry_context_restore(&none);
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        g_mod_hooks = saved_hooks_;
        ExecMachine::TearDown();
    }
    // Installs a plan of these plug-ins and activates it, which builds the hook tables.
    static void activate(const std::vector<std::string>& ids) {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan = ModResolution();
        s.plan.ok = true;
        for (const std::string& id : ids) s.plan.plugins.push_back(plugin(id));
        mod_runtime_activate_plugins();
    }
    static void expect_context_empty() {
        const RuntimeMods& s = mod_runtime_state();
        EXPECT_EQ(s.current_plugin, nullptr);
        EXPECT_EQ(s.current_cpu, nullptr);
        EXPECT_FALSE(s.finish_requested);
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
    }
    static void poke(uint32_t address, uint32_t word) {
        std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &word, 4);
    }
    ModHooks saved_hooks_{};
};

// Entry and filter hooks at one function, in plan order whatever the order of registration; an entry hook that
// finishes, or a filter that answers nonzero, skips the function (pc to the return address) and ends the walk.
TEST_F(HookDispatch, EntryHooksRunInPlanOrderAndMayFinishTheFunction) {
    struct Hook {
        const char* id;
        bool filter;
        const char* action;
    };
    struct Case {
        const char* what;
        std::vector<Hook> hooks;  // registered in this order
        std::vector<std::string> plan;
        uint32_t address;  // as dispatched
        std::vector<std::string> ran;
        int skipped;
        int finish_result;
    } cases[] = {
        {"plan order, not registration order",
         {{"pb", false, "run"}, {"pa", false, "run"}},
         {"pa", "pb"},
         kFunc,
         {"pa", "pb"},
         0,
         -1},
        {"the uncached alias is the same function",
         {{"pa", false, "run"}, {"pb", false, "run"}},
         {"pb", "pa"},
         kFunc | 0x20000000u,
         {"pb", "pa"},
         0,
         -1},
        {"the first finishes: the second never runs",
         {{"pa", false, "finish"}, {"pb", false, "run"}},
         {"pa", "pb"},
         kFunc,
         {"pa"},
         1,
         1},
        {"finishing with another CPU state is refused",
         {{"pa", false, "finish other"}, {"pb", false, "run"}},
         {"pa", "pb"},
         kFunc,
         {"pa", "pb"},
         0,
         0},
        {"a filter answering 0 lets the next hook run",
         {{"pa", true, "0"}, {"pb", false, "run"}},
         {"pa", "pb"},
         kFunc,
         {"pa", "pb"},
         0,
         -1},
        {"a filter answering nonzero skips and stops",
         {{"pa", true, "1"}, {"pb", false, "run"}},
         {"pa", "pb"},
         kFunc,
         {"pa"},
         1,
         -1},
        {"a plug-in outside the plan hooks nothing",
         {{"pa", false, "run"}, {"pz", true, "1"}},
         {"pa"},
         kFunc,
         {"pa"},
         0,
         -1},
        {"another address runs nothing", {{"pa", false, "run"}}, {"pa"}, kFunc + 4, {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mod_clear_plugins_for_test();
        clear_function_entry_hooks();
        g_seen.clear();
        g_action.clear();
        g_finish_result = -1;
        for (const Hook& h : c.hooks) {
            g_action[h.id] = h.action;
            ASSERT_EQ(h.filter ? psx_mod_register_function_filter_plugin(h.id, kFunc, filter_hook)
                               : psx_mod_register_function_entry_plugin(h.id, kFunc, entry_hook),
                      1);
        }
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 0) << "registrations wait for the next activation";
        activate(c.plan);
        CPUState cpu{};
        cpu.pc = 0x1234u;
        cpu.gpr[31] = 0x80012008u;
        EXPECT_EQ(psx_mod_function_entry(&cpu, c.address), c.skipped);
        EXPECT_EQ(cpu.pc, c.skipped ? 0x80012008u : 0x1234u);
        std::vector<Seen> expected;
        for (const std::string& id : c.ran) expected.push_back({id, true, true});
        EXPECT_EQ(g_seen, expected);
        EXPECT_EQ(g_finish_result, c.finish_result);
        expect_context_empty();
    }
    // Outside a hook there is nothing to finish.
    CPUState cpu{};
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0);
}

// The guest program calls a function an entry hook finishes with its own result, calls a guest function, and
// passes an instruction hook that records registers; the run ends back at its caller with the context empty.
TEST_F(HookDispatch, AGuestProgramMeetsAllThreeKinds) {
    const uint32_t code[] = {
        0x27BDFFF8u,                                    // addiu sp, sp, -8
        0xAFBF0000u,                                    // sw ra, 0(sp)
        0x0C000000u | ((kFunc >> 2) & 0x03FFFFFFu),     // jal func
        0x00000000u,                                    //
        0x00408021u,                                    // addu s0, v0, zero
        0x0C000000u | ((kGuestFn >> 2) & 0x03FFFFFFu),  // jal the guest function
        0x00000000u,                                    //
        0x00408821u,                                    // addu s1, v0, zero
        kAddiuT0_5,                                     // the hooked instruction
        0x8FBF0000u,                                    // lw ra, 0(sp)
        0x27BD0008u,                                    // addiu sp, sp, 8
        0x03E00008u,                                    // jr ra
        0x00000000u,
    };
    for (uint32_t i = 0; i < std::size(code); ++i) poke(kMain + 4 * i, code[i]);
    poke(kFunc, 0x2402000Bu);  // addiu v0, zero, 11
    poke(kFunc + 4, 0x03E00008u);
    poke(kFunc + 8, 0);
    install_native_function(0x80011F00u, [](CPUState*) {});
    dirty_ram_mark_executable_range(kMain, 0x200);

    static uint32_t s_recorded[3];
    static int s_guest_calls;
    s_guest_calls = 0;
    std::memset(s_recorded, 0, sizeof s_recorded);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", kFunc,
                                                     [](CPUState* cpu, uint32_t) {
                                                         cpu->gpr[2] = 42;
                                                         psx_mod_finish_function(cpu);
                                                     }),
              1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("pb", kGuestFn,
                                                     [](CPUState* cpu, uint32_t) {
                                                         ++s_guest_calls;
                                                         cpu->gpr[2] = 99;
                                                     }),
              1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("pb", kHookedInsn & 0x1FFFFFFFu, kAddiuT0_5,
                                                  [](CPUState* cpu, uint32_t address) {
                                                      s_recorded[0] = cpu->gpr[16];
                                                      s_recorded[1] = cpu->gpr[17];
                                                      s_recorded[2] = address;
                                                  }),
              1);
    activate({"pa", "pb"});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
    EXPECT_EQ(g_psx_mod_guest_function_plugins, 1);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);

    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = kStop;
    psx_dispatch_call(&ctx, kMain, kStop);
    EXPECT_EQ(ctx.gpr[16], 42u) << "the entry hook's result, not the function's 11";
    EXPECT_EQ(ctx.gpr[17], 99u);
    EXPECT_EQ(ctx.gpr[8], 5u);
    EXPECT_EQ(s_guest_calls, 1);
    EXPECT_EQ(s_recorded[0], 42u);
    EXPECT_EQ(s_recorded[1], 99u);
    EXPECT_EQ(s_recorded[2], kHookedInsn);
    expect_context_empty();
}

// An instruction hook runs only while both the fetched word and the word in guest memory are the one it
// expects; guest addresses above 0xBFFFFFFF reach neither instruction hooks nor guest functions.
TEST_F(HookDispatch, InstructionHooksAndGuestFunctionsCheckWhatTheyAreGiven) {
    static int s_runs;
    static std::string s_plugin;
    static bool s_cpu_none;
    s_runs = 0;
    const uint32_t at = 0x00012020u;
    ASSERT_EQ(psx_mod_register_instruction_plugin("pa", at, kAddiuT0_5,
                                                  [](CPUState* cpu, uint32_t) {
                                                      ++s_runs;
                                                      s_plugin = current_id();
                                                      s_cpu_none = mod_runtime_state().current_cpu == nullptr;
                                                      cpu->gpr[0] = 7;  // r0 stays zero whatever a hook writes
                                                  }),
              1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("pa", kGuestFn, [](CPUState*, uint32_t) { ++s_runs; }), 1);
    activate({"pa"});
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t fetched;
        uint32_t in_memory;
        int runs;
    } cases[] = {
        {"both words match", 0x80012020u, kAddiuT0_5, kAddiuT0_5, 1},
        {"through the uncached alias", 0xA0012020u, kAddiuT0_5, kAddiuT0_5, 1},
        {"the fetched word differs", 0x80012020u, 0x24080006u, kAddiuT0_5, 0},
        {"the game overwrote the word", 0x80012020u, kAddiuT0_5, 0x24080006u, 0},
        {"above 0xBFFFFFFF", 0xC0012020u, kAddiuT0_5, kAddiuT0_5, 0},
        {"another address", 0x80012024u, kAddiuT0_5, kAddiuT0_5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_runs = 0;
        poke(c.address, c.in_memory);
        CPUState cpu{};
        cpu.pc = c.address;
        psx_mod_instruction(&cpu, c.address, c.fetched);
        EXPECT_EQ(s_runs, c.runs);
        EXPECT_EQ(cpu.gpr[0], 0u);
        EXPECT_EQ(cpu.pc, c.address);
        if (c.runs) {
            EXPECT_EQ(s_plugin, "pa");
            EXPECT_TRUE(s_cpu_none) << "an instruction hook has no CPU state to finish a function on";
        }
        expect_context_empty();
    }

    for (const auto& [address, ran] : std::vector<std::pair<uint32_t, int>>{
             {0x8F000000u, 1}, {0xAF000000u, 1}, {0x0F000000u, 1}, {0xEF000000u, 0}, {0x8F000004u, 0}}) {
        SCOPED_TRACE(address);
        s_runs = 0;
        CPUState cpu{};
        cpu.gpr[31] = 0x80012018u;
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, address), ran);
        EXPECT_EQ(s_runs, ran);
        EXPECT_EQ(cpu.pc, ran ? 0x80012018u : 0u);
        expect_context_empty();
    }
}

// An instruction hook that moves pc has pc put back, is switched off for the run with one line naming the
// plug-in, the address and the target, and the game goes on; other hooks keep running.
TEST_F(HookDispatch, AnInstructionHookThatMovesPcIsSwitchedOff) {
    static int s_steer_runs, s_quiet_runs;
    s_steer_runs = s_quiet_runs = 0;
    ASSERT_EQ(psx_mod_register_instruction_plugin("steer", 0x00012020u, kAddiuT0_5,
                                                  [](CPUState* cpu, uint32_t) {
                                                      ++s_steer_runs;
                                                      cpu->pc = 0x80099990u;
                                                  }),
              1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("quiet", 0x00012020u, kAddiuT0_5,
                                                  [](CPUState*, uint32_t) { ++s_quiet_runs; }),
              1);
    activate({"steer", "quiet"});
    poke(0x80012020u, kAddiuT0_5);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CPUState cpu{};
        cpu.pc = 0x80012020u;
        testing::internal::CaptureStderr();
        psx_mod_instruction(&cpu, 0x80012020u, kAddiuT0_5);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cpu.pc, 0x80012020u);
        EXPECT_EQ(err, round == 0 ? "mod plugin steer: instruction hook at 0x80012020 moved pc to 0x80099990; pc "
                                    "put back and the hook switched off\n"
                                  : "");
        EXPECT_EQ(s_steer_runs, 1);
        EXPECT_EQ(s_quiet_runs, round + 1);
        expect_context_empty();
    }
}

// The game's netplay hooks run after the plug-ins' only while PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1"
// (read once); registering one twice keeps one record.
TEST_F(HookDispatch, GameNetplayHooksFollowTheOfflineProbeSwitch) {
    static std::vector<std::string> s_order;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", kFunc, [](CPUState*, uint32_t) { s_order.push_back("pa"); }),
              1);
    activate({"pa"});
    const ModFunctionEntryCallback game_entry = [](CPUState*, uint32_t) { s_order.push_back("game"); };
    const ModFunctionFilterCallback game_filter = [](CPUState*, uint32_t) {
        s_order.push_back("game filter");
        return 1;
    };
    struct Case {
        const char* value;  // null: unset
        std::vector<std::string> order;
        int skipped;
    } cases[] = {
        {"1", {"pa", "game", "game filter"}, 1},
        {"1 ", {"pa"}, 0},
        {"11", {"pa"}, 0},
        {nullptr, {"pa"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        mod_clear_game_netplay_hooks_for_test();
        if (c.value)
            setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.value, 1);
        else
            unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        EXPECT_EQ(psx_game_register_netplay_function_entry(kFunc, game_entry), 1);
        EXPECT_EQ(psx_game_register_netplay_function_entry(kFunc | 0x20000000u, game_entry), 1);
        EXPECT_EQ(psx_game_register_netplay_function_filter(kFunc, game_filter), 1);
        EXPECT_EQ(psx_game_register_netplay_function_filter(kFunc, nullptr), 0);
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 3) << "one plug-in hook and two game hooks";
        s_order.clear();
        CPUState cpu{};
        cpu.gpr[31] = 0x80012008u;
        EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), c.skipped);
        EXPECT_EQ(s_order, c.order);
        // Read once: changing the variable later changes nothing.
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.value && std::strcmp(c.value, "1") == 0 ? "0" : "1", 1);
        s_order.clear();
        EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), c.skipped);
        EXPECT_EQ(s_order, c.order);
    }
    // The game's hooks survive activation; the plug-ins' go with the plan.
    mod_clear_plugins_for_test();
    activate({});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
}

// During a netplay view the hooks keep off the shared CPU state: at a function entry only the entry callbacks of
// plug-ins with the host_output role run, each on a copy whose memory reads peek and whose writes are dropped;
// their register changes are lost, no filter runs and the function is never skipped. Guest functions and
// instruction hooks do not run at all.
TEST_F(HookDispatch, DuringANetplayViewOnlyHostOutputHooksRunOnACopy) {
    static CPUState* s_given;
    static std::vector<std::string> s_ran;
    static uint32_t s_read, s_mod_read;
    static int s_scope, s_finish;
    constexpr uint32_t kData = 0x80013000u;
    s_ran.clear();
    ASSERT_EQ(psx_mod_register_function_entry_plugin("observer", kFunc,
                                                     [](CPUState* cpu, uint32_t) {
                                                         s_ran.push_back("observer");
                                                         s_given = cpu;
                                                         s_scope = psx_mod_host_output_scope();
                                                         s_read = cpu->read_word(kData);
                                                         s_mod_read = psx_mod_read_half(kData + 2);
                                                         cpu->write_word(kData, 0xDEADBEEFu);
                                                         cpu->write_half(kData + 4, 0xBEEFu);
                                                         cpu->write_byte(kData + 8, 0xEEu);
                                                         psx_mod_write_word(kData + 12, 0xDEADBEEFu);
                                                         cpu->gpr[2] = 99;
                                                         s_finish = psx_mod_finish_function(cpu);
                                                     }),
              1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("sieve", kFunc,
                                                      [](CPUState*, uint32_t) {
                                                          s_ran.push_back("sieve");
                                                          return 1;
                                                      }),
              1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("plain", kFunc,
                                                     [](CPUState*, uint32_t) { s_ran.push_back("plain"); }),
              1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("observer", kGuestFn,
                                                     [](CPUState*, uint32_t) { s_ran.push_back("guest function"); }),
              1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("observer", 0x00012020u, kAddiuT0_5,
                                                  [](CPUState*, uint32_t) { s_ran.push_back("instruction"); }),
              1);
    RuntimeMods& s = mod_runtime_state();
    s.initialized = true;
    s.plan = ModResolution();
    s.plan.ok = true;
    ModResolution::Plugin observer = plugin("observer"), sieve = plugin("sieve");
    observer.netplay_host_output = sieve.netplay_host_output = true;
    s.plan.plugins = {plugin("plain"), observer, sieve};
    mod_runtime_activate_plugins();
    for (uint32_t i = 0; i < 4; ++i) poke(kData + 4 * i, 0x11223344u);
    poke(0x80012020u, kAddiuT0_5);

    s.local_view_plan = true;
    CPUState cpu{};
    cpu.pc = 0x1234u;
    cpu.gpr[2] = 7;
    cpu.gpr[31] = 0x80012008u;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 0) << "never skipped";
    EXPECT_EQ(s_ran, std::vector<std::string>{"observer"});
    EXPECT_NE(s_given, &cpu) << "a copy";
    EXPECT_EQ(s_scope, 1);
    EXPECT_EQ(s_read, 0x11223344u);
    EXPECT_EQ(s_mod_read, 0x1122u);
    EXPECT_EQ(s_finish, 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(psx_peek_word_or_zero(kData + 4 * i), 0x11223344u) << i;
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(cpu.gpr[2], 7u) << "the copy's registers are not handed back";
    EXPECT_EQ(cpu.read_word, psx_read_word);
    EXPECT_EQ(cpu.write_byte, psx_write_byte);
    EXPECT_EQ(s.host_output_depth, 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuestFn), 0);
    psx_mod_instruction(&cpu, 0x80012020u, kAddiuT0_5);
    EXPECT_EQ(s_ran, std::vector<std::string>{"observer"});
    expect_context_empty();

    // Without the view every hook runs on the machine's own state again.
    s.local_view_plan = false;
    s_ran.clear();
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 1) << "the observer finishes the function";
    EXPECT_EQ(s_ran, (std::vector<std::string>{"plain", "observer"})) << "plan order; the finish ends the walk";
    EXPECT_EQ(s_given, &cpu);
    EXPECT_EQ(s_finish, 1);
    EXPECT_EQ(psx_peek_word_or_zero(kData), 0xDEADBEEFu);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuestFn), 1);
    psx_mod_instruction(&cpu, 0x80012020u, kAddiuT0_5);
    EXPECT_EQ(s_ran, (std::vector<std::string>{"plain", "observer", "guest function", "instruction"}));
    expect_context_empty();
}

// An escape out of a hook skips its restores: the interrupt path puts back the context it saved, the scheduler
// an empty one, and each is then what the machine finds.
TEST_F(HookDispatch, TheContextAfterAGuestEscape) {
    static jmp_buf s_escape;
    static ModFunctionEntryContext s_inside;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", kFunc,
                                                     [](CPUState* cpu, uint32_t) {
                                                         psx_mod_finish_function(cpu);
                                                         mod_runtime_function_entry_context_save(&s_inside);
                                                         std::longjmp(s_escape, 1);
                                                     }),
              1);
    activate({"pa"});
    CPUState cpu{};
    cpu.gpr[31] = 0x80012008u;
    if (setjmp(s_escape) == 0) {
        psx_mod_function_entry(&cpu, kFunc);
        FAIL() << "the hook escapes";
    }
    // What the escape left behind: the hook still looks as if it ran.
    EXPECT_EQ(psx_mod_function_entry_active(), 1);
    EXPECT_EQ(s_inside.depth, 1);
    EXPECT_EQ(s_inside.cpu, &cpu);
    EXPECT_TRUE(s_inside.finish_requested);
    ASSERT_NE(s_inside.plugin, nullptr);
    EXPECT_EQ(static_cast<const ModResolution::Plugin*>(s_inside.plugin)->id, "pa");

    // The scheduler's reset after its escape.
    const ModFunctionEntryContext none{};
    ASSERT_EQ(mod_runtime_function_entry_context_restore(&none), 1);
    expect_context_empty();
    CPUState other{};
    EXPECT_EQ(psx_mod_finish_function(&other), 0);

    // An interrupt's escape point puts back the context it saved before the nested dispatch.
    ASSERT_EQ(mod_runtime_function_entry_context_restore(&s_inside), 1);
    EXPECT_EQ(psx_mod_function_entry_active(), 1);
    EXPECT_EQ(mod_runtime_state().current_cpu, &cpu);
    EXPECT_EQ(current_id(), "pa");
    EXPECT_EQ(psx_mod_finish_function(&cpu), 1);
    ModFunctionEntryContext again{};
    ASSERT_EQ(mod_runtime_function_entry_context_save(&again), 1);
    EXPECT_EQ(again.depth, s_inside.depth);
    EXPECT_EQ(again.plugin, s_inside.plugin);
    EXPECT_EQ(again.cpu, s_inside.cpu);
    EXPECT_EQ(again.finish_requested, s_inside.finish_requested);
}

// The same escape taken for real: a hook that ends the run (a return to the lobby) leaves the dispatch by the
// scheduler's escape point, and the scheduler's loop starts again from an empty context.
TEST_F(HookDispatch, TheSchedulerEmptiesTheContextAfterAnEscapeOutOfAHook) {
    static ModFunctionEntryContext s_inside;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("pa", kFunc,
                                                     [](CPUState*, uint32_t) {
                                                         mod_runtime_function_entry_context_save(&s_inside);
                                                         psx_request_return_to_lobby();
                                                     }),
              1);
    activate({"pa"});
    poke(kFunc, 0x2402000Bu);  // addiu v0, zero, 11
    poke(kFunc + 4, 0x03E00008u);
    poke(kFunc + 8, 0);
    dirty_ram_mark_executable_range(kFunc, 16);
    s_inside = {};
    ctx.pc = kFunc;
    ctx.gpr[31] = 0;
    psx_clear_return_to_lobby();
    psx_scheduler_run(&ctx);
    EXPECT_TRUE(psx_return_to_lobby_requested());
    psx_clear_return_to_lobby();
    EXPECT_EQ(s_inside.depth, 1) << "the hook ran";
    EXPECT_NE(s_inside.plugin, nullptr);
    expect_context_empty();
}

}  // namespace
