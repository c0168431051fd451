// Textured programs compiled for the kinds of primitive one batch holds. A CPU rasteriser (llvmpipe) runs every
// branch of a fragment program for every pixel, masked, so the full textured program pays for the exact walk,
// replacement images, every filter and all three texel depths on each pixel of a plain 4-bit triangle. A batch
// is drawn with a program holding only its kinds' branches, compiled on first use; the branches kept are the full
// program's own text, so the pictures are the same.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gl/gl_batch.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_programs.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_settings.h"
#include "gl/gl_shaders.h"

namespace glr {

namespace {

// The uniforms the rest of the renderer sets on the full program between batches. A variant takes their values
// from the full program when it is used, since GL 3.3 cannot give two programs the same locations. The per-draw
// ones (pass, blend class, mask, bloom class, depth bias) are set on the variant by the draw itself.
struct StateUniform {
    const char* name;
    bool is_float;
};
constexpr StateUniform kState[] = {{"u_shift", true},   {"u_xoff", true},      {"u_xhalf", true},
                                   {"u_xscale", true},  {"u_xcenter", true},   {"u_zbias", true},
                                   {"u_dither", false}, {"u_accurate", false}, {"u_aniso", false},
                                   {"u_vram", false},   {"u_palette", false},  {"u_hd_texture", false}};
constexpr int kStateCount = int(sizeof(kState) / sizeof(kState[0]));

struct Variant {
    GLuint source = 0;  // the full program whose state it takes: the textured one, or the untextured one
    uint32_t kinds = 0;
    GLuint prog = 0;
    bool failed = false;
    GLint from[kStateCount], to[kStateCount];
    uint32_t value[kStateCount];  // the bits last set, float or int
    bool set[kStateCount];
    GLint semipass, semimode, maskset, bcls, zbias, badd;
};

constexpr int kMaxVariants = 32;
Variant s_variants[kMaxVariants];
int s_variant_n = 0;

// The full program's per-draw locations, put back when a variant's draws end.
GLint s_saved_semipass = -1, s_saved_semimode = -1, s_saved_maskset = -1, s_saved_bcls = -1, s_saved_zbias = -1;
bool s_swapped = false;
GLint s_geo_saved_zbias = -1, s_geo_saved_bcls = -1, s_geo_saved_badd = -1;
bool s_geo_swapped = false;

// The untextured programs are kept under kinds no textured batch has: the mark, and the parts the batch needs.
constexpr uint32_t kGeoMark = 1u << 31, kGeoExact = 1u << 30, kGeoDither = 1u << 29, kGeoPerspective = 1u << 28,
                   kGeoBloom = 1u << 27, kGeoAll = kGeoExact | kGeoDither | kGeoPerspective | kGeoBloom;

Variant* variant_of(uint32_t kinds) {
    for (int i = 0; i < s_variant_n; ++i)
        if (s_variants[i].kinds == kinds) return s_variants[i].failed ? nullptr : &s_variants[i];
    if (s_variant_n == kMaxVariants) return nullptr;
    Variant& v = s_variants[s_variant_n++];
    v = Variant{};
    v.kinds = kinds;
    const bool geo = (kinds & kGeoMark) != 0;
    v.source = geo ? context_state().geo_prog : context_state().tex_prog;
    const char* const full = geo ? kGeoFs : kTexFs;
    // The kinds go in as a definition right after the version line, which must stay first.
    static const char kVersion[] = "#version 330 core\n";
    const size_t version_len = sizeof(kVersion) - 1;
    std::string fs(full, version_len);
    char define[128];
    if (geo)
        std::snprintf(define, sizeof define,
                      "#define ZP_GEO_EXACT %d\n#define ZP_GEO_DITHER %d\n"
                      "#define ZP_GEO_PERSP %d\n#define ZP_GEO_BLOOM %d\n",
                      (kinds & kGeoExact) ? 1 : 0, (kinds & kGeoDither) ? 1 : 0, (kinds & kGeoPerspective) ? 1 : 0,
                      (kinds & kGeoBloom) ? 1 : 0);
    else
        std::snprintf(define, sizeof define, "#define ZP_TEX_KINDS %u\n", kinds);
    fs += define;
    fs += full + version_len;
    v.prog = geo ? build_program_ex(kGeoVs, fs.c_str(), 0) : build_program_ex(kTexVs, fs.c_str(), 1);
    if (!v.prog) {
        v.failed = true;
        return nullptr;
    }
    for (int i = 0; i < kStateCount; ++i) {
        v.from[i] = p_glGetUniformLocation(v.source, kState[i].name);
        v.to[i] = p_glGetUniformLocation(v.prog, kState[i].name);
        v.set[i] = false;
    }
    v.semipass = p_glGetUniformLocation(v.prog, "u_semipass");
    v.semimode = p_glGetUniformLocation(v.prog, "u_semimode");
    v.maskset = p_glGetUniformLocation(v.prog, "u_maskset");
    v.bcls = p_glGetUniformLocation(v.prog, "u_bcls");
    v.zbias = p_glGetUniformLocation(v.prog, "u_zbias");
    v.badd = p_glGetUniformLocation(v.prog, "u_badd");
    return &v;
}

void copy_state(Variant& v) {
    for (int i = 0; i < kStateCount; ++i) {
        if (v.from[i] < 0 || v.to[i] < 0) continue;
        uint32_t bits = 0;
        if (kState[i].is_float) {
            float f = 0;
            p_glGetUniformfv(v.source, v.from[i], &f);
            std::memcpy(&bits, &f, sizeof bits);
            if (v.set[i] && v.value[i] == bits) continue;
            p_glUniform1f(v.to[i], f);
        } else {
            GLint n = 0;
            p_glGetUniformiv(v.source, v.from[i], &n);
            bits = uint32_t(n);
            if (v.set[i] && v.value[i] == bits) continue;
            p_glUniform1i(v.to[i], n);
        }
        v.value[i] = bits;
        v.set[i] = true;
    }
}

}  // namespace

uint32_t tex_kinds_of(const TexVertex* verts, int n) {
    uint32_t k = 0;
    for (int i = 0; i < n; ++i) {
        const TexVertex& t = verts[i];
        const int filter = int(t.filter + 0.5f), hd = int(t.hd_mode + 0.5f), depth = int(t.depth + 0.5f);
        if (filter & 32)
            k |= kTexKindExact;
        else if (hd != 0)
            k |= kTexKindHd;
        else
            switch (filter & 15) {
            case 0: k |= kTexKindNearest; break;
            case 2: k |= kTexKindSupersample; break;
            case 3: k |= kTexKindSmooth; break;
            default: k |= kTexKindBilinear; break;
            }
        if ((filter & 16) && hd == 0) k |= kTexKindAniso;
        k |= depth == 0 ? kTexKindDepth4 : depth == 1 ? kTexKindDepth8 : kTexKindDepth15;
        if (int(t.semi + 0.5f) >> 3) k |= kTexKindDither;
        // Perspective texture coordinates, or colours interpolated with perspective (a depth code past 65536).
        if (t.q > 0.0f || t.a <= -65536.0f) k |= kTexKindPerspective;
        if (t.raw >= 0.5f) k |= kTexKindRaw;
        if (int(t.twin + 0.5f) & 1023) k |= kTexKindWindow;  // a window's mask; its offset alone changes nothing
    }
    return k;
}

void tex_program_begin(uint32_t kinds) {
    tex_program_end();
    if (settings_state().bcls_on)
        kinds |= kTexKindBloom;  // the bloom marks are drawn only while bloom is on  // the wide and window passes
                                 // begin again after the batch's own draw: one swap at a time
    const bool can = p_glGetUniformfv && p_glGetUniformiv && kinds != 0 && (kinds & kTexKindAll) != kTexKindAll;
    Variant* v = can ? variant_of(kinds) : nullptr;
    if (!v) {
        p_glUseProgram(context_state().tex_prog);
        return;
    }
    p_glUseProgram(v->prog);
    copy_state(*v);
    s_saved_semipass = context_state().uSemipass, s_saved_semimode = context_state().uSemimode,
    s_saved_maskset = context_state().uMaskset;
    s_saved_bcls = context_state().tex_uBcls, s_saved_zbias = context_state().tex_uZbias;
    context_state().uSemipass = v->semipass, context_state().uSemimode = v->semimode,
    context_state().uMaskset = v->maskset;
    context_state().tex_uBcls = v->bcls, context_state().tex_uZbias = v->zbias;
    s_swapped = true;
}

void tex_program_end() {
    if (!s_swapped) return;
    context_state().uSemipass = s_saved_semipass, context_state().uSemimode = s_saved_semimode,
    context_state().uMaskset = s_saved_maskset;
    context_state().tex_uBcls = s_saved_bcls, context_state().tex_uZbias = s_saved_zbias;
    s_swapped = false;
}

void tex_kinds_forget() {
    // The programs went with their context.
    present_programs_forget();
    s_variant_n = 0;
    s_swapped = false;
    s_geo_swapped = false;
}

void geo_program_begin(const GeoVertex* verts, const GeoExact* ex, int n) {
    geo_program_end();
    uint32_t kinds = kGeoMark | (settings_state().bcls_on ? kGeoBloom : 0u);
    for (int i = 0; i < n; ++i) {
        if (ex[i].v[9] != 0.0f) kinds |= kGeoExact;
        // The vertex's code: the mask bit, twice the depth (plus 65536 with perspective colours), the dither flag
        // at 262144; a clearing quad's is negative.
        const float a = verts[i].a;
        if (a >= 262144.0f) kinds |= kGeoDither;
        if (a >= 0.0f && std::fmod(a, 262144.0f) >= 131072.0f) kinds |= kGeoPerspective;
    }
    const bool can = p_glGetUniformfv && p_glGetUniformiv && (kinds & kGeoAll) != kGeoAll;
    Variant* v = can ? variant_of(kinds) : nullptr;
    if (!v) {
        p_glUseProgram(context_state().geo_prog);
        return;
    }
    p_glUseProgram(v->prog);
    copy_state(*v);
    s_geo_saved_zbias = context_state().geo_uZbias, s_geo_saved_bcls = context_state().geo_uBcls,
    s_geo_saved_badd = context_state().geo_uBadd;
    context_state().geo_uZbias = v->zbias, context_state().geo_uBcls = v->bcls, context_state().geo_uBadd = v->badd;
    s_geo_swapped = true;
}

void geo_program_end() {
    if (!s_geo_swapped) return;
    context_state().geo_uZbias = s_geo_saved_zbias, context_state().geo_uBcls = s_geo_saved_bcls,
    context_state().geo_uBadd = s_geo_saved_badd;
    s_geo_swapped = false;
}

}  // namespace glr

using namespace glr;

extern "C" int gl_renderer_textured_kind_programs_for_test(void) {
    gl_rth_acquire("textured_kind_programs");
    int n = 0;
    for (int i = 0; i < s_variant_n; ++i) n += s_variants[i].failed || (s_variants[i].kinds & kGeoMark) ? 0 : 1;
    return n;
}
