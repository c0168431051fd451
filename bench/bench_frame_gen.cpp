// Frame generation's per-job arithmetic: one camera fit plus one placement of a 4,000-triangle frame in two
// views (the synthetic scene of the tests: ground grid, boxes, a moving box, HUD), as the render thread does
// once per planned job. Reported as a share of a 60 Hz guest frame (16.7 ms); the aim is under 10 %.
#include <benchmark/benchmark.h>

#include <vector>

#include "gl/fg/fg_core.h"
#include "tests/gl/fg_scene.h"

namespace {

using namespace fgtest;

constexpr double kGuestFrame = 0.0167;

// 1,986 scene triangles per view (a 31 x 31 ground grid) and 14 more HUD triangles: 2,000 per view.
void bench_frame(FgPrimList* list, const std::vector<View>& views, bool newer) {
    SceneOptions o;
    o.grid = 31;
    frame(list, views, o, newer);
    for (const View& v : views)
        for (uint32_t h = 0; h < 14; ++h) {
            const float d = newer ? 1.0f : 0.0f;
            const float x[3] = {v.rect[0] + 20 * h + d, v.rect[0] + 20 * h + 12 + d, v.rect[0] + 20 * h + d};
            const float y[3] = {v.rect[3] - 20, v.rect[3] - 20, v.rect[3] - 8};
            add_hud(list, v, 0x2000 + h, x, y);
        }
}

void BM_FitAndPlace(benchmark::State& state) {
    std::vector<View> views = split_views();
    Lists l;
    bench_frame(&l.a, views, false);
    const double axis[3] = {0.2, 0.96, 0.2}, shift[3] = {3, -1, 4};
    double q[9];
    axis_angle(axis, 0.05, q);
    for (View& v : views) v.pose = v.pose.then(q, shift);
    bench_frame(&l.b, views, true);

    FgCamParams params;
    fg_cam_defaults(&params);
    FgCamFit fit;
    std::vector<FgVertMatch> m(3 * l.b.count);
    std::vector<float> x(3 * l.b.count), y(3 * l.b.count);
    float margins[16];
    for (auto _ : state) {
        const int ok = fg_cam_fit(&l.a, &l.b, &params, &fit, m.data());
        fg_cam_place(&l.b, &fit, m.data(), 0.5, x.data(), y.data(), margins);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(x.data());
    }
    if (!fit.ok) state.SkipWithError("the fit failed");
    state.counters["triangles"] = l.b.count;
    // Elapsed time per iteration over the guest frame, in percent.
    state.counters["pct_of_60Hz_frame"] = benchmark::Counter(double(state.iterations()) * kGuestFrame / 100,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitAndPlace)->Unit(benchmark::kMillisecond);

}  // namespace
