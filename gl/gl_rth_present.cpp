// The GL side of the present thread: the slot framebuffers the render thread draws each frame into, the
// shared context on which the present thread copies a slot to the window and swaps, and the fences that order
// the two contexts' work on each slot.
#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present_thread.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_window.h"

namespace glr {

namespace {

constexpr int kSlots = 4;
// Render side: per slot colour texture, depth-stencil renderbuffer, framebuffer, size and generation.
GLuint s_pts_fbo[kSlots] = {}, s_pts_rb[kSlots] = {}, s_pts_tex[kSlots] = {};
int s_pts_w[kSlots] = {}, s_pts_h[kSlots] = {};
std::atomic<uint32_t> s_pts_gen[kSlots] = {};
GLenum s_pt_format = GL_RGBA8;
SDL_GLContext s_pt_ctx = nullptr;
// Present side: its own framebuffer per slot (framebuffers are not shared between contexts) and the
// generation of the slot texture it reads.
GLuint s_ptp_fbo[kSlots] = {};
uint32_t s_ptp_gen[kSlots] = {};
std::atomic<uint32_t> s_ptp_attaches[kSlots] = {};  // how often the present side attached each slot's texture
int64_t s_ptp_interval_gen = -1;
// Under EGL a window surface may be current on one thread only: while the present thread owns it, the render
// side (which then draws only into slots) keeps its context current without a surface. SDL has no call for
// that, so EGL is asked directly; under GLX the window is shared and these stay null.
using EglMakeCurrent = unsigned (*)(void* display, void* draw, void* read, void* context);
EglMakeCurrent s_egl_make_current = nullptr;
void* s_egl_display = nullptr;

void egl_find() {
    s_egl_make_current = nullptr, s_egl_display = nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") != 0) return;
    auto get_display = reinterpret_cast<void* (*)()>(SDL_GL_GetProcAddress("eglGetCurrentDisplay"));
    auto make_current = reinterpret_cast<EglMakeCurrent>(SDL_GL_GetProcAddress("eglMakeCurrent"));
    if (!get_display || !make_current) return;
    s_egl_display = get_display();
    if (s_egl_display) s_egl_make_current = make_current;
}

int pt_cb_ctx(void*, int make_current) {
    if (make_current) {
        if (SDL_GL_MakeCurrent(window_state().win, s_pt_ctx) != 0) return 0;
        s_ptp_interval_gen = -1;
        return 1;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0, s_ptp_gen[i] = 0;
    }
    glFinish();
    SDL_GL_MakeCurrent(window_state().win, nullptr);
    return 1;
}

// A test holds the present thread at the start of a present, before it looks at the window.
std::mutex s_ptp_pause_lock;
std::condition_variable s_ptp_pause_cv;
bool s_ptp_paused = false;
std::atomic<bool> s_ptp_pause_asked{false};

uint64_t pt_cb_present(void*, int slot, uint64_t sync) {
    if (s_ptp_pause_asked.load(std::memory_order_relaxed)) {
        std::unique_lock<std::mutex> g(s_ptp_pause_lock);
        s_ptp_pause_cv.wait(g, [] { return !s_ptp_paused; });
    }
    const uint32_t gen = context_state().pt_interval_gen.load();
    if (s_ptp_interval_gen != int64_t(gen)) {
        s_ptp_interval_gen = gen;
        if (SDL_GL_SetSwapInterval(context_state().swap_interval) != 0 && context_state().swap_interval < 0)
            SDL_GL_SetSwapInterval(1);
    }
    if (sync) {
        p_glWaitSync(reinterpret_cast<GLsync>(sync), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(sync));
    }
    bool fresh = false;
    if (!s_ptp_fbo[slot]) {
        p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
        fresh = true;
    }
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    const uint32_t slot_gen = s_pts_gen[slot].load();
    if (fresh || s_ptp_gen[slot] != slot_gen) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = slot_gen;
        ++s_ptp_attaches[slot];
    }
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    const int w = s_pts_w[slot], h = s_pts_h[slot];
    if (W == w && H == h) {
        p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        p_glBlitFramebuffer(0, 0, w, h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    GLsync result = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    SDL_GL_SwapWindow(window_state().win);
    return reinterpret_cast<uint64_t>(result);
}

void pt_cb_dispose(void*, uint64_t sync) {
    if (sync) p_glDeleteSync(reinterpret_cast<GLsync>(sync));
}

void free_slot(int i) {
    if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
    if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
    if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
    s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
}

}  // namespace

int pt_make_main_current() {
    if (context_state().pt_on.load() && s_egl_make_current && s_egl_display)
        return s_egl_make_current(s_egl_display, nullptr, nullptr, window_state().ctx.load()) ? 1 : 0;
    return SDL_GL_MakeCurrent(window_state().win, window_state().ctx.load()) == 0 ? 1 : 0;
}

void pt_forget_slots() {
    for (int i = 0; i < kSlots; ++i) {
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
}

GLuint pt_target_fbo_internal() {
    const int slot = pt_current();
    if (slot < 0 || slot >= kSlots) return 0;
    int w = 0, h = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &w, &h);
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    if (s_pts_fbo[slot] && s_pts_w[slot] == w && s_pts_h[slot] == h) return s_pts_fbo[slot];
    GLint old_tex = 0, old_rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_rb);
    free_slot(slot);
    s_pts_tex[slot] = make_tex(s_pt_format, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_pts_rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glGenFramebuffers(1, &s_pts_fbo[slot]);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("kelvardin: present thread: slot FBO incomplete\n");
    glBindTexture(GL_TEXTURE_2D, GLuint(old_tex));
    p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(old_rb));
    s_pts_w[slot] = w, s_pts_h[slot] = h;
    ++s_pts_gen[slot];
    return s_pts_fbo[slot];
}

void pt_try_start() {
    if (!rth_state().pt_want || context_state().pt_on.load() || !window_state().win || !window_state().ctx.load())
        return;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::printf("kelvardin: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    drain_gl_errors();
    GLint alpha = 8;
    auto query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
    if (query) query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    s_pt_format = (alpha > 0 || glGetError() != GL_NO_ERROR) ? GL_RGBA8 : GL_RGB8;

    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_pt_ctx = SDL_GL_CreateContext(window_state().win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!s_pt_ctx) {
        std::printf("kelvardin: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    SDL_GetError());
        std::fflush(stdout);
        SDL_GL_MakeCurrent(window_state().win, window_state().ctx.load());
        return;
    }
    SDL_GL_MakeCurrent(window_state().win, nullptr);
    SDL_GL_MakeCurrent(window_state().win, window_state().ctx.load());
    egl_find();
    pt_forget_slots();
    for (int i = 0; i < kSlots; ++i) s_ptp_fbo[i] = 0, s_ptp_gen[i] = 0;
    const PtConfig config{rth_state().pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    context_state().pt_on = 1;  // from here the main context is made current without the window's surface
    pt_make_main_current();
    if (pt_start(&config)) {
        std::printf("kelvardin: present thread on (%d slots)\n", rth_state().pt_slots);
    } else {
        context_state().pt_on = 0;
        std::printf("kelvardin: present thread: start failed; swaps stay on the render thread\n");
        SDL_GL_DeleteContext(s_pt_ctx);
        s_pt_ctx = nullptr;
        SDL_GL_MakeCurrent(window_state().win, window_state().ctx.load());
    }
    std::fflush(stdout);
}

void pt_end() {
    if (!context_state().pt_on.load()) return;
    glFlush();
    pt_stop();
    context_state().pt_on = 0;
    for (int i = 0; i < kSlots; ++i) free_slot(i);
    SDL_GL_DeleteContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    SDL_GL_MakeCurrent(window_state().win, window_state().ctx.load());
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

void pt_swap() {
    pt_target_fbo_internal();
    GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    uint64_t prev = 0;
    pt_submit(reinterpret_cast<uint64_t>(fence), &prev, nullptr);
    if (prev) {
        p_glWaitSync(reinterpret_cast<GLsync>(prev), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(prev));
    }
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    for (int i = 0; i < kSlots; ++i) {
        if (!s_pts_fbo[i]) continue;
        if (GLuint(draw) == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    }
}

}  // namespace glr

// A slot's render-side size and generation and how often the present side attached it: w, h, generation,
// attachments. Answers 0 for a slot out of range.
extern "C" int gl_renderer_present_slot_for_test(int slot, uint32_t out[4]) {
    using namespace glr;
    if (slot < 0 || slot >= kSlots) return 0;
    out[0] = uint32_t(s_pts_w[slot]), out[1] = uint32_t(s_pts_h[slot]);
    out[2] = s_pts_gen[slot].load(), out[3] = s_ptp_attaches[slot].load();
    return 1;
}

extern "C" void gl_renderer_present_thread_pause_for_test(int paused) {
    std::lock_guard<std::mutex> g(glr::s_ptp_pause_lock);
    glr::s_ptp_paused = paused != 0;
    glr::s_ptp_pause_asked = paused != 0;
    glr::s_ptp_pause_cv.notify_all();
}
