// The plan's executable writes: checked and applied when the guest first dispatches the game's entry point
// (whether the interpreter or native code reaches it), guards that only peek at RAM, and the checks and
// re-application after a savestate is loaded through the slots.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "bus/bus_peek.h"
#include "cpu/interpreter_internal.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "mods/mod_plugins.h"
#include "savestate/savestate.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"
#include "tests/support/device_power_on.h"
#include "tests/support/exec_fixture.h"
#include "tests/support/guest_program.h"
#include "runtime_test_util.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"

namespace {

using namespace runtimetest;
using KelvardinV4::mod_runtime_state;
using MainExeState = RuntimeMods::MainExeState;

constexpr uint32_t kTrigger = 0x80010000u;
constexpr uint32_t kCode = 0x80012000u;
const std::vector<uint8_t> kStock = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};

class MainExe : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        dirty_ram_reset_for_boot();
        set_ram(kCode, kStock);
    }
    void TearDown() override {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution();
        s.main_exe_state = MainExeState::pending;
        s.local_view_plan = false;
        psx_game_tables_install(nullptr);
        ExecMachine::TearDown();
    }
    // The runtime started with the trigger and the plan installed as a commit would.
    void install(ModResolution plan, uint32_t trigger = kTrigger) {
        std::string error;
        ASSERT_TRUE(KelvardinV4::mod_runtime_initialize(dir.path() / "mods", "G", trigger, {}, &error)) << error;
        ASSERT_TRUE(KelvardinV4::mod_install_plan(std::move(plan), false, false, &error)) << error;
    }
    static void set_ram(uint32_t address, const std::vector<uint8_t>& bytes) {
        std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), bytes.data(), bytes.size());
    }
    static std::vector<uint8_t> ram(uint32_t address, size_t n) {
        const uint8_t* at = memory_get_ram_ptr() + (address & 0x1FFFFFu);
        return std::vector<uint8_t>(at, at + n);
    }
    // What the dispatch of the address prints, stdout then stderr.
    static std::pair<std::string, std::string> dispatch(uint32_t address) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_dispatch(address);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }
    modtest::ScratchDir dir;
};

ModResolution::Write disc_write() {
    ModResolution::Write w = main_write(0, {0}, {1});
    w.target = ModPatchTarget::disc_user;
    w.offset = 4096;
    return w;
}

std::vector<uint8_t> with(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> put) {
    std::copy(put.begin(), put.end(), bytes.begin() + long(at));
    return bytes;
}

// At the trigger every guard is checked before anything is written: one differing byte keeps all the writes
// out, named by its address; passing guards apply every write, and the line says the plan is in.
TEST_F(MainExe, TheTriggerAppliesAllWritesOrNone) {
    const std::string applied = "kelvardin: applied mod plan fp\n";
    ModResolution::Write sparse = main_write(kCode, kStock, {});
    sparse.fields = {{0, {0xE0, 0xE1}}, {8, {0xE8}}};
    struct Case {
        const char* what;
        std::vector<ModResolution::Write> writes;
        std::string out, err;
        std::vector<uint8_t> after;
        MainExeState state;
    } cases[] = {
        {"guard differs in its third byte",
         {main_write(kCode + 8, {0x99, 0xAA}, {0, 0}), main_write(kCode, {0x11, 0x22, 0x00, 0x44}, {1, 2, 3, 4})},
         "",
         "kelvardin: mod plan fp rejected at 0x80012002 (expected-byte guard failed; booting unmodified)\n",
         kStock,
         MainExeState::rejected},
        {"only disc writes", {disc_write()}, applied, "", kStock, MainExeState::applied},
        {"no writes", {}, "", "", kStock, MainExeState::applied},
        {"whole writes",
         {main_write(kCode + 2, {0x33, 0x44}, {0xD2, 0xD3}), main_write(kCode + 10, {}, {0xDA})},
         applied,
         "",
         with(with(kStock, 2, {0xD2, 0xD3}), 10, {0xDA}),
         MainExeState::applied},
        {"sparse fields at 0 and 8",
         {sparse},
         applied,
         "",
         with(with(kStock, 0, {0xE0, 0xE1}), 8, {0xE8}),
         MainExeState::applied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_ram(kCode, kStock);
        dirty_ram_reset_for_boot();
        ModResolution plan = ok_plan("fp");
        plan.writes = c.writes;
        install(plan);
        EXPECT_EQ(dispatch(kTrigger + 0x40), std::make_pair(std::string(), std::string())) << "not the trigger";
        EXPECT_EQ(mod_runtime_state().main_exe_state, MainExeState::pending);
        EXPECT_EQ(dispatch(kTrigger), std::make_pair(c.out, c.err));
        EXPECT_EQ(ram(kCode, kStock.size()), c.after);
        EXPECT_EQ(mod_runtime_state().main_exe_state, c.state);
        // What changed is code the native translation no longer describes.
        for (size_t i = 0; i < kStock.size(); ++i) {
            if (c.after[i] != kStock[i]) {
                EXPECT_NE(dirty_ram_is_dirty((kCode & 0x1FFFFFFFu) + uint32_t(i)), 0) << i;
            }
        }
        // Decided once: later dispatches of the trigger do nothing.
        set_ram(kCode, kStock);
        EXPECT_EQ(dispatch(kTrigger), std::make_pair(std::string(), std::string()));
        EXPECT_EQ(ram(kCode, kStock.size()), kStock);
    }
    // The trigger is a physical address: its uncached alias is the same function.
    ModResolution plan = ok_plan("fp");
    plan.writes = {main_write(kCode, {0x11}, {0x10})};
    install(plan, 0x80010000u);
    EXPECT_EQ(dispatch(0xA0010000u).first, applied);
    EXPECT_EQ(ram(kCode, 1), std::vector<uint8_t>{0x10});
}

// Guards look at guest memory without touching a device: a peek of a register that acknowledges on read
// leaves it unacknowledged, and an address nothing can be peeked at is refused rather than read.
TEST_F(MainExe, GuardsPeekWithoutSideEffects) {
    timers_init();
    uint16_t values[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(values, modes, targets, toggles, fractions);
    modes[0] |= 0x800u;  // counter 0 reached its target; reading the mode register acknowledges it
    ASSERT_EQ(timers_set_snapshot(values, modes, targets, toggles, fractions), 1);
    const uint64_t kseg2_reads = g_kseg2_ignored_reads;
    struct Case {
        uint32_t address;
        int peeked;
        uint8_t byte;
    } cases[] = {
        {0x80012001u, 1, 0x22}, {0x00012002u, 1, 0x33}, {0xA0012003u, 1, 0x44}, {0x1F800000u, 1, 0x5A},
        {0xBFC00004u, 1, 0x01}, {0x1F801105u, 0, 0xEE}, {0x1F801104u, 0, 0xEE}, {0xFFFE0130u, 0, 0xEE},
    };
    memory_get_scratchpad_ptr()[0] = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        uint8_t byte = 0xEE;
        EXPECT_EQ(psx_peek_byte(c.address, &byte), c.peeked);
        EXPECT_EQ(byte, c.byte);
    }
    uint32_t value = 0, target = 0, mode = 0;
    uint64_t irqs = 0;
    timers_get_debug(0, &value, &target, &mode, &irqs);
    EXPECT_EQ(mode & 0x800u, 0x800u) << "the peek acknowledged the timer";
    EXPECT_EQ(g_kseg2_ignored_reads, kseg2_reads);
    psx_read_half(0x1F801104u);
    timers_get_debug(0, &value, &target, &mode, &irqs);
    EXPECT_EQ(mode & 0x800u, 0u) << "a bus read does acknowledge it";
}

// Every dispatch pays for a hook in the machine's table: the runtime's is there only while a plan's writes wait
// for the trigger, and leaves once the trigger has decided them (applied or rejected) or the plan is dropped.
TEST_F(MainExe, TheDispatchHookIsInstalledOnlyWhileWritesWait) {
    mod_runtime_install_dispatch_hook();
    const auto installed = [] { return g_mod_hooks.on_dispatch == &mod_runtime_on_dispatch; };
    ModResolution none = ok_plan("fp");
    install(none);
    EXPECT_FALSE(installed()) << "a plan without writes";
    struct Case {
        const char* what;
        std::vector<uint8_t> guard;
    } cases[] = {{"applied", {0x11, 0x22}}, {"rejected", {0x11, 0x23}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModResolution plan = ok_plan("fp");
        plan.writes = {main_write(kCode, c.guard, {0xA0, 0xA1})};
        install(plan);
        EXPECT_TRUE(installed()) << "writes wait for the trigger";
        dispatch(kTrigger + 0x40);
        EXPECT_TRUE(installed()) << "not the trigger";
        dispatch(kTrigger);
        EXPECT_NE(mod_runtime_state().main_exe_state, MainExeState::pending);
        EXPECT_FALSE(installed()) << "decided at the trigger";
        set_ram(kCode, kStock);
    }
    ModResolution plan = ok_plan("fp");
    plan.writes = {main_write(kCode, {0x11}, {0xA0})};
    install(plan);
    ASSERT_TRUE(installed());
    KelvardinV4::mod_runtime_drop_plan(mod_runtime_state());
    EXPECT_FALSE(installed()) << "the plan dropped";
}

// ---- the trigger reached by the interpreter and by native code ----

constexpr uint32_t kStop = 0x80001F00u;

// native_target of the guest program returns 7 ("li v0, 7" in its delay slot); the game's native code for it does
// the same. The plan changes the instruction to "li v0, 9" at the entry of native_target.
TEST_F(MainExe, TheTriggerPatchesCodeWhicheverWayItIsReached) {
    struct Case {
        const char* what;
        const char* routine;  // what the test calls
        bool caller_dirty;    // the program up to native_target is code written at run time
        bool target_native;   // native_target has native code
        uint32_t v0;
    } cases[] = {
        {"dispatched, with native code", "native_target", false, true, 9},
        {"dispatched, interpreted", "native_target", true, false, 9},
        {"an interpreted call into native code", "call_native", true, true, 10},
        {"an interpreted call into interpreted code", "call_native", true, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dirty_ram_reset_for_boot();
        std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
        dirty_ram_reload_env_switches_for_test();
        interp_calls_reload_env_switches_for_test();
        exec_test::native_target_calls = 0;
        const GuestProgram p = load_guest_program("interp_edges", &ctx, false);
        const uint32_t target = p.sym("native_target");
        if (c.caller_dirty) dirty_ram_mark_executable_range(p.load, target - p.load);
        if (!c.target_native) dirty_ram_mark_executable_range(target, 8);
        install_native_function(target, exec_test::native_target_fn);

        ModResolution plan = ok_plan("fp");
        plan.writes = {main_write(target + 4, {0x07, 0x00, 0x02, 0x24}, {0x09, 0x00, 0x02, 0x24})};
        install(plan, target);
        testing::internal::CaptureStdout();
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, p.sym(c.routine), kStop);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvardin: applied mod plan fp\n");
        EXPECT_EQ(ctx.gpr[2], c.v0);
        EXPECT_EQ(exec_test::native_target_calls, 0) << "the stale native code ran";
        EXPECT_EQ(mod_runtime_state().main_exe_state, MainExeState::applied);
        psx_game_tables_install(nullptr);
    }
}

// ---- savestates loaded through the slots ----

int s_restore_callbacks = 0;
bool s_callback_saw_its_plugin = false;
int s_landed = 0;

void restore_probe() {
    ++s_restore_callbacks;
    const auto* plugin = mod_runtime_state().current_plugin;
    s_callback_saw_its_plugin = plugin && plugin->id == "test.restore-probe";
}

// The routine that polls the savestate requests; a successful load resumes at the saved pc and never returns.
void poll_routine(CPUState* ctx) {
    exec_test::enter(0xBFC00600u);
    savestate_poll(ctx, 0xBFC00600u);
    psx_request_return_to_lobby();
}
// Where the saved state resumes.
void landing_routine(CPUState*) {
    exec_test::enter(0xBFC00700u);
    ++s_landed;
    psx_request_return_to_lobby();
}

class MainExeRestore : public MainExe {
protected:
    void SetUp() override {
        MainExe::SetUp();
        zp_test_power_on_devices();
        cdrom_init(nullptr);
        sio_init();
        boot_state_vram_mirror_reset_for_test();
        savestate_reset_for_test();
        savestate_configure(dir.path().c_str(), memory_get_bios_checksum(), kTrigger, "zidizedo", 0);
        exec_test::add_row(0x1FC00600u, poll_routine);
        exec_test::add_row(0x1FC00700u, landing_routine);
        KelvardinV4::mod_register_savestate_plugin("test.restore-probe", restore_probe);
    }
    void TearDown() override {
        savestate_reset_for_test();
        psx_clear_return_to_lobby();
        MainExe::TearDown();
    }
    // Saves the machine with these bytes at the code address into slot 0, resuming at the landing routine.
    void save_with(const std::vector<uint8_t>& code) {
        const std::vector<uint8_t> now = ram(kCode, kStock.size());
        set_ram(kCode, code);
        ctx.pc = 0xBFC00700u;
        char path[1024];
        ASSERT_EQ(savestate_slot_path_for_test(0, path, sizeof path), 1);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(boot_state_save(&ctx, memory_get_bios_checksum(), kTrigger, path), 1);  // as the slot poll saves
        set_ram(kCode, now);
    }
    // Loads slot 0 the way the running game does: at the poll of its safe point.
    std::pair<std::string, std::string> load() {
        s_restore_callbacks = 0;
        s_callback_saw_its_plugin = false;
        s_landed = 0;
        psx_clear_return_to_lobby();
        EXPECT_EQ(savestate_request_load(0), 1);
        ctx.pc = 0xBFC00600u;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        psx_scheduler_run(&ctx);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("savestate: LOADED slot 0 "), std::string::npos) << err;
        EXPECT_EQ(s_landed, 1);
        return {out, err};
    }
};

TEST_F(MainExeRestore, RestoresCheckAndReapplyTheWrites) {
    const std::vector<uint8_t> patched = with(kStock, 0, {0xD0, 0xD1});
    const std::vector<uint8_t> before_exe(kStock.size(), 0);
    const std::string reapplied = "kelvardin: reapplied mod plan fp after savestate restore\n";
    const std::string restore_rejected =
        "kelvardin: mod plan fp rejected after savestate restore at 0x80012000 (expected-byte guard failed)\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> saved;       // the code bytes in the state
        std::vector<uint8_t> at_trigger;  // null: still before the trigger when the state is loaded
        std::string out, err_line;
        int callbacks;
        std::vector<uint8_t> after;
        MainExeState state;
        bool own_view = false;  // a netplay own-view plan is installed
    } cases[] = {
        {"saved after the writes, loaded before the trigger",
         patched,
         {},
         reapplied,
         "",
         1,
         patched,
         MainExeState::applied},
        {"an own-view plan is left alone", patched, {}, "", "", 0, patched, MainExeState::pending, true},
        {"saved before the executable, loaded before the trigger",
         before_exe,
         {},
         "",
         restore_rejected,
         0,
         before_exe,
         MainExeState::pending},
        {"saved before the executable, loaded after the writes", before_exe, kStock, reapplied, "", 1,
         with(before_exe, 0, {0xD0, 0xD1}), MainExeState::applied},
        {"loaded after a rejection at the trigger", kStock, before_exe, "", "", 1, kStock, MainExeState::rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModResolution plan = ok_plan("fp");
        plan.writes = {main_write(kCode, {0x11, 0x22}, {0xD0, 0xD1}), disc_write()};
        plan.plugins.push_back({"test.restore-probe", "p", "f"});
        install(plan);
        mod_runtime_state().local_view_plan = c.own_view;
        set_ram(kCode, kStock);
        if (!c.at_trigger.empty()) {
            set_ram(kCode, c.at_trigger);
            dispatch(kTrigger);
        }
        save_with(c.saved);
        const auto [out, err] = load();
        EXPECT_EQ(out, c.out);
        const size_t line = err.find("kelvardin: mod plan");
        EXPECT_EQ(line == std::string::npos ? std::string() : err.substr(line, err.find('\n', line) + 1 - line),
                  c.err_line)
            << err;
        EXPECT_EQ(s_restore_callbacks, c.callbacks);
        EXPECT_EQ(s_callback_saw_its_plugin, c.callbacks > 0);
        EXPECT_EQ(mod_runtime_state().current_plugin, nullptr);
        EXPECT_EQ(ram(kCode, kStock.size()), c.after);
        EXPECT_EQ(mod_runtime_state().main_exe_state, c.state);
    }
}

}  // namespace
