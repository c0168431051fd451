// Reprojection: an in-between frame made by warping the newest real picture instead of drawing it again. A
// depth-id pass rasterises every captured triangle at twice the native resolution with its inverse view depth,
// its class (kept, camera-matched scenery, moving or unmatched geometry, HUD) and its view; a grid of cells
// over the picture is then moved by each view's interpolated camera and drawn with depth, and a resolve pass
// puts back the pixels that must not move (HUD from the previous real picture when allowed). Moving objects and
// HUD triangles are drawn again afterwards by replay in objects-only mode. The depth-id pass is made once per
// pair of real frames.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/fg/fg_internal.h"
#include "gl/gl_batch.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_scale.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace detail {
RpState g_rp_state;
}  // namespace detail

namespace {

// Allocated bytes in the needle array, one per primitive; needle_n is how many of them belong to
// the current depth-id pass.
uint32_t s_rp_needle_cap = 0;
GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
// Uniform locations start at -1, which GL ignores when a value is set, so a uniform the compiler
// removed does no harm.
GLint s_zp_size = -1;
GLint s_wp_z = -1, s_wp_zsize = -1, s_wp_zs = -1, s_wp_grid = -1, s_wp_size = -1, s_wp_ox = -1, s_wp_view = -1,
      s_wp_M = -1, s_wp_src = -1, s_wp_srcorg = -1, s_wp_S = -1, s_wp_dbg = -1;
GLint s_rs_src = -1, s_rs_z = -1, s_rs_prev = -1, s_rs_has_prev = -1, s_rs_zsize = -1, s_rs_org = -1, s_rs_srcorg = -1,
      s_rs_S = -1, s_rs_dbg = -1;
// The first array object describes the depth-id vertices. s_rp_evao has no attributes: the warp
// and resolve shaders build their vertices from gl_VertexID, but a core profile still needs an
// array object bound to draw.
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
// Vertices gathered on the CPU, five floats each: x, y, inverse depth, class and view. The
// capacity counts floats, not vertices or bytes.
float* s_rp_v = nullptr;
size_t s_rp_vcap = 0;
GLuint s_rp_zfbo = 0, s_rp_ztex = 0;
int s_rp_zw = 0, s_rp_zh = 0;
// Names the picture pair whose marks the depth-id texture holds. 0 means none, and a real key is
// never 0 because it includes a width of at least 1.
uint64_t s_rp_key = 0;
int s_rp_dbg = 0, s_rp_noprev = 0;
int s_rp_built = 0;  // 1 built, -1 a program failed: reprojection is off for good
int s_rp_break_for_test = 0;
// Atomic because the statistics report may read them while the render thread is writing.
std::atomic<uint64_t> s_rp_frames{0}, s_rp_fallback{0}, s_rp_zpasses{0};
std::atomic<double> s_rp_t_z{0.0}, s_rp_t_w{0.0};
std::atomic<uint32_t> s_rp_zn{0};

// Positions arrive in pixels of the doubled target. Inverse depth varies linearly across a
// triangle on screen, so interpolating it with w = 1 gives the right value at each pixel; class
// and view are flat because a blend of two numbers would name a wrong one.
const char* const kDepthIdVs =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_p;\n"
    "layout(location = 1) in float a_view;\n"
    "uniform vec2 u_size;\n"
    "out float v_iz;\n"
    "flat out float v_cls;\n"
    "flat out float v_view;\n"
    "void main() {\n"
    "    gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);\n"
    "    v_iz = a_p.z;\n"
    "    v_cls = a_p.w;\n"
    "    v_view = a_view;\n"
    "}\n";

// Red holds inverse depth, green the class and blue the view. The target is cleared to zero, so a
// pixel that no triangle covers reads as class 0.
const char* const kDepthIdFs = "#version 330 core\n"
                               "in float v_iz;\n"
                               "flat in float v_cls;\n"
                               "flat in float v_view;\n"
                               "out vec4 frag;\n"
                               "void main() { frag = vec4(v_iz, v_cls, v_view, 1.0); }\n";

// Each native pixel is a cell of two triangles. A cell moves only if its four corners are class 1,
// share a view and have similar depths: with a nearest depth of 100 the farthest may be 110, so
// cells do not stretch across an edge. A corner is turned back into a camera-space point with its
// depth, view centre and projection distance, moved by the view's three matrix rows and projected
// again. The new depth is held to at least 16 and a quarter of the old, which prevents division by
// zero or a flip behind the camera.
const char* const kWarpVs =
    "#version 330 core\n"
    "uniform sampler2D u_z;\n"
    "uniform vec2 u_zsize;\n"
    "uniform float u_zs;\n"
    "uniform vec2 u_grid;\n"
    "uniform vec2 u_size;\n"
    "uniform vec2 u_ox;\n"
    "uniform vec4 u_view[4];\n"
    "uniform vec4 u_M[12];\n"
    "out vec2 v_src;\n"
    "out float v_bad;\n"
    "vec4 at(vec2 g) {\n"
    "    ivec2 t = ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0));\n"
    "    return texelFetch(u_z, t, 0);\n"
    "}\n"
    "void main() {\n"
    "    int cell = gl_VertexID / 6, corner = gl_VertexID - cell * 6;\n"
    "    int w = int(u_size.x);\n"
    "    vec2 origin = vec2(float(cell - (cell / w) * w), float(cell / w));\n"
    "    vec2 off[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));\n"
    "    vec2 p = origin + off[corner];\n"
    "    vec4 c0 = at(origin), c1 = at(origin + vec2(1, 0)), c2 = at(origin + vec2(0, 1)), c3 = at(origin + 1.0);\n"
    "    bool bad = false;\n"
    "    vec4 cs[4] = vec4[4](c0, c1, c2, c3);\n"
    "    float zmin = 1e30, zmax = 0.0;\n"
    "    for (int i = 0; i < 4; ++i) {\n"
    "        if (cs[i].g < 0.5 || cs[i].g > 1.5 || cs[i].r <= 0.0) bad = true;\n"
    "        if (abs(cs[i].b - c0.b) > 0.5) bad = true;\n"
    "        if (cs[i].r > 0.0) { float z = 1.0 / cs[i].r; zmin = min(zmin, z); zmax = max(zmax, z); }\n"
    "    }\n"
    "    if (!bad && zmax > zmin * 1.06 + 4.0) bad = true;\n"
    "    vec2 q = p;\n"
    "    float depth = 1.0;\n"
    "    if (!bad) {\n"
    "        vec4 c = at(p);\n"
    "        if (c.r <= 0.0) c = c0;\n"
    "        int v = int(c0.b + 0.5);\n"
    "        vec4 V = u_view[v];\n"
    "        float Z = 1.0 / c.r;\n"
    "        vec2 rel = p - u_ox;\n"
    "        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);\n"
    "        vec4 r0 = u_M[3 * v], r1 = u_M[3 * v + 1], r2 = u_M[3 * v + 2];\n"
    "        vec3 Pt = vec3(dot(r0.xyz, P) + r0.w, dot(r1.xyz, P) + r1.w, dot(r2.xyz, P) + r2.w);\n"
    "        Pt.z = max(Pt.z, max(16.0, 0.25 * Z));\n"
    "        q = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;\n"
    "        depth = clamp(Pt.z / 262144.0, 0.0, 1.0);\n"
    "    }\n"
    "    gl_Position = vec4(q.x / u_size.x * 2.0 - 1.0, q.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);\n"
    "    v_src = p;\n"
    "    v_bad = bad ? 1.0 : 0.0;\n"
    "}\n";

// Cells marked bad leave what is already in the target. The others fetch the exact source texel
// without filtering, clamped to the texture; debug mode 1 paints a pattern repeating every 32
// pixels to show how cells moved.
const char* const kWarpFs = "#version 330 core\n"
                            "uniform sampler2D u_src;\n"
                            "uniform vec2 u_srcorg;\n"
                            "uniform float u_S;\n"
                            "uniform int u_dbg;\n"
                            "in vec2 v_src;\n"
                            "in float v_bad;\n"
                            "out vec4 frag;\n"
                            "void main() {\n"
                            "    if (v_bad > 0.0) discard;\n"
                            "    if (u_dbg == 1) { frag = vec4(fract(v_src / 32.0), 0.5, 1.0); return; }\n"
                            "    ivec2 t = ivec2(floor((u_srcorg + v_src) * u_S));\n"
                            "    frag = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
                            "}\n";

// One triangle with corners (-1,-1), (3,-1) and (-1,3) covers the whole viewport, so no vertex
// buffer is needed.
const char* const kResolveVs = "#version 330 core\n"
                               "void main() {\n"
                               "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                               "    gl_Position = vec4(p, 0.0, 1.0);\n"
                               "}\n";

// Class 3 takes the previous real picture, or the newest if there is none. Classes 1 and 2 are
// discarded, which keeps the warped result, and class 0 gets its unmoved pixel back from the
// newest picture. Class 3 must be tested first, as the 0.5 test would discard it too. Debug mode 2
// paints the classes: 0 pink, 1 black, 2 yellow, 3 magenta.
const char* const kResolveFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform sampler2D u_z;\n"
    "uniform sampler2D u_prev;\n"
    "uniform int u_has_prev;\n"
    "uniform vec2 u_zsize;\n"
    "uniform vec2 u_org;\n"
    "uniform vec2 u_srcorg;\n"
    "uniform float u_S;\n"
    "uniform int u_dbg;\n"
    "out vec4 frag;\n"
    "vec4 fetch(sampler2D s, vec2 t) {\n"
    "    return texelFetch(s, clamp(ivec2(floor(t)), ivec2(0), textureSize(s, 0) - 1), 0);\n"
    "}\n"
    "void main() {\n"
    "    vec2 p = (gl_FragCoord.xy - u_org) / u_S;\n"
    "    vec4 z = texelFetch(u_z, ivec2(clamp(p * 2.0, vec2(0.0), u_zsize - 1.0)), 0);\n"
    "    vec2 t = gl_FragCoord.xy - u_org + u_srcorg * u_S;\n"
    "    if (u_dbg == 2) {\n"
    "        bool c1 = z.g > 0.5 && z.g < 1.5, c2 = z.g > 1.5 && z.g < 2.5, c3 = z.g > 2.5;\n"
    "        frag = vec4(c1 ? 0.0 : 1.0, c2 ? 1.0 : 0.0, c3 ? 1.0 : (z.g < 0.5 ? 0.5 : 0.0), 1.0);\n"
    "        return;\n"
    "    }\n"
    "    if (z.g > 2.5) { frag = u_has_prev == 1 ? fetch(u_prev, t) : fetch(u_src, t); return; }\n"
    "    if (z.g > 0.5) discard;\n"
    "    frag = fetch(u_src, t);\n"
    "}\n";

// Makes room for the given number of floats in total, not in addition. The first allocation holds
// 327680 floats, which is 65536 vertices, and later ones double it. When growing fails, the old
// pointer and capacity stay in place.
bool v_room(size_t floats) {
    if (floats <= s_rp_vcap) return true;
    size_t cap = s_rp_vcap ? s_rp_vcap : 0x50000;
    while (cap < floats) cap *= 2;
    void* grown = FrameGen::grow(s_rp_v, cap * sizeof(float));
    if (!grown) return false;
    s_rp_v = static_cast<float*>(grown);
    s_rp_vcap = cap;
    return true;
}

// The count moves on only after a successful write, so it is the number of complete vertices even
// after a failure.
bool push_vertex(int* count, float x, float y, float iz, float cls, float view) {
    if (!v_room(size_t(*count + 1) * 5)) return false;
    float* v = s_rp_v + size_t(*count) * 5;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = cls, v[4] = view;
    *count += 1;
    return true;
}

// Two triangles of class 0 with no depth or view. A failure may leave part of the quad in the
// array, so callers give up the whole pass.
int rp_push_quad(int* count, float x0, float y0, float x1, float y1) {
    const float q[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& p : q)
        if (!push_vertex(count, p[0], p[1], 0, 0, 0)) return 0;
    return 1;
}

// Time spent issuing the calls, not GPU time, since GL may carry them out later.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// True when none of the three corners has a source key, which the passes below take as a sign of
// an overlay triangle.
bool no_source(const FgPrim& p) { return !p.src_key[0] && !p.src_key[1] && !p.src_key[2]; }

// Class-0 marks of small overlays: small rects, keyless small triangles and triangles of small views.
bool overlay_marks(const FgLayer& L, bool is_cur, float x_offset, double A, int* count) {
    const float dx = float(L.dx), dy = float(L.dy);
    for (int32_t c = 0; c < L.ncmd; ++c) {
        // A log entry starts with a two-byte operation and has its arguments from byte 8; for a
        // rect these are x, y, width and height. memcpy reads them without needing the byte log to
        // be aligned.
        const uint8_t* e = L.log + L.offs[c];
        uint16_t op;
        std::memcpy(&op, e, 2);
        int32_t a[4];
        std::memcpy(a, e + 8, 16);
        if (rth_is_rect(RthOp(op))) {
            // Rect coordinates include the layer origin, so it is subtracted, while the
            // primitives' sx and sy below are used as they are. Everything is doubled for the
            // depth-id target: x 10 and width 20 with no offsets cover columns 20 to 60.
            if (a[2] <= 160 && a[3] <= 120 &&
                !rp_push_quad(count, 2 * (a[0] - dx + x_offset), 2 * (a[1] - dy), 2 * (a[0] - dx + a[2] + x_offset),
                              2 * (a[1] - dy + a[3])))
                return false;
            continue;
        }
        // Triangles without a recorded primitive have no corners to draw here and are skipped.
        if (!rth_is_triangle(RthOp(op)) || !L.map || c >= L.mapcap || L.map[c] < 0) continue;
        const uint32_t i = uint32_t(L.map[c]);
        const FgPrim& p = L.prims.prims[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        const double varea = double(p.view_rect[2] - p.view_rect[0]) * double(p.view_rect[3] - p.view_rect[1]);
        // An empty view rectangle is not taken for a small view, hence the test for a positive
        // area.
        bool mark = (no_source(p) && w <= 160 && h <= 120) || (varea > 0 && varea < A);
        // These marks are drawn last and overwrite what lies beneath, so a matched HUD triangle is
        // left out here or its class 3 would turn into class 0. The needle array is indexed by the
        // current layer's primitives, so it says nothing about the other layer.
        if (is_cur && no_source(p) && rp_state().needle && i < rp_state().needle_n && rp_state().needle[i])
            mark = false;
        if (!mark) continue;
        for (int k = 0; k < 3; ++k)
            if (!push_vertex(count, 2 * (p.sx[k] + x_offset), 2 * p.sy[k], 0, 0, 0)) return false;
    }
    return true;
}

// A kept picture's surface deleted and the slot emptied.
void drop_kept(RpKept& k) {
    if (k.fbo) p_glDeleteFramebuffers(1, &k.fbo);
    if (k.tex) glDeleteTextures(1, &k.tex);
    k = RpKept{-1, 0, 0, 0, 0, 0};
}

}  // namespace

double rp_last_depth_ms() { return s_rp_t_z.load(); }
double rp_last_warp_ms() { return s_rp_t_w.load(); }
uint32_t rp_last_vertices() { return s_rp_zn.load(); }
uint64_t rp_frames() { return s_rp_frames.load(); }
uint64_t rp_fallbacks() { return s_rp_fallback.load(); }

// The depth-pass count for tests and the depth-id key are left alone, so a reset does not force a
// new depth pass.
void rp_reset_counters() {
    s_rp_frames.store(0), s_rp_fallback.store(0), s_rp_zn.store(0);
    s_rp_t_z.store(0), s_rp_t_w.store(0);
}

// Builds the programs and array objects on first use, so a GL context must be current. Returns 1
// when ready. After a failed build each call switches reprojection off again and returns 0, even
// if the switch was turned back on meanwhile.
int rp_resources() {
    if (s_rp_built == 1) return 1;
    if (s_rp_built < 0) {
        fg_switches().reproject.store(0);
        return 0;
    }
    fg_cost_setup();
    // Building shaders makes the frames around it slower than usual, so the cost model is told of
    // a cold start.
    fg_cost_cold(&fg_feedback().cost, 4);
    // Read only while building, so a changed setting takes effect at the next build. PSX_RP_DEBUG
    // selects the shaders' debug mode, and PSX_RP_NOPREV makes HUD pixels come from the newest
    // picture.
    const char* dbg = platform_env_string("PSX_RP_DEBUG");
    s_rp_dbg = dbg ? std::atoi(dbg) : 0;
    s_rp_noprev = platform_env_flag("PSX_RP_NOPREV") ? 1 : 0;
    s_rp_zprog = build_program_ex(kDepthIdVs, kDepthIdFs, 0);
    s_rp_wprog = build_program_ex(kWarpVs, s_rp_break_for_test ? "#version 330 core\nnot a shader\n" : kWarpFs, 0);
    s_rp_rprog = build_program_ex(kResolveVs, kResolveFs, 0);
    // glUniform4fv counts as required because the warp receives its views and matrices through it.
    // One failure deletes the programs that did build as well.
    if (!s_rp_zprog || !s_rp_wprog || !s_rp_rprog || !p_glUniform4fv) {
        for (GLuint* p : {&s_rp_zprog, &s_rp_wprog, &s_rp_rprog})
            if (*p && p_glDeleteProgram) p_glDeleteProgram(*p), *p = 0;
        s_rp_built = -1;
        fg_switches().reproject.store(0);
        return 0;
    }
    s_zp_size = p_glGetUniformLocation(s_rp_zprog, "u_size");
    const struct {
        GLint* loc;
        const char* name;
    } w[] = {{&s_wp_z, "u_z"},       {&s_wp_zsize, "u_zsize"},   {&s_wp_zs, "u_zs"},     {&s_wp_grid, "u_grid"},
             {&s_wp_size, "u_size"}, {&s_wp_ox, "u_ox"},         {&s_wp_view, "u_view"}, {&s_wp_M, "u_M"},
             {&s_wp_src, "u_src"},   {&s_wp_srcorg, "u_srcorg"}, {&s_wp_S, "u_S"},       {&s_wp_dbg, "u_dbg"}};
    for (const auto& u : w) *u.loc = p_glGetUniformLocation(s_rp_wprog, u.name);
    const struct {
        GLint* loc;
        const char* name;
    } r[] = {{&s_rs_src, "u_src"},           {&s_rs_z, "u_z"},         {&s_rs_prev, "u_prev"},
             {&s_rs_has_prev, "u_has_prev"}, {&s_rs_zsize, "u_zsize"}, {&s_rs_org, "u_org"},
             {&s_rs_srcorg, "u_srcorg"},     {&s_rs_S, "u_S"},         {&s_rs_dbg, "u_dbg"}};
    for (const auto& u : r) *u.loc = p_glGetUniformLocation(s_rp_rprog, u.name);
    p_glGenVertexArrays(1, &s_rp_vao);
    p_glGenBuffers(1, &s_rp_vbo);
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    // A stride of 20 bytes is the five floats of push_vertex: four at offset 0, then the view at
    // offset 16.
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    p_glEnableVertexAttribArray(1);
    p_glBindVertexArray(0);
    p_glGenVertexArrays(1, &s_rp_evao);
    s_rp_built = 1;
    return 1;
}

// GL objects are deleted only while a context exists; without one their names are simply
// forgotten. The CPU arrays are freed either way.
void rp_free() {
    if (window_state().ctx.load()) {
        for (RpKept& k : rp_state().kept) drop_kept(k);
        if (s_rp_zfbo) p_glDeleteFramebuffers(1, &s_rp_zfbo);
        if (s_rp_ztex) glDeleteTextures(1, &s_rp_ztex);
        if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
        for (GLuint* v : {&s_rp_vao, &s_rp_evao})
            if (*v) p_glDeleteVertexArrays(1, v);
        for (GLuint* p : {&s_rp_zprog, &s_rp_wprog, &s_rp_rprog})
            if (*p && p_glDeleteProgram) p_glDeleteProgram(*p);
    }
    rp_state().kept_newest = -1;
    s_rp_zfbo = s_rp_ztex = 0;
    s_rp_zw = s_rp_zh = 0;
    s_rp_key = 0;
    s_rp_vbo = s_rp_vao = s_rp_evao = 0;
    s_rp_zprog = s_rp_wprog = s_rp_rprog = 0;
    // Lets the next rp_resources call build again, but keeps -1, so a failed build is not retried
    // after a release.
    if (s_rp_built > 0) s_rp_built = 0;
    std::free(s_rp_v);
    s_rp_v = nullptr;
    s_rp_vcap = 0;
    std::free(rp_state().needle);
    rp_state().needle = nullptr;
    rp_state().needle_n = s_rp_needle_cap = 0;
}

// Copies a finished real layer out of the high-resolution target, so that fg_reproject can use it
// after that target has been drawn over. Does nothing while generation or reprojection is off.
void rp_keep_real(int layer) {
    if (layer < 0 || layer >= kFgLayers || !fg_enabled() || !fg_switches().reproject.load() ||
        context_state().raster_ok.load() != 1)
        return;
    const FgLayer& L = fg_capture().layers[layer];
    const int S = scale_state().hr_scale;
    // Rows are cut to 0..512: a layer at -8 with 240 rows keeps rows 0 to 231, so 232 in all.
    const int y0 = std::max(L.dy, 0), y1 = std::min(L.dy + L.dh, 512);
    const int w = L.dw * S, h = (y1 - y0) * S;
    if (w <= 0 || h <= 0) return;
    // Writes to the slot that is not the newest, so the last two real pictures survive. With no
    // newest slot (-1) it takes slot 0.
    RpKept& k = rp_state().kept[rp_state().kept_newest == 0 ? 1 : 0];
    if (!k.tex || k.w != w || k.h != h) {
        drop_kept(k);
        fg_cost_setup();
        fg_cost_cold(&fg_feedback().cost, 3);
        k.tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&k.fbo, k.tex, 0)) {  // it names the status
            drop_kept(k);
            return;
        }
        k.w = w, k.h = h;
    }
    // Draws still waiting in the batches must reach the target first, or the copy would lack them.
    flush_flat_at(15301);
    flush_tex_at(15302);
    fg_blit2(context_state().hr_fbo, k.fbo, L.dx * S, y0 * S, 0, 0, w, h);
    k.S = S;
    k.li = layer;
    // Set only after the copy, so a failed allocation above never makes an empty slot the newest.
    rp_state().kept_newest = int(&k - rp_state().kept);
}

// Returns 1 when the destination holds the warped picture and 0 when the caller has to make the
// frame another way. cur, and other if given, must be elements of the capture's layer array,
// because their index is found by pointer subtraction. Destination position and size are in native
// pixels and are multiplied by scale here.
int fg_reproject(const FgLayer* cur, const FgLayer* other, double t, GLuint dst_fbo, int dst_x, int dst_y, int w, int h,
                 float x_offset, int scale) {
    if (w < 1 || h < 1 || !rp_resources()) return 0;
    const int cur_index = int(cur - fg_capture().layers);
    // View centres: where each view's projection puts the origin on screen.
    double sum[4][3] = {}, n[4] = {};
    const uint32_t np = cur->prims.count;
    if (fg_capture().verts && fg_capture().verts_cap >= np)
        for (uint32_t i = 0; i < np; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgVertMatch& m = fg_capture().verts[3 * i + k];
                const FgPrim& p = cur->prims.prims[i];
                const float z = p.pos[k][2], H = p.proj[k];
                // Only camera-matched corners tell where a view's centre is. The depth limit keeps
                // the division below well behaved.
                if (m.kind != FG_CAMERA || m.view < 0 || m.view > 3 || z < 1.0f || !(H > 0)) continue;
                // Solves the projection for its centre and averages over the corners. With sx 200,
                // x 50, projection distance 320 and depth 400 the offset is 50 * 320 / 400 = 40,
                // so the centre is 160.
                sum[m.view][0] += p.sx[k] - p.pos[k][0] * H / z;
                sum[m.view][1] += p.sy[k] - p.pos[k][1] * H / z;
                sum[m.view][2] += H;
                n[m.view] += 1;
            }
    float views[16];
    for (int v = 0; v < 4; ++v) {
        float* u = &views[4 * v];
        // The fourth value says whether the view has a centre. A view without samples gets
        // distance 1, which avoids a division by zero in the shader, and its triangles never
        // become class 1.
        if (n[v] > 0)
            u[0] = float(sum[v][0] / n[v]), u[1] = float(sum[v][1] / n[v]), u[2] = float(sum[v][2] / n[v]), u[3] = 1;
        else
            u[0] = u[1] = 0, u[2] = 1, u[3] = 0;
    }
    double A = 0;
    for (uint32_t v = 0; v < fg_capture().fit.views && v < 4; ++v) {
        const float* r = fg_capture().fit.view[v].rect;
        A = std::max(A, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    // Views below 15 percent of the largest one are treated as overlays; with a 320 by 240 main
    // view the limit is 11520 pixels.
    A *= 0.15;

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), blend = glIsEnabled(GL_BLEND),
                    stencil = glIsEnabled(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    // Every return from here on goes through this, which puts back the saved viewport and
    // switches, unbinds what was used and counts the frame as made or fallen back. The depth test
    // is not saved: it is left off with GL_LESS.
    auto restore = [&](bool ok) {
        p_glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, 0);
        p_glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (blend) glEnable(GL_BLEND);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (ok)
            s_rp_frames.fetch_add(1);
        else
            s_rp_fallback.fetch_add(1);
        return ok ? 1 : 0;
    };
    const RpKept* src = nullptr;
    const RpKept* prev = nullptr;
    // The kept picture must match the layer, scale and exact size, since the shaders address its
    // texels directly.
    for (const RpKept& k : rp_state().kept)
        if (k.li == cur_index && k.S == scale && k.w == w * scale && k.h == h * scale) src = &k;
    if (!src) return restore(false);
    const int other_index = other ? int(other - fg_capture().layers) : -1;
    // Without another layer the index is -1, so the li >= 0 test stops an emptied slot from
    // matching it.
    for (const RpKept& k : rp_state().kept)
        if (&k != src && k.li >= 0 && k.li == other_index && k.w == src->w && k.h == src->h) prev = &k;

    // Starting from the unmoved newest picture means that gaps opened by the warp show old pixels
    // instead of leftovers in the target.
    fg_blit2(src->fbo, dst_fbo, 0, 0, dst_x * scale, dst_y * scale, w * scale, h * scale);

    // Several in-between frames of one pair get the same key and share the depth-id pass. With 5
    // flips, layer 1 and width 320 it is 20480 + 1024 + 320 = 21824. The height is not part of it,
    // so the texture size is compared as well.
    const uint64_t key = fg_counters().flips.load() * 4096 + uint64_t(cur_index) * 1024 + uint64_t(w);
    if (!(key == s_rp_key && s_rp_zw == 2 * w && s_rp_zh == 2 * h)) {
        const auto t0 = std::chrono::steady_clock::now();
        // Sizes and key are zeroed before the new texture is made, so if its framebuffer is
        // incomplete the next call starts afresh.
        if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || !s_rp_ztex) {
            if (s_rp_zfbo) p_glDeleteFramebuffers(1, &s_rp_zfbo);
            if (s_rp_ztex) glDeleteTextures(1, &s_rp_ztex);
            s_rp_zfbo = s_rp_ztex = 0;
            s_rp_zw = s_rp_zh = 0;
            s_rp_key = 0;
            fg_cost_cold(&fg_feedback().cost, 3);
            s_rp_ztex = make_tex(GL_RGBA32F, 2 * w, 2 * h, GL_RGBA, GL_FLOAT);
            p_glGenFramebuffers(1, &s_rp_zfbo);
            p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_rp_zfbo);
            p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_rp_ztex, 0);
            if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                p_glDeleteFramebuffers(1, &s_rp_zfbo);
                glDeleteTextures(1, &s_rp_ztex);
                s_rp_zfbo = s_rp_ztex = 0;
                return restore(false);
            }
            s_rp_zw = 2 * w, s_rp_zh = 2 * h;
        }
        if (np > s_rp_needle_cap) {
            void* grown = FrameGen::grow(rp_state().needle, np);
            if (!grown) return restore(false);
            rp_state().needle = static_cast<uint8_t*>(grown);
            s_rp_needle_cap = np;
        }
        if (np) fg_hud_match(&cur->prims, other ? &other->prims : nullptr, 24.0f, rp_state().needle);
        rp_state().needle_n = np;
        int count = 0;
        bool grew = true;
        const float dx = float(cur->dx), dy = float(cur->dy);
        // Triangles are pushed in the order of the log and drawn without a depth test, so a later
        // one covers an earlier one as in the real picture.
        for (int32_t c = 0; c < cur->ncmd && grew; ++c) {
            const uint8_t* e = cur->log + cur->offs[c];
            uint16_t op;
            std::memcpy(&op, e, 2);
            int32_t a[4];
            std::memcpy(a, e + 8, 16);
            if (rth_is_rect(RthOp(op))) {
                grew = rp_push_quad(&count, 2 * (a[0] - dx + x_offset), 2 * (a[1] - dy),
                                    2 * (a[0] - dx + a[2] + x_offset), 2 * (a[1] - dy + a[3])) != 0;
                continue;
            }
            if (!rth_is_triangle(RthOp(op)) || !cur->map || c >= cur->mapcap || cur->map[c] < 0) continue;
            const uint32_t i = uint32_t(cur->map[c]);
            const FgPrim& p = cur->prims.prims[i];
            const FgVertMatch* m =
                (fg_capture().verts && fg_capture().verts_cap >= np) ? &fg_capture().verts[3 * i] : nullptr;
            const bool car = m && rp_is_car(&cur->prims, i);
            // For view, -2 means no corner seen yet and -1 that corners disagree. first_view
            // belongs to the first usable corner and serves the small-view test even when the
            // triangle as a whole cannot be warped.
            int first_view = -1, view = -2;
            bool all = m != nullptr;
            for (int k = 0; k < 3 && m; ++k) {
                // Object-matched corners may move with the camera too, unless rp_is_car picks out
                // the triangle, which then stays class 2.
                const bool usable = (m[k].kind == FG_CAMERA || (m[k].kind == FG_OBJECT && !car)) && p.pos[k][2] >= 1.0f;
                if (usable && first_view < 0) first_view = m[k].view;
                if (!usable) all = false;
                if (view == -2)
                    view = m[k].view;
                else if (view != m[k].view)
                    view = -1;
            }
            auto area_of = [&](int v) {
                const float* r = fg_capture().fit.view[v].rect;
                return double(r[2] - r[0]) * double(r[3] - r[1]);
            };
            float cls = 2, iz[3] = {0, 0, 0}, vw = 0;
            // Class 1 needs all three corners usable in one view that has a centre, a good fit and
            // enough area. Anything else starts as class 2, to be drawn again by replay.
            if (all && view >= 0 && view <= 3 && views[4 * view + 3] > 0 && fg_capture().fit.view[view].ok &&
                area_of(view) >= A) {
                cls = 1, vw = float(view);
                for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.pos[k][2];
            } else if (no_source(p) || (first_view >= 0 && first_view <= 3 && area_of(first_view) < A)) {
                // A keyless or small-view triangle becomes class 3 when fg_hud_match marked it,
                // and otherwise class 0, which keeps its pixels where they are.
                cls = (i < rp_state().needle_n && rp_state().needle[i]) ? 3 : 0;
            }
            for (int k = 0; k < 3 && grew; ++k)
                grew = push_vertex(&count, 2 * (p.sx[k] + x_offset), 2 * p.sy[k], iz[k], cls, vw);
        }
        // Pushed after the scene so that the marks lie on top of it.
        if (grew) grew = overlay_marks(*cur, true, x_offset, A, &count);
        // The other layer's small overlays are marked too; the difference in wide_off shifts them
        // into the current layer's position.
        if (grew && other && other->valid)
            grew = overlay_marks(*other, false, x_offset + float(other->wide_off - cur->wide_off), A, &count);
        if (!grew) return restore(false);
        p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_rp_zfbo);
        glViewport(0, 0, 2 * w, 2 * h);
        glDisable(GL_DEPTH_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        if (count > 0) {
            p_glBindVertexArray(s_rp_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(count) * 20), s_rp_v, GL_STREAM_DRAW);
            p_glUseProgram(s_rp_zprog);
            p_glUniform2f(s_zp_size, float(2 * w), float(2 * h));
            glDrawArrays(GL_TRIANGLES, 0, count);
        }
        // Stored only once the pass is complete, so a pass given up earlier is not taken for a
        // finished one.
        s_rp_key = key;
        s_rp_zn.store(uint32_t(count));
        s_rp_zpasses.fetch_add(1);
        s_rp_t_z.store(ms_since(t0));
    }

    // Warp.
    const auto t1 = std::chrono::steady_clock::now();
    // Three rows of four floats for each of four views; row 1 of view 2 starts at float 4 * (3 * 2
    // + 1) = 28.
    float M[48] = {};
    for (uint32_t v = 0; v < fg_capture().fit.views && v < 4; ++v) {
        float m[9], tr[3];
        if (!fg_view_affine(&fg_capture().fit, int(v), t, m, tr)) continue;
        for (int r = 0; r < 3; ++r) {
            float* row = &M[4 * (3 * v + r)];
            row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = tr[r];
        }
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, dst_fbo);
    glViewport(dst_x * scale, dst_y * scale, w * scale, h * scale);
    // glClear obeys the scissor but not the viewport, so this confines the depth clear to the
    // destination rectangle.
    glEnable(GL_SCISSOR_TEST);
    glScissor(dst_x * scale, dst_y * scale, w * scale, h * scale);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // Where moved cells overlap, the nearest one wins.
    glDepthFunc(GL_LESS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src->tex);
    p_glUseProgram(s_rp_wprog);
    p_glUniform1i(s_wp_z, 1);
    p_glUniform2f(s_wp_zsize, float(2 * w), float(2 * h));
    p_glUniform1f(s_wp_zs, 2.0f);
    p_glUniform2f(s_wp_grid, float(w + 1), float(h + 1));
    p_glUniform2f(s_wp_size, float(w), float(h));
    p_glUniform2f(s_wp_ox, x_offset, 0.0f);
    p_glUniform4fv(s_wp_view, 4, views);
    p_glUniform4fv(s_wp_M, 12, M);
    p_glUniform1i(s_wp_src, 0);
    p_glUniform2f(s_wp_srcorg, 0.0f, 0.0f);
    p_glUniform1f(s_wp_S, float(scale));
    p_glUniform1i(s_wp_dbg, s_rp_dbg);
    p_glBindVertexArray(s_rp_evao);
    // Six vertices per native pixel, whatever the scale: 320 by 240 gives 460800.
    glDrawArrays(GL_TRIANGLES, 0, w * h * 6);

    // Resolve.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Removes the warp's depths so that later drawing into this target is not tested against them.
    glClear(GL_DEPTH_BUFFER_BIT);
    p_glActiveTexture(GL_TEXTURE2);
    // Unit 2 gets a real texture even without a previous picture; u_has_prev decides whether the
    // shader reads it.
    glBindTexture(GL_TEXTURE_2D, prev ? prev->tex : src->tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUseProgram(s_rp_rprog);
    p_glUniform1i(s_rs_src, 0);
    p_glUniform1i(s_rs_z, 1);
    p_glUniform1i(s_rs_prev, 2);
    p_glUniform1i(s_rs_has_prev, prev && !s_rp_noprev ? 1 : 0);
    p_glUniform2f(s_rs_zsize, float(2 * w), float(2 * h));
    // gl_FragCoord counts from the corner of the whole target, so the shader needs the rectangle's
    // origin in scaled pixels.
    p_glUniform2f(s_rs_org, float(dst_x * scale), float(dst_y * scale));
    p_glUniform2f(s_rs_srcorg, 0.0f, 0.0f);
    p_glUniform1f(s_rs_S, float(scale));
    p_glUniform1i(s_rs_dbg, s_rp_dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
    s_rp_t_w.store(ms_since(t1));
    return restore(true);
}

}  // namespace glr

extern "C" {

uint64_t gl_renderer_rp_depth_passes_for_test(void) { return glr::s_rp_zpasses.load(); }

// The flag is read only while the programs are built, so it has no effect on programs already in
// use. Clearing it also lifts a recorded failure so that the next rp_resources call tries again;
// the reproject switch itself is not turned back on here.
void gl_renderer_rp_break_program_for_test(int on) {
    glr::s_rp_break_for_test = on;
    if (glr::s_rp_built < 0 && !on) glr::s_rp_built = 0;
}

}  // extern "C"
