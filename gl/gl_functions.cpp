// Entry points past OpenGL 1.1, looked up by name once the context exists, and the redirect of
// default-framebuffer binds to the present thread's slot.
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present_thread.h"

namespace glr {

#define ZP_GL_DEFINE(type, name) type p_##name = nullptr;
ZP_GL_REQUIRED(ZP_GL_DEFINE)
ZP_GL_OPTIONAL(ZP_GL_DEFINE)
#undef ZP_GL_DEFINE
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

int gl_load_functions(void* (*lookup)(const char* name)) {
    int missing = 0;
#define ZP_GL_LOAD_REQUIRED(type, name)               \
    p_##name = reinterpret_cast<type>(lookup(#name)); \
    if (!p_##name) ++missing;
#define ZP_GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(lookup(#name));
    ZP_GL_REQUIRED(ZP_GL_LOAD_REQUIRED)
    ZP_GL_OPTIONAL(ZP_GL_LOAD_OPTIONAL)
#undef ZP_GL_LOAD_REQUIRED
#undef ZP_GL_LOAD_OPTIONAL
    // A second init must not chain the redirect to itself: the driver's pointer is kept only when it is one.
    if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    return missing;
}

GLuint pt_target_fbo_internal();

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0 && (context_state().pt_on & 1)) framebuffer = pt_target_fbo_internal();
    if (p_glBindFramebuffer_raw) p_glBindFramebuffer_raw(target, framebuffer);
}

}  // namespace glr
