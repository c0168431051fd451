// Frame generation end to end on a camera scene with known motion (tests/guest/fg_camera.c): the guest runs in the
// interpreter, draws through the GPU front end into the OpenGL back end (Mesa's llvmpipe on SDL's offscreen
// driver, internal scale 2 on a 640 x 480 window), and the present driver's real VBlank callback starts the render
// thread with frame generation on, at a host refresh of 120 Hz and with planning forced so that load cannot veto
// it. Every presented frame is caught by back-to-back present-shot bursts, whose names tell generated from real
// frames and the flip each belongs to.
//
// A generated frame's phase comes from wall time, so it is solved from the marker that moves most and every other
// marker must lie where the camera's known motion puts it at that phase; the HUD rectangle must stay put and the
// keyless HUD triangle sit at its blend of the two real frames. Real frames must equal the frames drawn with frame
// generation off, and the statistics report must agree with the shots.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/guest_program.h"
#include "gl/fg/fg.h"
#include "gte/gte_internal.h"
#include "gte/pgxp.h"
#include "gl_png.h"
#include "gl_test_util.h"
#include "present/present.h"
#include "savestate/machine_fixture.h"

extern "C" {
#include "../guest/fg_camera.h"
#include "cpu/scheduler.h"
}

namespace {

namespace fs = std::filesystem;

constexpr int kScale = 2;  // window and internal scale: 640 x 480 for the 320 x 240 display
constexpr int kW = 320 * kScale, kH = 240 * kScale;
constexpr int kFrames = 96;  // guest frames per run, two VBlanks each (under the HUD triangle's period of 100)
constexpr int kBurst = 60;

// ---- what the scene must look like -------------------------------------------------------------------------

struct Vec {
    double x, y, z;
};

// The view-space position of world point w in guest frame f, as the GTE works it out from the guest's matrix.
Vec view_of(int f, const int w[3]) {
    int pos[3], rt[9], tr[3];
    fgcam_pose(f, pos, rt, tr);
    double out[3];
    for (int i = 0; i < 3; ++i) {
        const long long sum = (long long)tr[i] * 4096 + (long long)rt[3 * i] * w[0] + (long long)rt[3 * i + 1] * w[1] +
                              (long long)rt[3 * i + 2] * w[2];
        out[i] = double(sum >> 12);
    }
    return {out[0], out[1], out[2]};
}

// The camera's turn over a share t of one frame, in view space: the pitch undone, the heading turned, the pitch
// done again.
Vec turn(const Vec& p, double t) {
    const double n = std::hypot(double(FGCAM_PITCH_COS), double(FGCAM_PITCH_SIN));
    const double cb = FGCAM_PITCH_COS / n, sb = FGCAM_PITCH_SIN / n;
    const double a = t * FGCAM_STEP_DEG * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // Pᵀ p
    const Vec q = {p.x, cb * p.y + sb * p.z, -sb * p.y + cb * p.z};
    // Y(a) q
    const Vec r = {c * q.x + s * q.z, q.y, -s * q.x + c * q.z};
    // P r
    return {r.x, cb * r.y - sb * r.z, sb * r.y + cb * r.z};
}

// Where world point w is at phase t between guest frames f - 1 (t = 0) and f (t = 1): the older view position
// turned by t of the frame's turn and moved by t of the rest of the motion.
Vec view_between(int f, double t, const int w[3]) {
    const Vec a = view_of(f - 1, w), b = view_of(f, w), full = turn(a, 1.0), part = turn(a, t);
    return {part.x + t * (b.x - full.x), part.y + t * (b.y - full.y), part.z + t * (b.z - full.z)};
}

struct Point {
    double x, y;
};

Point project(const Vec& v) { return {160.0 + v.x * FGCAM_H / v.z, 120.0 + v.y * FGCAM_H / v.z}; }

// The area centre of marker m's projected square at phase t between frames f - 1 and f, in display pixels.
Point marker_at(int m, int f, double t) {
    const int x = fgcam_marker[m][0], y = fgcam_marker[m][1], z = fgcam_marker[m][2], h = FGCAM_MARKER_HALF;
    const int corners[4][3] = {{x - h, y, z - h}, {x + h, y, z - h}, {x + h, y, z + h}, {x - h, y, z + h}};
    Point p[4];
    for (int k = 0; k < 4; ++k) p[k] = project(view_between(f, t, corners[k]));
    double area = 0, cx = 0, cy = 0;
    for (int k = 0; k < 4; ++k) {
        const Point& a = p[k];
        const Point& b = p[(k + 1) % 4];
        const double cross = a.x * b.y - b.x * a.y;
        area += cross;
        cx += (a.x + b.x) * cross;
        cy += (a.y + b.y) * cross;
    }
    return {cx / (3 * area), cy / (3 * area)};
}

// The HUD triangle's left edge at phase t between frames f - 1 and f.
double hud_triangle_x(int f, double t) { return FGCAM_HUD_TRI_X + 2.0 * ((f - 1) % FGCAM_HUD_PERIOD) + 2.0 * t; }

// The screen box that marker m sweeps between frames f - 1 and f, widened by a pixel.
struct Box {
    double x0, y0, x1, y1;
};
Box marker_sweep(int m, int f) {
    Box b = {1e9, 1e9, -1e9, -1e9};
    const int x = fgcam_marker[m][0], y = fgcam_marker[m][1], z = fgcam_marker[m][2], h = FGCAM_MARKER_HALF;
    for (int g : {f - 1, f})
        for (int dx : {-h, h})
            for (int dz : {-h, h}) {
                const int w[3] = {x + dx, y, z + dz};
                const Point p = project(view_between(f, g == f ? 1.0 : 0.0, w));
                b.x0 = std::min(b.x0, p.x - 1), b.y0 = std::min(b.y0, p.y - 1);
                b.x1 = std::max(b.x1, p.x + 1), b.y1 = std::max(b.y1, p.y + 1);
            }
    return b;
}

// The screen box that box i covers in frames f - 1 and f, and the nearest depth of any of its corners.
Box box_sweep(int i, int f, double* nearest) {
    Box b = {1e9, 1e9, -1e9, -1e9};
    *nearest = 1e9;
    const int h = FGCAM_BOX_HALF;
    for (int g : {f - 1, f})
        for (int dx : {-h, h})
            for (int dz : {-h, h})
                for (int y : {-FGCAM_BOX_HEIGHT, 0}) {
                    const int w[3] = {fgcam_box[i][0] + dx, y, fgcam_box[i][1] + dz};
                    const Vec v = view_of(g, w);
                    const Point p = project(v);
                    *nearest = std::min(*nearest, v.z);
                    b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
                    b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
                }
    return b;
}

// The farthest depth of marker m's corners in frames f - 1 and f.
double marker_farthest(int m, int f) {
    double z = 0;
    const int h = FGCAM_MARKER_HALF;
    for (int g : {f - 1, f})
        for (int dx : {-h, h})
            for (int dz : {-h, h}) {
                const int w[3] = {fgcam_marker[m][0] + dx, fgcam_marker[m][1], fgcam_marker[m][2] + dz};
                z = std::max(z, view_of(g, w).z);
            }
    return z;
}

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Whether a corner of marker m lands, in frame f, on the whole pixel of another projected vertex of the scene. The
// placement welds every vertex at one whole-pixel screen position to one offset, so such a corner also moves with a
// point at another depth and is not where the camera's motion alone puts it.
bool marker_shares_a_pixel(int m, int f) {
    std::vector<std::array<int, 3>> others;
    const int half = FGCAM_TILES * FGCAM_TILE / 2;
    for (int x = -half; x <= half; x += FGCAM_TILE)
        for (int z = -half; z <= half; z += FGCAM_TILE) others.push_back({x, 0, z});
    for (int i = 0; i < FGCAM_BOXES; ++i)
        for (int dx : {-FGCAM_BOX_HALF, FGCAM_BOX_HALF})
            for (int dz : {-FGCAM_BOX_HALF, FGCAM_BOX_HALF})
                for (int y : {-FGCAM_BOX_HEIGHT, 0}) others.push_back({fgcam_box[i][0] + dx, y, fgcam_box[i][1] + dz});
    for (int o = 0; o < FGCAM_MARKERS; ++o)
        for (int dx : {-FGCAM_MARKER_HALF, FGCAM_MARKER_HALF})
            for (int dz : {-FGCAM_MARKER_HALF, FGCAM_MARKER_HALF})
                if (o != m) others.push_back({fgcam_marker[o][0] + dx, fgcam_marker[o][1], fgcam_marker[o][2] + dz});
    for (int dx : {-FGCAM_MARKER_HALF, FGCAM_MARKER_HALF})
        for (int dz : {-FGCAM_MARKER_HALF, FGCAM_MARKER_HALF}) {
            const int w[3] = {fgcam_marker[m][0] + dx, fgcam_marker[m][1], fgcam_marker[m][2] + dz};
            const Point c = project(view_of(f, w));
            for (const auto& o : others) {
                const Point p = project(view_of(f, o.data()));
                if (std::round(p.x) == std::round(c.x) && std::round(p.y) == std::round(c.y)) return true;
            }
        }
    return false;
}

// Whether marker m keeps clear of every other marker, and of every box that may stand in front of it but the one
// it lies on, between frames f - 1 and f. Markers are drawn last, also over boxes in front of them, which a picture
// warped by depth rightly shows the other way round; a marker that passes over another or behind a box is not
// measured.
bool marker_clear(int m, int f) {
    if (marker_shares_a_pixel(m, f - 1) || marker_shares_a_pixel(m, f)) return false;
    const Box a = marker_sweep(m, f);
    for (int o = 0; o < FGCAM_MARKERS; ++o)
        if (o != m && overlap(a, marker_sweep(o, f))) return false;
    const double far = marker_farthest(m, f);
    for (int i = 0; i < FGCAM_BOXES; ++i) {
        const bool on_it =
            fgcam_marker[m][1] < -1 && fgcam_marker[m][0] == fgcam_box[i][0] && fgcam_marker[m][2] == fgcam_box[i][1];
        double nearest = 0;
        const Box b = box_sweep(i, f, &nearest);
        if (!on_it && nearest < far && overlap(a, b)) return false;
    }
    return true;
}

// ---- what a shot shows ---------------------------------------------------------------------------------------

// A 15-bit colour of the scene as the window shows it.
uint32_t window_colour(uint32_t bgr) {
    auto c = [](uint32_t v) { return uint32_t(std::lround((v >> 3) * 255.0 / 31.0)); };
    return c(bgr & 0xFF) << 16 | c((bgr >> 8) & 0xFF) << 8 | c((bgr >> 16) & 0xFF);
}

bool near_colour(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

struct Blob {
    int count = 0;
    double x = 0, y = 0;                               // area centre in display pixels
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // window pixels, inclusive
};

Blob blob(const std::vector<uint32_t>& px, uint32_t colour, int tolerance) {
    Blob b;
    double sx = 0, sy = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (near_colour(px[size_t(y) * kW + x], colour, tolerance)) {
                ++b.count;
                sx += x + 0.5;
                sy += y + 0.5;
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    if (b.count) b.x = sx / b.count / kScale, b.y = sy / b.count / kScale;
    return b;
}

// The HUD triangle's left edge in display pixels: the leftmost pixel of its colour; -1e9 when none is seen.
double triangle_left(const std::vector<uint32_t>& px, int tolerance) {
    const Blob b = blob(px, window_colour(FGCAM_HUD_TRI_RGB), tolerance);
    return b.count ? double(b.x0) / kScale : -1e9;
}

// Whether the fixed HUD rectangle and a band of 2 pixels around it are the same in both pictures.
bool same_hud_rectangle(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    for (int y = (FGCAM_HUD_RECT_Y - 2) * kScale; y < (FGCAM_HUD_RECT_Y + FGCAM_HUD_RECT_H + 2) * kScale; ++y)
        for (int x = (FGCAM_HUD_RECT_X - 2) * kScale; x < (FGCAM_HUD_RECT_X + FGCAM_HUD_RECT_W + 2) * kScale; ++x)
            if (a[size_t(y) * kW + x] != b[size_t(y) * kW + x]) return false;
    return true;
}

struct Shot {
    int base = 0, index = 0;  // the burst's request (its VBlank) and the frame's place in it
    char kind = '?';
    uint64_t flips = 0;
    std::string name;
    std::vector<uint32_t> px;
};

struct Run {
    std::vector<Shot> shots;
    std::string report;
};

// ---- the run ---------------------------------------------------------------------------------------------------

SDL_Window* window() {
    static SDL_Window* w = gltest::make_window(kW, kH);
    return w;
}

int s_vblank = 0;
fs::path s_dir;

// Every VBlank asks for a burst: one in progress goes on, and the next begins with the present after it ends, so
// the bursts catch every presented frame.
void on_vblank() {
    char base[32];
    std::snprintf(base, sizeof base, "s%04d", s_vblank);
    present_shot_request((s_dir / base).string().c_str());
    sdl_vblank_present();
    if (++s_vblank >= 2 * kFrames) psx_request_return_to_lobby();
}

std::vector<Shot> read_shots(const fs::path& dir) {
    std::vector<Shot> shots;
    for (const auto& e : fs::directory_iterator(dir)) {
        Shot s;
        s.name = e.path().filename().string();
        unsigned long long flips = 0;
        if (std::sscanf(s.name.c_str(), "s%d_%d_%c_f%llu.png", &s.base, &s.index, &s.kind, &flips) != 4) continue;
        s.flips = flips;
        int w = 0, h = 0;
        s.px = gltest::decode_png(e.path().string(), &w, &h);
        EXPECT_EQ(w, kW) << s.name;
        EXPECT_EQ(h, kH) << s.name;
        if (w == kW && h == kH) shots.push_back(std::move(s));
    }
    std::sort(shots.begin(), shots.end(),
              [](const Shot& a, const Shot& b) { return a.base != b.base ? a.base < b.base : a.index < b.index; });
    return shots;
}

// method: -1 frame generation off, 0 replay, 1 reprojection.
Run run_scene(int method) {
    Run out;
    static CPUState ctx;
    savestate_test::boot_machine(&ctx);
    gl_renderer_shutdown();
    SDL_Window* w = window();
    EXPECT_TRUE(w && gltest::start_gl_on(w, kScale));
    if (!w) return out;
    present_set_window(w);
    s_dir = fs::temp_directory_path() / ("gl_fg_camera_" + std::to_string(getpid()));
    fs::remove_all(s_dir);
    fs::create_directories(s_dir);
    setenv("PSX_HOST_REFRESH_HZ", "120", 1);
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    setenv("PSX_PRESENT_SHOT_BURST", std::to_string(kBurst).c_str(), 1);
    gl_renderer_present_shot_rearm_for_test();
    const int saved[6] = {g_render_thread,           g_render_thread_frames, g_frame_generation,
                          g_frame_generation_method, g_present_thread,       g_video_aa};
    // Nearest-pixel presents: the window shows each display pixel as a 2 x 2 block.
    g_render_thread = 1, g_render_thread_frames = 2, g_present_thread = 0, g_video_aa = 0;
    g_frame_generation = method >= 0 ? 1 : 0;
    g_frame_generation_method = method > 0 ? 1 : 0;
    gl_renderer_fg_reset_for_test();
    present_render_thread_retry_for_test();

    load_guest_program("fg_camera", &ctx);
    s_vblank = 0;
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&ctx);
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
    EXPECT_EQ(s_vblank, 2 * kFrames);
    EXPECT_EQ(gl_renderer_render_thread_active(), 1) << "the VBlank callback started the render thread";

    // Stopping the render thread ends the last job; the counters then stand still.
    gl_renderer_render_thread_stop();
    std::vector<char> json(16384);
    const int n = gl_renderer_frame_gen_json(json.data(), json.size());
    if (n > 0 && size_t(n) < json.size()) out.report.assign(json.data(), size_t(n));
    gl_renderer_set_frame_generation(0);
    gl_renderer_shutdown();  // writes the burst in progress
    out.shots = read_shots(s_dir);
    fs::remove_all(s_dir);

    g_render_thread = saved[0], g_render_thread_frames = saved[1], g_frame_generation = saved[2];
    g_frame_generation_method = saved[3], g_present_thread = saved[4], g_video_aa = saved[5];
    present_set_window(nullptr);
    gr_install_backend_for_test(nullptr, 0);
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_FRAME_GEN_FORCE");
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_renderer_present_shot_rearm_for_test();
    return out;
}

double number(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":");
    return at == std::string::npos ? -1e9 : std::atof(j.c_str() + at + name.size() + 3);
}

// The guest frame a real shot shows, from its HUD triangle; -1 when it cannot be told.
int frame_of(const Shot& s) {
    const double left = triangle_left(s.px, 8);
    const double f = (left - FGCAM_HUD_TRI_X) / 2.0;
    const long r = std::lround(f);
    return f >= 0 && std::fabs(f - double(r)) < 0.1 ? int(r) : -1;
}

// The frames drawn with frame generation off, by guest frame; shared by the tests of one process.
const std::map<int, const Shot*>& reference_frames() {
    static Run run = run_scene(-1);
    static std::map<int, const Shot*> frames = [] {
        std::map<int, const Shot*> m;
        for (const Shot& s : run.shots)
            if (s.kind == 'r' && frame_of(s) >= 0) m.emplace(frame_of(s), &s);
        return m;
    }();
    return frames;
}

// Where marker m of a generated frame must be at phase t between frames f - 1 and f: where the known motion puts
// it, carried from where one of the two real frames shows it. The GTE hands the GPU whole pixels, so a real frame
// shows a marker up to half a pixel from its exact projection, and a generated frame moves the drawn positions of
// the real frame it is made from (the newer one, or the older one when the fit runs the other way).
struct Expect {
    int f;
    int from;                       // 0: carried from frame f - 1, 1: from frame f
    Point shown[2][FGCAM_MARKERS];  // drawn minus exact, in the two real frames

    Point at(int m, double t) const {
        const Point p = marker_at(m, f, t);
        return {p.x + shown[from][m].x, p.y + shown[from][m].y};
    }
};

// The phase at which marker m lies nearest where it is seen.
double solve_phase(const Expect& e, int m, const Point& seen) {
    auto miss = [&](double t) {
        const Point p = e.at(m, t);
        return std::hypot(p.x - seen.x, p.y - seen.y);
    };
    double best = 0, best_miss = miss(0);
    for (int i = 1; i <= 1000; ++i)
        if (const double d = miss(i / 1000.0); d < best_miss) best = i / 1000.0, best_miss = d;
    double lo = std::max(0.0, best - 0.001), hi = std::min(1.0, best + 0.001);
    for (int i = 0; i < 60; ++i) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (miss(a) < miss(b))
            hi = b;
        else
            lo = a;
    }
    return (lo + hi) / 2;
}

struct Method {
    const char* name;
    int method;
    double tolerance;  // display pixels for markers and the HUD triangle
    int colour_tolerance;
    size_t jobs;  // jobs that must show in-between frames
};

void check_generation(const Method& how) {
    const Run run = run_scene(how.method);
    const std::map<int, const Shot*>& reference = reference_frames();
    ASSERT_GE(reference.size(), size_t(kFrames - 2)) << "frames drawn with frame generation off";
    ASSERT_FALSE(run.shots.empty()) << how.name;
    ASSERT_FALSE(run.report.empty()) << how.name;
    EXPECT_TRUE(gltest::json_members_parse(run.report)) << run.report;

    std::map<uint64_t, int> frame_of_flip;  // guest frame of each flip's real frame
    std::map<uint64_t, const Shot*> real_of_flip;
    std::map<uint64_t, std::vector<double>> phases;
    std::set<uint64_t> real_flips;
    size_t generated = 0, checked_real = 0;
    uint64_t last_flip = 0, last_real_flip = 0;
    for (const Shot& s : run.shots) {
        last_flip = std::max(last_flip, s.flips);
        if (s.kind == 'r') {
            const int f = frame_of(s);
            if (f < 0) continue;  // the first present, before the program's first frame
            real_flips.insert(s.flips);
            const auto known = frame_of_flip.find(s.flips);
            if (known == frame_of_flip.end())
                frame_of_flip[s.flips] = f, real_of_flip[s.flips] = &s;
            else
                EXPECT_EQ(known->second, f) << how.name << " " << s.name << ": one flip, one frame";
            last_real_flip = s.flips;
            // The test's own account of the scene holds for the real frames.
            for (int m = 0; m < FGCAM_MARKERS; ++m) {
                if (!marker_clear(m, f)) continue;
                const Blob b = blob(s.px, window_colour(fgcam_marker_rgb[m]), 8);
                const Point want = marker_at(m, f, 1.0);
                EXPECT_LE(std::hypot(want.x - b.x, want.y - b.y), 1.0) << how.name << " " << s.name << ": marker " << m;
            }
            const auto ref = reference.find(f);
            if (ref != reference.end()) {
                ++checked_real;
                EXPECT_TRUE(ref->second->px == s.px)
                    << how.name << " " << s.name << " differs from frame " << f << " drawn without frame generation";
            }
            continue;
        }
        ++generated;
        // A generated frame follows the real frame of its flip, which it comes before on screen, and comes before
        // the next flip's.
        EXPECT_EQ(s.flips, last_real_flip) << how.name << " " << s.name;
        const auto newer = frame_of_flip.find(s.flips);
        if (newer == frame_of_flip.end()) {
            ADD_FAILURE() << how.name << " " << s.name << ": no real frame of its flip before it";
            continue;
        }
        const int f = newer->second;
        Expect expect{f, 0, {}};
        for (int m = 0; m < FGCAM_MARKERS; ++m)
            for (int side = 0; side < 2; ++side) {
                const auto real = real_of_flip.find(s.flips - 1 + side);
                if (real == real_of_flip.end()) continue;
                const Blob b = blob(real->second->px, window_colour(fgcam_marker_rgb[m]), 8);
                const Point exact = marker_at(m, f, side);
                expect.shown[side][m] = {b.x - exact.x, b.y - exact.y};
            }
        EXPECT_TRUE(same_hud_rectangle(s.px, real_of_flip[s.flips]->px))
            << how.name << " " << s.name << ": the HUD rectangle moved";
        Point seen[FGCAM_MARKERS];
        int solve_from = -1;
        double widest = -1;
        bool clear[FGCAM_MARKERS];
        for (int m = 0; m < FGCAM_MARKERS; ++m) {
            clear[m] = marker_clear(m, f);
            if (!clear[m]) continue;
            const Blob b = blob(s.px, window_colour(fgcam_marker_rgb[m]), how.colour_tolerance);
            ASSERT_GT(b.count, 20) << how.name << " " << s.name << ": marker " << m << " not seen";
            seen[m] = {b.x, b.y};
            const Point a = marker_at(m, f, 0), z = marker_at(m, f, 1);
            if (const double d = std::hypot(z.x - a.x, z.y - a.y); d > widest) widest = d, solve_from = m;
        }
        // The marker the phase comes from and at least one more to hold against it.
        ASSERT_GE(std::count(clear, clear + FGCAM_MARKERS, true), 2) << how.name << " " << s.name;
        // The real frame it was made from is the one from which the motion carries every marker nearest.
        double t = 0, worst = 1e9;
        for (int from = 0; from < 2; ++from) {
            Expect e = expect;
            e.from = from;
            const double phase = solve_phase(e, solve_from, seen[solve_from]);
            double miss = 0;
            for (int m = 0; m < FGCAM_MARKERS; ++m) {
                if (!clear[m]) continue;
                const Point p = e.at(m, phase);
                miss = std::max(miss, std::hypot(p.x - seen[m].x, p.y - seen[m].y));
            }
            if (miss < worst) worst = miss, t = phase, expect.from = from;
        }
        EXPECT_GT(t, 0.0) << how.name << " " << s.name;
        EXPECT_LT(t, 1.0) << how.name << " " << s.name;
        phases[s.flips].push_back(t);
        for (int m = 0; m < FGCAM_MARKERS; ++m) {
            if (!clear[m]) continue;
            const Point want = expect.at(m, t);
            EXPECT_LE(std::hypot(want.x - seen[m].x, want.y - seen[m].y), how.tolerance)
                << how.name << " " << s.name << " at phase " << t << ": marker " << m << " at (" << seen[m].x << ", "
                << seen[m].y << "), expected (" << want.x << ", " << want.y << ")";
        }
        EXPECT_NEAR(triangle_left(s.px, how.colour_tolerance), hud_triangle_x(f, t), how.tolerance)
            << how.name << " " << s.name << " at phase " << t << ": the HUD triangle";
    }

    // Over the run's real frames, jobs show their in-between frames at rising phases, never more than planned (three
    // at 120 Hz for a frame held two VBlanks). How many a job shows depends on how soon the render thread gets to
    // them: a frame whose phase would come too late ends the job, so under load some jobs show none. On a software
    // rasteriser with two cores a real frame with its shot costs more than the 33 ms it is held, so the render thread
    // is always behind and only one to five jobs show frames there (a few dozen on eight cores); every frame caught is
    // checked in full whatever their number.
    EXPECT_GE(checked_real, size_t(60)) << how.name;
    EXPECT_GE(phases.size(), how.jobs) << how.name;
    std::printf("%s: %zu generated frames in %zu jobs\n", how.name, generated, phases.size());
    for (const auto& [flip, ts] : phases) {
        EXPECT_LE(ts.size(), 3u) << how.name << " flip " << flip;
        for (size_t i = 1; i < ts.size(); ++i) EXPECT_GT(ts[i], ts[i - 1]) << how.name << " flip " << flip;
    }

    // The report counts what the shots show.
    const std::string& j = run.report;
    EXPECT_EQ(number(j, "generated"), double(generated)) << j;
    EXPECT_EQ(number(j, "flips"), double(last_flip)) << j;
    EXPECT_GE(number(j, "real"), double(phases.size())) << j;
    EXPECT_LE(number(j, "real"), double(real_flips.size())) << j;
    EXPECT_EQ(number(j, "forced"), 1) << j;
    EXPECT_EQ(number(j, "reproject"), how.method) << j;
    if (how.method == 1) {
        EXPECT_EQ(number(j, "reprojected"), double(generated)) << j;
    }
}

// The GPU front end hands each triangle's projection sources over with the positions it draws the triangle at: in
// the second display buffer, under a drawing offset of (0, 256), the capture still finds the triangle's sources.
TEST(GlFrameGenSources, ATriangleDrawnUnderADrawingOffsetKeepsItsSources) {
    gl_renderer_shutdown();
    ASSERT_TRUE(gltest::start_gl_on(window(), 1));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_fg_reset_for_test();
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();  // switching on took the render thread; this hands it back

    // Three projections noted at the screen positions the packet carries.
    gte_fg_source_set(1);
    Kelvardin::GTE::GTEState g{};
    g.rt[0] = g.rt[4] = g.rt[8] = 0x1000;
    g.h = 200;
    const int xs[3] = {50, 90, 50}, ys[3] = {60, 60, 100};
    uint32_t words[3];
    for (int k = 0; k < 3; ++k) {
        words[k] = uint32_t(ys[k]) << 16 | uint32_t(xs[k]);
        g.v[0][0] = int16_t(10 * k), g.v[0][1] = int16_t(-20), g.v[0][2] = int16_t(400 + k);
        Kelvardin::GTE::fgsrc_note(g, words[k], 0x80010000u, 0);
    }
    gpu_write_gp0(0xE3000000u | 256u << 10);         // drawing area (0, 256)
    gpu_write_gp0(0xE4000000u | 319u | 495u << 10);  // to (319, 495)
    gpu_write_gp0(0xE5000000u | 256u << 11);         // offset (0, 256)
    gpu_write_gp0(0x200000F8u);
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_render_thread_sync("test");

    uint32_t ident[3] = {};
    float sx[3] = {}, sy[3] = {};
    ASSERT_EQ(gl_renderer_fg_raw_for_test(0, ident, sx, sy), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sx[k], float(xs[k])) << k;
        EXPECT_EQ(sy[k], float(ys[k] + 256)) << k;
        EXPECT_NE(ident[k], 0u) << "vertex " << k << " lost its source";
    }
    gl_renderer_set_frame_generation(0);
    gl_renderer_render_thread_stop();
    gte_fg_source_set(0);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

TEST(GlFrameGenCamera, ReplayPutsEveryMarkerWhereTheCameraIsAtTheFramesPhase) {
    check_generation({"replay", 0, 1.0, 8, 1});
}

TEST(GlFrameGenCamera, ReprojectionPutsEveryMarkerWhereTheCameraIsAtTheFramesPhase) {
    check_generation({"reprojection", 1, 2.0, 48, 1});
}

}  // namespace
