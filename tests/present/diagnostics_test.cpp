// Per-frame diagnostics switched on by the environment: the runtime performance settings, the bench window
// and the FPS readout, driven frame by frame on an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "diag/audio_trace.h"
#include "diag/overlay_hooks.h"
#include "present/dynres.h"
#include "present/present.h"
#include "timing/timing.h"

namespace {

uint64_t g_now = 0;
uint64_t counter() { return g_now; }
uint64_t frequency() { return 1000; }  // 1 tick = 1 ms
uint64_t ticks_ms() { return g_now; }
void sleep_ms(uint32_t ms) { g_now += ms; }
const PresentClock kClock = {counter, frequency, ticks_ms, sleep_ms};

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        present_set_clock_for_test(&kClock);
        g_now = 1;
        for (const char* v : {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW",
                              "PSX_FPS_TELEMETRY", "PSX_FRAME_REPORT_MS"})
            unsetenv(v);
        present_diagnostics_reload_env_for_test();
    }
    void TearDown() override {
        SetUp();
        present_set_clock_for_test(nullptr);
        psx_video_timing_set_pal(0);
    }
    // Runs the diagnostics of frames first..last (inclusive) and returns what they printed.
    static std::string run(uint64_t first, uint64_t last, uint64_t ms_per_frame) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (uint64_t f = first; f <= last; ++f) {
            s_frame_count = f;
            present_diagnostics_step();
            g_now += ms_per_frame;
            present_diagnostics_frame_end();
        }
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
};

TEST_F(Diagnostics, RuntimePerfSettings) {
    struct Case {
        const char* interval;
        const char* bench;
        const char* expect;
    } cases[] = {
        {"100", nullptr, "interval=250 ms\n"},
        {"5s", nullptr, "ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'"},
        {"5s", nullptr, "interval=5000 ms\n"},
        {"9999999", nullptr, "interval=600000 ms"},
        {nullptr, "0:100", "ignoring invalid PSX_BENCH_WINDOW='0:100'"},
        {nullptr, "200:100", "ignoring invalid PSX_BENCH_WINDOW='200:100'"},
        {nullptr, "1:x", "ignoring invalid PSX_BENCH_WINDOW='1:x'"},
        {nullptr, "100:400", "interval=5000 ms, bench=100:400\n"},
    };
    for (const Case& c : cases) {
        present_diagnostics_reload_env_for_test();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        if (c.interval)
            setenv("PSX_RUNTIME_PERF_DIAG_MS", c.interval, 1);
        else
            unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        if (c.bench)
            setenv("PSX_BENCH_WINDOW", c.bench, 1);
        else
            unsetenv("PSX_BENCH_WINDOW");
        const std::string out = run(1, 1, 1);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    }
}

TEST_F(Diagnostics, BenchWindowPrintsOneLine) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_BENCH_WINDOW", "100:400", 1);
    const std::string out = run(1, 500, 2);
    const size_t at = out.find("[BENCH] window=100:400 frames=300 wall_ms=600.000 ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos) << "printed once";
}

TEST_F(Diagnostics, CadenceLineAfterItsFirstInterval) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "1000", 1);
    // 20 ms per frame over 3.2 s: the first frame only primes the snapshot, then one line per second at 50 Hz.
    const std::string out = run(1, 160, 20);
    size_t lines = 0;
    for (size_t at = out.find("kelvardin: runtime cadence: guest=50.00 Hz"); at != std::string::npos;
         at = out.find("kelvardin: runtime cadence: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << out;
}

// The SPU's output rate is the growth of its output frames over the interval: 882 frames per 20 ms frame.
TEST_F(Diagnostics, CadenceLineReportsTheSpuRate) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "1000", 1);
    std::vector<int16_t> block(882 * 2, 100);
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 120; ++f) {
        s_frame_count = f;
        present_diagnostics_step();
        audio_trace_pcm(0, block.data(), 882);
        g_now += 20;
        present_diagnostics_frame_end();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: runtime cadence: guest=50.00 Hz, spu=44100.0 Hz,"), std::string::npos) << out;
}

TEST_F(Diagnostics, FpsReadoutAtFullSpeed) {
    struct Case {
        int pal;
        uint64_t frames, ms;
        const char* expect;
    } cases[] = {{1, 50, 1000, "[FPS] game: 50.0 fps (1.00x) | frames: "},
                 {0, 60, 1001, "[FPS] game: 59.9 fps (1.00x) | frames: "},
                 {0, 120, 1000, "(2.00x)"}};
    for (const Case& c : cases) {
        present_diagnostics_reload_env_for_test();
        setenv("PSX_FPS_TELEMETRY", "1", 1);
        psx_video_timing_set_pal(c.pal);
        // The first frame starts the readout; the line comes once a second has passed.
        g_now = 1000;
        std::string out = run(1000, 1000 + c.frames, 0);
        g_now += c.ms;
        out += run(1000 + c.frames, 1000 + c.frames, 0);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    }
    unsetenv("PSX_FPS_TELEMETRY");
    present_diagnostics_reload_env_for_test();
    EXPECT_EQ(run(1, 200, 100), "") << "off unless switched on";
}

}  // namespace

namespace {
void scale_three(DynresStats* out) {
    *out = DynresStats{};
    out->scale = 3;
}

// The frame report names the scale the renderer draws at now (dynamic resolution has stepped it below the
// scale asked for at start) and the render-thread controller's load.
TEST_F(Diagnostics, FrameReportTakesTheRenderersFigures) {
    DynresRenderer renderer = *dynres_renderer();
    renderer.stats = scale_three;
    dynres_set_renderer_for_test(&renderer);
    const int saved_scale = g_video_scale;
    g_video_scale = 8;
    g_dynres.rt.load = 0.75;
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    const std::string out = run(1, 120, 20);
    dynres_set_renderer_for_test(nullptr);
    g_video_scale = saved_scale;
    g_dynres.rt.load = 0.0;
    EXPECT_NE(out.find("kelvardin: frame report every 1000 ms\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" fps=50.0 "), std::string::npos) << out;
    EXPECT_NE(out.find(" dynres=3 load=0.75 "), std::string::npos) << out;
    EXPECT_EQ(out.find(" dynres=8 "), std::string::npos) << out;
}

// An overlay pipeline whose counters grow by a fixed step on every read, so that both snapshot lines show
// growth the window must report rather than the zeros of a pipeline that is absent.
struct FakeOverlay {
    uint64_t reads = 0;
} g_fake_overlay;

void fake_counters(int* loads, int* invalidations, int* missing, uint64_t* native, uint64_t* interp, uint64_t* stale,
                   int*, int*, int*, uint32_t*, int* revalidations) {
    const uint64_t n = ++g_fake_overlay.reads;
    *loads = int(n), *invalidations = int(2 * n), *missing = int(3 * n), *revalidations = int(4 * n);
    *native = 100 * n, *interp = 10 * n, *stale = 5 * n;
}
void fake_load_timing(uint64_t* total, uint64_t* max, uint64_t* last) {
    if (total) *total = 1500 * g_fake_overlay.reads;
    if (max) *max = 2500;
    if (last) *last = 500;
}
uint64_t fake_hot(uint32_t* address, uint64_t* count) {
    *address = 0x80123450u, *count = 77;
    return 77;
}
void fake_shadow(uint64_t* calls, uint64_t* divergences, uint32_t* address) {
    *calls = 9, *divergences = 1, *address = 0x80100000u;
}

// The performance snapshot reads the overlay loader's counters through the machine's hook table: the bench
// window reports their growth over the window, the cadence line their growth over its interval.
TEST_F(Diagnostics, SnapshotsReportTheOverlayCounters) {
    const OverlayHooks saved = g_overlay_hooks;
    g_overlay_hooks.get_counters = fake_counters;
    g_overlay_hooks.get_load_timing = fake_load_timing;
    g_overlay_hooks.take_hot_native = fake_hot;
    g_overlay_hooks.get_shadow_summary = fake_shadow;
    struct Case {
        const char* bench;
        const char* interval;
        const char* expect;
    } cases[] = {
        {"10:20", nullptr,
         "overlay_native=+100 overlay_interp=+10 overlay_loads=+1 overlay_invalidations=+2 overlay_unregistered=+3 "
         "overlay_stale=+5 overlay_revalidations=+4 "},
        {nullptr, "1000",
         "overlay native=+100 interp=+10 hot_native_owner=0x80123450/activations>=+77 shadow=+9 div=+1 "
         "first_div=0x80100000 loads=+1 revalidations=+4 load_wall=1.5 ms max=2.5 last=0.5 ms;"},
    };
    for (const Case& c : cases) {
        g_fake_overlay = {};
        present_diagnostics_reload_env_for_test();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        if (c.bench)
            setenv("PSX_BENCH_WINDOW", c.bench, 1);
        else
            unsetenv("PSX_BENCH_WINDOW");
        if (c.interval)
            setenv("PSX_RUNTIME_PERF_DIAG_MS", c.interval, 1);
        else
            unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        const std::string out = run(1, 60, 20);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    }
    g_overlay_hooks = saved;
}

}  // namespace
