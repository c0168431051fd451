// Generations of in-between images: the guest's own frame and the pictures plain render passes drew at their
// phases, kept in three slots so one fills while another is shown. The presentation promotes a finished slot at
// the flip that displays its frame and then shows, for every host present, the image or the blend of the two
// images around the present's phase.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_rth.h"
#include "gl/gl_wide.h"
#include "timing/timing.h"

namespace glr {

namespace detail {
PassGenState g_pass_gen_state;
}  // namespace detail

namespace {

// Indexed by slot, then by image in the same order as the slot's alphas. Entries below
// s_pgen_alloc_n are live textures; there can be more of them than the generation's count, because
// a pool outlives the generation that grew it.
GLuint s_pgen_tex[kPassGenSlots][kPassGenImages] = {};
uint32_t s_pgen_alloc_n[kPassGenSlots] = {}, s_pgen_alloc_w[kPassGenSlots] = {}, s_pgen_alloc_h[kPassGenSlots] = {};
int s_pass_flip_shown = 0;
// Incremented before use, so the first generation gets 1 and a larger stamp is a newer one.
uint64_t s_pgen_order = 0;
uint64_t s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_late = 0, s_pgen_early = 0,
         s_pgen_promotions = 0, s_pgen_unmatched = 0;
char s_pdump_dir[400] = "";
// Counts generations still to dump, not images.
int s_pdump_left = 0;

// One generation's budget: width x height x 4 bytes, three times (the slots), in 256 MiB.
constexpr int64_t kGenerationBytes = 268435456;

// Leaves the slot's recorded width and height alone, so the caller must update them. Zeroing the
// names makes a second call harmless.
void delete_pool(int slot) {
    for (GLuint& t : s_pgen_tex[slot])
        if (t) glDeleteTextures(1, &t), t = 0;
    s_pgen_alloc_n[slot] = 0;
}

// Bit i stands for slot i, promoted or not: slots 0 and 2 valid gives 5.
uint32_t valid_mask() {
    uint32_t m = 0;
    for (int i = 0; i < kPassGenSlots; ++i)
        if (pass_gen_state().slots[i].valid) m |= 1u << i;
    return m;
}

// Copies the stamps of invalid slots too, so the result only means something together with a mask.
void stamps(uint64_t out[kPassGenSlots]) {
    for (int i = 0; i < kPassGenSlots; ++i) out[i] = pass_gen_state().slots[i].order;
}

// Writes every image of a promoted slot as "<folder>/g<order>_<index>_a<alpha>.png" (RGB rows in VRAM order).
void dump_generation(int slot) {
    const auto write = g_gl_present_hooks.write_png_file;
    const PassGeneration& g = pass_gen_state().slots[slot];
    // Counted down before the hook is checked, so a generation uses up its share even when nothing
    // can be written.
    --s_pdump_left;
    if (!write) return;
    const int w = int(g.capture_width), h = int(g.capture_height);
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * h * 3);
    } catch (...) {
        return;
    }
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Rows in rgb are packed. With the default alignment of 4, a width of 321 would pad each
    // 963-byte row to 964 and glReadPixels would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t i = 0; i < g.count; ++i) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        char path[512];
        // Order 12, image 1, alpha 32768 gives "g000012_01_a32768.png".
        std::snprintf(path, sizeof path, "%s/g%06llu_%02u_a%05u.png", s_pdump_dir,
                      static_cast<unsigned long long>(g.order), i, g.alphas[i]);
        write(path, rgb.data(), w, h);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
}

}  // namespace

// At 2560 x 1920 one image costs 58,982,400 bytes over the three slots, so 4 fit, or
// kPassGenImages if that is lower. A very large size yields 0, which makes pass_gen_reserve refuse
// even one image. An empty size skips the division and gets the full count.
uint32_t pass_image_limit(int64_t width, int64_t height) {
    const int64_t bytes = width * height * 4 * 3;
    if (bytes <= 0) return kPassGenImages;
    return uint32_t(std::min<int64_t>(kGenerationBytes / bytes, kPassGenImages));
}

// 1 when the slot holds at least count textures of width x height; the resource of a refusal is named.
int pass_gen_reserve(int slot, uint32_t count, int width, int height) {
    if (count > kPassGenImages || count > pass_image_limit(width, height)) {
        pass_state().begin_diag.resource = "generation_slot_cap";
        return 0;
    }
    // A pool holds one size only. Deleting it zeroes the slot's count, so the loop below rebuilds
    // from the first texture.
    if (s_pgen_alloc_w[slot] != uint32_t(width) || s_pgen_alloc_h[slot] != uint32_t(height)) {
        delete_pool(slot);
        s_pgen_alloc_w[slot] = uint32_t(width), s_pgen_alloc_h[slot] = uint32_t(height);
    }
    while (s_pgen_alloc_n[slot] < count) {
        pass_state().begin_diag.resource = "generation_texture";
        // Clears errors left by earlier calls, so that the glGetError below reports this
        // allocation alone.
        pass_state().begin_diag.gl_error_before = pass_drain_errors();
        GLuint t = make_tex(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
        ++pass_state().allocs;
        const GLenum err = glGetError();
        pass_state().begin_diag.gl_error = err;
        // Textures made before the failure stay in the pool and are counted, so a later try
        // resumes from there. The resource keeps its name to explain the refusal.
        if (!t || err != GL_NO_ERROR) {
            if (t) glDeleteTextures(1, &t);
            return 0;
        }
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
    }
    pass_state().begin_diag.resource = nullptr;
    return 1;
}

// Copies pixels into existing storage, so the texture must already have the capture's scaled size.
// On the normal way out the scissor test is off, texture unit 0 is active, and framebuffer and
// texture are unbound; callers must rebind what they need.
void pass_capture_into(unsigned texture, const PassCapture& r) {
    hiw_flush_queue();
    glDisable(GL_SCISSOR_TEST);
    p_glActiveTexture(GL_TEXTURE0);
    if (r.wide) {
        int slot = -1;
        const GLuint fbo = pass_wide_fbo_for(r.x, &slot);
        if (!fbo) return;
        wide_blit_center(fbo, r.x);  // the centre comes from the scaled surface on the fast path
        // The wide surface's own scale wins over the pass scale when it is set. At scale 4, a
        // capture with y 16 and h 240 reads 960 rows from row 64, across the surface's full width.
        const int K = wide_state().wide[slot].scale > 0 ? wide_state().wide[slot].scale : pass_scale();
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, r.y * K, wide_state().wide_w * K, r.h * K);
    } else {
        const int S = pass_scale();
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.x * S, r.y * S, r.w * S, r.h * S);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Has to run before a generation is opened, since pass_gen_begin fills whichever slot write names.
// A negative answer keeps the previous choice.
void pass_gen_choose_write() {
    uint64_t st[kPassGenSlots];
    stamps(st);
    const int w = render_pass_generation_write(uint32_t(pass_gen_state().cur), valid_mask(), st, kPassGenSlots);
    if (w >= 0) pass_gen_state().write = w;
}

// Answers null on success, otherwise the reason for the refusal. Without open, the pass joins the
// generation being written, which must be valid, not yet promoted and made for the same pass
// rectangle.
const char* pass_gen_begin(int open, uint32_t period, const PassCapture& capture, int req_w, int req_h, int cap_w,
                           int cap_h) {
    PassGeneration& g = pass_gen_state().slots[pass_gen_state().write];
    if (!open) {
        const bool same = g.rect_x == uint32_t(pass_state().x) && g.rect_y == uint32_t(pass_state().y) &&
                          g.rect_w == uint32_t(pass_state().w) && g.rect_h == uint32_t(pass_state().h);
        return g.valid && !g.promoted && same ? nullptr : "generation_state";
    }
    if (req_w != cap_w || req_h != cap_h) return "capture_size";
    if (!pass_gen_reserve(pass_gen_state().write, 1, req_w, req_h)) return "generation_reserve";
    // Only the record is reset; the textures live in s_pgen_tex and are reused.
    g = PassGeneration{};
    g.order = ++s_pgen_order;
    g.guest_cycle = psx_get_cycle_count();
    g.capture_x = uint32_t(capture.x), g.capture_y = uint32_t(capture.y);
    g.capture_w = uint32_t(capture.w), g.capture_h = uint32_t(capture.h);
    // The pass rectangle is kept apart from the capture area: later passes are checked against the
    // first, the flip against the second.
    g.rect_x = uint32_t(pass_state().x), g.rect_y = uint32_t(pass_state().y), g.rect_w = uint32_t(pass_state().w);
    g.rect_h = uint32_t(pass_state().h);
    g.capture_width = uint32_t(req_w), g.capture_height = uint32_t(req_h);
    g.wide = capture.wide ? 1 : 0;
    // A period of 0 would make both the age limit and the duration zero.
    g.period = period ? period : 1;
    g.flip_shown = uint32_t(s_pass_flip_shown);
    pass_capture_into(s_pgen_tex[pass_gen_state().write][0], capture);  // the guest's own frame, alpha 0
    g.count = 1;
    g.alphas[0] = 0;
    g.valid = 1;
    return nullptr;
}

void pass_gen_add_image(uint32_t alpha, const PassCapture& capture) {
    const int slot = pass_gen_state().write;
    PassGeneration& g = pass_gen_state().slots[slot];
    // Sixteen phases plus the guest's frame make 17 images at most; the memory limit can stop it
    // sooner. A surplus image is dropped silently.
    if (!g.valid || g.promoted || g.count > 16 || g.count >= pass_image_limit(g.capture_width, g.capture_height))
        return;
    if (!pass_gen_reserve(slot, g.count + 1, int(g.capture_width), int(g.capture_height))) return;
    GLuint* tex = s_pgen_tex[slot];
    // The capture goes into the first unused texture, then only texture names move, no pixels.
    // Adding 32768 to alphas 0, 16384, 49152 stops at index 2: 49152 shifts to 3 and the new name
    // takes its place.
    const GLuint fresh = tex[g.count];
    pass_capture_into(fresh, capture);
    uint32_t at = g.count;
    while (at > 1 && g.alphas[at - 1] > alpha) --at;  // after the last image at or below it, never before image 0
    for (uint32_t i = g.count; i > at; --i) tex[i] = tex[i - 1], g.alphas[i] = g.alphas[i - 1];
    tex[at] = fresh;
    g.alphas[at] = alpha;
    ++g.count;
}

// Runs at a flip: drops generations that waited too long, collects those whose capture matches the
// display, and promotes the oldest match to be the one presents read.
void pass_gen_on_new_frame(int display_x, int display_y, int path, int capture_w, int capture_h, double start_time,
                           double duration) {
    const uint64_t now = psx_get_cycle_count();
    uint32_t match = 0;
    for (int i = 0; i < kPassGenSlots; ++i) {
        PassGeneration& g = pass_gen_state().slots[i];
        if (!g.valid || g.promoted) continue;
        // A period of 2 allows eight vblanks of guest cycles.
        const uint64_t limit = 4ull * g.period * g_psx_vblank_cycles;
        // The first test guards the unsigned subtraction: if the cycle counter has gone back, the
        // difference would wrap and look like a huge age.
        if (now > g.guest_cycle && now - g.guest_cycle > limit) {
            g.valid = 0;  // never shown: its frame was dropped
            continue;
        }
        if (render_pass_gen_flip_matches(int(g.flip_shown), int32_t(g.capture_x), int32_t(g.capture_y), int32_t(g.wide),
                                         int32_t(g.capture_width), int32_t(g.capture_height), display_x, display_y,
                                         path, capture_w, capture_h))
            match |= 1u << i;
    }
    uint64_t st[kPassGenSlots];
    stamps(st);
    const int pick = render_pass_generation_oldest(match, st, kPassGenSlots);
    // The display now shows a frame without a generation, so the images on show are retired;
    // otherwise presents would go on drawing the previous frame.
    if (pick < 0) {
        if (pass_gen_state().slots[pass_gen_state().cur].valid &&
            pass_gen_state().slots[pass_gen_state().cur].promoted) {
            pass_gen_state().slots[pass_gen_state().cur].valid = 0;
            ++s_pgen_unmatched;
        }
        return;
    }
    if (pick != pass_gen_state().cur && pass_gen_state().slots[pass_gen_state().cur].promoted)
        pass_gen_state().slots[pass_gen_state().cur].valid = 0;  // shown out
    PassGeneration& g = pass_gen_state().slots[pick];
    g.promoted = 1;
    g.start_time = start_time;
    // The given duration is multiplied by the period, so phases 0 to 1 span the whole generation.
    g.duration = duration * double(g.period);
    pass_gen_state().cur = pick;
    ++s_pgen_promotions;
    // The image set is final here, because pass_gen_add_image refuses a promoted slot.
    if (s_pdump_left > 0) dump_generation(pick);
}

// Answers 1 when an image or blend was presented. The generation must match the current view's
// source path and capture size, or nothing is drawn.
int pass_gen_present(uint64_t host_time) {
    PassGeneration& g = pass_gen_state().slots[pass_gen_state().cur];
    InterpView v{};
    interp_view(&v);
    if (!g.valid || !g.promoted || !(g.duration > 0) || int(g.wide) != v.source_path ||
        int(g.capture_width) != v.capture_w || int(g.capture_height) != v.capture_h)
        return 0;
    // Start 1000, duration 400 and host time 1100 give 0.25. The value is not clamped, so a late
    // present exceeds 1.
    const double phase = (double(host_time) - g.start_time) / g.duration;
    uint32_t lo = 0, hi = 0;
    float weight = 0;
    if (!render_pass_gen_select_mode(g.alphas, g.count, phase, v.hold, &lo, &hi, &weight)) {
        // Once no image can be selected the generation is over, and further presents answer 0
        // until another is promoted.
        g.valid = 0;
        ++s_pgen_expired;
        return 0;
    }
    const GLuint* tex = s_pgen_tex[pass_gen_state().cur];
    if (!interp_present_pair(tex[lo], tex[hi], weight, v.blend_mode)) return 0;
    ++s_pgen_presents;
    if (lo != hi) ++s_pgen_blends;
    // A small tolerance: with a duration of 400 ticks, a present counts as late beyond 406.25
    // ticks after the start.
    if (phase > 65.0 / 64.0) ++s_pgen_late;
    return 1;
}

// Needs the context that owns the textures. The order stamp and the counters carry on.
void pass_gen_free_all() {
    for (int i = 0; i < kPassGenSlots; ++i) {
        delete_pool(i);
        s_pgen_alloc_w[i] = s_pgen_alloc_h[i] = 0;
        pass_gen_state().slots[i] = PassGeneration{};
    }
    // Starting with different indices keeps the first generation out of the slot presents read.
    pass_gen_state().write = 1, pass_gen_state().cur = 0;
}

// Makes no GL call, so it suits a context that is already gone; with a live one the textures would
// leak.
void pass_gen_forget() {
    for (int i = 0; i < kPassGenSlots; ++i) {
        for (GLuint& t : s_pgen_tex[i]) t = 0;
        s_pgen_alloc_n[i] = s_pgen_alloc_w[i] = s_pgen_alloc_h[i] = 0;
        pass_gen_state().slots[i] = PassGeneration{};
    }
    pass_gen_state().write = 1, pass_gen_state().cur = 0;
}

void pass_gen_counters(PassGenCounters* out) {
    *out = PassGenCounters{s_pgen_presents, s_pgen_blends,     s_pgen_expired,  s_pgen_late,
                           s_pgen_early,    s_pgen_promotions, s_pgen_unmatched};
}

uint32_t pass_gen_frame_images() {
    const PassGeneration& g = pass_gen_state().slots[pass_gen_state().cur];
    return g.valid && g.promoted ? g.count : 0;
}

// The image textures of slot `slot` in alpha order (test and dump use); answers the count.
uint32_t pass_gen_textures_for_test(int slot, const GLuint** out) {
    *out = s_pgen_tex[slot];
    return pass_gen_state().slots[slot].valid ? pass_gen_state().slots[slot].count : 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_pass_service_presents(void) {
    gl_rth_acquire("pass_service_presents");
    // Nothing is presented while a transaction is open.
    if (!gl_renderer_pass_ready() || (coherence().pass_active & 1)) return;
    InterpView v{};
    interp_view(&v);
    // Ticks of one source frame; it extends the horizon for due presents that far past span_end.
    const double T = double(gl_renderer_perf_frequency()) / v.source_hz;
    FrameInterpolationSchedule* sched = interp_schedule();
    const auto mark = g_gl_present_hooks.latency_mark;
    for (;;) {
        uint64_t due = 0;
        // Read afresh each turn, because the present just made took time and another may have come
        // due.
        const uint64_t start = gl_renderer_perf_ticks();
        if (!frame_interpolation_schedule_due(sched, start, sched->span_end + T, &due)) break;
        if (mark) mark(2);
        const int shown = pass_gen_present(due);
        if (mark) mark(3);
        // Leaving before the consume keeps the present in the schedule, and its time out of the
        // plan's total.
        if (!shown) break;
        pass_plan_state().present_ticks_accum += double(gl_renderer_perf_ticks() - start);
        frame_interpolation_schedule_consume(sched);
        ++s_pgen_early;
    }
}

// Counts allocated textures, including those no generation uses at present. Three of 1280 x 960
// make 14,745,600 bytes; bytes may be null.
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    gl_rth_acquire("pass_image_textures");
    uint32_t n = 0;
    uint64_t b = 0;
    for (int i = 0; i < kPassGenSlots; ++i) {
        n += s_pgen_alloc_n[i];
        b += uint64_t(s_pgen_alloc_n[i]) * s_pgen_alloc_w[i] * s_pgen_alloc_h[i] * 4;
    }
    if (bytes) *bytes = b;
    return n;
}

// Affects only generations opened afterwards, since each one stores the value when it opens.
int gl_renderer_pass_set_flip_shown(int shown) {
    gl_rth_acquire("pass_set_flip_shown");
    s_pass_flip_shown = shown ? 1 : 0;
    return s_pass_flip_shown;
}

void gl_renderer_pass_plan_reset(void) {
    gl_rth_acquire("pass_plan_reset");
    pass_plan_reset();
}

int gl_renderer_pass_dump_arm(const char* folder, int count) {
    gl_rth_acquire("pass_dump_arm");
    if (!folder || !*folder || count <= 0) {
        s_pdump_dir[0] = '\0';
        s_pdump_left = 0;
        return 0;
    }
    // The path is copied, so the caller keeps ownership; anything beyond 399 characters is cut
    // off.
    std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", folder);
    s_pdump_left = count;
    return count;
}

}  // extern "C"
