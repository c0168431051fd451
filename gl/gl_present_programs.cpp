// Present programs made for one setting each: filter, chroma smoothing, scanlines and gamma. A CPU rasteriser
// (llvmpipe) runs every branch of the present program, masked, on every pixel of the window: the bicubic and
// chroma taps and the gamma curve cost a plain copy of the picture many times over. A present draws with the
// program for its setting, compiled on first use from the full program's text with the setting fixed, so the
// picture is the same; the full program stays for any setting a program cannot be had for.
#include <cstdio>
#include <string>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_programs.h"
#include "gl/gl_shaders.h"

namespace glr {

namespace {

struct PresentLocations {
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scan_strength, scan_lines, scan_scale;
};

// Setting keys: sharp mode 0-3 in the low bits, then chroma, scanlines and gamma.
constexpr int kPresentKeys = 32;

struct PresentVariant {
    GLuint prog = 0;
    bool tried = false;
    PresentLocations at{};
};

PresentVariant s_present_variants[kPresentKeys];
PresentLocations s_present_saved{};
bool s_present_swapped = false;

PresentLocations current_locations() {
    const auto& c = context_state();
    return PresentLocations{c.present_uTex,          c.present_uUvRect,    c.present_uTexSize,  c.present_uSharpScale,
                            c.present_uSharp,        c.present_uGamma,     c.present_uChroma,   c.present_uScanline,
                            c.present_uScanStrength, c.present_uScanLines, c.present_uScanScale};
}

void set_locations(const PresentLocations& l) {
    auto& c = context_state();
    c.present_uTex = l.tex, c.present_uUvRect = l.uv_rect, c.present_uTexSize = l.tex_size;
    c.present_uSharpScale = l.sharp_scale, c.present_uSharp = l.sharp, c.present_uGamma = l.gamma;
    c.present_uChroma = l.chroma, c.present_uScanline = l.scanline, c.present_uScanStrength = l.scan_strength;
    c.present_uScanLines = l.scan_lines, c.present_uScanScale = l.scan_scale;
}

PresentVariant* variant_for(int key) {
    PresentVariant& v = s_present_variants[key];
    if (v.tried) return v.prog ? &v : nullptr;
    v.tried = true;
    // The setting goes in as definitions right after the version line, which must stay first.
    static const char kVersion[] = "#version 330 core\n";
    const size_t version_len = sizeof(kVersion) - 1;
    char define[160];
    std::snprintf(define, sizeof define,
                  "#define ZP_PRESENT_SHARP %d\n#define ZP_PRESENT_CHROMA %d\n#define ZP_PRESENT_SCANLINE %d\n"
                  "#define ZP_PRESENT_GAMMA %d\n",
                  key & 3, (key >> 2) & 1, (key >> 3) & 1, (key >> 4) & 1);
    std::string fs(kPresentFs, version_len);
    fs += define;
    fs += kPresentFs + version_len;
    v.prog = build_program_ex(kPresentVs, fs.c_str(), 0);
    if (!v.prog) return nullptr;
    auto L = [&](const char* name) { return p_glGetUniformLocation(v.prog, name); };
    v.at = PresentLocations{
        L("u_tex"),           L("u_uv_rect"), L("u_tex_size"), L("u_sharp_scale"),       L("u_sharp"),
        L("u_gamma"),         L("u_chroma"),  L("u_scanline"), L("u_scanline_strength"), L("u_scanline_lines"),
        L("u_scanline_scale")};
    return &v;
}

}  // namespace

void present_program_use(int sharp, int chroma, int scanlines, float gamma) {
    present_program_end();
    const bool curve = gamma > 0.0f && gamma != 1.0f;
    const int key = (sharp >= 0 && sharp <= 3 ? sharp : 0) | (chroma ? 4 : 0) | (scanlines ? 8 : 0) | (curve ? 16 : 0);
    PresentVariant* v = sharp >= 0 && sharp <= 3 ? variant_for(key) : nullptr;
    if (!v) {
        p_glUseProgram(context_state().present_prog);
        return;
    }
    p_glUseProgram(v->prog);
    s_present_saved = current_locations();
    set_locations(v->at);
    s_present_swapped = true;
}

void present_program_end() {
    if (!s_present_swapped) return;
    set_locations(s_present_saved);
    s_present_swapped = false;
}

void present_programs_forget() {
    // The programs went with their context.
    for (PresentVariant& v : s_present_variants) v = PresentVariant{};
    if (s_present_swapped) set_locations(s_present_saved);
    s_present_swapped = false;
}

}  // namespace glr
