// Plug-in hooks on a program's generated code: the hook_routing program's game.toml names hr_scale's entry for the
// function-entry hooks and its second instruction for the instruction hooks, and the generator routes both into
// the native code. The program runs as generated code and interpreted, with the same hooks; both must meet every
// hook in the same order with the same registers and cycle count, and end alike (registers, cycles, RAM). The
// entry hook finishes one call with a value of its own and the instruction hook changes a register, so a hook
// the native code missed, or one whose change it lost, shows in the results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "diag/mod_hooks.h"
#include "mods/mod_api_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_hook_install.h"
#include "tests/recompiler/guest_image.h"
#include "tests/support/exec_fixture.h"

extern "C" {
const PsxGameTables* hkr_psx_game_tables(void);
}

using namespace KelvardinV4;

namespace {

constexpr uint32_t kStop = 0x80001F00u;
constexpr const char* kPlugin = "test.hook-routing";

struct HookSeen {
    char kind;  // 'e' entry, 'i' instruction
    uint32_t address;
    uint32_t a0, v0;
    uint64_t cycles;
    bool operator==(const HookSeen&) const = default;
};
std::vector<HookSeen> g_seen;

uint64_t cycles_now() {
    psx_cyc_batch_flush();
    return psx_get_cycle_count();
}

// The fifth call of hr_scale is finished by the hook, which answers 0x77 for it.
void entry_hook(CPUState* cpu, uint32_t address) {
    g_seen.push_back({'e', address, cpu->gpr[4], cpu->gpr[2], cycles_now()});
    if (g_seen.size() == 9) {
        cpu->gpr[2] = 0x77;
        psx_mod_finish_function(cpu);
    }
}

// Before hr_scale's second instruction: v0 holds 2x, which the hook raises by 0x1000.
void instruction_hook(CPUState* cpu, uint32_t address) {
    g_seen.push_back({'i', address, cpu->gpr[4], cpu->gpr[2], cycles_now()});
    cpu->gpr[2] += 0x1000;
}

struct GuestRun {
    CPUState cpu{};
    uint64_t cycles = 0;
    std::vector<uint8_t> ram;
    std::vector<HookSeen> hooks;
    uint32_t results[2] = {};
    uint64_t native_dispatches = 0;
};

class HookRouting : public ExecMachine {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(HKR_EXE, &image_));
        main_ = rc_test::map_symbol(HKR_MAP, "main");
        scale_ = rc_test::map_symbol(HKR_MAP, "hr_scale");
        results_ = rc_test::map_symbol(HKR_MAP, "hr_results");
        ASSERT_TRUE(main_ && scale_ && results_);
        saved_hooks_ = g_mod_hooks;
    }
    void TearDown() override {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution();
        psx_game_tables_install(nullptr);
        mod_clear_plugins_for_test();
        g_mod_hooks = saved_hooks_;
        ExecMachine::TearDown();
    }

    // A fresh machine with the program loaded and the plug-in's hooks active; main called with its return
    // address at kStop, as generated code where the program has it, or every instruction interpreted.
    GuestRun run(bool native, bool hooked) {
        ExecMachine::SetUp();
        mods_install_hooks();
        mod_clear_plugins_for_test();
        if (hooked) {
            EXPECT_EQ(psx_mod_register_function_entry_plugin(kPlugin, scale_, entry_hook), 1);
            EXPECT_EQ(psx_mod_register_instruction_plugin(kPlugin, scale_ + 4, word_at(scale_ + 4), instruction_hook),
                      1);
        }
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan = ModResolution();
        s.plan.ok = true;
        s.plan.plugins.push_back({kPlugin, "pkg", "feat"});
        mod_runtime_activate_plugins();
        rc_test::load_program(&ctx, image_);
        if (native) {
            psx_game_tables_install(hkr_psx_game_tables());
            EXPECT_TRUE(psx_game_text_native_ok(scale_)) << "hr_scale runs as generated code";
        } else {
            dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        }
        g_seen.clear();
        const uint64_t before = psx_game_native_dispatches();
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_, kStop);
        GuestRun r;
        r.native_dispatches = psx_game_native_dispatches() - before;
        r.cycles = cycles_now();
        r.cpu = ctx;
        const uint8_t* ram = memory_get_ram_ptr();
        r.ram.assign(ram, ram + 0x200000);
        r.hooks = g_seen;
        std::memcpy(r.results, ram + (results_ & 0x1FFFFFu), sizeof r.results);
        psx_game_tables_install(nullptr);
        return r;
    }
    uint32_t word_at(uint32_t address) const {
        uint32_t w = 0;
        std::memcpy(&w, image_.text.data() + (address - image_.base), 4);
        return w;
    }

    rc_test::GuestImage image_;
    uint32_t main_ = 0, scale_ = 0, results_ = 0;
    ModHooks saved_hooks_{};
};

bool same_registers(const CPUState& a, const CPUState& b) {
    return std::memcmp(a.gpr, b.gpr, sizeof a.gpr) == 0 && a.hi == b.hi && a.lo == b.lo && a.pc == b.pc;
}

TEST_F(HookRouting, HooksOnGeneratedCodeFireAsInterpreted) {
    const GuestRun native = run(true, true);
    const GuestRun interpreted = run(false, true);
    EXPECT_GT(native.native_dispatches, 12u) << "the program ran as generated code";
    EXPECT_EQ(interpreted.native_dispatches, 0u);
    // 13 calls of hr_scale: each meets the entry hook, and all but the finished one the instruction hook.
    ASSERT_EQ(native.hooks.size(), 25u);
    EXPECT_EQ(native.hooks, interpreted.hooks);
    EXPECT_EQ(native.hooks.front(), (HookSeen{'e', scale_, 0, native.hooks.front().v0, native.hooks.front().cycles}));
    EXPECT_EQ(native.hooks[1].kind, 'i');
    EXPECT_EQ(native.hooks[1].address, scale_ + 4);
    EXPECT_TRUE(same_registers(native.cpu, interpreted.cpu)) << "registers at the end";
    EXPECT_EQ(native.cycles, interpreted.cycles);
    EXPECT_TRUE(native.ram == interpreted.ram) << "RAM at the end";

    // The hooks' changes reached the program: without them its results differ.
    const GuestRun stock = run(true, false);
    EXPECT_TRUE(stock.hooks.empty());
    EXPECT_NE(stock.results[0], native.results[0]);
    EXPECT_EQ(stock.results[1], 301u);
    EXPECT_EQ(native.results[1], 301u + 0x1000u);
}

}  // namespace
