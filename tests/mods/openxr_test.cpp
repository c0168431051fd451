// The VR interface without an OpenXR runtime: what its entries refuse and which records they reset, the desktop
// mirror setting, and the pose maths that turn tracking poses into the GTE's view and back.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>

#include "diag/mod_hooks.h"
#include "mods/openxr.h"
#include "mods/openxr_pose.h"

namespace {

OpenXrInputSnapshot poll_record(uint32_t size) {
    OpenXrInputSnapshot s{};
    s.struct_size = size;
    return s;
}

OpenXrHands hands_now() {
    OpenXrHands h{};
    h.struct_size = 240;
    EXPECT_EQ(psx_mod_openxr_hands(&h), 1);
    return h;
}

uint64_t input_sequence() {
    OpenXrInputSnapshot s{};
    psx_openxr_input_snapshot(&s);
    return s.sequence;
}

struct PassActive {
    PassActive() { g_psx_render_pass_active = 1; }
    ~PassActive() { g_psx_render_pass_active = 0; }
};

// Each case starts from the records a switch-off leaves: the stage "not_compiled", input sequence 0.
class OpenXrEntries : public ::testing::Test {
protected:
    void SetUp() override {
        g_psx_render_pass_active = 0;
        psx_openxr_enable(0);
    }
    void TearDown() override { g_psx_render_pass_active = 0; }
};

// From a fresh process (as ctest runs each case) the first request is what names the stage.
TEST(OpenXrEnable, RequestIsRefusedAndSwitchingOffSucceeds) {
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    OpenXrStatus x{};
    psx_openxr_stats(&x);
    ASSERT_NE(x.stage, nullptr);
    EXPECT_STREQ(x.stage, "not_compiled");
    EXPECT_EQ(x.compiled + x.enabled + x.initialized + x.running + x.frame_open, 0u);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);

    // The request clears the controller record: the next poll starts the sequence again.
    OpenXrInputSnapshot s = poll_record(96);
    ASSERT_EQ(psx_mod_openxr_input(&s), 1);
    ASSERT_EQ(psx_mod_openxr_input(&s), 1);
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    EXPECT_EQ(input_sequence(), 0u);

    // Inside a render pass nothing is touched, not even a switch-off.
    ASSERT_EQ(psx_mod_openxr_input(&s), 1);
    {
        PassActive pass;
        EXPECT_EQ(psx_mod_openxr_enable(0), 0);
    }
    EXPECT_EQ(input_sequence(), 1u);
}

TEST_F(OpenXrEntries, InputPollsCountSequencesAndRefuseWrongSizes) {
    const uint64_t hands_before = hands_now().sequence;
    OpenXrInputSnapshot wrong = poll_record(95);
    wrong.sequence = 77;
    EXPECT_EQ(psx_mod_openxr_input(&wrong), 0);
    EXPECT_EQ(wrong.sequence, 77u) << "the caller's record is left alone";
    EXPECT_EQ(input_sequence(), 0u);
    EXPECT_EQ(hands_now().sequence, hands_before) << "a refused poll resets nothing";
    EXPECT_EQ(psx_mod_openxr_input(nullptr), 0);

    for (uint64_t expected = 1; expected <= 2; ++expected) {
        OpenXrInputSnapshot s = poll_record(96);
        s.trigger[0] = 0.5f;
        s.buttons[1] = 3;
        ASSERT_EQ(psx_mod_openxr_input(&s), 1);
        EXPECT_EQ(s.sequence, expected);
        EXPECT_EQ(s.struct_size, 96u);
        EXPECT_EQ(s.trigger[0], 0.0f) << "an idle snapshot replaces what the caller passed";
        EXPECT_EQ(s.buttons[1], 0u);
        EXPECT_EQ(input_sequence(), expected);
    }
    EXPECT_EQ(hands_now().sequence, hands_before + 2) << "each accepted poll resets the hand record";

    PassActive pass;
    OpenXrInputSnapshot s = poll_record(96);
    EXPECT_EQ(psx_mod_openxr_input(&s), 0);
    EXPECT_EQ(input_sequence(), 2u);
}

TEST_F(OpenXrEntries, HandsHaveNoSampleAndRecenterAndShutdownStartNewSequences) {
    OpenXrHands wrong{};
    wrong.struct_size = 239;
    EXPECT_EQ(psx_mod_openxr_hands(&wrong), 0);
    EXPECT_EQ(wrong.age_ms, 0u);

    OpenXrHands h{};
    h.struct_size = 240;
    h.age_ms = 5;
    h.pose[3].active = 1;
    ASSERT_EQ(psx_mod_openxr_hands(&h), 1);
    EXPECT_EQ(h.struct_size, 240u);
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
    EXPECT_EQ(h.pose[3].active, 0u);

    const uint64_t first = psx_mod_openxr_recenter();
    EXPECT_EQ(hands_now().sequence, first);
    EXPECT_EQ(psx_mod_openxr_recenter(), first + 1);
    EXPECT_EQ(psx_openxr_shutdown(), first + 2);
    const OpenXrHands after = hands_now();
    EXPECT_EQ(after.sequence, first + 2);
    EXPECT_EQ(after.age_ms, 0xFFFFFFFFu);
}

// No session ever starts: every frame step renders nothing, in or out of a render pass, and the native surface
// cannot be switched on.
TEST_F(OpenXrEntries, FrameStepsRenderNothing) {
    struct Row {
        const char* what;
        int (*call)();
    };
    const Row rows[] = {
        {"quad", [] { return psx_mod_openxr_quad(); }},
        {"begin 512 x 240", [] { return psx_mod_openxr_begin(512, 240); }},
        {"begin 1025 x 240", [] { return psx_mod_openxr_begin(1025, 240); }},
        {"view", [] { return psx_mod_openxr_view(); }},
        {"end with submit", [] { return psx_mod_openxr_end(1); }},
        {"native surface 2 m", [] { return psx_mod_openxr_native_surface(2.0, 1.5, 100.0); }},
        {"native surface off", [] { return psx_mod_openxr_native_surface(0.0, 0.0, 0.0); }},
    };
    for (int in_pass = 0; in_pass < 2; ++in_pass) {
        g_psx_render_pass_active = in_pass;
        for (const Row& r : rows) EXPECT_EQ(r.call(), 0) << r.what << (in_pass ? " in a pass" : "");
    }
    g_psx_render_pass_active = 0;
    OpenXrStatus x{};
    psx_openxr_stats(&x);
    EXPECT_EQ(x.submitted + x.quad_submitted + x.native_submitted, 0u);
}

// A plug-in built against the C header alone reaches the same entries: the records' sizes agree and each entry
// answers as above.
TEST_F(OpenXrEntries, APluginReachesTheEntries) {
    void* plugin = dlopen(ZP_VR_PROBE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto probe = reinterpret_cast<int (*)(uint64_t*, int)>(dlsym(plugin, "vr_probe"));
    ASSERT_NE(probe, nullptr);
    uint64_t got[16] = {};
    ASSERT_EQ(probe(got, 16), 16);
    // sizes; enable 1 and 0; input 95, 96 (sequence), 96 (sequence); hands with its age; recenter's step; begin,
    // view, end and the native surface.
    const uint64_t want[16] = {96, 240, 0, 1, 0, 1, 1, 1, 2, 1, 0xFFFFFFFFu, 1, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], want[i]) << "value " << i;
    dlclose(plugin);
}

TEST(OpenXrMirror, ModeTexts) {
    struct Row {
        const char* text;
        int mode;
    };
    const Row rows[] = {
        {nullptr, 1}, {"", 1},     {"0", 0},  {"0x", 0}, {"00", 0}, {"off", 1},   {"left", 1},
        {"sbs", 2},   {"both", 2}, {"2", 2},  {"2x", 1}, {"22", 1}, {"right", 3}, {"3", 3},
        {"r", 3},     {"rr", 1},   {"30", 1}, {"R", 1},  {"1", 1},
    };
    for (const Row& r : rows) EXPECT_EQ(xr_mirror_mode_of(r.text), r.mode) << (r.text ? r.text : "(unset)");
}

TEST(OpenXrMirror, ReadOnceFromTheEnvironment) {
    setenv("PSX_VR_DESKTOP_MIRROR", "r", 1);
    EXPECT_EQ(xr_mirror_mode(), 3);
    setenv("PSX_VR_DESKTOP_MIRROR", "0", 1);
    EXPECT_EQ(xr_mirror_mode(), 3) << "the first reading stays";
    EXPECT_EQ(xr_mirror_active(), 0) << "no session runs";
    unsetenv("PSX_VR_DESKTOP_MIRROR");
}

// ---- pose maths ----

constexpr double kIdentityQ[4] = {0, 0, 0, 1};
constexpr double kZero[3] = {0, 0, 0};
constexpr double kFov[4] = {-0.5, 0.5, 0.5, -0.5};

// A rotation of `angle` about a unit axis, as x y z w.
std::array<double, 4> axis_angle(double x, double y, double z, double angle) {
    const double s = std::sin(angle / 2);
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

TEST(OpenXrPose, QuaternionToMatrix) {
    struct Row {
        const char* what;
        std::array<double, 4> q;
        int ok;
        std::array<double, 9> m;
    };
    const double h = std::sqrt(0.5);
    const Row rows[] = {
        {"identity", {0, 0, 0, 1}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"identity, normalised from 1.2", {0, 0, 0, 1.2}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"90 degrees about z", {0, 0, h, h}, 1, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
        {"90 degrees about x", {h, 0, 0, h}, 1, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
        {"180 degrees about y", {0, 1, 0, 0}, 1, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        {"squared norm 4", {0, 0, 0, 2}, 0, {}},
        {"squared norm 0.49", {0, 0, 0, 0.7}, 0, {}},
        {"squared norm 1.5129", {0, 0, 0, 1.23}, 0, {}},
        {"zero", {0, 0, 0, 0}, 0, {}},
        {"not a number", {NAN, 0, 0, 1}, 0, {}},
        {"infinite", {0, 0, INFINITY, 1}, 0, {}},
    };
    for (const Row& r : rows) {
        double m[9];
        for (double& v : m) v = 42.0;
        ASSERT_EQ(vr::matrix(r.q.data(), m), r.ok) << r.what;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], r.ok ? r.m[i] : 42.0, 1e-12) << r.what << " entry " << i;
    }
}

TEST(OpenXrPose, IdenticalPosesGiveTheIdentityView) {
    const auto turned = axis_angle(0.6, 0.0, 0.8, 0.9);
    const double at[3] = {0.3, 1.6, -2.0};
    for (const auto& [q, p] : {std::pair<const double*, const double*>{kIdentityQ, kZero}, {turned.data(), at}}) {
        GteRenderPose v{};
        ASSERT_EQ(vr_pose_to_view(q, p, q, p, kFov, 100.0, 512, 240, &v), 1);
        EXPECT_EQ(v.struct_size, 76u);
        const int32_t identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation[i], identity[i]) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v.view[i], 0) << i;
        EXPECT_EQ(v.project, 1u);
        EXPECT_EQ(v.divisor, 0u);
        EXPECT_EQ(v.xmul, std::llround(512.0 / (2 * std::tan(0.5)) * 65536.0));
        EXPECT_EQ(v.ymul, std::llround(240.0 / (2 * std::tan(0.5)) * 65536.0));
        EXPECT_EQ(v.xoff, 0);
        EXPECT_EQ(v.yoff, 0);
    }
}

// The projection puts the field's edges on the picture's edges: screen x = centre x + focal x * x / z about the
// screen centre, and guest y runs down where tracking's runs up.
TEST(OpenXrPose, FieldEdgesLandOnThePictureEdges) {
    const double fovs[][4] = {{-0.5, 0.5, 0.5, -0.5}, {-0.4, 0.7, 0.3, -0.6}, {-1.2, 0.1, 1.0, 0.2}};
    for (const auto& fov : fovs) {
        GteRenderPose v{};
        ASSERT_EQ(vr_pose_to_view(kIdentityQ, kZero, kIdentityQ, kZero, fov, 1.0, 320, 240, &v), 1);
        const double fx = v.xmul / 65536.0, fy = v.ymul / 65536.0, cx = v.xoff / 65536.0, cy = v.yoff / 65536.0;
        EXPECT_NEAR(cx + fx * std::tan(fov[0]), -160.0, 1e-3) << "left edge";
        EXPECT_NEAR(cx + fx * std::tan(fov[1]), 160.0, 1e-3) << "right edge";
        EXPECT_NEAR(cy - fy * std::tan(fov[2]), -120.0, 1e-3) << "top edge";
        EXPECT_NEAR(cy - fy * std::tan(fov[3]), 120.0, 1e-3) << "bottom edge";
    }
}

TEST(OpenXrPose, TranslationInGuestAxesAndUnits) {
    struct Row {
        std::array<double, 3> offset_m;
        double units;
        int ok;
        std::array<int32_t, 3> view;
    };
    const Row rows[] = {
        {{0.25, 0, 0}, 100, 1, {25, 0, 0}},
        {{0, 1, 0}, 100, 1, {0, -100, 0}},
        {{0, 0, 1}, 100, 1, {0, 0, -100}},
        {{0.005, 0, 0}, 100, 1, {1, 0, 0}},  // half a unit rounds away from zero
        {{-0.005, 0, 0}, 100, 1, {-1, 0, 0}},
        {{1, 0, 0}, 65536, 1, {65536, 0, 0}},
        {{0, -1, 0}, 65536, 1, {0, 65536, 0}},
        {{1.00001, 0, 0}, 65536, 0, {}},
        {{0, 0, -1.00001}, 65536, 0, {}},
        {{1e300, 0, 0}, 100, 0, {}},
        {{0.1, 0, 0}, 0.5, 0, {}},
        {{0.1, 0, 0}, 65537, 0, {}},
    };
    for (const Row& r : rows) {
        GteRenderPose v{};
        v.struct_size = 9;
        ASSERT_EQ(vr_pose_to_view(kIdentityQ, kZero, kIdentityQ, r.offset_m.data(), kFov, r.units, 512, 240, &v), r.ok)
            << r.offset_m[0] << "," << r.offset_m[1] << "," << r.offset_m[2] << " x " << r.units;
        if (!r.ok) {
            EXPECT_EQ(v.struct_size, 9u) << "a refusal leaves the record alone";
            continue;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v.view[i], r.view[i]) << i;
    }
    // The offset is taken in the reference pose's frame: a head turned 90 degrees to the left about tracking's up
    // axis has tracking's forward (-z) on its right, guest +x.
    const auto yaw = axis_angle(0, 1, 0, M_PI / 2);
    const double forward[3] = {0, 0, -1};
    GteRenderPose v{};
    ASSERT_EQ(vr_pose_to_view(yaw.data(), kZero, yaw.data(), forward, kFov, 10.0, 512, 240, &v), 1);
    EXPECT_EQ(v.view[0], 10);
    EXPECT_EQ(v.view[1], 0);
    EXPECT_EQ(v.view[2], 0);
}

TEST(OpenXrPose, ViewRefusals) {
    struct Row {
        const char* what;
        std::array<double, 4> fov;
        double units;
        uint32_t width, height;
        std::array<double, 4> q_b;
    };
    const Row rows[] = {
        {"left at -1.56", {-1.56, 0.5, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"up at 1.56", {-0.5, 0.5, 1.56, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"right at 2", {-0.5, 2.0, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"horizontal span 0.04", {-0.02, 0.02, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"vertical span 0.04", {-0.5, 0.5, 0.02, -0.02}, 100, 512, 240, {0, 0, 0, 1}},
        {"right left of left", {0.5, -0.5, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        // A narrow field far off to the left puts the centre beyond what Q16 holds (the focal length cannot get
        // there: a span of 0.05 at 1024 pixels is 20,480).
        {"centre x past 32767", {-1.5599, std::atan(std::tan(-1.5599) + 0.06), 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"centre y past 32767", {-0.5, 0.5, 1.5599, std::atan(std::tan(1.5599) - 0.06)}, 100, 512, 240, {0, 0, 0, 1}},
        {"fov not a number", {-0.5, NAN, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 1}},
        {"units 0.99", {-0.5, 0.5, 0.5, -0.5}, 0.99, 512, 240, {0, 0, 0, 1}},
        {"width 0", {-0.5, 0.5, 0.5, -0.5}, 100, 0, 240, {0, 0, 0, 1}},
        {"width 1025", {-0.5, 0.5, 0.5, -0.5}, 100, 1025, 240, {0, 0, 0, 1}},
        {"height 513", {-0.5, 0.5, 0.5, -0.5}, 100, 512, 513, {0, 0, 0, 1}},
        {"quaternion of norm 2", {-0.5, 0.5, 0.5, -0.5}, 100, 512, 240, {0, 0, 0, 2}},
    };
    for (const Row& r : rows) {
        GteRenderPose v{};
        EXPECT_EQ(vr_pose_to_view(kIdentityQ, kZero, r.q_b.data(), kZero, r.fov.data(), r.units, r.width, r.height, &v),
                  0)
            << r.what;
    }
    GteRenderPose v{};
    const double just_inside[4] = {-1.5599, 1.5599, 1.5599, -1.5599};
    EXPECT_EQ(vr_pose_to_view(kIdentityQ, kZero, kIdentityQ, kZero, just_inside, 1, 1024, 512, &v), 1);
    const double bad_position[3] = {0, INFINITY, 0};
    EXPECT_EQ(vr_pose_to_view(kIdentityQ, bad_position, kIdentityQ, kZero, kFov, 100, 512, 240, &v), 0);
}

// The transform undoes the view: rotating by the view's Q12 rotation and then by the transform's gives the
// identity, and a point carried there and back returns, for poses that differ in every axis.
TEST(OpenXrPose, TransformIsTheViewsInverse) {
    struct Row {
        std::array<double, 4> q_a, q_b;
        std::array<double, 3> p_a, p_b;
        double units;
    };
    const Row rows[] = {
        {axis_angle(0, 1, 0, 0.4), axis_angle(0, 1, 0, -0.3), {0, 1.6, 0}, {0.032, 1.6, 0}, 512},
        {axis_angle(0.6, 0.0, 0.8, 1.1), axis_angle(0.0, 0.6, 0.8, -2.0), {1, 2, 3}, {-0.5, 2.25, 2.5}, 1000},
        {axis_angle(1, 0, 0, 3.0), {0, 0, 0, 1}, {0, 0, 0}, {10, -20, 30}, 1024},
    };
    for (const Row& r : rows) {
        GteRenderPose v{};
        double rt[9], tt[3];
        ASSERT_EQ(vr_pose_to_view(r.q_a.data(), r.p_a.data(), r.q_b.data(), r.p_b.data(), kFov, r.units, 512, 240, &v),
                  1);
        ASSERT_EQ(vr_pose_to_transform(r.q_a.data(), r.p_a.data(), r.q_b.data(), r.p_b.data(), r.units, rt, tt), 1);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += rt[i * 3 + k] * (v.rotation[k * 3 + j] / 4096.0);
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 2e-3) << i << "," << j;
            }
        for (int i = 0; i < 3; ++i) {
            double back = tt[i];
            for (int k = 0; k < 3; ++k) back += rt[i * 3 + k] * v.view[k];
            EXPECT_NEAR(back, 0.0, 1.0) << "component " << i;
        }
    }
    double rt[9], tt[3];
    const double far[3] = {200, 0, 0};
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, far, kIdentityQ, kZero, 512, rt, tt), 0) << "beyond 65,536 units";
    const double exactly[3] = {128, 0, 0};
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, exactly, kIdentityQ, kZero, 512, rt, tt), 1);
    EXPECT_DOUBLE_EQ(tt[0], 65536.0);
    const double nan_position[3] = {NAN, 0, 0};
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, nan_position, kIdentityQ, kZero, 512, rt, tt), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, kZero, kIdentityQ, kZero, 0.5, rt, tt), 0);
}

}  // namespace
