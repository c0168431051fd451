// Filling a headset's swapchain images: an eye of the published stereo pair, or the picture the present path
// just drew. A swapchain image in SRGB8_ALPHA8 takes the picture's sRGB bytes as they are (framebuffer sRGB stays
// off so nothing converts twice), so a plain blit does; any other format is read by the runtime as linear light,
// and a present gamma must still be applied, which the colour-copy program does. Every copy leaves the bindings
// and switches of the frame being drawn as it found them.
#include <cstdint>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_settings.h"
#include "gl/gl_shaders.h"
#include "gl/gl_stereo.h"
#include "gl/gl_window.h"

namespace glr {

namespace {

GLuint s_xr_color_prog = 0;
GLint s_xr_uTex = -1, s_xr_uUvRect = -1, s_xr_uGamma = -1, s_xr_uLinear = -1;
// The native picture copied out of the presented framebuffer when it has to be drawn (kept between frames).
GLuint s_xr_native_tex = 0;
int s_xr_native_w = 0, s_xr_native_h = 0;
// The presented picture's rectangle in the framebuffer it was drawn into, named by the swap's copy step.
int s_xr_native_rect[4] = {};

// The present program's vertex stage draws it: one triangle over the whole target, u_uv_rect (x, y, z, w) mapping
// left to right onto x..z and top to bottom onto y..w.
const char* const kXrColorFs = "#version 330 core\n"
                               "uniform sampler2D u_tex;\n"
                               "uniform float u_gamma;\n"
                               "uniform int u_linear;\n"
                               "in vec2 v_uv;\n"
                               "out vec4 frag;\n"
                               "void main() {\n"
                               "    vec4 c = texture(u_tex, v_uv);\n"
                               "    vec3 rgb = c.rgb;\n"
                               "    if (u_gamma != 1.0) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
                               "    if (u_linear != 0) {\n"
                               "        vec3 low = rgb / 12.92;\n"
                               "        vec3 high = pow((rgb + 0.055) / 1.055, vec3(2.4));\n"
                               "        rgb = mix(high, low, vec3(lessThanEqual(rgb, vec3(0.04045))));\n"
                               "    }\n"
                               "    frag = vec4(rgb, c.a);\n"
                               "}\n";

bool xr_ensure_color_program() {
    if (s_xr_color_prog) return true;
    s_xr_color_prog = build_program_ex(kPresentVs, kXrColorFs, 0);
    if (!s_xr_color_prog) return false;
    s_xr_uTex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_xr_uUvRect = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    s_xr_uGamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
    s_xr_uLinear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
    return true;
}

// Binds exactly the framebuffer asked for: the present thread's redirect of 0 must not apply to a restore.
void xr_bind_framebuffer(GLenum target, GLint framebuffer) {
    if (p_glBindFramebuffer_raw)
        p_glBindFramebuffer_raw(target, GLuint(framebuffer));
    else
        p_glBindFramebuffer(target, GLuint(framebuffer));
}

void xr_set_enabled(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

GLint xr_texture_format(GLuint texture) {
    GLint bound = 0, format = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return format;
}

// A swapchain image made the draw target for `fill`, with scissor and framebuffer sRGB off; the frame's read and
// draw framebuffers and both switches come back afterwards. fill gets the framebuffer that was drawn to before
// (the presented picture's) and answers the copy's result; 0 when the image cannot be a draw target.
template <class Fill>
int xr_with_swapchain_target(uint32_t texture, int width, int height, Fill fill) {
    if (!window_state().ctx.load() || !texture || width <= 0 || height <= 0) return 0;
    GLint read_fb = 0, draw_fb = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLuint target = 0;
    p_glGenFramebuffers(1, &target);
    xr_bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLint(target));
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    int ok = 0;
    if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        ok = fill(draw_fb);
        glFlush();
    }
    xr_bind_framebuffer(GL_READ_FRAMEBUFFER, read_fb);
    xr_bind_framebuffer(GL_DRAW_FRAMEBUFFER, draw_fb);
    xr_set_enabled(GL_SCISSOR_TEST, scissor);
    xr_set_enabled(GL_FRAMEBUFFER_SRGB, srgb);
    p_glDeleteFramebuffers(1, &target);
    return ok;
}

// Reads from a texture through a framebuffer of its own for a blit; answers it (0 when it cannot be read).
GLuint xr_read_framebuffer_of(GLuint texture) {
    GLuint fb = 0;
    p_glGenFramebuffers(1, &fb);
    xr_bind_framebuffer(GL_READ_FRAMEBUFFER, GLint(fb));
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (p_glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        p_glDeleteFramebuffers(1, &fb);
        return 0;
    }
    return fb;
}

}  // namespace

void openxr_copy_free() {
    if (s_xr_color_prog && p_glDeleteProgram) p_glDeleteProgram(s_xr_color_prog);
    if (s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
    openxr_copy_context_lost();
}

void openxr_copy_context_lost() {
    s_xr_color_prog = 0;
    s_xr_uTex = s_xr_uUvRect = s_xr_uGamma = s_xr_uLinear = -1;
    s_xr_native_tex = 0;
    s_xr_native_w = s_xr_native_h = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

int openxr_color_draw(uint32_t texture, int width, int height, int flip, float gamma, int linear) {
    if (!window_state().ctx.load() || !xr_ensure_color_program() || !context_state().present_vao) return 0;
    GLint program = 0, vao = 0, viewport[4] = {}, unit = 0, bound = 0, min_filter = 0, mag_filter = 0;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) was[i] = glIsEnabled(caps[i]);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    p_glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    p_glUseProgram(s_xr_color_prog);
    p_glUniform1i(s_xr_uTex, 0);
    p_glUniform4f(s_xr_uUvRect, 0.0f, flip ? 0.0f : 1.0f, 1.0f, flip ? 1.0f : 0.0f);
    p_glUniform1f(s_xr_uGamma, gamma);
    p_glUniform1i(s_xr_uLinear, linear ? 1 : 0);
    p_glBindVertexArray(context_state().present_vao);
    glViewport(0, 0, width, height);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum cap : caps) glDisable(cap);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    for (int i = 0; i < 4; ++i) xr_set_enabled(caps[i], was[i]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glBindVertexArray(GLuint(vao));
    p_glUseProgram(GLuint(program));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    p_glActiveTexture(GLenum(unit));
    return 1;
}

int openxr_copy_eye(int eye, uint32_t texture, int width, int height) {
    GlStereoPair pair{};
    if (eye < 0 || eye > 1 || !window_state().ctx.load() || !stereo_published(&pair) || !pair.eye_tex[eye]) return 0;
    const bool srgb_image = xr_texture_format(texture) == GL_SRGB8_ALPHA8;
    const float gamma = settings_state().present_gamma;
    return xr_with_swapchain_target(texture, width, height, [&](GLint) -> int {
        if (!srgb_image || gamma != 1.0f)
            return openxr_color_draw(pair.eye_tex[eye], width, height, 1, gamma, srgb_image ? 0 : 1);
        const GLuint source = xr_read_framebuffer_of(pair.eye_tex[eye]);
        if (!source) return 0;
        // Eye rows are kept top first: the blit reads them bottom up.
        p_glBlitFramebuffer(0, pair.eye_h[eye], pair.eye_w[eye], 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
        p_glDeleteFramebuffers(1, &source);
        return 1;
    });
}

void openxr_native_set_rect(int x, int y, int w, int h) {
    s_xr_native_rect[0] = x, s_xr_native_rect[1] = y, s_xr_native_rect[2] = w, s_xr_native_rect[3] = h;
}

int openxr_copy_native(int, uint32_t texture, int width, int height) {
    const int x = s_xr_native_rect[0], y = s_xr_native_rect[1], w = s_xr_native_rect[2], h = s_xr_native_rect[3];
    if (!window_state().ctx.load() || w <= 0 || h <= 0) return 0;
    const bool srgb_image = xr_texture_format(texture) == GL_SRGB8_ALPHA8;
    drain_gl_errors();
    const int drawn = xr_with_swapchain_target(texture, width, height, [&](GLint presented) -> int {
        xr_bind_framebuffer(GL_READ_FRAMEBUFFER, presented);
        if (srgb_image) {
            p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            return 1;
        }
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        if (!s_xr_native_tex) glGenTextures(1, &s_xr_native_tex);
        glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        if (s_xr_native_w != w || s_xr_native_h != h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            s_xr_native_w = w, s_xr_native_h = h;
        }
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        return openxr_color_draw(s_xr_native_tex, width, height, 0, 1.0f, 1);
    });
    const bool clean = glGetError() == GL_NO_ERROR;
    drain_gl_errors();
    return drawn && clean ? 1 : 0;
}

}  // extern "C"
