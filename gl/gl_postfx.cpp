// Post effects over the presented picture: bloom from the real frame's 3D and additive primitives, a user preset
// from a file and FXAA, each a "pfx 1" chain whose passes are compiled on first use and drawn into per-pass
// textures, the last pass straight into the window's image rectangle. Bloom only reaches the pixels the renderer
// marked (stencil bit 2) while drawing; those marks live on the scaled surfaces and are mapped into a
// window-sized mask here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_settings.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace {

// The values index s_stage and set the running order. Each stage reads the window as the stages
// before it left it, so anti-aliasing works on a picture that already carries bloom and the user
// preset. The two FXAA entries exclude each other through post_aa.
enum Stage { kStageBloom = 0, kStageUser = 1, kStageFxaa = 2, kStageFxaaHq = 3, kStages = 4 };

// GL objects of one pass, kept between presents. A location of -1 means the shader does not use
// that uniform, and GL ignores a set to it. The initialisers spell out one -1 per slot, so raising
// kPfxMaxInputs or kPfxMaxUniforms without extending them would leave new slots at 0, which is a
// valid location.
struct PassObjects {
    GLuint prog = 0;
    GLint loc_rcp = -1, loc_size = -1, loc_org = -1, loc_uv_rect = -1;
    GLint loc_sampler[kPfxMaxInputs] = {-1, -1, -1, -1};
    GLint loc_uniform[kPfxMaxUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Output of every pass but the last, which draws into the window and leaves these at 0.
    GLuint out_tex = 0, out_fbo = 0;
    int out_w = 0, out_h = 0;
    // Scaled copy of the window picture, made only when the pass has a kPfxSourceDown input.
    GLuint down_tex = 0, down_fbo = 0;
    int down_w = 0, down_h = 0;
};

// Both flags can be set together: a chain that loaded fine is marked failed when one of its passes
// does not compile. A failed stage is not tried again until its flag is cleared, which only
// happens for the user stage.
struct StageState {
    PfxChain chain{};
    bool loaded = false, failed = false;
    PassObjects pass[kPfxMaxPasses];
};

// A surface's stencil bit 2 turned into an R8 texture of the surface's size.
struct SurfaceMask {
    // rb belongs to the surface and is only borrowed; tex and fbo are made here. Together with w
    // and h, rb is the key that tells whether the attachments still fit.
    GLuint rb = 0, tex = 0, fbo = 0;
    int w = 0, h = 0;
};

// Where the mask of the picture just shown lives: the surface's depth-stencil, its texture size and the shown
// texel rectangle; the centre also keeps its column span as fractions of the effect width.
struct MaskSource {
    // Borrowed name of the surface's renderbuffer, never deleted from here.
    GLuint rb = 0;
    int tw = 0, th = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float span0 = 0.0f, span1 = 0.0f;
    bool valid = false;
};

// Indexed by Stage.
StageState s_stage[kStages];
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
// An empty path means the user stage is off.
char s_pfx_user_path[1024] = {};
// Once set it stays set, and later calls to gl_renderer_set_post_shader no longer change the path.
bool s_pfx_user_env = false;

// Copy of the effect rectangle, shared by all stages and refilled by each stage that samples the
// window.
GLuint s_post_copy_tex = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
GLuint s_mask_tex = 0, s_mask_fbo = 0;
int s_mask_w = 0, s_mask_h = 0;
// True once s_mask_tex has been filled at its present size; a reallocation drops it because the
// new texels are undefined.
bool s_mask_ok = false;
GLuint s_mask_prog = 0, s_mask_map_prog = 0;
GLint s_mask_uV = -1, s_mask_uUv = -1, s_map_uS = -1, s_map_uSrc = -1, s_map_uDst = -1, s_map_uUv = -1;
// Slot 0 serves the source surface, slot 1 the centre surface.
SurfaceMask s_smask[2];
MaskSource s_note_source, s_note_centre;

uint64_t s_bloom_runs = 0, s_programs_built = 0, s_passes_reused = 0;

// Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so one triangle reaching from -1 to 3
// covers the viewport without any vertex buffer. With u_uv_rect = (0,1,1,0), which all callers
// here pass, v_uv equals p, with 0 at the bottom left.
const char kPassVs[] = "#version 330\nout vec2 v_uv;\nuniform vec4 u_uv_rect;\n"
                       "void main(){ vec2 p = vec2((gl_VertexID<<1)&2, gl_VertexID&2);\n"
                       "  v_uv = vec2(mix(u_uv_rect.x,u_uv_rect.z,p.x),\n"
                       "              mix(u_uv_rect.y,u_uv_rect.w,1.0-p.y));\n"
                       "  gl_Position = vec4(p*2.0-1.0,0.0,1.0); }\n";
// Comes first in every pass program because GLSL wants #version ahead of all else, so a pass's own
// shader text must not bring a second one.
const char kPassFsHead[] =
    "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";
const char kMaskConstFs[] = "#version 330\nout vec4 o;\nuniform float u_v;\nvoid main(){ o = vec4(u_v); }\n";
// Window mask pixel f takes the surface-mask texel its position maps to; u_dst is (column start, column
// width, height, unused) and the surface's rows run top first.
const char kMaskMapFs[] =
    "#version 330\nout vec4 o;\nuniform sampler2D u_s; uniform ivec4 u_src; uniform vec4 u_dst;\n"
    "void main(){ vec2 f = gl_FragCoord.xy;\n"
    "  ivec2 t = ivec2(u_src.x + int(floor((f.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y)),\n"
    "                  u_src.y + int(floor((u_dst.z - f.y) * float(u_src.w - u_src.y) / u_dst.z)));\n"
    "  o = vec4(texelFetch(u_s, t, 0).r); }\n";

bool stage_active(int stage) {
    switch (stage) {
    case kStageBloom: return s_bloom > 0.0f;
    case kStageUser: return s_pfx_user_path[0] != 0;
    case kStageFxaa: return settings_state().post_aa == 1;
    case kStageFxaaHq: return settings_state().post_aa == 2;
    }
    return false;
}

// A stage counts as not reading the mask until its chain is loaded, so the answer can change after
// pfx_stage_load and recompute_mask_wanted has to run after it.
bool stage_reads_mask(int stage) {
    return s_stage[stage].loaded && !s_stage[stage].failed && s_stage[stage].chain.uses_mask;
}

// Bloom always reads the mask; another stage does when its loaded chain says so.
void recompute_mask_wanted() {
    int want = 0;
    for (int stage = 0; stage < kStages && !want; ++stage)
        want = stage_active(stage) && (stage == kStageBloom || stage_reads_mask(stage)) ? 1 : 0;
    // bcls_on also gates note(): while it is 0 no mask source is recorded. The early return keeps
    // recompute_pgxp_wanted to real changes.
    if (want == settings_state().bcls_on) return;
    settings_state().bcls_on = want;
    recompute_pgxp_wanted();
}

// Deletes only while a context exists, but zeroes the names in either case so that a stale name is
// never used later.
void delete_tex_fbo(GLuint* tex, GLuint* fbo) {
    if (window_state().ctx.load()) {
        if (*fbo) p_glDeleteFramebuffers(1, fbo);
        if (*tex) glDeleteTextures(1, tex);
    }
    *tex = *fbo = 0;
}

void stage_clear_objects(StageState& st) {
    for (PassObjects& p : st.pass) {
        if (window_state().ctx.load() && p.prog && p_glDeleteProgram) p_glDeleteProgram(p.prog);
        delete_tex_fbo(&p.out_tex, &p.out_fbo);
        delete_tex_fbo(&p.down_tex, &p.down_fbo);
        // Also puts the locations back to -1, since they belong to the program just deleted.
        p = PassObjects{};
    }
}

// Parses the chain once and remembers the outcome either way, so a missing file is reported one
// time and not on each present. Shaders are not compiled here; run_stage does that on the first
// draw.
bool pfx_stage_load(int stage) {
    StageState& st = s_stage[stage];
    if (st.failed) return false;
    if (st.loaded) return true;
    char err[256] = {};
    bool ok = false;
    if (stage == kStageUser) {
        ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, err, sizeof err);
        if (ok) {
            std::printf("kelvardin: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                        st.chain.uses_mask ? ", mask" : "");
            std::fflush(stdout);
        }
    } else {
        // The null entry is the user stage, which took the branch above.
        static const char* const kBuiltin[kStages] = {"bloom", nullptr, "fxaa", "fxaa_hq"};
        ok = pfx_chain_builtin(kBuiltin[stage], &st.chain, err, sizeof err);
    }
    if (!ok) {
        std::printf("kelvardin: post effect '%s' not loaded: %s\n", stage == kStageUser ? s_pfx_user_path : "built-in",
                    err);
        std::fflush(stdout);
        st.failed = true;
        return false;
    }
    st.loaded = true;
    return true;
}

// Makes the texture on first use and re-specifies it: format -1 R8, 1 RGBA16F, else RGBA8.
void pfx_tex_alloc(GLuint* texture, int w, int h, int format, bool linear) {
    // The name is kept across size changes, so a framebuffer that has this texture attached stays
    // attached. The contents are undefined after the call, and the texture stays bound on the
    // active unit.
    if (!*texture) glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Leaves the framebuffer bound, which pfx_surf_mask relies on when it attaches the renderbuffer
// next.
void attach_colour(GLuint* fbo, GLuint tex) {
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

void draw_triangle() {
    // The core profile refuses to draw without a vertex array bound, even though the shader reads
    // no attributes.
    p_glBindVertexArray(context_state().present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The surface that owns `fbo` and its depth-stencil renderbuffer (0 when the framebuffer is none of them).
GLuint surface_renderbuffer(GLuint fbo) {
    if (!fbo) return 0;
    if (fbo == context_state().hr_fbo) return context_state().hr_rb;
    for (const HiwTile& t : hiwin_state().hiw_t)
        if (t.fbo && t.fbo == fbo) return t.rb;
    for (const WideSlot& w : wide_state().wide)
        if (w.fbo && w.fbo == fbo) return w.rb;
    return 0;
}

// Resets the target first, so every early return leaves it invalid rather than describing an older
// picture.
bool note(MaskSource* m, GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h) {
    *m = MaskSource{};
    // Written as !(size > 0) so that a NaN size is refused along with zero and negative ones,
    // before it is used as a divisor.
    if (!(tex_w > 0.0f) || !(tex_h > 0.0f) || !fbo || !tex || !settings_state().bcls_on || !window_state().ctx.load())
        return false;
    const GLuint rb = surface_renderbuffer(fbo);
    if (!rb) return false;
    GLint tw = 0, th = 0;
    // tex_w and tex_h are in source units, while the mask needs real texels, so the true size is
    // asked from GL.
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (tw <= 0 || th <= 0) return false;
    m->rb = rb;
    m->tw = tw, m->th = th;
    // Scales source units to texels. With tex_w = 1024 and a texture 4096 wide, x = 320 and w =
    // 320 give x0 = 1280 and x1 = 2560; x1 and y1 are exclusive.
    m->x0 = int(lrintf(float(x) * float(tw) / tex_w));
    m->y0 = int(lrintf(float(y) * float(th) / tex_h));
    m->x1 = int(lrintf(float(tw) / tex_w * float(x + w)));
    m->y1 = int(lrintf(float(y + h) * float(th) / tex_h));
    m->valid = true;
    return true;
}

// Builds whichever program is missing; a failed build leaves 0 and is tried again at the next
// call. Both are needed, so either one missing makes the mask unusable.
bool mask_programs() {
    if (!s_mask_prog) {
        s_mask_prog = build_program_ex(kPassVs, kMaskConstFs, 0);
        if (s_mask_prog) {
            s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
            s_mask_uUv = p_glGetUniformLocation(s_mask_prog, "u_uv_rect");
        }
    }
    if (!s_mask_map_prog) {
        s_mask_map_prog = build_program_ex(kPassVs, kMaskMapFs, 0);
        if (s_mask_map_prog) {
            s_map_uS = p_glGetUniformLocation(s_mask_map_prog, "u_s");
            s_map_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
            s_map_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
            s_map_uUv = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
        }
    }
    return s_mask_prog && s_mask_map_prog;
}

void draw_constant(float v) {
    p_glUseProgram(s_mask_prog);
    p_glUniform1f(s_mask_uV, v);
    p_glUniform4f(s_mask_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
    draw_triangle();
}

// The surface's stencil bit 2 inside `m`'s texel rectangle as 0/1 in an R8 texture of the surface's size.
void pfx_surf_mask(int index, const MaskSource& m) {
    // Keeps the attachments while the renderbuffer name and size stay the same, and rebuilds them
    // otherwise.
    SurfaceMask& s = s_smask[index];
    if (s.rb != m.rb || s.w != m.tw || s.h != m.th) {
        pfx_tex_alloc(&s.tex, m.tw, m.th, -1, true);
        attach_colour(&s.fbo, s.tex);
        // Attaching the surface's own depth-stencil lets the stencil test read the renderer's
        // marks directly, with no copy. It must have the size of the colour texture, hence tw and
        // th.
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m.rb);
        s.rb = m.rb, s.w = m.tw, s.h = m.th;
    }
    // Expects depth test, scissor and blending off, as postfx_present leaves them: the attached
    // depth buffer holds the scene and could reject the triangle.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glViewport(m.x0, m.y0, m.x1 - m.x0, m.y1 - m.y0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // First pass writes 0 over the whole rectangle, with the stencil test off so that unmarked
    // texels lose their old value too.
    glDisable(GL_STENCIL_TEST);
    draw_constant(0.0f);
    glEnable(GL_STENCIL_TEST);
    // Second pass writes 1 only where bit 2 is set: a stencil of 3 passes because 3 & 2 = 2, a
    // stencil of 1 does not.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // The buffer still belongs to the surface, so nothing may be written to its stencil; the full
    // write mask comes back afterwards.
    glStencilMask(0);
    draw_constant(1.0f);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
}

// Draws a surface mask into columns col0 to col0 + col_w of the window mask. For x0 = 1280, x1 =
// 2560 and col_w = 640, the first pixel centre lies 0.5 into the span and takes texel 1280 +
// floor(0.5 * 1280 / 640) = 1281. The top window row takes the first surface rows.
void map_mask(int index, const MaskSource& m, int col0, int col_w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_mask_fbo);
    glViewport(col0, 0, col_w, h);
    p_glUseProgram(s_mask_map_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_smask[index].tex);
    p_glUniform1i(s_map_uS, 0);
    p_glUniform4i(s_map_uSrc, m.x0, m.y0, m.x1, m.y1);
    p_glUniform4f(s_map_uDst, float(col0), float(col_w), float(h), 0.0f);
    p_glUniform4f(s_map_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
    draw_triangle();
}

// The window mask of this call: built once from fresh marks, else the last one while it is still good.
bool mask_ready(bool mask_fresh, int w, int h) {
    if (!mask_programs()) return false;
    if (!s_mask_tex || s_mask_w != w || s_mask_h != h) {
        pfx_tex_alloc(&s_mask_tex, w, h, -1, false);
        attach_colour(&s_mask_fbo, s_mask_tex);
        s_mask_w = w, s_mask_h = h;
        s_mask_ok = false;
    }
    if (mask_fresh && s_note_source.valid) {
        pfx_surf_mask(0, s_note_source);
        const MaskSource& c = s_note_centre;
        // Turns the centre's fractions into window columns. Offset 53 and width 320 in a wide
        // picture of 426, shown 1278 pixels wide, give c0 = 159 and c1 = 1119.
        const int c0 = int(lrintf(c.span0 * float(w))), c1 = int(lrintf(c.span1 * float(w)));
        if (c.valid) pfx_surf_mask(1, c);
        // The source mask fills the full width first, then the centre replaces its own columns;
        // the other order would wipe the centre out.
        map_mask(0, s_note_source, 0, w, h);
        if (c.valid && c1 > c0) map_mask(1, c, c0, c1 - c0, h);
        s_mask_ok = true;
    }
    // Without fresh marks the last mask is used again, and false is returned if none has been
    // built at this size.
    return s_mask_ok;
}

// Slots beyond the pass's counts are not looked up and keep -1.
void look_up_locations(PassObjects& po, const PfxPass& pass) {
    po.loc_rcp = p_glGetUniformLocation(po.prog, "u_rcp");
    po.loc_size = p_glGetUniformLocation(po.prog, "u_size");
    po.loc_org = p_glGetUniformLocation(po.prog, "u_org");
    po.loc_uv_rect = p_glGetUniformLocation(po.prog, "u_uv_rect");
    for (int j = 0; j < pass.input_count; ++j)
        po.loc_sampler[j] = p_glGetUniformLocation(po.prog, pass.inputs[j].sampler);
    for (int u = 0; u < pass.uniform_count; ++u)
        po.loc_uniform[u] = p_glGetUniformLocation(po.prog, pass.uniforms[u].name);
}

// The fragment text of a pass: the common declarations, one sampler per input, the pass's shader. Sized in
// size_t with the shader length checked, since it comes from a file.
bool build_pass_program(PassObjects& po, const PfxPass& pass) {
    const size_t body = std::strlen(pass.shader);
    // 64 bytes cover one sampler line: 18 characters before the name, at most 31 of name, 2 after
    // it and the terminator. The 512 cover the common head.
    const size_t extra = size_t(64) * size_t(pass.input_count) + 512;
    if (body > SIZE_MAX - extra) return false;
    const size_t size = body + extra;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return false;
    size_t at = size_t(std::snprintf(text, size, "%s", kPassFsHead));
    for (int j = 0; j < pass.input_count && at < size; ++j)
        at += size_t(std::snprintf(text + at, size - at, "uniform sampler2D %s;\n", pass.inputs[j].sampler));
    if (at < size) std::snprintf(text + at, size - at, "%s", pass.shader);
    po.prog = build_program_ex(kPassVs, text, 0);
    std::free(text);
    if (!po.prog) return false;
    ++s_programs_built;
    look_up_locations(po, pass);
    return true;
}

struct Rect {
    int x, y, w, h;
};

// Runs one stage's passes; false when a pass failed to build (the stage is then off).
bool run_stage(int stage, bool real_frame, const Rect& r) {
    StageState& st = s_stage[stage];
    PfxChain& chain = st.chain;
    // Local to the call because the next stage has to see this stage's output. Within a stage one
    // copy is enough: only the last pass draws to the window.
    bool copied = false;
    const int last = chain.pass_count - 1;
    for (int p = 0; p <= last; ++p) {
        const PfxPass& pass = chain.passes[p];
        PassObjects& po = st.pass[p];
        // Compiled on first use. A failure in a later pass leaves the window untouched, since only
        // the last pass would have drawn there.
        if (!po.prog && !build_pass_program(po, pass)) {
            std::printf("kelvardin: post effect '%s' pass '%s' did not compile; effect off\n", chain.name, pass.name);
            std::fflush(stdout);
            st.failed = true;
            return false;
        }
        int pw = r.w, ph = r.h;
        if (p != last) {
            // Rounds down but never below 1: a scale of 0.25 on 1918 columns gives 479, and a tiny
            // scale still yields a texture GL can render to. The last pass ignores its scale and
            // covers the whole rectangle.
            pw = int(std::floor(double(pass.scale) * r.w));
            ph = int(std::floor(double(pass.scale) * r.h));
            pw = pw < 2 ? 1 : pw;
            ph = ph < 2 ? 1 : ph;
        }
        // Needs an output of the same size from an earlier run; after a resize the pass runs even
        // on a generated frame. The last pass is never skipped, as the window holds a new picture
        // each time.
        if (!real_frame && p != last && pass.generated && po.out_fbo && po.out_w == pw && po.out_h == ph) {
            ++s_passes_reused;  // a generated frame keeps the real frame's output
            continue;
        }
        if (p != last && (po.out_w != pw || po.out_h != ph || !po.out_tex)) {
            pfx_tex_alloc(&po.out_tex, pw, ph, pass.format == 1 ? 1 : 0, pass.filter == 0);
            attach_colour(&po.out_fbo, po.out_tex);
            po.out_w = pw, po.out_h = ph;
        }
        for (int j = 0; j < pass.input_count; ++j) {
            const int src = pass.inputs[j].source;
            GLuint tex = 0;
            if (src == kPfxSource) {
                if (!copied || s_post_copy_w != r.w || s_post_copy_h != r.h) {
                    if (!s_post_copy_tex || s_post_copy_w != r.w || s_post_copy_h != r.h) {
                        pfx_tex_alloc(&s_post_copy_tex, r.w, r.h, 0, true);
                        s_post_copy_w = r.w, s_post_copy_h = r.h;
                    }
                    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                    p_glActiveTexture(GL_TEXTURE0);
                    glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
                    // Reads framebuffer 0 at the rectangle's offset, so texel (0,0) of the copy is
                    // the rectangle's lower left pixel.
                    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.x, r.y, r.w, r.h);
                    copied = true;
                }
                tex = s_post_copy_tex;
            } else if (src == kPfxSourceDown) {
                if (!po.down_tex || po.down_w != pw || po.down_h != ph) {
                    pfx_tex_alloc(&po.down_tex, pw, ph, 0, true);
                    attach_colour(&po.down_fbo, po.down_tex);
                    po.down_w = pw, po.down_h = ph;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, po.down_fbo);
                // Scales the rectangle to the pass's size in one linear blit. A scissor would clip
                // it, which is one reason postfx_present turns the scissor off.
                p_glBlitFramebuffer(r.x, r.y, r.x + r.w, r.y + r.h, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_LINEAR);
                tex = po.down_tex;
            } else if (src == kPfxMask) {
                // Already filled: postfx_present skips a stage that uses the mask when mask_ready
                // says no.
                tex = s_mask_tex;
            } else if (src >= 0 && src < p) {
                // Only earlier passes qualify, and those are never the last one, so they have an
                // output texture. Any other index leaves tex at 0.
                tex = st.pass[src].out_tex;
            }
            p_glActiveTexture(GL_TEXTURE0 + GLenum(j));
            glBindTexture(GL_TEXTURE_2D, tex);
        }
        if (p == last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(r.x, r.y, r.w, r.h);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, po.out_fbo);
            glViewport(0, 0, pw, ph);
        }
        p_glUseProgram(po.prog);
        for (int j = 0; j < pass.input_count; ++j) p_glUniform1i(po.loc_sampler[j], j);
        p_glUniform2f(po.loc_rcp, 1.0f / float(pw), 1.0f / float(ph));
        p_glUniform2f(po.loc_size, float(pw), float(ph));
        // gl_FragCoord counts from the window's corner in the last pass and from the texture's
        // corner in the others; u_org carries that difference.
        if (p == last)
            p_glUniform2i(po.loc_org, r.x, r.y);
        else
            p_glUniform2i(po.loc_org, 0, 0);
        for (int u = 0; u < pass.uniform_count; ++u) {
            const PfxUniform& uni = pass.uniforms[u];
            // The shader does not use this uniform, so there is nothing to set.
            if (po.loc_uniform[u] == -1) continue;
            if (uni.count == 1)
                p_glUniform1f(po.loc_uniform[u], uni.values[0]);
            else if (uni.count == 2)
                p_glUniform2f(po.loc_uniform[u], uni.values[0], uni.values[1]);
            else if (uni.count == 3)
                p_glUniform3f(po.loc_uniform[u], uni.values[0], uni.values[1], uni.values[2]);
            else
                p_glUniform4f(po.loc_uniform[u], uni.values[0], uni.values[1], uni.values[2], uni.values[3]);
        }
        p_glUniform4f(po.loc_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        if (pass.blend) {
            // Screen: colour = src + dst * (1 - src); the window's alpha stays.
            glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // With src = 0.5 over dst = 0.5 this gives 0.5 + 0.5 * 0.5 = 0.75, so the result nears
            // 1 without passing it.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        draw_triangle();
        if (pass.blend) glDisable(GL_BLEND);
    }
    return true;
}

// Clearing failed along with loaded is what lets a newly chosen preset be tried after a bad one.
void postfx_forget_user_stage() {
    stage_clear_objects(s_stage[kStageUser]);
    pfx_chain_free(&s_stage[kStageUser].chain);
    s_stage[kStageUser].loaded = s_stage[kStageUser].failed = false;
}

}  // namespace

}  // namespace glr

using namespace glr;

namespace {

bool any_effect_on() {
    for (int stage = 0; stage < kStages; ++stage)
        if (stage_active(stage)) return true;
    return false;
}

}  // namespace

extern "C" {

// Call it before postfx_note_center: it drops the centre of the previous picture, so a picture
// without one does not inherit it.
void postfx_note_source(unsigned fbo, unsigned tex, float tex_w, float tex_h, int x, int y, int w, int h) {
    s_note_centre.valid = false;
    note(&s_note_source, fbo, tex, tex_w, tex_h, x, y, w, h);
}

void postfx_note_center(unsigned fbo, unsigned tex, float tex_w, float tex_h, int x, int y, int centre_w, int h,
                        int offset, int wide_w) {
    // Guards the divisions below.
    if (wide_w == 0) return;
    if (note(&s_note_centre, fbo, tex, tex_w, tex_h, x, y, centre_w, h)) {
        // Stored as fractions because the window width is only known at present time; mask_ready
        // multiplies them out.
        s_note_centre.span0 = float(offset) / float(wide_w);
        s_note_centre.span1 = float(centre_w + offset) / float(wide_w);
    }
}

// Clips the rectangle to the window, saves the GL state it changes, runs the active stages in
// order and restores the state. The notes are used up by the call, even when the rectangle is too
// small to draw.
void postfx_present(int mask_fresh, int real_frame, int x, int y, int w, int h) {
    if (!window_state().ctx.load()) return;
    int W = 0, H = 0;
    drawable_size(&W, &H);
    // Cuts the part left of the window: x = -10 and w = 100 become x = 0 and w = 90.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // The sum is taken in 64 bits so that a huge width cannot overflow the comparison.
    if (int64_t(x) + w > W) w = W - x;
    if (int64_t(y) + h > H) h = H - y;
    if (w < 8 || h < 8) {
        s_note_source.valid = s_note_centre.valid = false;
        return;
    }
    const Rect r{x, y, w, h};
    const GLboolean had_blend = glIsEnabled(GL_BLEND), had_depth = glIsEnabled(GL_DEPTH_TEST),
                    had_scissor = glIsEnabled(GL_SCISSOR_TEST), had_stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);

    // Built by the first stage that needs it and shared by the rest, so the marks are read at most
    // once per call.
    int mask = -1;  // -1 not built in this call yet, 0 unusable, 1 ready
    for (int stage = 0; stage < kStages; ++stage) {
        if (!stage_active(stage)) continue;
        // Anti-aliasing runs on real frames only.
        if (!real_frame && (stage == kStageFxaa || stage == kStageFxaaHq)) continue;
        if (!pfx_stage_load(stage)) continue;
        StageState& st = s_stage[stage];
        if (st.chain.uses_mask) {
            if (mask < 0) mask = mask_ready(mask_fresh != 0, w, h) ? 1 : 0;
            if (!mask) continue;
        }
        if (stage == kStageBloom) {
            // Written into the chain on each present, so a changed strength or threshold takes
            // effect without reloading or recompiling.
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_thr);
        }
        run_stage(stage, real_frame != 0, r);
        // Covers all kPfxMaxInputs units and counts down so that unit 0 is the active one at the
        // end.
        for (int unit = 3; unit >= 0; --unit) {
            p_glActiveTexture(GL_TEXTURE0 + GLenum(unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        if (stage == kStageBloom) ++s_bloom_runs;
        if (stage == kStageFxaa || stage == kStageFxaaHq) ++settings_state().paa_passes;
    }
    // A failed stage may have been the only one asking for the mask. Bloom is left out because its
    // demand depends on its strength alone.
    if (s_stage[kStageUser].failed || s_stage[kStageFxaa].failed || s_stage[kStageFxaaHq].failed)
        recompute_mask_wanted();

    // The marks belong to the picture just shown; the next present needs new notes or falls back
    // on the last mask.
    s_note_source.valid = s_note_centre.valid = false;
    if (had_blend) glEnable(GL_BLEND);
    if (had_depth) glEnable(GL_DEPTH_TEST);
    if (had_scissor) glEnable(GL_SCISSOR_TEST);
    if (had_stencil) glEnable(GL_STENCIL_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
}

void postfx_after_present(int path, int x, int y, int w, int h) {
    // Path 4 is the blended present, whose picture the marks do not match, so it runs with
    // mask_fresh at 0. Paths other than these three get no effects.
    if (path != 0 && path != 1 && path != 4) return;
    if (any_effect_on()) postfx_present(path != 4, 1, x, y, w, h);
}

void postfx_after_generated(int x, int y, int w, int h) {
    if (any_effect_on()) postfx_present(1, 0, x, y, w, h);
}

// Only forgets the names, without deleting: the objects went with the context, and the same
// numbers may mean something else in a new one. The parsed chains stay, so the next present
// rebuilds programs and textures from them.
void postfx_context_lost(void) {
    for (StageState& st : s_stage)
        for (PassObjects& p : st.pass) p = PassObjects{};
    s_post_copy_tex = 0;
    s_post_copy_w = s_post_copy_h = 0;
    s_mask_tex = s_mask_fbo = 0;
    s_mask_w = s_mask_h = 0;
    s_mask_ok = false;
    s_mask_prog = s_mask_map_prog = 0;
    for (SurfaceMask& m : s_smask) m = SurfaceMask{};
    s_note_source = MaskSource{};
    s_note_centre = MaskSource{};
}

void gl_renderer_set_post_shader(const char* path) {
    gl_rth_acquire("post_shader");
    if (s_pfx_user_env) {
        recompute_mask_wanted();
        return;  // a preset named by the environment holds for the whole run
    }
    // A non-empty variable wins over the argument. With neither, the path becomes empty and the
    // stage is off.
    const char* env = platform_env_string("PSX_POST_SHADER");
    const bool from_env = env && env[0];
    postfx_forget_user_stage();
    std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", from_env ? env : (path ? path : ""));
    s_pfx_user_env = from_env;
    // Loaded now rather than at the next present, because recompute_mask_wanted needs uses_mask
    // from the parsed chain.
    if (s_pfx_user_path[0]) pfx_stage_load(kStageUser);
    recompute_mask_wanted();
    present_setting_changed();
}

// Can turn from 1 to 0 later, when a pass fails to compile at its first present.
int gl_renderer_post_shader_loaded_for_test(void) {
    return s_stage[kStageUser].loaded && !s_stage[kStageUser].failed ? 1 : 0;
}

void gl_renderer_set_bloom(float strength) {
    gl_rth_acquire("set_bloom");
    double v = strength;
    // Read on every call, so the variable overrides each later strength as well. Text that is not
    // a number parses as 0 and turns bloom off.
    if (const char* env = platform_env_string("PSX_BLOOM"); env && env[0]) v = std::strtod(env, nullptr);
    // Limits the strength to 0..2: 3.5 becomes 2, and the negated test sends NaN to 0 together
    // with negatives.
    s_bloom = !(v > 0.0) ? 0.0f : (v > 2.0 ? 2.0f : float(v));
    recompute_mask_wanted();
    present_setting_changed();
}

void gl_renderer_bloom_debug(float strength, float threshold, uint32_t, GlBloomDebug* out) {
    gl_rth_acquire("bloom_debug");
    // A strength outside 0..2 leaves the current one alone, so a caller can pass -1 to read the
    // counters only. A threshold of 0 or less does the same below.
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        recompute_mask_wanted();
        present_setting_changed();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold, present_setting_changed();
    if (out) {
        *out = GlBloomDebug{};
        out->strength = s_bloom;
        out->threshold = s_bloom_thr;
        out->passes = s_bloom_runs;
        out->reused = s_passes_reused;
    }
}

}  // extern "C"
