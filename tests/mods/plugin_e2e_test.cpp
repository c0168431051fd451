// A mod plug-in from end to end: the test plug-in (tests/mods/plugins/guest_hooks_plugin.c, a shared object
// built against the plug-in header alone) is loaded into this program, which exports its symbols to it; its
// constructor registers through the C entry points. A package declaring it, with an option, is zipped, installed
// from the archive, selected and committed as a launch would; activation then runs the plug-in's callback. The
// guest program mod_plugin_hooks meets the plug-in's entry hook, guest function and instruction hook; it runs
// as generated code and in the interpreter, which must agree at every hook and at the end (registers, cycles,
// RAM), and differently from a run without the package.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "widescreen/widescreen.h"
#include "mods/mod_api_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_hook_install.h"
#include "platform/dynlib.h"
#include "tests/mods/mods_test_util.h"
#include "tests/mods/plugin_package.h"
#include "tests/recompiler/guest_image.h"
#include "tests/support/exec_fixture.h"

extern "C" {
const PsxGameTables* mph_psx_game_tables(void);
}

namespace {

namespace fs = std::filesystem;
using KelvardinV4::mod_runtime_state;
using KelvardinV4::RuntimeMods;

constexpr const char* kGameId = "SLUS-09998";
constexpr uint32_t kStop = 0x80001F00u;  // main's return address: the run ends there
// What the plug-in hooks (its own constants, the addresses of the code the program loads).
constexpr uint32_t kHookedFunction = 0x80100000u, kGuestFunction = 0x8F000000u, kWatchedInstruction = 0x80100018u;
constexpr uint32_t kNclipSite = 0x80100100u, kNclipWord = 0x04410003u;
constexpr uint32_t kStockValue = 11, kFinishedValue = 0x600Du;

// The package: one feature, on by default, naming the plug-in and owning its option.
const std::string kManifest =
    "format_version = 9\nid = \"test.hooks\"\nversion = \"1.0.0\"\nname = \"Hooks\"\n\n[[target]]\ngame_id = \"" +
    std::string(kGameId) +
    "\"\n\n[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\ndefault_enabled = true\n\n"
    "[[plugin]]\nfeature = \"hooks\"\nid = \"test.guest-hooks\"\n\n"
    "[[option]]\nfeature = \"hooks\"\nid = \"answer\"\nlabel = \"Answer\"\ntype = \"integer\"\nmin = 0\n"
    "max = 100000\ndefault = 1234\n";

// The plug-in's own view of what it did, and its hook observer.
using Observer = void (*)(const char* hook, CPUState* cpu, uint32_t address);
struct PluginProbe {
    int (*registered)(void) = nullptr;
    int (*activations)(void) = nullptr;
    int (*option_read)(void) = nullptr;
    uint32_t (*answer)(void) = nullptr;
    void (*observe)(Observer) = nullptr;
};

// The machine as each hook found it.
struct HookSeen {
    std::string hook;
    uint32_t address;
    CPUState cpu;
    uint64_t cycles;
};
std::vector<HookSeen> g_seen;

void note_hook(const char* hook, CPUState* cpu, uint32_t address) {
    g_seen.push_back({hook, address, *cpu, psx_get_cycle_count()});
}

// One run of the program's main to its return.
struct GuestRun {
    CPUState cpu{};
    uint64_t cycles = 0;
    std::vector<uint8_t> ram;
    std::vector<HookSeen> hooks;
    std::vector<uint32_t> results;  // mph_results
};

bool same_registers(const CPUState& a, const CPUState& b) {
    return std::memcmp(a.gpr, b.gpr, sizeof a.gpr) == 0 && a.hi == b.hi && a.lo == b.lo;
}

class PluginEndToEnd : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        saved_hooks_ = g_mod_hooks;
        mods_install_hooks();
        psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
        ASSERT_TRUE(rc_test::read_exe(MPH_EXE, &image_));
        main_ = rc_test::map_symbol(MPH_MAP, "main");
        results_ = rc_test::map_symbol(MPH_MAP, "mph_results");
        ASSERT_NE(main_, 0u);
        ASSERT_NE(results_, 0u);
        probe_ = load_plugin();
        ASSERT_NE(probe_.observe, nullptr) << "the plug-in did not load";
        probe_.observe(note_hook);
    }
    void TearDown() override {
        if (probe_.observe) probe_.observe(nullptr);
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = KelvardinV4::ModResolution();
        s.local_view_plan = false;
        KelvardinV4::clear_function_entry_hooks();
        psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
        psx_game_tables_install(nullptr);
        g_mod_hooks = saved_hooks_;
        ExecMachine::TearDown();
    }

    // Loaded once per process, as a program would load it: its constructor registers then, and the
    // registrations count from the next activation.
    static PluginProbe load_plugin() {
        static PluginProbe probe = [] {
            PluginProbe p;
            PlatformDynlib* library = modtest::load_test_plugin(ZP_GUEST_HOOKS_PLUGIN);
            if (!library) return p;
            p.registered = modtest::test_plugin_symbol<int (*)(void)>(library, "guest_hooks_registered");
            p.activations = modtest::test_plugin_symbol<int (*)(void)>(library, "guest_hooks_activations");
            p.option_read = modtest::test_plugin_symbol<int (*)(void)>(library, "guest_hooks_option_read");
            p.answer = modtest::test_plugin_symbol<uint32_t (*)(void)>(library, "guest_hooks_answer");
            p.observe = modtest::test_plugin_symbol<void (*)(Observer)>(library, "guest_hooks_observe");
            if (!(p.registered && p.activations && p.option_read && p.answer && p.observe)) return PluginProbe{};
            return p;
        }();
        return probe;
    }

    // The package installed from its archive and switched on as --install-mod does, with its option set to
    // `answer`.
    void install_package(const std::string& answer) {
        modtest::install_package_archive(scratch_, mods_root(), kManifest, "hooks", {{"answer", answer}});
    }

    // Start-up as a launch runs it: the runtime on the mods root, the plan committed, its plug-ins activated.
    void launch() {
        fs::create_directories(mods_root());
        std::string error;
        ASSERT_TRUE(KelvardinV4::mod_runtime_initialize(mods_root(), kGameId, 0, {}, &error)) << error;
        ASSERT_TRUE(KelvardinV4::mod_runtime_commit({}, &error, true)) << error;
        KelvardinV4::mod_runtime_activate_plugins();
    }

    // A fresh machine with the program loaded; main called with its return address at kStop. Native: the
    // program's generated code where it has any; else every instruction interpreted.
    GuestRun run(bool native) {
        ExecMachine::SetUp();
        rc_test::load_program(&ctx, image_);
        if (native) {
            psx_game_tables_install(mph_psx_game_tables());
            EXPECT_TRUE(psx_game_text_native_ok(main_)) << "main runs as generated code";
        } else {
            dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        }
        g_seen.clear();
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_, kStop);
        psx_cyc_batch_flush();
        GuestRun r;
        r.cpu = ctx;
        r.cycles = psx_get_cycle_count();
        const uint8_t* ram = memory_get_ram_ptr();
        r.ram.assign(ram, ram + 0x200000);
        r.hooks = g_seen;
        for (uint32_t i = 0; i < 7; ++i) {
            uint32_t w = 0;
            std::memcpy(&w, ram + ((results_ + 4 * i) & 0x1FFFFFu), 4);
            r.results.push_back(w);
        }
        psx_game_tables_install(nullptr);
        return r;
    }

    // Both runs, in lockstep at every hook and at the end; the native run's results.
    GuestRun run_both_ways() {
        const GuestRun native = run(true);
        const GuestRun interpreted = run(false);
        EXPECT_EQ(native.cpu.pc, 0u);
        EXPECT_EQ(interpreted.cpu.pc, 0u);
        EXPECT_TRUE(same_registers(native.cpu, interpreted.cpu)) << "registers at the end";
        EXPECT_EQ(native.cycles, interpreted.cycles);
        EXPECT_TRUE(native.ram == interpreted.ram) << "RAM at the end";
        EXPECT_EQ(native.results, interpreted.results);
        EXPECT_EQ(native.hooks.size(), interpreted.hooks.size());
        for (size_t i = 0; i < native.hooks.size() && i < interpreted.hooks.size(); ++i) {
            const HookSeen& n = native.hooks[i];
            const HookSeen& t = interpreted.hooks[i];
            SCOPED_TRACE(n.hook);
            EXPECT_EQ(n.hook, t.hook);
            EXPECT_EQ(n.address, t.address);
            EXPECT_TRUE(same_registers(n.cpu, t.cpu)) << "registers at the hook";
            EXPECT_EQ(n.cycles, t.cycles);
        }
        return native;
    }

    fs::path mods_root() const { return scratch_.path() / "mods"; }

    rc_test::GuestImage image_;
    uint32_t main_ = 0, results_ = 0;
    PluginProbe probe_;
    modtest::ScratchDir scratch_;
    ModHooks saved_hooks_{};
};

bool nclip_site_page_marked() {
    const uint32_t page = (kNclipSite & 0x1FFFFFFFu) >> 12;
    return (g_psx_ws_site_pages[page >> 5] >> (page & 31)) & 1u;
}

TEST_F(PluginEndToEnd, APackagedPluginHooksTheProgramAlikeNativeAndInterpreted) {
    ASSERT_EQ(probe_.registered(), 1) << "the constructor's registrations";
    install_package("4321");
    const int activations = probe_.activations();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0) << "registered, not yet active";
    launch();
    EXPECT_EQ(probe_.activations(), activations + 1);
    EXPECT_EQ(probe_.option_read(), 1);
    EXPECT_EQ(probe_.answer(), 4321u) << "the value the selections give, not the manifest's default";
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
    EXPECT_EQ(g_psx_mod_guest_function_plugins, 1);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    // The NCLIP site the activation listed reached the widescreen engine.
    EXPECT_TRUE(nclip_site_page_marked());
    EXPECT_NE(g_psx_ws_interp_sites_live, 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(kNclipSite, kNclipWord), 1);

    const GuestRun r = run_both_ways();
    // The entry hook's value in place of the function's 11; the option's answer plus the argument; scaled()
    // of answer + 1, whose registers the instruction hook wrote down.
    const uint32_t answer = 4321 + (kFinishedValue & 0xFF), a0 = answer + 1;
    ASSERT_EQ(r.results.size(), 7u);
    EXPECT_EQ(r.results[0], kFinishedValue);
    EXPECT_EQ(r.results[1], answer);
    EXPECT_EQ(r.results[2], 3 * a0 + 5);
    EXPECT_EQ(r.results[3], a0) << "a0 at the watched instruction";
    EXPECT_EQ(r.results[4], 3 * a0) << "t0 at the watched instruction";
    EXPECT_EQ(r.results[5], r.hooks.empty() ? 0 : r.hooks.back().cpu.gpr[29]) << "sp";
    EXPECT_EQ(r.results[6], r.hooks.empty() ? 0 : r.hooks.back().cpu.gpr[31]) << "ra";
    EXPECT_EQ(r.cpu.gpr[2], r.results[0] ^ r.results[1] ^ r.results[2]) << "main's result";
    ASSERT_EQ(r.hooks.size(), 3u);
    EXPECT_EQ(r.hooks[0].hook, "entry");
    EXPECT_EQ(r.hooks[0].address, kHookedFunction);
    EXPECT_EQ(r.hooks[1].hook, "guest function");
    EXPECT_EQ(r.hooks[1].address, kGuestFunction);
    EXPECT_EQ(r.hooks[1].cpu.gpr[4], kFinishedValue & 0xFF);
    EXPECT_EQ(r.hooks[2].hook, "instruction");
    EXPECT_EQ(r.hooks[2].address, kWatchedInstruction);
    // The guest clock ran between the hooks and on to the end.
    EXPECT_LT(r.hooks[0].cycles, r.hooks[2].cycles);
    EXPECT_LT(r.hooks[2].cycles, r.cycles);
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(s.current_plugin, nullptr);
    EXPECT_EQ(s.current_cpu, nullptr);
}

// The same program without the package: nothing is hooked, the stock function's 11 keeps the program from the
// guest function, and no hook writes anything down.
TEST_F(PluginEndToEnd, WithoutThePackageTheProgramRunsStock) {
    const int activations = probe_.activations();
    launch();
    EXPECT_EQ(probe_.activations(), activations);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_mod_guest_function_plugins, 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
    EXPECT_FALSE(nclip_site_page_marked());
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(kNclipSite, kNclipWord), 0);
    testing::internal::GetCapturedStderr();

    const GuestRun r = run_both_ways();
    EXPECT_TRUE(r.hooks.empty());
    EXPECT_EQ(r.results, (std::vector<uint32_t>{kStockValue, 0, 3 * 1 + 5, 0, 0, 0, 0}));
}

}  // namespace
