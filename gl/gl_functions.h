// OpenGL entry points past version 1.1, loaded by name at context creation, and the GL types.
#pragma once

#include <SDL_opengl.h>

namespace glr {

// ---- gl_functions.cpp: entry points past OpenGL 1.1, loaded by name --------------------------------------------
#define ZP_GL_REQUIRED(X)                                                  \
    X(PFNGLCREATESHADERPROC, glCreateShader)                               \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                               \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                             \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                 \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                       \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                               \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                             \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                               \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                 \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                               \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                     \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                   \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                     \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                     \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                     \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                     \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                     \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                     \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                     \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                   \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                   \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                     \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                         \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                             \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                   \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                             \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                   \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                   \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                 \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)         \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                   \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)               \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)           \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                         \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                 \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Entry points the program can start without. gl_load_functions stores whatever the lookup answers
// for these and leaves a null one out of its count, so a caller has to test the pointer before
// calling through it. Moving a name from one list to the other changes whether its absence is
// counted. A name may stand in one of the two lists only: each entry becomes a variable
// definition, and a second definition would not compile.
#define ZP_GL_OPTIONAL(X)                                  \
    X(PFNGLGENQUERIESPROC, glGenQueries)                   \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)             \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                   \
    X(PFNGLENDQUERYPROC, glEndQuery)                       \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)       \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)               \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)             \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)               \
    X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)               \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                     \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                 \
    X(PFNGLFENCESYNCPROC, glFenceSync)                     \
    X(PFNGLWAITSYNCPROC, glWaitSync)                       \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)           \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

// The prefix is pasted onto the name, so X(PFNGLGENQUERIESPROC, glGenQueries) becomes extern
// PFNGLGENQUERIESPROC p_glGenQueries. It keeps the variables apart from functions of the same
// names that the GL headers may declare. gl_functions.cpp runs the same two lists through macros
// of its own, which define each pointer as null and later fill it, so a new list entry needs no
// further line there.
#define ZP_GL_DECLARE(type, name) extern type p_##name;
// The pointers start as null and are filled by gl_load_functions, so nothing may call through them
// before it has run with a current context. They are plain globals without a lock: loading has to
// be finished before another thread uses them.
ZP_GL_REQUIRED(ZP_GL_DECLARE)
ZP_GL_OPTIONAL(ZP_GL_DECLARE)
#undef ZP_GL_DECLARE
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// Loads every pointer through the given lookup; answers the number of required pointers left null.
int gl_load_functions(void* (*lookup)(const char* name));
// Stands in p_glBindFramebuffer after loading, so its signature and APIENTRY must match the GL
// type. Framebuffer 0 is swapped for pt_target_fbo_internal() while bit 0 of pt_on is set; other
// names and the target go through unchanged. The real bind is made through
// p_glBindFramebuffer_raw, and with that pointer null the call does nothing. Code that must reach
// the window's own framebuffer while the bit is set has to call the raw pointer.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

}  // namespace glr
