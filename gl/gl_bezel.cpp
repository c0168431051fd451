// The bezel: artwork drawn over the whole window behind the picture, so it fills the bars a letterbox leaves.
#include <cstdint>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_window.h"

namespace glr {

namespace {
GLuint s_bezel_tex = 0;
}  // namespace

void bezel_forget() { s_bezel_tex = 0; }

void present_bezel(int W, int H, int x, int y, int w, int h) {
    if (W <= 0 || H <= 0 || !s_bezel_tex || !context_state().present_prog) return;
    if (x <= 0 && y <= 0 && w >= W && h >= H) return;  // the picture hides it all
    draw_whole_texture(s_bezel_tex, 0, 0, W, H);
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
    if (!window_state().ctx.load()) return 0;
    gl_rth_acquire("set_bezel");
    if (s_bezel_tex) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!gl_renderer_ready()) return 0;
    // A picture the GPU cannot hold as one texture is refused rather than cut.
    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    if (max_tex <= 0 || int64_t(width) > max_tex || int64_t(height) > max_tex) return 0;
    drain_gl_errors();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) return 0;
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    s_bezel_tex = tex;
    return 1;
}

int gl_renderer_has_bezel_for_test(void) { return s_bezel_tex != 0; }

}  // extern "C"
