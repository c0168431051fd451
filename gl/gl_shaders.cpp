// GLSL 3.30 sources of the renderer's programs: the two polygon programs that draw into the scaled VRAM surface
// (the textured one emulates the console's texture unit from the native 16-bit words), the utility programs
// that move VRAM between surfaces, and the present and frame-blend programs.
#include "gl/gl_shaders.h"

namespace glr {

// Both polygon vertex stages place their corners through ndc_of, which maps rows 0 to 512 and a
// width of 2 * u_xhalf onto -1 to 1. A negative u_xscale keeps the middle band unscaled and
// stretches the sides by its magnitude, meeting at the band's edges: with half 512, centre 512 and
// scale -2 the band is 256 to 768, and x = 100 goes to 256 - 156 * 2 = -56. In depth_of an sz of
// 0.5 or less gives 0; with no bias 256 gives 0 and 768 gives 0.5. The max with 1.0 keeps the
// divisor positive, and a positive u_zbias brings the depth nearer.
#define ZP_GLSL_COMMON_TRANSFORM                                                                             \
    "uniform float u_shift;\n"                                                                               \
    "uniform float u_xoff;\n"                                                                                \
    "uniform float u_xhalf;\n"                                                                               \
    "uniform float u_xscale;\n"                                                                              \
    "uniform float u_xcenter;\n"                                                                             \
    "uniform float u_zbias;\n"                                                                               \
    "float stretch_x(float xb) {\n"                                                                          \
    "    if (u_xscale < 0.0) {\n"                                                                            \
    "        float s = -u_xscale;\n"                                                                         \
    "        float h = u_xhalf / s;\n"                                                                       \
    "        float l = u_xcenter - h, r = u_xcenter + h;\n"                                                  \
    "        if (xb < l) return l + (xb - l) * s;\n"                                                         \
    "        if (xb > r) return r + (xb - r) * s;\n"                                                         \
    "        return xb;\n"                                                                                   \
    "    }\n"                                                                                                \
    "    return (xb - u_xcenter) * u_xscale + u_xcenter;\n"                                                  \
    "}\n"                                                                                                    \
    "float depth_of(float sz) {\n"                                                                           \
    "    if (sz <= 0.5) return 0.0;\n"                                                                       \
    "    float b = u_zbias > 0.0 ? 48.0 : 0.0;\n"                                                            \
    "    return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - b, 1.0) + 256.0);\n"                               \
    "}\n"                                                                                                    \
    "vec2 ndc_of(vec2 p) {\n"                                                                                \
    "    return vec2((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
    "}\n"

// Dithering and the storage basis of 5-bit channels, shared by both polygon programs. The 4x4 matrix's offsets
// (each plus 4, a nibble each, two rows to a word) are picked by a shift: a CPU rasteriser looks a table up one
// lane at a time, and runs the look-up, masked, even where dithering is off. ZP_DITHERS false (a program for
// batches without a dithered primitive) leaves dithering out.
#define ZP_GLSL_DITHER                                                                              \
    "uniform int u_dither;\n"                                                                       \
    "uniform int u_accurate;\n"                                                                     \
    "vec3 store5(vec3 k) { return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0; }\n"              \
    "int dither_offset(vec2 native_pos) {\n"                                                        \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native_pos))) & 3;\n"      \
    "    uint rows = p.y < 2 ? 0x37265140u : 0x26374051u;\n"                                        \
    "    return int((rows >> uint(((p.y & 1) * 4 + p.x) * 4)) & 15u) - 4;\n"                        \
    "}\n"                                                                                           \
    "vec3 dither(vec3 c, vec2 native_pos, bool eligible) {\n"                                       \
    "    if (!ZP_DITHERS || u_dither == 0 || !eligible) return c;\n"                                \
    "    vec3 k = clamp(floor((c * 255.0 + float(dither_offset(native_pos))) / 8.0), 0.0, 31.0);\n" \
    "    return store5(k);\n"                                                                       \
    "}\n"                                                                                           \
    "vec3 reduce8(ivec3 c8, vec2 native_pos, bool eligible) {\n"                                    \
    "    int d = ZP_DITHERS && u_dither != 0 && eligible ? dither_offset(native_pos) : 0;\n"        \
    "    return store5(vec3(clamp(c8 + d, 0, 255) >> 3));\n"                                        \
    "}\n"

// The console's triangle rules evaluated per fragment at scale 1 (the software rasteriser's rules). Coverage:
// the fixed-point edge walk, whose x on row y of an edge from (xa, ya) down to (xb, yb) works out to
// xa + ceil((xb - xa) * (y - ya) / (yb - ya)) for edges shorter than 2048 rows; spans run from the smaller edge
// x up to, not including, the larger; top row in, bottom row out. Attributes: 12-bit fixed-point steps from
// the first vertex with a 0x800 bias. 32-bit arithmetic holds for triangles no larger than the front end draws
// (1024 x 512): products that wrap still leave the right low bits, and every covered pixel's sum is small.
// An edge's x is at most the pixel's exactly when (xb - xa) * (y - ya) <= (x - xa) * (yb - ya): no division per
// fragment (a CPU rasteriser divides each lane on its own), and a pixel lies in the span exactly when one of its
// two edges is at or left of it. The triangle arrives flat.
#define ZP_GLSL_EXACT                                                                                         \
    "bool edge_at_or_left(ivec2 a, ivec2 b, ivec2 px) {\n"                                                    \
    "    return (b.x - a.x) * (px.y - a.y) <= (px.x - a.x) * (b.y - a.y);\n"                                  \
    "}\n"                                                                                                     \
    "bool exact_covers(ivec2 p0, ivec2 p1, ivec2 p2, ivec2 px) {\n"                                           \
    "    if ((p1.x - p0.x) * (p2.y - p0.y) == (p2.x - p0.x) * (p1.y - p0.y)) return false;\n"                 \
    "    ivec2 v0 = p0, v1 = p1, v2 = p2, t;\n"                                                               \
    "    if (v1.y < v0.y) { t = v0; v0 = v1; v1 = t; }\n"                                                     \
    "    if (v2.y < v1.y) { t = v1; v1 = v2; v2 = t; if (v1.y < v0.y) { t = v0; v0 = v1; v1 = t; } }\n"       \
    "    if (px.y < v0.y || px.y >= v2.y) return false;\n"                                                    \
    "    bool l = edge_at_or_left(v0, v2, px);\n"                                                             \
    "    bool s = px.y < v1.y ? edge_at_or_left(v0, v1, px) : edge_at_or_left(v1, v2, px);\n"                 \
    "    return l != s;\n"                                                                                    \
    "}\n"                                                                                                     \
    "int fixed_at(ivec2 p0, int a0, ivec2 g, ivec2 px) {\n"                                                   \
    "    return (a0 * 4096 + 2048 + g.x * (px.x - p0.x) + g.y * (px.y - p0.y)) >> 12;\n"                      \
    "}\n"                                                                                                     \
    "int colour_at(ivec2 p0, int a0, ivec2 g, ivec2 px) { return clamp(fixed_at(p0, a0, g, px), 0, 255); }\n" \
    "ivec3 unpack24(float f) { int c = int(f); return ivec3(c & 255, (c >> 8) & 255, (c >> 16) & 255); }\n"

// The 12-bit fixed-point steps of one attribute across a triangle (x step, y step). They hold for the whole
// triangle, so the vertex stage works them out once instead of every fragment dividing again. A triangle
// without area gets none (the fragment stage draws nothing of it).
#define ZP_GLSL_GRADIENTS                                                                       \
    "int grad12(int n, int a) {\n"                                                              \
    "    int an = abs(n), aa = abs(a);\n"                                                       \
    "    int q = an / aa, r = an - q * aa;\n"                                                   \
    "    int g = q * 4096 + (r * 4096) / aa;\n"                                                 \
    "    return (n < 0) != (a < 0) ? -g : g;\n"                                                 \
    "}\n"                                                                                       \
    "ivec2 steps_of(ivec2 p0, ivec2 p1, ivec2 p2, int a0, int a1, int a2) {\n"                  \
    "    int e1x = p1.x - p0.x, e1y = p1.y - p0.y, e2x = p2.x - p0.x, e2y = p2.y - p0.y;\n"     \
    "    int area = e1x * e2y - e2x * e1y;\n"                                                   \
    "    if (area == 0) return ivec2(0);\n"                                                     \
    "    int d1 = a1 - a0, d2 = a2 - a0;\n"                                                     \
    "    return ivec2(grad12(d1 * e2y - d2 * e1y, area), grad12(d2 * e1x - d1 * e2x, area));\n" \
    "}\n"                                                                                       \
    "ivec3 unpack24_vs(float f) { int c = int(f); return ivec3(c & 255, (c >> 8) & 255, (c >> 16) & 255); }\n"

// The alpha of a_col packs several fields, peeled from the top: 131072 must come off before 65536
// is tested, or dithering would read as perspective and leave a wrong sz. With a = 397313 the mask
// is 1 and code 198656, which leaves dithering on, cp on and sz 2048, so w = 2. A negative alpha
// means no depth: zn is 0.9999 and v_3d 0. Multiplying the position by w leaves it unmoved after
// the divide and changes just the smooth outputs. For kind 2 in a_ex2.y the corners and packed
// colours in a_ex0 to a_ex2 yield the colour steps, which the fragment stage needs flat.
const char* const kGeoVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "layout(location = 2) in vec4 a_ex0;\n"
    "layout(location = 3) in vec4 a_ex1;\n"
    "layout(location = 4) in vec4 a_ex2;\n" ZP_GLSL_COMMON_TRANSFORM ZP_GLSL_GRADIENTS "flat out ivec4 v_step_rg;\n"
    "flat out ivec2 v_step_b;\n"
    "flat out vec4 v_ex0;\n"
    "flat out vec4 v_ex1;\n"
    "flat out vec4 v_ex2;\n"
    "noperspective out vec4 v_col;\n"
    "smooth out vec3 v_pcol;\n"
    "smooth out float v_pmask;\n"
    "flat out float v_cp;\n"
    "flat out float v_dith;\n"
    "flat out float v_3d;\n"
    "noperspective out vec2 v_npos;\n"
    "void main() {\n"
    "    float a = a_col.a;\n"
    "    float mask = 0.0, sz = 0.0, cp = 0.0, dith = 0.0, zn = 0.0;\n"
    "    if (a >= 0.0) {\n"
    "        float code = floor(a / 2.0);\n"
    "        mask = a - 2.0 * code;\n"
    "        if (code >= 131072.0) { dith = 1.0; code -= 131072.0; }\n"
    "        if (code >= 65536.0) { cp = 1.0; sz = code - 65536.0; } else { sz = code; }\n"
    "        zn = depth_of(sz);\n"
    "    } else {\n"
    "        zn = 0.9999;\n"
    "    }\n"
    "    float w = (sz > 0.5 && cp > 0.5) ? sz / 1024.0 : 1.0;\n"
    "    vec2 p = ndc_of(a_pos);\n"
    "    gl_Position = vec4(p * w, zn * w, w);\n"
    "    v_col = vec4(a_col.rgb, mask);\n"
    "    v_pcol = a_col.rgb;\n"
    "    v_pmask = mask;\n"
    "    v_cp = cp;\n"
    "    v_dith = dith;\n"
    "    v_3d = (a >= 0.0 && sz > 0.5) ? 1.0 : 0.0;\n"
    // The fragment's native position is floored into its pixel (coverage, dithering). Its sample lies u_shift short
    // of the centre of its subpixel, 1/64 of a pixel past the pixel's edge at scale 1, where the interpolation of a
    // long sliver can err by more: the centre leaves half a subpixel either way. A stretched pass has no centre.
    "    v_npos = a_pos + vec2(u_xscale == 1.0 ? u_shift : 0.0, u_shift);\n"
    "    v_ex0 = a_ex0;\n"
    "    v_ex1 = a_ex1;\n"
    "    v_ex2 = a_ex2;\n"
    "    v_step_rg = ivec4(0);\n"
    "    v_step_b = ivec2(0);\n"
    "    if (int(a_ex2.y + 0.5) == 2) {\n"
    "        ivec2 p0 = ivec2(a_ex0.xy), p1 = ivec2(a_ex0.zw), p2 = ivec2(a_ex1.xy);\n"
    "        ivec3 c0 = unpack24_vs(a_ex1.z), c1 = unpack24_vs(a_ex1.w), c2 = unpack24_vs(a_ex2.x);\n"
    "        v_step_rg = ivec4(steps_of(p0, p1, p2, c0.r, c1.r, c2.r), steps_of(p0, p1, p2, c0.g, c1.g, c2.g));\n"
    "        v_step_b = steps_of(p0, p1, p2, c0.b, c1.b, c2.b);\n"
    "    }\n"
    "}\n";

// ZP_GEO_EXACT 0 leaves out the console's triangle walk: a batch without exact triangles (every batch drawn above
// scale 1) is drawn without it, since a CPU rasteriser runs the walk's branch, masked, on every pixel; likewise
// ZP_GEO_DITHER, ZP_GEO_PERSP and ZP_GEO_BLOOM 0 leave out dithering, perspective colours and the bloom marks.
const char* const kGeoFs =
    "#version 330 core\n"
    "#ifndef ZP_GEO_EXACT\n"
    "#define ZP_GEO_EXACT 1\n"
    "#endif\n"
    "#ifndef ZP_GEO_DITHER\n"
    "#define ZP_GEO_DITHER 1\n"
    "#endif\n"
    "#ifndef ZP_GEO_PERSP\n"
    "#define ZP_GEO_PERSP 1\n"
    "#endif\n"
    "#ifndef ZP_GEO_BLOOM\n"
    "#define ZP_GEO_BLOOM 1\n"
    "#endif\n"
    "#define ZP_DITHERS (ZP_GEO_DITHER != 0)\n"
    "noperspective in vec4 v_col;\n"
    "smooth in vec3 v_pcol;\n"
    "smooth in float v_pmask;\n"
    "flat in float v_cp;\n"
    "flat in float v_dith;\n"
    "flat in float v_3d;\n"
    "noperspective in vec2 v_npos;\n"
    "flat in ivec4 v_step_rg;\n"
    "flat in ivec2 v_step_b;\n"
    "flat in vec4 v_ex0;\n"
    "flat in vec4 v_ex1;\n"
    "flat in vec4 v_ex2;\n"
    "uniform int u_bcls;\n"
    "uniform int u_badd;\n" ZP_GLSL_DITHER ZP_GLSL_EXACT "out vec4 frag;\n"
    "void main() {\n"
    "    if (ZP_GEO_BLOOM != 0 && u_bcls != 0) {\n"
    "        if (u_bcls == 1 && !(v_3d > 0.999 || u_badd != 0)) discard;\n"
    "        frag = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    vec4 c = ZP_GEO_PERSP != 0 && v_cp != 0.0 ? vec4(v_pcol, v_pmask) : v_col;\n"
    "#if ZP_GEO_EXACT\n"
    "    int kind = int(v_ex2.y + 0.5);\n"
    "    if (kind != 0) {\n"
    "        ivec2 p0 = ivec2(v_ex0.xy), p1 = ivec2(v_ex0.zw), p2 = ivec2(v_ex1.xy), px = ivec2(floor(v_npos));\n"
    "        if (!exact_covers(p0, p1, p2, px)) discard;\n"
    "        ivec3 k = ivec3(floor(c.rgb * 255.0 + 0.5));\n"
    "        if (kind == 2) {\n"
    "            ivec3 c0 = unpack24(v_ex1.z), c1 = unpack24(v_ex1.w), c2 = unpack24(v_ex2.x);\n"
    "            k = ivec3(colour_at(p0, c0.r, v_step_rg.xy, px), colour_at(p0, c0.g, v_step_rg.zw, px),\n"
    "                      colour_at(p0, c0.b, v_step_b, px));\n"
    "        }\n"
    "        c.rgb = reduce8(k, v_npos, v_dith > 0.5);\n"
    "    } else {\n"
    "        c.rgb = dither(c.rgb, v_npos, v_dith > 0.5);\n"
    "    }\n"
    "#else\n"
    "    c.rgb = dither(c.rgb, v_npos, v_dith > 0.5);\n"
    "#endif\n"
    "    frag = c;\n"
    "}\n";

// With bit 32 of a_filter set, a_limits, a_hd_source and a_col change meaning: they hold the
// triangle's corners, packed colours and packed texture coordinates, so the fragment stage must
// take its exact branch before it treats them as limits or colour. Corners are rounded with
// floor(x + 0.5) because to_int truncates towards zero and would turn -3 into -2. Otherwise a
// negative a_col.a carries sz, plus 65536 for perspective colour. A positive a_q takes precedence
// for w and selects v_puv. a_semi holds the blend mode in its low three bits and dithering above:
// 10 is mode 2, dithered.
const char* const kTexVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n" ZP_GLSL_COMMON_TRANSFORM ZP_GLSL_GRADIENTS
    "noperspective out vec2 v_uv;\n"
    "smooth out vec2 v_puv;\n"
    "noperspective out vec3 v_col;\n"
    "smooth out vec3 v_pcol;\n"
    "noperspective out vec2 v_npos;\n"
    "flat out ivec2 v_tpage;\n"
    "flat out ivec2 v_clut;\n"
    "flat out int v_depth;\n"
    "flat out int v_raw;\n"
    "flat out ivec4 v_limits;\n"
    "flat out int v_semi;\n"
    "flat out int v_dith;\n"
    "flat out int v_persp;\n"
    "flat out int v_twin;\n"
    "flat out vec4 v_hd_source;\n"
    "flat out int v_hd_mode;\n"
    "flat out int v_filter;\n"
    "flat out float v_cp;\n"
    "flat out float v_3d;\n"
    "flat out vec4 v_exc;\n"
    "flat out ivec4 v_step_rg;\n"
    "flat out ivec2 v_step_b;\n"
    "flat out ivec4 v_step_uv;\n"
    "int to_int(float f) { return int(f + 0.5); }\n"
    "void main() {\n"
    "    float pz = a_col.a < 0.0 ? -a_col.a : 0.0;\n"
    "    float cp = 0.0, sz = pz;\n"
    "    if (pz >= 65536.0) { cp = 1.0; sz = pz - 65536.0; }\n"
    "    float w = 1.0;\n"
    "    if (a_q > 0.0) w = 1.0 / a_q;\n"
    "    else if (sz > 0.5 && cp > 0.5) w = sz / 1024.0;\n"
    "    vec2 p = ndc_of(a_pos);\n"
    "    gl_Position = vec4(p * w, depth_of(sz) * w, w);\n"
    "    v_uv = a_uv;\n"
    "    v_puv = a_uv;\n"
    "    v_col = a_col.rgb;\n"
    "    v_pcol = a_col.rgb;\n"
    // The fragment's native position is floored into its pixel (coverage, dithering). Its sample lies u_shift short
    // of the centre of its subpixel, 1/64 of a pixel past the pixel's edge at scale 1, where the interpolation of a
    // long sliver can err by more: the centre leaves half a subpixel either way. A stretched pass has no centre.
    "    v_npos = a_pos + vec2(u_xscale == 1.0 ? u_shift : 0.0, u_shift);\n"
    "    v_tpage = ivec2(to_int(a_tpage.x), to_int(a_tpage.y));\n"
    "    v_clut = ivec2(to_int(a_clut.x), to_int(a_clut.y));\n"
    "    v_depth = to_int(a_depth);\n"
    "    v_raw = to_int(a_raw);\n"
    "    v_limits = ivec4(floor(a_limits + 0.5));\n"
    "    int semi = to_int(a_semi);\n"
    "    v_semi = semi & 7;\n"
    "    v_dith = semi >> 3;\n"
    "    v_persp = a_q > 0.0 ? 1 : 0;\n"
    "    v_twin = to_int(a_twin);\n"
    "    v_hd_source = a_hd_source;\n"
    "    v_hd_mode = to_int(a_hd_mode);\n"
    "    v_filter = to_int(a_filter);\n"
    "    v_cp = cp;\n"
    "    v_3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "    v_exc = a_col;\n"
    "    v_step_rg = ivec4(0);\n"
    "    v_step_b = ivec2(0);\n"
    "    v_step_uv = ivec4(0);\n"
    "    if ((to_int(a_filter) & 32) != 0) {\n"
    "        ivec4 corners = ivec4(floor(a_limits + 0.5));\n"
    "        ivec2 p0 = corners.xy, p1 = corners.zw, p2 = ivec2(a_hd_source.xy);\n"
    "        ivec3 c0 = unpack24_vs(a_col.x), c1 = unpack24_vs(a_col.y), c2 = unpack24_vs(a_col.z);\n"
    "        ivec3 t0 = unpack24_vs(a_hd_source.z), t1 = unpack24_vs(a_hd_source.w), t2 = unpack24_vs(a_col.w);\n"
    "        v_step_rg = ivec4(steps_of(p0, p1, p2, c0.r, c1.r, c2.r), steps_of(p0, p1, p2, c0.g, c1.g, c2.g));\n"
    "        v_step_b = steps_of(p0, p1, p2, c0.b, c1.b, c2.b);\n"
    "        v_step_uv = ivec4(steps_of(p0, p1, p2, t0.x, t1.x, t2.x), steps_of(p0, p1, p2, t0.y, t1.y, t2.y));\n"
    "    }\n"
    "}\n";

// ZP_TEX_KINDS names the kinds of primitive a program draws and what they need (dithering, perspective, raw
// texels, texture windows, bloom marks; kTexKind* in gl_programs.h). A batch holding fewer gets a program compiled
// with only theirs, since a CPU rasteriser runs every branch for every pixel.
const char* const kTexFs =
    "#version 330 core\n"
    "#ifndef ZP_TEX_KINDS\n"
    "#define ZP_TEX_KINDS 32767\n"
    "#endif\n"
    "#define ZP_DITHERS ((ZP_TEX_KINDS & 1024) != 0)\n"
    "#define ZP_PERSP ((ZP_TEX_KINDS & 2048) != 0)\n"
    "#define ZP_RAW ((ZP_TEX_KINDS & 4096) != 0)\n"
    "#define ZP_WINDOWS ((ZP_TEX_KINDS & 8192) != 0)\n"
    "#define ZP_BLOOM ((ZP_TEX_KINDS & 16384) != 0)\n"
    // A program for one kind of primitive takes that kind's branch without testing for it: the other branches, and
    // the tests after them on what the branch found, fold away.
    "#define ZP_ONLY(kind) ((ZP_TEX_KINDS & 63) == kind)\n"
    "noperspective in vec2 v_uv;\n"
    "smooth in vec2 v_puv;\n"
    "noperspective in vec3 v_col;\n"
    "smooth in vec3 v_pcol;\n"
    "noperspective in vec2 v_npos;\n"
    "flat in ivec2 v_tpage;\n"
    "flat in ivec2 v_clut;\n"
    "flat in int v_depth;\n"
    "flat in int v_raw;\n"
    "flat in ivec4 v_limits;\n"
    "flat in int v_semi;\n"
    "flat in int v_dith;\n"
    "flat in int v_persp;\n"
    "flat in int v_twin;\n"
    "flat in vec4 v_hd_source;\n"
    "flat in int v_hd_mode;\n"
    "flat in int v_filter;\n"
    "flat in float v_cp;\n"
    "flat in float v_3d;\n"
    "uniform usampler2D u_vram;\n"
    "uniform usampler2D u_palette;\n"
    "uniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass;\n"
    "uniform int u_semimode;\n"
    "uniform int u_maskset;\n"
    "uniform int u_aniso;\n"
    "uniform int u_bcls;\n"
    "uniform float u_shift;\n"
    "flat in vec4 v_exc;\n"
    "flat in ivec4 v_step_rg;\n"
    "flat in ivec2 v_step_b;\n"
    "flat in ivec4 v_step_uv;\n" ZP_GLSL_DITHER ZP_GLSL_EXACT "layout(location = 0, index = 0) out vec4 frag;\n"
    "layout(location = 0, index = 1) out vec4 blend_factor;\n"
    "uint read_word(usampler2D s, int x, int y) {\n"
    "    ivec2 p = ivec2(x & 1023, y & 511);\n"
    "    ivec2 size = textureSize(s, 0);\n"
    "    if (p.x >= size.x || p.y >= size.y) return 0u;\n"
    "    return texelFetch(s, p, 0).r;\n"
    "}\n"
    "ivec2 window_uv(ivec2 uv) {\n"
    "    uv &= 255;\n"
    "    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;\n"
    "    if (ZP_WINDOWS && (mx != 0 || my != 0)) {\n"
    "        uv.x = (uv.x & ~(mx * 8)) | ((ox & mx) * 8);\n"
    "        uv.y = (uv.y & ~(my * 8)) | ((oy & my) * 8);\n"
    "    } else {\n"
    "        uv = clamp(uv, v_limits.xy, v_limits.zw);\n"
    "    }\n"
    "    return uv;\n"
    "}\n"
    "uint fetch_at(ivec2 uv) {\n"
    "#if (ZP_TEX_KINDS & 128) != 0\n"
    "#if (ZP_TEX_KINDS & 768) != 0\n"
    "    if (v_depth == 0)\n"
    "#endif\n"
    "    {\n"
    "        uint w = read_word(u_vram, v_tpage.x + (uv.x >> 2), v_tpage.y + uv.y);\n"
    "        int index = int((w >> uint((uv.x & 3) * 4)) & 15u);\n"
    "        return read_word(u_palette, v_clut.x + index, v_clut.y);\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 256) != 0\n"
    "#if (ZP_TEX_KINDS & 512) != 0\n"
    "    if (v_depth == 1)\n"
    "#endif\n"
    "    {\n"
    "        uint w = read_word(u_vram, v_tpage.x + (uv.x >> 1), v_tpage.y + uv.y);\n"
    "        int index = int((w >> uint((uv.x & 1) * 8)) & 255u);\n"
    "        return read_word(u_palette, v_clut.x + index, v_clut.y);\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 512) != 0\n"
    "    return read_word(u_vram, v_tpage.x + uv.x, v_tpage.y + uv.y);\n"
    "#else\n"
    "    return 0u;\n"
    "#endif\n"
    "}\n"
    "uint fetch_texel(ivec2 uv) { return fetch_at(window_uv(uv)); }\n"
    "ivec2 window_only(ivec2 uv) {\n"
    "    if (!ZP_WINDOWS) return uv;\n"
    "    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;\n"
    "    uv.x = (uv.x & ~(mx * 8)) | ((ox & mx) * 8);\n"
    "    uv.y = (uv.y & ~(my * 8)) | ((oy & my) * 8);\n"
    "    return uv;\n"
    "}\n"
    "uint stable_texel(ivec2 p) {\n"
    "    if (!ZP_WINDOWS || (v_twin & 1023) == 0) p = clamp(p, v_limits.xy, v_limits.zw);\n"
    "    return fetch_texel(p);\n"
    "}\n"
    "vec3 k5(uint raw) { return vec3(float(raw & 31u), float((raw >> 5) & 31u), float((raw >> 10) & 31u)); }\n"
    "vec3 col5(uint raw) { return store5(k5(raw)); }\n"
    "float dist(uint a, uint b) {\n"
    "    vec3 v = col5(a) - col5(b);\n"
    "    float y = dot(v, vec3(0.299, 0.587, 0.114));\n"
    "    float u = dot(v, vec3(-0.169, -0.331, 0.5));\n"
    "    float w = dot(v, vec3(0.5, -0.419, -0.081));\n"
    "    float d = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(w);\n"
    "    if ((a == 0u) != (b == 0u)) d += 64.0;\n"
    "    return d;\n"
    "}\n"
    "vec3 smooth_edges(ivec2 e, vec2 f, uint E, vec2 fw) {\n"
    "    ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);\n"
    "    vec2 l = vec2(s.x > 0 ? f.x : 1.0 - f.x, s.y > 0 ? f.y : 1.0 - f.y);\n"
    "    if (max(fw.x, fw.y) >= 0.5) return col5(E);\n"
    "    uint F = stable_texel(e + s * ivec2(1, 0)), H = stable_texel(e + s * ivec2(0, 1));\n"
    "    if (E == F || E == H) return col5(E);\n"
    "    uint I = stable_texel(e + s * ivec2(1, 1)), B = stable_texel(e + s * ivec2(0, -1));\n"
    "    uint C = stable_texel(e + s * ivec2(1, -1)), D = stable_texel(e + s * ivec2(-1, 0));\n"
    "    uint G = stable_texel(e + s * ivec2(-1, 1)), F4 = stable_texel(e + s * ivec2(2, 0));\n"
    "    uint I4 = stable_texel(e + s * ivec2(2, 1)), H5 = stable_texel(e + s * ivec2(0, 2));\n"
    "    uint I5 = stable_texel(e + s * ivec2(1, 2));\n"
    "    float we = dist(E, C) + dist(E, G) + dist(I, H5) + dist(I, F4) + 4.0 * dist(H, F);\n"
    "    float wi = dist(H, D) + dist(H, I5) + dist(F, I4) + dist(F, B) + 4.0 * dist(E, I);\n"
    "    if (!(we < wi)) return col5(E);\n"
    "    uint px = dist(E, F) <= dist(E, H) ? F : H;\n"
    "    if (px == 0u) return col5(E);\n"
    "    float w = max(fw.x + fw.y, 0.001);\n"
    "    float a = clamp((l.x + l.y - 1.5) / w + 0.5, 0.0, 1.0);\n"
    "    return mix(col5(E), col5(px), a);\n"
    "}\n"
    "vec4 bilinear_stable(vec2 uv, float base_stp) {\n"
    "    vec2 t = uv - 0.5;\n"
    "    ivec2 i = ivec2(floor(t));\n"
    "    vec2 f = t - floor(t);\n"
    "    vec4 acc = vec4(0.0);\n"
    "    for (int k = 0; k < 4; ++k) {\n"
    "        ivec2 o = ivec2(k & 1, k >> 1);\n"
    "        uint r = stable_texel(i + o);\n"
    "        float wx = o.x == 1 ? f.x : 1.0 - f.x, wy = o.y == 1 ? f.y : 1.0 - f.y;\n"
    "        float stp = (r & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        if (r != 0u && stp == base_stp) acc += vec4(col5(r) * wx * wy, wx * wy);\n"
    "    }\n"
    "    return acc;\n"
    "}\n"
    "void main() {\n"
    "    int mode = v_filter & 15;\n"
    "    vec2 uv = ZP_PERSP && v_persp != 0 ? v_puv : v_uv;\n"
    "    vec2 dx = dFdx(uv), dy = dFdy(uv);\n"
    "    vec2 uv0 = uv;\n"
    "    vec3 colour;\n"
    "    float stp;\n"
    "    bool exact = false;\n"
    "    uint raw = 0u;\n"
    "    vec3 exact_m8 = vec3(-1.0);\n"
    "#if (ZP_TEX_KINDS & 1) != 0\n"
    "    if (ZP_ONLY(1) || (v_filter & 32) != 0) {\n"
    "        ivec2 p0 = v_limits.xy, p1 = v_limits.zw, p2 = ivec2(v_hd_source.xy), px = ivec2(floor(v_npos));\n"
    "        if (!exact_covers(p0, p1, p2, px)) discard;\n"
    "        ivec3 c0 = unpack24(v_exc.x), c1 = unpack24(v_exc.y), c2 = unpack24(v_exc.z);\n"
    "        ivec3 t0 = unpack24(v_hd_source.z), t1 = unpack24(v_hd_source.w), t2 = unpack24(v_exc.w);\n"
    "        ivec2 tuv = ivec2(fixed_at(p0, t0.x, v_step_uv.xy, px), fixed_at(p0, t0.y, v_step_uv.zw, px));\n"
    "        exact_m8 = vec3(colour_at(p0, c0.r, v_step_rg.xy, px), colour_at(p0, c0.g, v_step_rg.zw, px),\n"
    "                        colour_at(p0, c0.b, v_step_b, px));\n"
    // An untextured triangle drawn here takes a texel of 16 in each channel, which modulates to the colour itself.
    "        if ((v_filter & 64) != 0) {\n"
    "            raw = 0x4210u;\n"
    "        } else {\n"
    "            raw = fetch_at(window_only(tuv & 255));\n"
    "            if (raw == 0u) discard;\n"
    "        }\n"
    "        colour = col5(raw);\n"
    "        stp = (raw & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        exact = true;\n"
    "    }\n"
    "#else\n"
    "    if (false) {}\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 2) != 0\n"
    "    else if (ZP_ONLY(2) || v_hd_mode != 0) {\n"
    "        ivec2 p = ivec2(floor(uv)) & 255;\n"
    // A pixel that spans a whole texel or more (internal scale 1) takes the centre of the texel's block of the
    // replacement, not its top-left pixel.
    "        vec2 f = all(greaterThanEqual(abs(dx) + abs(dy), vec2(0.999))) ? vec2(0.5) : fract(uv);\n"
    "        p = window_uv(p);\n"
    "        vec2 t = (vec2(p) + f - v_hd_source.xy) / v_hd_source.zw;\n"
    "        ivec2 size = textureSize(u_hd_texture, 0);\n"
    "        vec4 h = texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);\n"
    "        colour = h.rgb;\n"
    "        if (v_hd_mode == 1) {\n"
    "            if (h.a == 0.0) discard;\n"
    "            uint n = fetch_texel(ivec2(floor(uv)));\n"
    "            if (n == 0u) discard;\n"
    "            stp = (n & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        } else if (v_hd_mode == 2) {\n"
    "            if (h.a < 128.0 / 255.0) discard;\n"
    "            stp = 0.0;\n"
    "        } else if (v_hd_mode == 4) {\n"
    "            if (h.a == 0.0) discard;\n"
    "            stp = h.a < 1.0 ? 1.0 : 0.0;\n"
    "        } else {\n"
    "            stp = h.a <= 242.0 / 255.0 ? 1.0 : 0.0;\n"
    "            if (h == vec4(0.0) || (stp == 0.0 && h.rgb == vec3(0.0))) discard;\n"
    "        }\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 4) != 0\n"
    "    else if (ZP_ONLY(4) || mode == 0) {\n"
    // An untextured triangle above scale 1 (flag 64 without the exact walk's 32) takes its colour as the
    // untextured program does, below.
    "        raw = (v_filter & 64) != 0 ? 0x4210u : fetch_texel(ivec2(floor(uv)));\n"
    "        if (raw == 0u) discard;\n"
    "        colour = col5(raw);\n"
    "        stp = (raw & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        exact = true;\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 8) != 0\n"
    "    else if (ZP_ONLY(8) || mode == 3) {\n"
    "        ivec2 e = ivec2(floor(uv));\n"
    "        raw = stable_texel(e);\n"
    "        if (raw == 0u) discard;\n"
    "        stp = (raw & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        colour = smooth_edges(e, fract(uv), raw, abs(dx) + abs(dy));\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 16) != 0\n"
    "    else if (ZP_ONLY(16) || mode == 2) {\n"
    "        uv += u_shift;\n"
    "        raw = stable_texel(ivec2(floor(uv)));\n"
    "        if (raw == 0u) discard;\n"
    "        stp = (raw & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "        float lx = length(dx), ly = length(dy);\n"
    "        vec2 sdx = dx * min(1.0, 8.0 / max(lx, 0.001)), sdy = dy * min(1.0, 8.0 / max(ly, 0.001));\n"
    "        int nx = int(clamp(ceil(lx), 1.0, 4.0)), ny = int(clamp(ceil(ly), 1.0, 4.0));\n"
    "        vec4 acc = vec4(0.0);\n"
    "        for (int y = 0; y < ny; ++y)\n"
    "            for (int x = 0; x < nx; ++x)\n"
    "                acc += bilinear_stable(uv + sdx * ((float(x) + 0.5) / float(nx) - 0.5) +\n"
    "                                       sdy * ((float(y) + 0.5) / float(ny) - 0.5), stp);\n"
    "        colour = acc.a > 0.00001 ? acc.rgb / acc.a : col5(raw);\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 32) != 0\n"
    "    else {\n"
    "        uv += u_shift;\n"
    "        ivec2 i = ivec2(floor(uv));\n"
    "        float fx = uv.x - float(i.x) - 0.5, fy = uv.y - float(i.y) - 0.5;\n"
    "        int sx = fx < 0.0 ? -1 : 1, sy = fy < 0.0 ? -1 : 1;\n"
    "        fx = abs(fx);\n"
    "        fy = abs(fy);\n"
    "        uint c00 = fetch_texel(i);\n"
    "        if (c00 == 0u) discard;\n"
    "        raw = c00;\n"
    "        uint c10 = fetch_texel(i + ivec2(sx, 0)), c01 = fetch_texel(i + ivec2(0, sy));\n"
    "        uint c11 = fetch_texel(i + ivec2(sx, sy));\n"
    "        float w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;\n"
    "        if (c10 == 0u) w10 = 0.0;\n"
    "        if (c01 == 0u) w01 = 0.0;\n"
    "        if (c11 == 0u) w11 = 0.0;\n"
    "        float sum = w00 + w10 + w01 + w11;\n"
    "        colour = (col5(c00) * w00 + col5(c10) * w10 + col5(c01) * w01 + col5(c11) * w11) / sum;\n"
    "        float s = (float(c00 >> 15) * w00 + float(c10 >> 15) * w10 + float(c01 >> 15) * w01 +\n"
    "                   float(c11 >> 15) * w11) / sum;\n"
    "        stp = s >= 0.5 ? 1.0 : 0.0;\n"
    "    }\n"
    "#endif\n"
    "#if (ZP_TEX_KINDS & 64) != 0\n"
    "    if ((v_filter & 16) != 0 && v_hd_mode == 0) {\n"
    "        float lx = length(dx), ly = length(dy);\n"
    "        vec2 axis = lx >= ly ? dx : dy;\n"
    "        float major = max(lx, ly), minor = max(min(lx, ly), 1.0);\n"
    "        if (major > 1.0) {\n"
    "            int n = int(clamp(ceil(major / minor), 1.0, float(u_aniso)));\n"
    "            float box = max(minor, major / float(n));\n"
    "            int k = int(clamp(ceil(box), 1.0, 8.0));\n"
    "            while (k > 1 && n * k * k > 64) --k;\n"
    "            vec2 bx = lx < 1e-6 ? vec2(box, 0.0) : normalize(dx) * box;\n"
    "            vec2 by = ly < 1e-6 ? vec2(0.0, box) : normalize(dy) * box;\n"
    "            vec3 acc = vec3(0.0);\n"
    "            float count = 0.0;\n"
    "            for (int t = 0; t < n; ++t)\n"
    "                for (int i = 0; i < k; ++i)\n"
    "                    for (int j = 0; j < k; ++j) {\n"
    "                        vec2 q = uv0 + axis * ((float(t) + 0.5) / float(n) - 0.5) +\n"
    "                                 bx * ((float(i) + 0.5) / float(k) - 0.5) + by * ((float(j) + 0.5) / float(k) - "
    "0.5);\n"
    "                        uint r = stable_texel(ivec2(floor(q)));\n"
    "                        float rs = (r & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "                        if (r != 0u && rs == stp) { acc += col5(r); count += 1.0; }\n"
    "                    }\n"
    "            if (count > 0.0) { colour = acc / count; exact = false; }\n"
    "        }\n"
    "    }\n"
    "#endif\n"
    "    if (ZP_BLOOM && u_bcls != 0) {\n"
    "        bool additive = v_semi == 2 || v_semi == 4;\n"
    "        if (u_bcls == 1 && !(v_3d > 0.5 || (stp == 1.0 && additive))) discard;\n"
    "        if (u_bcls == 2 && stp == 1.0 && v_semi != 0) discard;\n"
    "        frag = vec4(0.0);\n"
    "        blend_factor = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    if (u_semipass == 1 && stp == 1.0) discard;\n"
    "    if (u_semipass == 2 && stp == 0.0) discard;\n"
    "    if (!ZP_RAW || v_raw == 0) {\n"
    "        vec3 m = ZP_PERSP && v_cp != 0.0 ? v_pcol : v_col;\n"
    "        vec3 m8 = exact_m8.x >= 0.0 ? exact_m8 : floor(m * 255.0 + 0.5);\n"
    "        if ((v_filter & 96) == 64) {\n"
    "            colour = dither(m, v_npos, v_dith != 0);\n"
    "        } else if (exact) {\n"
    "            // Nearest texels modulate as the console does: the 5-bit texel times the 8-bit colour over 16 is\n"
    "            // the 8-bit channel that is dithered and keeps its top five bits.\n"
    "            colour = reduce8(min((ivec3(k5(raw)) * ivec3(m8)) >> 4, ivec3(255)), v_npos, v_dith != 0);\n"
    "        } else {\n"
    "            colour = dither(clamp(colour * m * 2.0, 0.0, 1.0), v_npos, v_dith != 0);\n"
    "        }\n"
    "    } else {\n"
    "        colour = dither(colour, v_npos, v_dith != 0);\n"
    "    }\n"
    "    float d = 0.0;\n"
    "    if (u_semimode == 4 && v_semi != 0 && stp == 1.0) {\n"
    "        d = v_semi == 1 ? 0.5 : 1.0;\n"
    "        if (v_semi == 1) colour *= 0.5;\n"
    "        if (v_semi == 4) colour *= 0.25;\n"
    "    }\n"
    "    frag = vec4(colour, (stp == 1.0 || u_maskset == 1) ? 1.0 : 0.0);\n"
    "    blend_factor = vec4(0.0, 0.0, 0.0, d);\n"
    "}\n";

// Positions are in native VRAM units: 1024 by 512 is mapped onto the whole clip square, so (256,
// 128) lands at (-0.5, -0.5) when u_shift is 0. Y isn't flipped, so row 0 stays at the bottom row
// of the GL surface, where texelFetch and gl_FragCoord count from, and surfaces copied into each
// other keep the same row order. u_shift is added before the division and is therefore a fraction
// of a native pixel, not of a scaled one. The viewport sets the real size, which lets the same
// corners serve a target at any scale.
const char* const kBlitVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() {\n"
    "    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// Horizontally this follows ndc_of without its stretch, so a copy lines up with polygons drawn
// with the same u_shift, u_xoff and u_xhalf while u_xscale is 1. A surface wider than the native
// 1024 columns is reached through those two uniforms: with u_xhalf 640 and u_xoff 128, x = 0 goes
// to 128 / 640 - 1 = -0.8 and x = 512 to the centre. With 512 and 0 the result equals kBlitVs.
// u_xhalf is a divisor and must not be zero. Any change to the mapping in ndc_of has to be made
// here too, or copied pixels and drawn ones drift apart.
const char* const kBlitHiVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "uniform float u_xoff;\n"
    "uniform float u_xhalf;\n"
    "void main() {\n"
    "    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0,\n"
    "                       1.0);\n"
    "}\n";

// The integer division repeats each source texel over a block: with u_src_div 4, fragment column
// 1030 reads column 257 plus u_src_off.x. The offset is added after the division, so it counts
// source texels, and u_src_div must be at least 1. Passes 1 and 2 split the picture by the
// source's mask bit, and together they write each pixel once; any other value copies everything in
// one go. The split looks at the mask as stored, before u_maskset forces it on, so forcing doesn't
// move a pixel to the other pass. Alpha leaves as exactly 0 or 1, which keeps later 0.5 tests
// clear-cut.
const char* const kBlitFs = "#version 330 core\n"
                            "uniform sampler2D u_src;\n"
                            "uniform int u_stp_pass;\n"
                            "uniform int u_maskset;\n"
                            "uniform int u_src_div;\n"
                            "uniform ivec2 u_src_off;\n"
                            "out vec4 frag;\n"
                            "void main() {\n"
                            "    ivec2 p = ivec2(gl_FragCoord.xy) / u_src_div + u_src_off;\n"
                            "    vec4 c = texelFetch(u_src, p, 0);\n"
                            "    bool mask = c.a >= 0.5;\n"
                            "    if (u_stp_pass == 1 && mask) discard;\n"
                            "    if (u_stp_pass == 2 && !mask) discard;\n"
                            "    frag = vec4(c.rgb, (mask || u_maskset != 0) ? 1.0 : 0.0);\n"
                            "}\n";

// The corners come from gl_VertexID, so no vertex buffer is read, though the core profile still
// wants a vertex array bound. Vertices 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), hence clip
// positions (-1, -1), (3, -1) and (-1, 3): one triangle that overshoots the square and is clipped
// to it. It must be drawn as three vertices. A single triangle has no diagonal along which two
// halves would meet. Nothing is passed on to the fragment stage, so it suits shaders that find
// their texel from gl_FragCoord, as kPackFs and kStencilFs do.
const char* const kFullscreenVs = "#version 330 core\n"
                                  "void main() {\n"
                                  "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
                                  "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                  "}\n";

// One native 16-bit word is made per fragment from the first subpixel of its block: at u_scale 4,
// fragment (10, 3) reads texel (40, 12), and the block's other subpixels have no say. Rounding to
// 8 bits before the shift recovers the same 5-bit value from either basis of store5: 17 is stored
// as 136 or as about 140, and both shift down to 17. Dropping the + 0.5 could push a value just
// under its step and lose one. Red sits in the low bits and the mask in bit 15. The output is a
// uint, so the target needs an unsigned integer format.
const char* const kPackFs = "#version 330 core\n"
                            "uniform sampler2D u_hr;\n"
                            "uniform int u_scale;\n"
                            "out uint frag;\n"
                            "void main() {\n"
                            "    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
                            "    uvec3 k = uvec3(c.rgb * 255.0 + 0.5) >> 3u;\n"
                            "    frag = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);\n"
                            "}\n";

// What counts here is which fragments survive, not the colour, which is a constant zero. A
// discarded fragment updates no stencil, so the stencil operation set by the caller takes effect
// just where the source's mask alpha is at least 0.5. u_off is the place of the source's origin in
// the target and is subtracted, unlike the offset added in kBlitFs: fragment (120, 40) with u_off
// (100, 30) reads texel (20, 10). There is no scale factor, so source and target must have equal
// scale. texelFetch outside the texture is undefined, so the drawn area has to stay within the
// source moved by u_off.
const char* const kStencilFs = "#version 330 core\n"
                               "uniform sampler2D u_src;\n"
                               "uniform ivec2 u_off;\n"
                               "out vec4 frag;\n"
                               "void main() {\n"
                               "    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);\n"
                               "    if (c.a < 0.5) discard;\n"
                               "    frag = vec4(0.0);\n"
                               "}\n";

const char* const kPresentVs =
    "#version 330 core\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "}\n";

// ZP_PRESENT_SCANLINE and ZP_PRESENT_GAMMA 0 (a present program made for pictures without scanlines or gamma)
// leave them out: a CPU rasteriser runs both, masked, on every pixel of the window.
#define ZP_GLSL_SCANLINE_GAMMA                                            \
    "#ifndef ZP_PRESENT_SCANLINE\n"                                       \
    "#define ZP_PRESENT_SCANLINE 1\n"                                     \
    "#endif\n"                                                            \
    "#ifndef ZP_PRESENT_GAMMA\n"                                          \
    "#define ZP_PRESENT_GAMMA 1\n"                                        \
    "#endif\n"                                                            \
    "uniform float u_gamma;\n"                                            \
    "uniform int u_scanline;\n"                                           \
    "uniform float u_scanline_strength;\n"                                \
    "uniform float u_scanline_lines;\n"                                   \
    "uniform float u_scanline_scale;\n"                                   \
    "vec3 finish(vec3 c, float v) {\n"                                    \
    "    if (ZP_PRESENT_SCANLINE != 0 && u_scanline != 0) {\n"            \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"     \
    "        if (gate > 0.0) {\n"                                         \
    "            float p = fract(v * u_scanline_lines);\n"                \
    "            float beam = sin(3.14159265 * p);\n"                     \
    "            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n" \
    "        }\n"                                                         \
    "    }\n"                                                             \
    "    if (ZP_PRESENT_GAMMA != 0 && u_gamma > 0.0 && u_gamma != 1.0)\n" \
    "        c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n"          \
    "    return c;\n"                                                     \
    "}\n"

// ZP_PRESENT_SHARP (0 to 3) and ZP_PRESENT_CHROMA (0 or 1) make a program for one filter and chroma setting; left
// at -1 the uniforms choose, as in the program that serves every setting.
const char* const kPresentFs =
    "#version 330 core\n"
    "#ifndef ZP_PRESENT_SHARP\n"
    "#define ZP_PRESENT_SHARP -1\n"
    "#endif\n"
    "#ifndef ZP_PRESENT_CHROMA\n"
    "#define ZP_PRESENT_CHROMA -1\n"
    "#endif\n"
    "#define ZP_SHARP_IS(k) (ZP_PRESENT_SHARP < 0 ? u_sharp == k : ZP_PRESENT_SHARP == k)\n"
    "in vec2 v_uv;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform vec2 u_sharp_scale;\n"
    "uniform int u_sharp;\n"
    "uniform int u_chroma;\n" ZP_GLSL_SCANLINE_GAMMA "out vec4 frag;\n"
    "void main() {\n"
    "    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);\n"
    "    vec2 size = u_tex_size;\n"
    "    vec4 c;\n"
    "    if (ZP_SHARP_IS(2)) {\n"
    "        vec2 sp = v_uv * size;\n"
    "        vec2 t1 = floor(sp - 0.5) + 0.5;\n"
    "        vec2 f = sp - t1;\n"
    "        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "        vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "        vec2 w12 = w1 + w2;\n"
    "        vec2 t0 = (t1 - 1.0) / size, t3 = (t1 + 2.0) / size, t12 = (t1 + w2 / w12) / size;\n"
    "        vec2 px[3] = vec2[3](t0, t12, t3);\n"
    "        vec2 pw[3] = vec2[3](w0, w12, w3);\n"
    "        c = vec4(0.0);\n"
    "        for (int j = 0; j < 3; ++j)\n"
    "            for (int i = 0; i < 3; ++i) c += texture(u_tex, vec2(px[i].x, px[j].y)) * pw[i].x * pw[j].y;\n"
    "    } else if (ZP_SHARP_IS(3)) {\n"
    "        vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));\n"
    "        ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));\n"
    "        vec2 st = fp / vec2(n);\n"
    "        vec2 base = v_uv * size - fp / 2.0 + st / 2.0;\n"
    "        c = vec4(0.0);\n"
    "        for (int j = 0; j < n.y; ++j)\n"
    "            for (int i = 0; i < n.x; ++i) c += texture(u_tex, clamp((base + vec2(i, j) * st) / size, lo, hi));\n"
    "        c /= float(n.x * n.y);\n"
    "    } else if (ZP_SHARP_IS(1)) {\n"
    "        vec2 scale = max(u_sharp_scale, vec2(1.0));\n"
    "        vec2 texel = v_uv * size;\n"
    "        vec2 tf = floor(texel);\n"
    "        vec2 cd = texel - tf - 0.5;\n"
    "        vec2 band = 0.5 - 0.5 / scale;\n"
    "        vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;\n"
    "        c = texture(u_tex, clamp((tf + f) / size, lo, hi));\n"
    "    } else {\n"
    "        c = texture(u_tex, v_uv);\n"
    "    }\n"
    "    vec3 rgb = c.rgb;\n"
    "    if (ZP_PRESENT_CHROMA < 0 ? u_chroma != 0 : ZP_PRESENT_CHROMA != 0) {\n"
    "        vec2 centre = (floor(v_uv * size) + 0.5) / size;\n"
    "        float cb = 0.0, cr = 0.0;\n"
    "        for (int j = -1; j <= 1; ++j)\n"
    "            for (int i = -1; i <= 1; ++i) {\n"
    "                vec3 s = texture(u_tex, clamp(centre + vec2(i, j) / size, lo, hi)).rgb;\n"
    "                float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;\n"
    "                cb += w * dot(s, vec3(-0.168736, -0.331264, 0.5));\n"
    "                cr += w * dot(s, vec3(0.5, -0.418688, -0.081312));\n"
    "            }\n"
    "        float y = dot(rgb, vec3(0.299, 0.587, 0.114));\n"
    "        rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);\n"
    "    }\n"
    "    frag = vec4(finish(rgb, v_uv.y), c.a);\n"
    "}\n";

// Both frames are read at the same coordinate and mixed, with u_alpha 0 showing the previous and 1
// the current. Blend mode 1 limits the mix by how far the pixel changed, taking the largest of the
// three colour differences: up to 0.08 it blends fully, from 0.20 on it snaps to the nearer frame,
// so strong changes don't show as a double image. Between them it slides: a change of 0.14 gives
// safe = 0.5, and with u_alpha 0.25 a becomes 0.125. finish must come after the mix, so that
// scanlines and gamma act once on the blended colour.
const char* const kInterpFs = "#version 330 core\n"
                              "in vec2 v_uv;\n"
                              "uniform sampler2D u_prev;\n"
                              "uniform sampler2D u_curr;\n"
                              "uniform float u_alpha;\n"
                              "uniform int u_blend_mode;\n" ZP_GLSL_SCANLINE_GAMMA "out vec4 frag;\n"
                              "void main() {\n"
                              "    vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);\n"
                              "    float a = u_alpha;\n"
                              "    if (u_blend_mode == 1) {\n"
                              "        vec4 d = abs(p - c);\n"
                              "        float change = max(max(d.r, d.g), d.b);\n"
                              "        float safe = 1.0 - smoothstep(0.08, 0.20, change);\n"
                              "        a = mix(step(0.5, u_alpha), u_alpha, safe);\n"
                              "    }\n"
                              "    vec4 m = mix(p, c, a);\n"
                              "    frag = vec4(finish(m.rgb, v_uv.y), m.a);\n"
                              "}\n";

}  // namespace glr
