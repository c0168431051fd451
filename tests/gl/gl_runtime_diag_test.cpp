// The runtime-performance cadence line with the OpenGL back end drawing: its upload figures are the back end's
// own counters. Its own program, since both sides read PSX_RUNTIME_PERF_DIAG once per process.
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/diag_state.h"
#include "gl/frame_pacer.h"
#include "gl_test_util.h"
#include "present/present.h"
#include "stepping_clock.h"

namespace {

using Clock = stepping_clock::Clock<>;

// One 64 x 32 transfer per 20 ms frame, flushed before the frame ends: 50 flushes, 50 rectangles and
// 102,400 pixels a second.
TEST(GlRuntimeDiag, CadenceLineReportsTheUploads) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "1000", 1);
    present_set_clock_for_test(&Clock::clock);
    present_diagnostics_reload_env_for_test();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gltest::start_gl(1));
    std::vector<uint16_t> words(64 * 32, 0x1234);
    for (uint64_t f = 1; f <= 120; ++f) {
        s_frame_count = f;
        present_diagnostics_step();
        gr_vram_transfer_in(int(f % 8) * 64, 100, 64, 32, words.data());
        gl_renderer_flush_cpu_uploads();
        Clock::now += 20000;
        present_diagnostics_frame_end();
    }
    gl_renderer_shutdown();
    const std::string out = testing::internal::GetCapturedStdout();
    present_set_clock_for_test(nullptr);
    EXPECT_NE(out.find("; GL upload=50.0 calls/s 50.0 rect/s 0.10 Mpix/s, cpu="), std::string::npos) << out;
}

}  // namespace
