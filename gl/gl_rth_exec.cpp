// The command executor: the render thread runs every recorded command through the direct OpenGL operation of
// the same slot, drops presents that have fallen two frames behind (never two in a row), and times each frame's
// work on the CPU and, with timer queries, on the GPU for the dynamic-resolution controller.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "gl/fg/fg.h"
#include "gl/gl_dynres.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_scale.h"
#include "gpu/renderer.h"
#include "platform/env.h"

namespace glr {

namespace detail {
thread_local RthExecTag g_rth_exec_tag;
}  // namespace detail
namespace detail {
RthExecState g_rth_exec_state;
}  // namespace detail

namespace {

// Frame timing (render thread only).
int s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_qok = -1, s_rthf_has_q = 0;
// The clock and the swap total at the moment a pause began; frame_resume needs both to take the
// pause out of the frame.
uint64_t s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
// Eight frames can wait for their GPU times, each with up to four timer queries, because every
// pause ends one query and the resume starts another.
GLuint s_rthf_q[8][4] = {};
int s_rthf_nseg[8] = {};
// Both counters only count up and are reduced modulo 8 for the slot; their difference is the
// number of frames waiting. The unsigned difference stays right when they wrap.
uint32_t s_rthf_head = 0, s_rthf_tail = 0;
// A frame's CPU time is parked here until its queries answer, so both times enter the totals
// together.
uint64_t s_rthf_slot_cpu[8] = {};
// The clock, idle and swap totals when the frame opened, and the paused time gathered since.
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0;
int s_present_skipped_last = 0;
uint8_t s_bad_length_logged[64] = {};
// Test hook: the executor waits before its next command while this is set.
std::mutex s_pause_lock;
std::condition_variable s_pause_cv;
bool s_paused_for_test = false;
// Lets the executor test for a pause without touching the mutex on each command.
std::atomic<bool> s_pause_asked{false};
// Test hook: nanoseconds per scale squared added to every timed frame, a load that follows the internal scale.
std::atomic<uint64_t> s_added_cost_per_scale2{0};

void ema(double* avg, uint64_t ns) {
    // Nanoseconds become seconds. The first sample is taken whole and later ones weigh a tenth: an
    // average of 0.010 with a frame of 20 ms becomes 0.011.
    const double s = double(ns) * 1e-9;
    *avg = *avg > 0.0 ? 0.9 * *avg + 0.1 * s : s;
}

// Starts timing at the first command of a frame. The timer support is looked up once per context:
// -1 means not yet known, 0 unusable and 1 ready.
void frame_open() {
    if (s_rthf_qok < 0) {
        if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) {
            s_rthf_qok = 0;
        } else {
            const char* e = platform_env_string("PSX_DYNRES_GPU_TIMER");
            s_rthf_qok = (e && e[0] == '0') ? 0 : 1;
            // One call makes all 32 names, which fill the 8 x 4 array row by row.
            if (s_rthf_qok) p_glGenQueries(32, &s_rthf_q[0][0]);
        }
    }
    s_rthf_open = 1, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_excl = 0;
    s_rthf_t0 = rt_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = rth_exec_state().rthf_swap_ns;
    // A frame gets GPU queries only with a real clock and a free slot. If eight frames are still
    // waiting, this one is timed on the CPU alone rather than overwriting a pending query.
    s_rthf_has_q = s_rthf_qok != 0 && rt_clock_is_real() && s_rthf_head - s_rthf_tail < 8;
    if (s_rthf_has_q) {
        s_rthf_nseg[s_rthf_head % 8] = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s_rthf_head % 8][0]);
    }
}

// Ends a pause and starts the next GPU segment. Without an open, paused frame it does nothing, so
// a surplus resume is harmless to the sums.
void frame_resume() {
    if (!s_rthf_open || !s_rthf_paused) return;
    s_rthf_paused = 0;
    s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
    // The swap total goes back to its value at the pause. A 5 ms pause containing a 3 ms swap is
    // already excluded as 5 ms; leaving the swap in would subtract 8.
    rth_exec_state().rthf_swap_ns = s_rthf_pause_swap;
    if (!s_rthf_has_q) return;
    int& n = s_rthf_nseg[s_rthf_head % 8];
    if (n <= 3) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s_rthf_head % 8][n]);
        ++n;
    } else {
        // All four queries are used, so the frame can no longer be measured and will be dropped.
        // The last query is started again only because frame_close ends one.
        s_rthf_taint = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s_rthf_head % 8][3]);
    }
}

// Reads finished frames oldest first and stops at the first one whose result is not there yet, so
// the render thread does not wait for the GPU.
void frame_collect() {
    while (s_rthf_tail != s_rthf_head) {
        const int slot = int(s_rthf_tail % 8);
        const int n = s_rthf_nseg[slot];
        if (n > 0) {
            GLuint64 available = 0;
            // Only the last segment is asked, since timer queries on one target finish in the
            // order they were issued.
            p_glGetQueryObjectui64v(s_rthf_q[slot][n - 1], GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) break;
        }
        uint64_t gpu = 0;
        for (int k = 0; k < n; ++k) {
            GLuint64 v = 0;
            p_glGetQueryObjectui64v(s_rthf_q[slot][k], GL_QUERY_RESULT, &v);
            gpu += v;
        }
        const uint64_t cpu = s_rthf_slot_cpu[slot];
        // CPU and GPU work overlap, so the slower side is the frame's cost: 6 ms of CPU and 9 ms
        // of GPU count as 9.
        const uint64_t cost = cpu > gpu ? cpu : gpu;
        rth_exec_state().rthf_cpu_ns += cpu, rth_exec_state().rthf_gpu_ns += gpu, rth_exec_state().rthf_cost_ns += cost;
        ++rth_exec_state().rthf_gpu_frames, ++rth_exec_state().rthf_frames;
        ema(&rth_exec_state().fg_real_ema, cost);
        ema(&rth_exec_state().fg_real_gpu_ema, gpu);
        ++s_rthf_tail;
    }
}

void frame_close() {
    if (!s_rthf_open) return;
    // A frame closed during a pause is resumed first, which books the paused time and leaves a
    // query open for the code below to end.
    if (s_rthf_paused) frame_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_rthf_head;
            // Moving the tail to the head frees the slots of the abandoned frames too.
            s_rthf_tail = s_rthf_head;  // frames still waiting for their queries are abandoned
        }
        ++rth_exec_state().rthf_dropped;
        return;
    }
    const int64_t spent = int64_t(rt_now_ns() - s_rthf_t0);
    // Time the thread waited for commands, swapped or was paused is not work. A 16 ms frame with 5
    // ms idle, 2 ms of swaps and 1 ms of pause leaves 8 ms.
    const int64_t excluded =
        int64_t((rt_render_idle_ns() + rth_exec_state().rthf_swap_ns) - (s_rthf_idle0 + s_rthf_swap0) + s_rthf_excl);
    const uint64_t added = s_added_cost_per_scale2.load(std::memory_order_relaxed) * uint64_t(scale_state().hr_scale) *
                           uint64_t(scale_state().hr_scale);
    // Clamped at zero, because the clock and the idle counter are read at slightly different
    // moments and the difference could turn negative.
    const uint64_t cpu = (spent - excluded > 0 ? uint64_t(spent - excluded) : 0) + added;
    if (s_rthf_has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_rthf_slot_cpu[s_rthf_head % 8] = cpu;
        // Advancing the head hands the slot to frame_collect, so the CPU time has to be stored
        // before it.
        ++s_rthf_head;
    } else {
        // Without queries the CPU time stands for the whole cost, and neither the GPU total nor
        // the GPU average is touched.
        rth_exec_state().rthf_cpu_ns += cpu, rth_exec_state().rthf_cost_ns += cpu;
        ++rth_exec_state().rthf_frames;
        ema(&rth_exec_state().fg_real_ema, cpu);
    }
    // Done after each timed frame, even one without queries, since that is how the waiting slots
    // become free again.
    if (s_rthf_qok > 0) frame_collect();
}

// The payload length each command must have, named per operation: -1 for a variable length checked by its own
// rule, kNoLength for an operation this switch misses (the build then fails on the check below).
constexpr int kNoLength = -3;
// Fixed lengths are four bytes per recorded slot and have to be changed together with the
// recording call. The switch is constexpr so that the table and its check are worked out by the
// compiler.
constexpr int payload_bytes(RthOp op) {
    switch (op) {
    case RthOp::Pad: return 0;
    case RthOp::SetSemiTransparency: return 8;
    case RthOp::SetMaskBits: return 8;
    case RthOp::SetTextureWindow: return 4;
    case RthOp::SetColorModulation: return 16;
    case RthOp::SetPreciseTriangle: return 28;
    case RthOp::SetPerspectiveTriangle: return 16;
    case RthOp::FillRect: return 20;
    case RthOp::CopyRect: return 24;
    case RthOp::DrawFlatTriangle: return 28;
    case RthOp::DrawGouraudTriangle: return 36;
    case RthOp::DrawTexturedTriangle: return 60;
    case RthOp::DrawShadedTexturedTriangle: return 76;
    case RthOp::DrawFlatRect: return 20;
    case RthOp::DrawTexturedRect: return 36;
    case RthOp::DrawTexturedRectScaled: return 44;
    case RthOp::DrawLine: return 20;
    case RthOp::DrawShadedLine: return 24;
    case RthOp::VramWrite: return 12;
    case RthOp::VramTransferIn: return -1;  // 16 bytes, then width x height pixels
    case RthOp::SetDrawArea: return 16;
    case RthOp::SetDrawOffset: return 8;
    case RthOp::WideConfigure: return 8;
    case RthOp::WideSetView: return 16;
    case RthOp::WideSetTarget: return 4;
    case RthOp::WideDisableTarget: return 4;
    case RthOp::WideClear: return 16;
    case RthOp::WideClearMargins: return 20;
    case RthOp::DrawProjectedTriangle: return 216;  // three 64-byte vertices and six words
    case RthOp::WideTriangleRecovery: return 4;
    case RthOp::InterpolationSuspended: return 4;
    case RthOp::PresentVram: return -1;  // 80 bytes, then the overlay images its flags name
    case RthOp::PresentWide: return -1;
    case RthOp::WideBackdropState: return 12;
    case RthOp::DeferredPeek: return 24;
    case RthOp::Unassigned: return -1;
    case RthOp::DynamicResolutionStep: return 24;
    case RthOp::FrameEnd: return 4;
    case RthOp::FrameGenerationSource: return 84;
    case RthOp::SetDepthTriangle: return 16;
    case RthOp::HdTextureNote: return 28;
    case RthOp::SetDither: return 4;
    }
    return kNoLength;
}

// The executor's table by opcode, built from the switch above.
struct PayloadLengths {
    // Signed, because the markers for a variable or missing length are negative.
    int16_t bytes[kRthOpCount];
};
constexpr PayloadLengths payload_lengths() {
    PayloadLengths t{};
    for (uint16_t op = 0; op < kRthOpCount; ++op) t.bytes[op] = int16_t(payload_bytes(RthOp(op)));
    return t;
}
constexpr PayloadLengths kPayloadLengths = payload_lengths();
// Compares with the missing marker only, so operations of variable length pass.
constexpr bool every_op_has_its_length() {
    for (int16_t bytes : kPayloadLengths.bytes)
        if (bytes == kNoLength) return false;
    return true;
}
static_assert(every_op_has_its_length(), "an operation of the render thread has no payload length");

// An opcode past the table gives -2, which no operation in the table uses, so length_ok can reject
// it.
int expected_bytes(uint16_t op) { return op < kRthOpCount ? kPayloadLengths.bytes[op] : -2; }

// Decides whether a command may run, and is called before its arguments are read. A fixed length
// must match exactly; variable ones are worked out again from the payload's own head.
bool length_ok(const RtRecordHeader* h, const uint8_t* p) {
    const int want = expected_bytes(h->opcode);
    const uint32_t have = h->payload_bytes;
    if (want >= 0) return have == uint32_t(want);
    if (want == -2) return false;
    if (RthOp(h->opcode) == RthOp::Unassigned) return true;
    if (RthOp(h->opcode) == RthOp::VramTransferIn) {
        // The width and height lie at bytes 8 to 15, so the head must be present before they are
        // read.
        if (have < 16) return false;
        int32_t wh[2];
        std::memcpy(wh, p + 8, 8);
        const uint64_t px = wh[0] > 0 && wh[1] > 0 ? uint64_t(wh[0]) * uint64_t(wh[1]) : 0;
        // The same sum the recorder makes: a 16 x 16 upload must carry exactly 528 bytes, and an
        // empty one 16.
        return have == 16 + 2 * px;
    }
    // Present: 80 bytes, then the images its flags name.
    if (have < 80) return false;
    int32_t head[20];
    std::memcpy(head, p, 80);
    uint64_t need = 80;
    for (int k = 0; k < 4; ++k)
        if (head[1] & (1 << k)) {
            // A flagged image needs positive sides; a negative one would turn into a huge unsigned
            // size in the sum below.
            if (head[2 + k] <= 0 || head[6 + k] <= 0) return false;
            need += 4 * uint64_t(head[2 + k]) * uint64_t(head[6 + k]);
        }
    return need == have && head[19] >= 0 && head[19] <= 8;
}

float as_float(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Decides between frame generation, dropping and showing. A present that frame generation accepts
// counts as shown, even when it came late.
void present_step(uint16_t op, const uint8_t* payload) {
    // A dropped present forbids dropping the next one, so a render thread that stays two frames
    // behind still shows every second frame instead of none.
    const bool stale = rt_frames_ahead() >= 2 && !s_present_skipped_last;
    if (fg_enabled() && fg_on_present(op, payload, stale)) {
        s_present_skipped_last = 0;
        return;
    }
    if (stale) {
        ++rth_state().rth_presents_stale;
        s_present_skipped_last = 1;
        return;
    }
    s_present_skipped_last = 0;
    rth_present_payload(op, payload);
}

}  // namespace

// Stops the frame's clocks around work that must not count. Pauses do not nest: a second one is
// ignored and the first resume ends the pause.
void rthf_pause() {
    if (!s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = rt_now_ns();
    s_rthf_pause_swap = rth_exec_state().rthf_swap_ns;
    // Ending the query here keeps GPU work issued during the pause out of the frame's time.
    if (s_rthf_has_q) p_glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume() { frame_resume(); }

// The timer queries belong to the context: one that goes away takes them, frames still waiting for theirs are
// abandoned, and the next context makes its own.
void rthf_context_lost() {
    // Must run while the old context is still current, since the names can only be deleted there.
    if (s_rthf_qok > 0 && p_glDeleteQueries) p_glDeleteQueries(32, &s_rthf_q[0][0]);
    // Back to unknown, so the next frame_open looks up the timer again and makes new queries.
    s_rthf_qok = -1;
    s_rthf_open = 0, s_rthf_has_q = 0;
    s_rthf_tail = s_rthf_head;
}

// The frame keeps running and its open query is still ended in frame_close, which then counts it
// as dropped instead of adding it to the averages.
void rthf_taint_open_frame() {
    if (s_rthf_open) s_rthf_taint = 1;
}

// The images are not copied: the record points into the payload, which has to stay in place until
// the present is over. The caller clears the active mark afterwards.
size_t rth_publish_overlays(const uint8_t* payload) {
    int32_t head[20];
    std::memcpy(head, payload, 80);
    rth_exec_state().rth_ov = RthOverlaySet{};
    rth_exec_state().rth_ov.active = 1;
    rth_exec_state().rth_ov.needs = head[0];
    rth_exec_state().rth_ov.slide = as_float(head[10]);
    size_t at = 80;
    for (int k = 0; k < 4; ++k) {
        if (!(head[1] & (1 << k))) continue;
        rth_exec_state().rth_ov.image[k] = reinterpret_cast<const uint32_t*>(payload + at);
        rth_exec_state().rth_ov.w[k] = head[2 + k], rth_exec_state().rth_ov.h[k] = head[6 + k];
        // Steps over this image exactly as the recorder wrote it. With one 64 x 32 image the
        // answer is 80 + 8192 = 8272, the command's full length.
        at += size_t(head[2 + k]) * size_t(head[6 + k]) * 4;
    }
    return at;
}

int rth_present_payload(uint16_t opcode, const uint8_t* payload) {
    int32_t head[20];
    std::memcpy(head, payload, 80);
    rth_publish_overlays(payload);
    const int32_t* a = &head[11];
    // Only a VRAM present recorded with all eight arguments carries a guest cycle; otherwise the
    // cleared record says there is none.
    if (RthOp(opcode) == RthOp::PresentVram && head[19] == 8) {
        rth_exec_state().rth_ov.has_cycle = 1;
        // The low half goes through uint32_t first, or a set top bit would spread ones over the
        // high half. Slots of -1 and 1 give 0x1FFFFFFFF.
        rth_exec_state().rth_ov.guest_cycle = uint64_t(uint32_t(a[6])) | uint64_t(uint32_t(a[7])) << 32;
    }
    // Presenting VRAM gives no answer of its own, so it counts as a success; a wide present
    // replaces this with its result.
    int result = 1;
    if (RthOp(opcode) == RthOp::PresentVram)
        gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
        result = gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]);
    // Cleared before the payload can be reused, so a later swap does not take images from it.
    rth_exec_state().rth_ov.active = 0;
    return result;
}

// Runs one command on the executing thread: check its length, set its tag, open the frame's timing
// if needed, offer it to frame generation, then call the direct operation.
void gl_rth_exec(void*, const RtRecordHeader* h, const void* payload_v) {
    if (s_pause_asked.load(std::memory_order_relaxed)) {
        std::unique_lock<std::mutex> g(s_pause_lock);
        s_pause_cv.wait(g, [] { return !s_paused_for_test; });
    }
    const uint8_t* payload = static_cast<const uint8_t*>(payload_v);
    const uint16_t op = h->opcode;
    // A command of the wrong length is skipped whole, before its tag or arguments are used, and
    // reported once per opcode.
    if (!length_ok(h, payload)) {
        if (op < sizeof(s_bad_length_logged) && !s_bad_length_logged[op]) {
            s_bad_length_logged[op] = 1;
            std::printf("kelvardin: render thread: command %u with %u payload bytes skipped\n", unsigned(op),
                        unsigned(h->payload_bytes));
            std::fflush(stdout);
        }
        return;
    }
    rth_exec_tag().rthx_prim = h->flags & 1;
    rth_exec_tag().rthx_tagged = (h->flags >> 1) & 1;
    rth_exec_tag().rthx_backdrop = (h->flags >> 2) & 3;
    // Handled before the timing is opened, so the end of a frame does not start a new one.
    if (RthOp(op) == RthOp::FrameEnd) {
        frame_close();
        rth_exec_tag().rthx_prim = 0;
        return;
    }
    if (!s_rthf_open && (rth_exec_state().rthf_want.load() || fg_enabled())) frame_open();
    // Frame generation sees the command before it is drawn and while its tag is set.
    if (fg_enabled()) fg_capture_offer(h, payload);

    int32_t a[64] = {};
    // Copies at most 256 bytes into zeroed slots. Uploads and presents can be longer, so their
    // cases read the payload itself.
    std::memcpy(a, payload, h->payload_bytes < sizeof(a) ? h->payload_bytes : sizeof(a));
    const gr_backend_ops& B = GL_BACKEND;
    switch (RthOp(op)) {
    case RthOp::SetSemiTransparency: B.set_semi_transparency(a[0], a[1]); break;
    case RthOp::SetMaskBits: B.set_mask_bits(a[0], a[1]); break;
    case RthOp::SetTextureWindow: B.set_texture_window(uint32_t(a[0])); break;
    case RthOp::SetColorModulation: B.set_color_modulation(a[0], a[1], a[2], a[3]); break;
    case RthOp::SetPreciseTriangle: B.set_precise_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case RthOp::SetPerspectiveTriangle:
        B.set_perspective_triangle(a[0], as_float(a[1]), as_float(a[2]), as_float(a[3]));
        break;
    case RthOp::FillRect: B.fill_rect(a[0], a[1], a[2], a[3], uint16_t(a[4])); break;
    case RthOp::CopyRect: B.copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case RthOp::DrawFlatTriangle: B.draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], uint16_t(a[6])); break;
    case RthOp::DrawGouraudTriangle:
        B.draw_gouraud_triangle(a[0], a[1], uint32_t(a[2]), a[3], a[4], uint32_t(a[5]), a[6], a[7], uint32_t(a[8]));
        break;
    case RthOp::DrawTexturedTriangle:
        B.draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                                 a[14]);
        break;
    case RthOp::DrawShadedTexturedTriangle:
        B.draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], uint32_t(a[4]), a[5], a[6], a[7], a[8], uint32_t(a[9]),
                                        a[10], a[11], a[12], a[13], uint32_t(a[14]), a[15], a[16], a[17], a[18]);
        break;
    case RthOp::DrawFlatRect: B.draw_flat_rect(a[0], a[1], a[2], a[3], uint16_t(a[4])); break;
    case RthOp::DrawTexturedRect: B.draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); break;
    case RthOp::DrawTexturedRectScaled:
        B.draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
        break;
    case RthOp::DrawLine: B.draw_line(a[0], a[1], a[2], a[3], uint32_t(a[4])); break;
    case RthOp::DrawShadedLine: B.draw_shaded_line(a[0], a[1], uint32_t(a[2]), a[3], a[4], uint32_t(a[5])); break;
    case RthOp::VramWrite: B.vram_write(a[0], a[1], uint16_t(a[2])); break;
    case RthOp::VramTransferIn:
        B.vram_transfer_in(a[0], a[1], a[2], a[3], reinterpret_cast<const uint16_t*>(payload + 16));
        break;
    case RthOp::SetDrawArea: B.set_draw_area(a[0], a[1], a[2], a[3]); break;
    case RthOp::SetDrawOffset: B.set_draw_offset(a[0], a[1]); break;
    case RthOp::WideConfigure: B.wide_configure(a[0], a[1]); break;
    case RthOp::WideSetView: B.wide_set_view(a[0], a[1], a[2], a[3]); break;
    case RthOp::WideSetTarget: B.wide_set_target(a[0]); break;
    case RthOp::WideDisableTarget: B.wide_disable_target(); break;
    case RthOp::WideClear: B.wide_clear(a[0], a[1], a[2], uint16_t(a[3])); break;
    case RthOp::WideClearMargins: B.wide_clear_margins(a[0], a[1], a[2], uint16_t(a[3]), a[4]); break;
    // Three vertices of 64 bytes fill the first 192 bytes, and six 32-bit words bring the command
    // to its 216. They are copied out because the payload is only a run of bytes.
    case RthOp::DrawProjectedTriangle: {
        ProjectedVertex v[3];
        std::memcpy(v, payload, sizeof(v));
        int32_t t[6];
        std::memcpy(t, payload + 192, sizeof(t));
        gl_renderer_draw_projected_triangle(v, uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2]), t[3], t[4], t[5]);
        break;
    }
    case RthOp::WideTriangleRecovery: gl_renderer_note_wide_triangle_recovery(a[0]); break;
    case RthOp::InterpolationSuspended: gl_renderer_set_interpolation_suspended(a[0]); break;
    case RthOp::PresentVram:
    case RthOp::PresentWide: present_step(op, payload); break;
    case RthOp::WideBackdropState:
        // The render side keeps its own snapshot, so draws that follow use the values recorded
        // ahead of them and not those the emulation thread has reached since.
        rth_exec_state().rths_flat_bd = a[0], rth_exec_state().rths_vp_w = a[1], rth_exec_state().rths_bg_full = a[2];
        break;
    case RthOp::SetDepthTriangle: B.set_depth_triangle(a[0], as_float(a[1]), as_float(a[2]), as_float(a[3])); break;
    case RthOp::HdTextureNote: hd_note_exec(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case RthOp::SetDither: B.set_dither(a[0]); break;
    case RthOp::DynamicResolutionStep: dyn_exec_step(payload); break;
    // The frame-generation source is taken by the capture step and the frame end before this switch; the
    // others are never recorded.
    case RthOp::FrameGenerationSource:
    case RthOp::FrameEnd:
    case RthOp::Pad:
    case RthOp::DeferredPeek:
    case RthOp::Unassigned: break;
    }
    // The primitive mark ends with the command, so work done between commands is not taken for a
    // tagged primitive.
    rth_exec_tag().rthx_prim = 0;
}

}  // namespace glr

// Read when a frame closes: 1000 ns at an internal scale of 4 adds 1000 x 4 x 4 = 16000 ns to its
// CPU time. Zero removes the load.
extern "C" void gl_renderer_render_thread_frame_cost_for_test(uint64_t ns_per_scale_squared) {
    glr::s_added_cost_per_scale2.store(ns_per_scale_squared, std::memory_order_relaxed);
}

// A command already running is finished; the executor stops before the next one. The flag changes
// under the lock and is followed by the wake-up, so a waiting executor cannot miss the release.
extern "C" void gl_renderer_render_thread_pause_for_test(int paused) {
    std::lock_guard<std::mutex> g(glr::s_pause_lock);
    glr::s_paused_for_test = paused != 0;
    glr::s_pause_asked = paused != 0;
    glr::s_pause_cv.notify_all();
}
