// Dynamic resolution's internal-scale change on a real context (Mesa's llvmpipe through SDL's offscreen driver).
// Every texel of the surfaces starts unique, so after each change the read-back must equal the old picture
// mapped texel by texel: the displayed and the drawn areas by the rescale rule (each guest pixel keeps its
// block, texels inside it map proportionally), the rest from the 1x copy enlarged.
#include <string>
#include <vector>

#include "gl/gl_rth_ring.h"
#include "dynres_scene.h"
#include "rescale_model.h"
#include "gl_test_util.h"
#include "present/dynres.h"

namespace {

using dynres_scene::display_rect;
using dynres_scene::show_display;
using rescale_model::differences;
using rescale_model::Picture;
using rescale_model::Rect;
using rescale_model::rescaled;
using rescale_model::unique_picture;
using rescale_model::unique_texel;

// Reads back slot -1, the high-resolution VRAM surface, or a wide surface from slot 0 up. `scale`
// must be the surface's present scale, because the buffer is sized from it: 1024 columns at 4x
// need 4096 x 2048 texels.
Picture read_surface(int slot, int scale, int cols) {
    Picture p{scale, cols, {}};
    p.px.assign(size_t(p.width()) * 512 * size_t(scale), 0);
    // The second argument gives the direction: 0 copies the surface into the buffer, 1 the buffer
    // into the surface.
    EXPECT_EQ(gl_renderer_surface_io_for_test(slot, 0, p.px.data()), 1);
    return p;
}

// Returns a copy of the counters as they stand now, so a value kept across a step does not change
// with it.
DynresStats stats() {
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s;
}

// Gives each test a fresh context and window at the scale it asks for, and afterwards undoes every
// global switch the tests here touch.
class GlDynres : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    void start(int scale) {
        ASSERT_TRUE(gltest::start_gl(scale, &window));
        gl_renderer_flush_cpu_uploads();  // nothing staged may overwrite the pictures the tests write
    }
    // The order matters. The render thread stops before anything else uses the context, the
    // software back end is put in place before the GL one shuts down, and the window goes last
    // because the context was made on it. The dynamic-resolution request is cleared after the
    // shutdown, as it outlives a context and would otherwise apply to the next start.
    void TearDown() override {
        gl_renderer_set_alloc_fail_above_for_test(0);
        gl_renderer_render_thread_stop();
        gr_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
        if (window) SDL_DestroyWindow(window);
    }
    // Writes a unique picture into the high-resolution surface and answers it.
    Picture unique_vram(int scale) {
        Picture p = unique_picture(scale, 1024);
        EXPECT_EQ(gl_renderer_surface_io_for_test(-1, 1, p.px.data()), 1);
        return p;
    }
};

TEST_F(GlDynres, StepsKeepTheShownAndDrawnAreasAtFullDetailAndTakeTheRestFromTheOneXCopy) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    show_display(64, 32, true);
    // The drawing area's corners are inclusive: 600 to 699 and 300 to 379 make the 100 x 80
    // rectangle listed in `kept`.
    gr_set_draw_area(600, 300, 699, 379);
    const Rect disp = display_rect();
    ASSERT_GT(disp.w, 0);
    ASSERT_GT(disp.h, 0);
    const std::vector<Rect> kept = {disp, {600, 300, 100, 80}};
    Picture model = unique_vram(4);
    uint64_t steps = 0;
    // The steps cover a whole-number shrink, a growth by a fraction, a shrink to 1x and a growth
    // back to the ceiling.
    for (int to : {2, 3, 1, 4}) {
        const int from = model.scale;
        ASSERT_EQ(gl_renderer_step_internal_scale_now(to), 1) << from << " -> " << to;
        // The model is carried from step to step, so detail lost in a shrink must stay lost after
        // the next growth; the last 4x picture is not the first one.
        model = rescaled(model, to, kept);
        const Picture got = read_surface(-1, to, 1024);
        EXPECT_EQ(differences(model, got, 0, 1024), "") << from << " -> " << to;
        // Texel (1, 0) of the displayed area's first pixel: cell 0, r = 1, 1 * 4 / 2 = 2.
        if (from == 4 && to == 2) {
            EXPECT_EQ(got.at(disp.x * 2 + 1, disp.y * 2), unique_texel(disp.x * 4 + 2, disp.y * 4));
        }
        const DynresStats s = stats();
        EXPECT_EQ(s.scale, to);
        EXPECT_EQ(s.ceiling, 4);
        // Each change counts one step and one new high-resolution surface, so both counters must
        // match the loop's own count.
        EXPECT_EQ(s.steps, ++steps);
        EXPECT_EQ(s.last_from, from);
        EXPECT_EQ(s.last_to, to);
        EXPECT_EQ(s.last_rects, 2);
        EXPECT_EQ(s.hr_reallocs, steps);
        EXPECT_EQ(s.refused, 0u);
    }
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.effective_scale, 4);
    EXPECT_EQ(info.fbo_w, 4096);
}

// Says which areas must survive a step at full detail. `rects` is the number the renderer reports,
// and the two flags build the model. An area inside a shown display has keeps_area false, since
// the display's rectangle already covers it.
struct KeepCase {
    const char* name;
    bool display_on;
    Rect area;  // the drawing area (x2 < x1 = invalid)
    int rects;
    bool keeps_display, keeps_area;
};

// The width of -10 gives a right edge of 500 - 10 - 1 = 489, left of its start, which makes the
// area invalid. The area at (1000, 480) runs past both edges and is cut to 24 x 32.
const KeepCase kKeepCases[] = {
    {"DisplayOffAreaInsideItKeepsNothing", false, {100, 60, 50, 40}, 0, false, false},
    {"AreaInsideTheDisplayIsKeptOnce", true, {100, 60, 50, 40}, 1, true, false},
    {"DisplayOffAreaOutsideKeepsTheArea", false, {700, 100, 64, 64}, 1, false, true},
    {"InvalidAreaKeepsTheDisplay", true, {500, 100, -10, 64}, 1, true, false},
    {"AreaPastTheEdgeIsClipped", true, {1000, 480, 100, 100}, 2, true, true},
};

class GlDynresKeep : public GlDynres, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(GlDynresKeep, KeepsOnlyTheAreasThatShow) {
    const KeepCase& c = GetParam();
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    show_display(64, 32, c.display_on);
    // Turns origin and size into the inclusive corners the call expects.
    gr_set_draw_area(c.area.x, c.area.y, c.area.x + c.area.w - 1, c.area.y + c.area.h - 1);
    std::vector<Rect> kept;
    if (c.keeps_display) kept.push_back(display_rect());
    if (c.keeps_area) {
        // Clips the expected area to VRAM as the renderer has to, so the model never maps pixels
        // beyond column 1023 or row 511.
        Rect a = c.area;
        if (a.x + a.w > 1024) a.w = 1024 - a.x;
        if (a.y + a.h > 512) a.h = 512 - a.y;
        kept.push_back(a);
    }
    // The unique picture is written and the expected result worked out before the step, while the
    // surface is still at 4x.
    const Picture model = rescaled(unique_vram(4), 2, kept);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(differences(model, read_surface(-1, 2, 1024), 0, 1024), "");
    EXPECT_EQ(stats().last_rects, c.rects);
}

INSTANTIATE_TEST_SUITE_P(Areas, GlDynresKeep, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// Asking for the scale already in force succeeds without counting a step. 0 is raised to 1 and 9
// lowered to the ceiling of 4, so just two steps are counted.
TEST_F(GlDynres, RequestsAreClampedAndTheCurrentScaleIsNoChange) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(stats().steps, 0u);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(0), 1);
    EXPECT_EQ(stats().scale, 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(9), 1);
    EXPECT_EQ(stats().scale, 4);
    EXPECT_EQ(stats().steps, 2u);
}

TEST_F(GlDynres, SwitchingOffReturnsToTheCeilingAtTheNextPresent) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().scale, 2);
    EXPECT_EQ(stats().pending, 0);
    // Switching off only records the return to 4x: the ceiling reads 0 at once, but the surface
    // stays at 2x with 4 pending until the present carries it out.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(stats().pending, 4);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(stats().scale, 4);
}

TEST_F(GlDynres, AskedBeforeTheContextItIsPreparedAtTheStart) {
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1) << "no context: the request itself";
    // The request made earlier takes effect during this start, and the start's scale of 3 becomes
    // the ceiling.
    start(3);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().scale, 2);
}

// A ceiling of 1 leaves no lower scale, so the feature stays off and even a request for the
// current scale answers 0.
TEST_F(GlDynres, AtOneXThereIsNothingToMove) {
    start(1);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
}

TEST_F(GlDynres, AGrowthWithoutItsSurfaceIsRefusedAndChangesNothing) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    show_display(64, 32, true);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // Written after the shrink, so it is a 2x picture, and it has to survive the refused growth
    // texel for texel.
    const Picture before = unique_vram(2);
    // The shrink to 2x replaced the 4x surface, so growing needs a new one, and this limit makes
    // that fail.
    gl_renderer_set_alloc_fail_above_for_test(2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    const DynresStats s = stats();
    EXPECT_EQ(s.scale, 2);
    EXPECT_EQ(s.refused, 1u);
    EXPECT_EQ(s.steps, 1u);
    // The single reallocation is the earlier shrink's; the refused growth adds none.
    EXPECT_EQ(s.hr_reallocs, 1u);
    EXPECT_EQ(differences(before, read_surface(-1, 2, 1024), 0, 1024), "");
}

// When the smaller surface cannot be made, the picture is rescaled inside the 4x one. That keeps
// its full size, so the way back to 4x needs no allocation either.
TEST_F(GlDynres, AShrinkWithoutANewSurfaceReusesTheLargerOne) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    show_display(64, 32, true);
    // An area whose right edge lies before its left is invalid, so only the display counts as
    // kept.
    gr_set_draw_area(0, 0, -1, -1);
    const std::vector<Rect> kept = {display_rect()};
    Picture model = unique_vram(4);
    // With everything above 1x failing, neither step of the loop can get a new surface.
    gl_renderer_set_alloc_fail_above_for_test(1);
    for (int to : {2, 4}) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(to), 1) << to;
        model = rescaled(model, to, kept);
        EXPECT_EQ(differences(model, read_surface(-1, to, 1024), 0, 1024), "") << to;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.fbo_w, 4096) << "the surface made at 4x stays";
        EXPECT_EQ(stats().hr_reallocs, 0u);
    }
}

// Native-wide surface of 520 columns, 100 of them margin at each side, for the frame buffer at column 300.
constexpr int kWideCols = 520, kWideOff = 100;

// Runs each wide-surface test with the fast path on and off, as the parameter says, and keeps a
// model of the wide picture from step to step.
class GlDynresWide : public GlDynres, public ::testing::WithParamInterface<bool> {
protected:
    Picture wide_model;
    // The columns whose content a step must preserve. On the fast path they are the two margins, 0
    // to 99 and 420 to 519; otherwise the whole width counts.
    std::vector<Rect> bands() const {
        if (!GetParam()) return {{0, 0, kWideCols, 512}};
        return {{0, 0, kWideOff, 512}, {kWideCols - kWideOff, 0, kWideOff, 512}};
    }
    // The fast-path choice is made before the wide surface exists. Setting the target then creates
    // slot 0 for the frame buffer at column 300, and the model is sized from the scale the slot
    // reports and not from an assumed one.
    void open_wide() {
        gl_renderer_set_wide_fast(GetParam() ? 1 : 0);
        gr_wide_configure(kWideCols, kWideOff);
        gr_wide_set_target(300);
        int base = 0, scale = 0, region[4] = {};
        ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 1);
        wide_model = unique_picture(scale, kWideCols);
        ASSERT_EQ(gl_renderer_surface_io_for_test(0, 1, wide_model.px.data()), 1);
    }
    // One step and the kept columns of the wide surface afterwards.
    void step_and_check(int to) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(to), 1) << to;
        wide_model = rescaled(wide_model, to, bands());
        const Picture got = read_surface(0, to, kWideCols);
        // Only the kept bands are compared, so nothing is claimed about the middle columns on the
        // fast path.
        for (const Rect& b : bands()) EXPECT_EQ(differences(wide_model, got, b.x, b.x + b.w), "") << "to " << to;
        int base = 0, scale = 0, region[4] = {};
        ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 1);
        // A step must not move or shrink what the slot stands for: the same base column and a
        // region of the full 520 x 512, in guest pixels at every scale.
        EXPECT_EQ(base, 300);
        EXPECT_EQ(region[0], 0);
        EXPECT_EQ(region[1], 0);
        EXPECT_EQ(region[2], kWideCols);
        EXPECT_EQ(region[3], 512);
    }
};

TEST_P(GlDynresWide, WideSurfacesFollowWithTheirMarginsInNewSurfaces) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    open_wide();
    step_and_check(2);
    step_and_check(3);
    EXPECT_EQ(stats().wide_reallocs, 2u);
}

TEST_P(GlDynresWide, WideSurfacesFollowInPlaceWhenNoNewOneCanBeMade) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    open_wide();
    // No new surface can be made, so both steps must move the picture within the one made at 4x.
    // Source and target then overlap, and the direction in which strips are copied decides whether
    // rows are read before they are overwritten.
    gl_renderer_set_alloc_fail_above_for_test(1);
    step_and_check(2);  // shrinking: strips from the top
    step_and_check(4);  // growing into the surface made at 4x: strips from the bottom
    EXPECT_EQ(stats().wide_reallocs, 0u);
}

INSTANTIATE_TEST_SUITE_P(FastPath, GlDynresWide, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return i.param ? "MarginsOnly" : "WholeWidth";
});

// Brings about a mixed state: the VRAM surface still has its 4x size, while the wide one was made
// at 2x. A growth then suits the first but not the second.
TEST_F(GlDynres, AWideSurfaceTooSmallForAGrowthIsDropped) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    gl_renderer_set_alloc_fail_above_for_test(1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);  // the 4x surface is kept for 2x
    // Lifting the limit lets the wide surface be created, at the current scale of 2.
    gl_renderer_set_alloc_fail_above_for_test(0);
    gr_wide_configure(kWideCols, kWideOff);
    gr_wide_set_target(300);
    int base = 0, scale = 0, region[4] = {};
    ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 1);
    EXPECT_EQ(scale, 2);
    gl_renderer_set_alloc_fail_above_for_test(2);
    // The step still succeeds, since the VRAM surface needs no allocation. The wide slot is given
    // up instead of blocking it, and reports 0 with a base of -1.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 0);
    EXPECT_EQ(base, -1);
    gl_renderer_set_alloc_fail_above_for_test(0);
    gr_wide_set_target(300);  // made again when next needed, at the new scale
    ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 1);
    EXPECT_EQ(scale, 4);
}

TEST_F(GlDynres, WithTheRenderThreadTwoRequestsForOneScaleRecordOneCommandAppliedThere) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    show_display(64, 32, true);
    gr_set_draw_area(0, 0, -1, -1);
    // Written before the render thread starts, while this thread still has the context to itself.
    const Picture before = unique_vram(4);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    RtStats a{}, b{};
    rt_get_stats(&a);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // The second request is compared with the scale already recorded and not with the one last
    // applied, so it adds nothing to the ring even if the first is still waiting there.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    rt_get_stats(&b);
    EXPECT_EQ(b.records - a.records, 1u);
    EXPECT_EQ(stats().scale, 2) << "the recorded scale";
    // Waits until the render thread has carried out what was recorded; only then do the step count
    // and the surface describe the finished change.
    gl_renderer_render_thread_sync("check");
    const DynresStats s = stats();
    EXPECT_EQ(s.scale, 2);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(s.last_rects, 1) << "the display area travelled with the command";
    EXPECT_EQ(differences(rescaled(before, 2, {display_rect()}), read_surface(-1, 2, 1024), 0, 1024), "");
}

}  // namespace
