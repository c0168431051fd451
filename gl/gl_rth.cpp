// The render thread at the renderer's level: when it may run, its start and stop, the two VRAM images, taking
// it for synchronous work and handing it back at a frame boundary, the context hand-over and its statistics.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/netplay_hooks.h"
#include "gl/fg/fg.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_mod_hooks.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present_thread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_upload.h"
#include "gl/gl_window.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "hdtex/gpu_hd_textures.h"

namespace glr {

namespace detail {
// Shared by the functions below. While the thread runs, rth_vram_pub is the image that was bound
// before the start and rth_vram_priv an allocated copy. The renderer is bound to the private image
// while the render thread owns the context and to the public one while the thread is held, so each
// hand-over copies one image over the other before switching.
RthState g_rth_state;
}  // namespace detail

namespace {

// 1024 x 512 pixels of 2 bytes, 1,048,576 bytes in all; every hand-over between the two images
// copies this whole amount.
constexpr size_t kVramBytes = 1024 * 512 * 2;
constexpr uint64_t kRingBytes = 32ull << 20;
uint64_t s_ring_bytes_for_test = 0;

// Joining the render thread from itself is impossible: an exit there leaves the threads to the process's end.
void stop_at_process_exit() {
    // An exit with the render thread already stopped passes through here harmlessly, since the
    // stop returns at once when rth_on is clear.
    if (!rt_on_render_thread()) gl_renderer_render_thread_stop();
}

}  // namespace

bool on_render_thread() { return rt_on_render_thread() != 0; }

// Points the draw state, the software renderer and the HD-texture code at the same image in one
// step. If one of them kept the old pointer, it would work on different pixels, and after a stop
// it would hold freed memory.
void rth_bind_image(uint16_t* image) {
    draw_state().vram = image;
    sw_renderer_rebind_vram(image);
    gpu_hd_textures_bind_vram(image);
}

// Answers 1 as soon as one condition rules the render thread out, 0 when it may run. The start
// refuses on 1, and each frame boundary asks again, so a condition that appears mid-run takes the
// thread at the next boundary and one that clears lets it go on.
int rth_ineligible() {
    if (!window_state().ctx.load() || context_state().raster_ok.load() != 1 || !draw_state().vram) return 1;
    if (coherence().cpu_auth_dual || coherence().depth24_skip_up) return 1;
    if (coherence().hd_native_authority && coherence().rth_a0_open) return 1;
    if (gpu_display_is_depth24()) return 1;
    if (interp_blend_enabled()) return 1;
    if (coherence().pass_active & 1) return 1;
    if (netplay_hooks_active()) return 1;
    if (const auto xr_active = g_gl_mod_hooks.xr_session_active; xr_active && xr_active()) return 1;
    if (gr_backend() != 1) return 1;
    return 0;
}

// Does nothing when the render thread is off, when called on that thread, or when it is already
// held, so callers may ask repeatedly. Once taken, the thread stays held until a frame boundary
// finds it eligible again.
void gl_rth_acquire(const char* reason) {
    if (!coherence().rth_on || rt_on_render_thread() || rt_held()) return;
    // Must come before the image copy: the render thread may still be writing its image until it
    // has been taken.
    rt_acquire(reason);
    // The render side's image holds every upload and read-back made since the last hand-back; the emulation
    // side continues from it, except for the pixels of an open CPU-to-VRAM transfer that the front end has
    // already written into its own image.
    static std::vector<uint16_t> kept;
    int ux = 0, uy = 0, uw = 0, uh = 0, written = 0;
    // A zero width would divide by zero in the index below, so such a transfer counts as not open.
    const bool open = gpu_open_upload(&ux, &uy, &uw, &uh, &written) && uw > 0 && written > 0;
    // Index of the transfer's i-th pixel, wrapping at the edges of VRAM. With ux 1020, uy 511 and
    // uw 8, pixel 13 lies one row down and five columns in: row 512 & 511 = 0, column 1025 & 1023
    // = 1, index 1.
    auto at = [&](int i) { return size_t((uy + i / uw) & 511) * 1024 + size_t((ux + i % uw) & 1023); };
    if (open) {
        kept.resize(size_t(written));
        for (int i = 0; i < written; ++i) kept[size_t(i)] = rth_state().rth_vram_pub[at(i)];
    }
    std::memcpy(rth_state().rth_vram_pub, rth_state().rth_vram_priv, kVramBytes);
    if (open)
        for (int i = 0; i < written; ++i) rth_state().rth_vram_pub[at(i)] = kept[size_t(i)];
    rth_bind_image(rth_state().rth_vram_pub);
}

// The callback that moves the GL context between threads: non-zero takes it for the calling
// thread, zero gives it up. The release and the flush need the context still current, so they
// precede the detach.
int gl_rth_ctx(void*, int make_current) {
    if (make_current) return pt_make_main_current();
    fg_context_release();
    glFlush();
    SDL_GL_MakeCurrent(window_state().win, nullptr);
    // A frame during which the render thread gives the context away is marked, as its timing spans
    // the hand-over.
    if (rt_on_render_thread()) rthf_taint_open_frame();
    return 1;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_render_thread_ring_bytes_for_test(uint64_t bytes) { s_ring_bytes_for_test = bytes; }

int gl_renderer_render_thread_start(int max_frames) {
    if (coherence().rth_on) return 1;
    if (rth_ineligible()) return 0;
    uint16_t* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!priv) return 0;
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Batched primitives and pending uploads go out before the VRAM copy, so that nothing queued
    // against the old image is left when the new one is bound.
    flush_flat_at(13863);
    flush_tex_at(13864);
    flush_cpu_upload();
    std::memcpy(priv, draw_state().vram, kVramBytes);
    rth_state().rth_vram_pub = draw_state().vram;
    rth_state().rth_vram_priv = priv;
    rthm_seed(true);
    rth_bind_image(priv);
    coherence().rth_on = 1;
    fg_render_thread_start();
    pt_try_start();
    // Clamps to 1..8: 0 or a negative value gives 1, 5 stays 5, 12 gives 8. A start while already
    // running returns earlier and leaves the running limit as it was.
    const int limit = max_frames < 2 ? 1 : (max_frames > 8 ? 8 : max_frames);
    const RtConfig config{s_ring_bytes_for_test ? s_ring_bytes_for_test : kRingBytes,
                          limit,
                          gl_rth_exec,
                          gl_rth_ctx,
                          nullptr,
                          fg_tick_timer};
    if (rt_start(&config)) {
        gr_refresh_backend();
        // A run that ends by exit() with the render thread on (a fatal error, a soft exit on a signal) stops it
        // and hands the context and VRAM back first; after an ordinary stop this finds nothing to do.
        static const bool stop_at_exit = std::atexit(stop_at_process_exit) == 0;
        (void)stop_at_exit;
        return 1;
    }
    // Undoes the start: the public image is bound again before the private one is freed, so
    // nothing keeps a pointer to released memory. The backend table was not refreshed yet and
    // needs no switching back.
    pt_end();
    coherence().rth_on = 0;
    rth_bind_image(rth_state().rth_vram_pub);
    std::free(priv);
    rth_state().rth_vram_priv = nullptr;
    return 0;
}

void gl_renderer_render_thread_stop(void) {
    if (!coherence().rth_on) return;
    // Read before rt_stop, because it decides which image is current. If the thread was held, the
    // public image already took over and may have newer writes, which a copy from the private one
    // would overwrite.
    const int held0 = rt_held();
    rt_stop();
    pt_end();
    // Without the hand-over copy the emulation side would lose what the render thread uploaded and read back.
    if (!held0) std::memcpy(rth_state().rth_vram_pub, rth_state().rth_vram_priv, kVramBytes);
    coherence().rth_on = 0;
    // Rebinding comes before the free, as the renderer may still point at the private image.
    rth_bind_image(rth_state().rth_vram_pub);
    std::free(rth_state().rth_vram_priv);
    rth_state().rth_vram_priv = nullptr;
    gr_refresh_backend();
}

// The only place that hands a held thread back. A sync in the middle of a frame therefore keeps
// the work synchronous at least until this call.
void gl_renderer_render_thread_frame_boundary(void) {
    if (!coherence().rth_on) return;
    fg_frame_boundary();
    const bool eligible = !rth_ineligible();
    if (rt_held() && eligible) {
        // The reverse of the acquire's copy: the private image receives what was written while the
        // thread was held. Copy, binding and seeding all finish before rt_release, after which the
        // render thread may run again.
        std::memcpy(rth_state().rth_vram_priv, rth_state().rth_vram_pub, kVramBytes);
        rth_bind_image(rth_state().rth_vram_priv);
        rthm_seed(false);
        rt_release();
    } else if (!rt_held() && !eligible) {
        gl_rth_acquire("ineligible");
    }
    // Tested after the switch above, so a frame that has just released the thread records its end,
    // while one that has just taken it does not.
    if (!rt_held() && (rth_exec_state().rthf_want.load() || fg_enabled())) {
        const int32_t zero = 0;
        rth_record(RthOp::FrameEnd, 0, &zero, 4);
    }
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* reason) { gl_rth_acquire(reason); }

int gl_renderer_render_thread_active(void) { return coherence().rth_on; }

void gl_renderer_set_present_thread(int want, int slots) {
    rth_state().pt_want = want ? 1 : 0;
    rth_state().pt_slots = slots < 3 ? 2 : (slots == 3 ? 3 : 4);
}

int gl_renderer_present_thread_active(void) { return context_state().pt_on.load() ? 1 : 0; }

int gl_renderer_present_thread_json(char* buf, size_t size) {
    PtStats st;
    pt_get_stats(&st);
    // Times are kept in nanoseconds and divided by 1e6 for milliseconds: 3 presents totalling
    // 6,000,000 ns average 2.000. With no presents the average is 0 instead of a division by zero.
    return std::snprintf(buf, size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         context_state().pt_on.load() ? 1 : 0, st.slots, (unsigned long long)st.submits,
                         (unsigned long long)st.presents, (unsigned long long)st.waits, double(st.wait_ns) / 1e6,
                         st.presents ? double(st.present_ns_total) / double(st.presents) / 1e6 : 0.0,
                         double(st.present_ns_max) / 1e6, st.queue_high);
}

int gl_renderer_render_thread_json(char* buf, size_t size) {
    RtStats st;
    rt_get_stats(&st);
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    int total = 0;
    // Each piece goes on only while what came before fitted; the sum of the wanted lengths tells truncation.
    auto more = [&](int wrote) { total += wrote > 0 ? wrote : 0; };
    // Also keeps size - total from wrapping below zero. With size 700, a first piece of 650 and an
    // event of 60, total becomes 710; the remaining pieces are skipped and 710 is answered. A
    // failed first write leaves total 0 and stops the rest too.
    auto room = [&] { return total > 0 && size_t(total) < size; };
    more(std::snprintf(
        buf, size,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        coherence().rth_on, st.held, st.max_frames, (unsigned long long)st.records, (unsigned long long)st.bytes,
        (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
        (unsigned long long)rth_state().rth_presents.load(), (unsigned long long)rth_state().rth_presents_stale.load(),
        (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
        (unsigned long long)st.frames_ahead_waits, double(st.frames_ahead_wait_ns) / 1e6,
        (unsigned long long)st.ring_full_waits, double(st.ring_full_wait_ns) / 1e6, double(st.acquire_wait_ns) / 1e6,
        double(st.render_busy_ns) / 1e6, double(st.render_idle_ns) / 1e6, (unsigned long long)st.high_water));
    for (int i = 0; i < n && room(); ++i)
        more(std::snprintf(buf + total, size - size_t(total), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                           i ? "," : "", (unsigned long long)ev[i].frame, double(ev[i].wait_ns) / 1000.0,
                           ev[i].reason));
    if (room()) more(std::snprintf(buf + total, size - size_t(total), "],"));
    if (room()) more(gl_renderer_present_thread_json(buf + total, size - size_t(total)));
    return total;
}

// Takes effect at the next frame boundary, which reads this switch to decide whether to record a
// FrameEnd.
int gl_renderer_render_thread_measure(int on) { return rth_exec_state().rthf_want.exchange(on ? 1 : 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    out[0] = rth_exec_state().rthf_frames, out[1] = rth_exec_state().rthf_cost_ns,
    out[2] = rth_exec_state().rthf_cpu_ns;
    out[3] = rth_exec_state().rthf_gpu_ns, out[4] = rth_exec_state().rthf_gpu_frames,
    out[5] = rth_exec_state().rthf_dropped;
}

}  // extern "C"
