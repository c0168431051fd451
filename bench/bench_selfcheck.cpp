// The determinism self-check's cost: the pad program (tests/guest/selfcheck_pads.c) run headless through the real
// per-VBlank path for 600 guest frames with the self-check on (a window every 120 frames of 32 frames from frame 5,
// one prime replay, the masher pressing) and off. The start-up's 900-frame wait before the first window is left
// out, so the windows run within the 600 frames: their number is reported beside the speed, and a run without any
// is an error. Prints guest frames per host second of each; a window runs its span five times, so "on" is aimed at
// 0.4 of the speed of "off" or better.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "cpu/scheduler.h"
#include "diag/diag.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "platform/file_read.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

namespace {

constexpr int kGuestFrames = 600;
CPUState s_ctx;
int s_frames = 0;
bool s_headless = true;

void no_bios_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_table_run(nullptr, 0, ctx, target, 0); }
void no_bios_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(nullptr, 0, ctx, target, return_pc);
}
const PsxBiosImage kNoBiosImage = {0, 0, 0, 0, 0, kPsxBiosSize, 0, 0, "", "selfcheck-bench-no-bios", 0};
const PsxBiosBackend kNoBiosBackend = {&kNoBiosImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0, nullptr, 0};

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] {
        std::string bytes;
        if (!platform_read_regular_file(ZP_GUEST_DIR "/selfcheck_pads.exe", size_t(8) << 20, bytes))
            return std::vector<uint8_t>{};
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    return exe;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void on_vblank() {
    ++s_frames;
    sdl_vblank_present();
    if (s_frames >= kGuestFrames) psx_request_return_to_lobby();
}

// Host seconds of one run of the program (set-up excluded); negative when the program is missing. *windows gets
// the self-check windows that reported (passed or failed).
double run_once(bool selfcheck, const std::string& folder, uint32_t* windows) {
    *windows = 0;
    const std::vector<uint8_t>& exe = program();
    if (exe.size() <= 2048) return -1;
    psx_bios_registry_reset_for_test();
    psx_bios_register(&kNoBiosBackend);
    psx_bios_activate(&kNoBiosBackend);
    psx_scheduler_reset_for_test();
    psx_clear_return_to_lobby();
    fntrace_reset_for_test();
    zp_test_boot_memory();
    zp_test_power_on_devices();
    cdrom_init(nullptr);
    sio_init();
    sio_connect_pad(0);
    psx_context_init(&s_ctx);
    const uint32_t load = le32(exe, 0x18);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFFFu), exe.data() + 2048, exe.size() - 2048);
    dirty_ram_mark_executable_range(load, le32(exe, 0x1C));
    s_ctx.pc = le32(exe, 0x10);
    s_ctx.gpr[28] = le32(exe, 0x14);
    s_ctx.gpr[29] = le32(exe, 0x30) ? le32(exe, 0x30) : 0x801FFF00u;

    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    savestate_reset_for_test();
    savestate_configure(folder.c_str(), memory_get_bios_checksum(), s_ctx.pc, "selfcheck-bench", 0);
    psx_selfcheck_reset_for_test();
    const char* const env[][2] = {{"PSX_RB_SELFCHECK", "1"},
                                  {"PSX_RB_SELFCHECK_INTERVAL", "120"},
                                  {"PSX_RB_SELFCHECK_SPAN", "32"},
                                  {"PSX_RB_SELFCHECK_PRIME", "1"},
                                  {"PSX_RB_SELFCHECK_MASH", "1"}};
    for (const auto& kv : env) {
        if (selfcheck)
            setenv(kv[0], kv[1], 1);
        else
            unsetenv(kv[0]);
    }
    // The self-check's report lines would flood the benchmark's output.
    std::fflush(stderr);
    const int saved_stderr = ::dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    fntrace_restore_game_started(1);
    if (selfcheck) {
        psx_selfcheck_init(&s_ctx, memory_get_bios_checksum(), s_ctx.pc);
        psx_selfcheck_set_next_window_for_test(5);
    }
    const PresentHostServices host{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s_headless};
    present_set_host_services(&host);
    present_session_reset();
    s_frames = 0;
    gpu_set_vblank_callback(on_vblank);
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(&s_ctx);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fflush(stderr);
    if (saved_stderr >= 0) ::dup2(saved_stderr, 2);
    if (saved_stderr >= 0) ::close(saved_stderr);
    if (null_fd >= 0) ::close(null_fd);
    gpu_set_vblank_callback(nullptr);
    present_set_host_services(nullptr);
    psx_clear_return_to_lobby();
    uint32_t pass = 0, fail = 0;
    psx_selfcheck_totals_for_test(&pass, &fail);
    *windows = pass + fail;
    psx_selfcheck_reset_for_test();
    for (const auto& kv : env) unsetenv(kv[0]);
    std::filesystem::remove_all(folder);
    return seconds;
}

void BM_SelfcheckPads(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    std::string folder = (std::filesystem::temp_directory_path() / "zp-bench-selfcheck-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    double total = 0;
    uint32_t windows = 0;
    for (auto _ : state) {
        const double s = run_once(on, folder, &windows);
        if (s < 0) {
            state.SkipWithError("selfcheck_pads.exe missing");
            break;
        }
        if (on && windows == 0) {
            state.SkipWithError("no self-check window ran: nothing was measured");
            break;
        }
        total += s;
        state.SetIterationTime(s);
    }
    std::filesystem::remove_all(folder);
    if (total > 0) {
        state.counters["guest_frames_per_s"] = double(kGuestFrames) * double(state.iterations()) / total;
        state.counters["windows"] = windows;
    }
}
BENCHMARK(BM_SelfcheckPads)->Arg(0)->Arg(1)->ArgNames({"selfcheck"})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
