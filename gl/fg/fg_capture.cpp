// What the render thread keeps of each real frame for frame generation, and what it decides at each present.
// Every drawing command of a frame is copied into the current layer with a compact record per triangle; the
// guest's display buffers tell when a frame ends (it moves to another buffer, or the buffer it drew is shown).
// At each present the flips are tracked, and when the two newest frames agree and there is time to spare, the
// camera is fitted and a job of in-between frames is scheduled; the real frame is then held until they are shown.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl/fg/fg_internal.h"
#include "gl/gl_coherence.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_scale.h"
#include "gl/gl_wide.h"

namespace glr {

namespace detail {
FgCaptureState g_fg_capture;
}  // namespace detail

namespace {

// Pending side records for the next triangle.
int s_fg_pc_valid = 0;
int32_t s_fg_pc[6] = {};
// Like the precise position above, the source note serves one triangle: raw_triangle clears the
// flag whether or not it could use the note.
int s_fg_src_valid = 0;
// Byte layout: three identity hashes at 0, three x, y screen positions at 12, nine position
// coordinates at 36, three unsigned distances at 72. It must agree with
// gl_renderer_fg_source_payload, which writes it.
uint8_t s_fg_src[84] = {};
// The producer's wait time when the last present looked.
uint64_t s_fg_bp_wait_seen = 0;
// The present command of the held real frame, kept for its on-screen images.
std::vector<uint8_t> s_fg_real_cmd;
// Zero means the real clock, so a test cannot set the time to zero.
std::atomic<uint64_t> s_fg_test_clock{0};
// Bounds the command log of a layer and the raw triangle array separately, not their sum.
uint64_t s_fg_cap_bytes = kFgCaptureCap;

// Reads a 32-bit word at a byte offset. The copy avoids an unaligned or wrongly typed access,
// since payloads are plain bytes.
int32_t word(const uint8_t* p, int at) {
    int32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// The commands a layer logs for replay: the draws and the state they depend on.
bool captured(uint16_t opcode) {
    // There is no default case, so a compiler with switch warnings can point out an operation that
    // was added without a decision here. Values outside the enumeration fall through to the last
    // return.
    switch (RthOp(opcode)) {
    case RthOp::SetSemiTransparency:
    case RthOp::SetMaskBits:
    case RthOp::SetTextureWindow:
    case RthOp::SetColorModulation:
    case RthOp::SetPreciseTriangle:
    case RthOp::SetPerspectiveTriangle:
    case RthOp::FillRect:
    case RthOp::DrawFlatTriangle:
    case RthOp::DrawGouraudTriangle:
    case RthOp::DrawTexturedTriangle:
    case RthOp::DrawShadedTexturedTriangle:
    case RthOp::DrawFlatRect:
    case RthOp::DrawTexturedRect:
    case RthOp::DrawTexturedRectScaled:
    case RthOp::DrawLine:
    case RthOp::DrawShadedLine:
    case RthOp::SetDrawArea:
    case RthOp::SetDrawOffset:
    case RthOp::WideSetView:
    case RthOp::WideSetTarget:
    case RthOp::WideDisableTarget:
    case RthOp::WideClear:
    case RthOp::WideClearMargins:
    case RthOp::DrawProjectedTriangle:
    case RthOp::WideBackdropState:
    case RthOp::SetDepthTriangle:
    case RthOp::SetDither: return true;
    case RthOp::Pad:
    case RthOp::CopyRect:
    case RthOp::VramWrite:
    case RthOp::VramTransferIn:
    case RthOp::WideConfigure:
    case RthOp::WideTriangleRecovery:
    case RthOp::InterpolationSuspended:
    case RthOp::PresentVram:
    case RthOp::PresentWide:
    case RthOp::DeferredPeek:
    case RthOp::Unassigned:
    case RthOp::DynamicResolutionStep:
    case RthOp::FrameEnd:
    case RthOp::FrameGenerationSource:
    case RthOp::HdTextureNote: return false;
    }
    return false;  // not an operation
}

// Appends one command to the current layer; false when the log or the offsets cannot grow.
bool append(const RtRecordHeader* h, const uint8_t* payload) {
    // A log entry is the opcode and flags (2 bytes each), the payload size (4 bytes), then the
    // payload padded to a multiple of 4. The stored size is the unpadded one, so a reader has to
    // round it up again to step to the next entry. A 10-byte payload takes 8 + 12 = 20 bytes.
    FgLayer& L = fg_capture().layers[fg_capture().cur];
    const uint64_t padded = (uint64_t(h->payload_bytes) + 3) & ~uint64_t(3);
    const uint64_t need = L.used + 8 + padded;
    if (need > L.cap) {
        // Capacity starts at 1 MiB and doubles until the entry fits. The limit is checked against
        // the doubled capacity, not the bytes needed, so a log can be refused before its contents
        // reach the limit.
        uint64_t cap = L.cap ? L.cap : (1u << 20);
        while (cap < need) cap *= 2;
        // A game that never changes buffer would grow the log without end: past the cap the frame is partial.
        if (cap > s_fg_cap_bytes) return false;
        void* grown = FrameGen::grow(L.log, cap);
        if (!grown) return false;
        L.log = static_cast<uint8_t*>(grown), L.cap = cap;
    }
    // The log may already have grown when this fails. That does no harm, because used and ncmd
    // change further down, after both buffers have room, so a failed call leaves the layer's
    // contents as they were.
    if (L.ncmd >= L.offcap) {
        const int32_t cap = L.offcap ? L.offcap * 2 : 8192;
        void* grown = FrameGen::grow(L.offs, size_t(cap) * 4);
        if (!grown) return false;
        L.offs = static_cast<uint32_t*>(grown), L.offcap = cap;
    }
    // Offsets are 32-bit, so the log's byte limit has to stay below 4 GiB.
    L.offs[L.ncmd++] = uint32_t(L.used);
    uint8_t* at = L.log + L.used;
    const uint16_t hdr[2] = {h->opcode, h->flags};
    std::memcpy(at, hdr, 4);
    std::memcpy(at + 4, &h->payload_bytes, 4);
    std::memcpy(at + 8, payload, h->payload_bytes);
    // The padding is zeroed so that the log holds no leftover bytes from an earlier frame.
    if (padded > h->payload_bytes) std::memset(at + 8 + h->payload_bytes, 0, size_t(padded - h->payload_bytes));
    L.used = need;
    return true;
}

// Makes sure one more raw triangle fits, doubling from 4096 records. The doubling is done in 64
// bits so that it cannot overflow before the size check.
bool raw_room() {
    if (fg_capture().nraw < fg_capture().rawcap) return true;
    const int64_t cap = fg_capture().rawcap ? int64_t(fg_capture().rawcap) * 2 : 4096;
    if (uint64_t(cap) * sizeof(FgRawPrim) > s_fg_cap_bytes) return false;
    void* grown = FrameGen::grow(fg_capture().raw, size_t(cap) * sizeof(FgRawPrim));
    if (!grown) return false;
    fg_capture().raw = static_cast<FgRawPrim*>(grown);
    fg_capture().rawcap = int32_t(cap);
    return true;
}

// The triangle record of the triangle draws.
void raw_triangle(uint16_t op, const uint8_t* p, int32_t cmd_index, bool logged) {
    // The words hashed into the triangle's key describe its look: packed texture coordinates, a
    // number for the kind of draw, and words that follow the vertices. Screen positions stay out,
    // so a triangle that moves between two frames keeps its key.
    uint32_t words[8] = {};
    int nw = 0;
    float xs[3] = {}, ys[3] = {};
    // Packs u into the low and v into the high 16 bits: u = 8, v = 3 gives 0x00030008.
    auto uv = [&](int at_u, int at_v) { return uint32_t(word(p, at_u)) | (uint32_t(word(p, at_v)) << 16); };
    switch (RthOp(op)) {
    // Vertices are 8 bytes apart, x then y, and the word after the three vertices goes into the
    // key.
    case RthOp::DrawFlatTriangle:
        words[0] = 9, words[1] = uint32_t(word(p, 24)), nw = 2;
        for (int k = 0; k < 3; ++k) xs[k] = float(word(p, 8 * k)), ys[k] = float(word(p, 8 * k + 4));
        break;
    // Vertices are 12 bytes apart. The third word of each is left out of the key, so all triangles
    // of this kind share one raw key until fg_rotate mixes in the draw area.
    case RthOp::DrawGouraudTriangle:
        words[0] = 10, nw = 1;
        for (int k = 0; k < 3; ++k) xs[k] = float(word(p, 12 * k)), ys[k] = float(word(p, 12 * k + 4));
        break;
    // Vertices are 16 bytes apart: x, y, u, v. The three words after them complete the key.
    case RthOp::DrawTexturedTriangle:
        for (int k = 0; k < 3; ++k) {
            words[k] = uv(16 * k + 8, 16 * k + 12);
            xs[k] = float(word(p, 16 * k)), ys[k] = float(word(p, 16 * k + 4));
        }
        words[3] = 11, words[4] = uint32_t(word(p, 48)), words[5] = uint32_t(word(p, 52));
        words[6] = uint32_t(word(p, 56)), nw = 7;
        break;
    // Vertices are 20 bytes apart. The fifth word of each is not hashed; the four words after the
    // vertices are.
    case RthOp::DrawShadedTexturedTriangle:
        for (int k = 0; k < 3; ++k) {
            words[k] = uv(20 * k + 8, 20 * k + 12);
            xs[k] = float(word(p, 20 * k)), ys[k] = float(word(p, 20 * k + 4));
        }
        words[3] = 12, words[4] = uint32_t(word(p, 60)), words[5] = uint32_t(word(p, 64));
        words[6] = uint32_t(word(p, 68)), words[7] = uint32_t(word(p, 72)), nw = 8;
        break;
    default: {  // the projected triangle: three projected vertices of doubles x, y, w, u, v, r, g, b
        for (int k = 0; k < 3; ++k) {
            double v[8];
            std::memcpy(v, p + 64 * k, sizeof v);
            xs[k] = float(v[0]), ys[k] = float(v[1]);
            // Texture coordinates are hashed in sixteenths, rounded down, so 2.5 becomes 40. The
            // vertex colours v[5] to v[7] are left out of the key.
            words[k] = uint32_t(int32_t(std::floor(v[3] * 16))) | (uint32_t(int32_t(std::floor(v[4] * 16))) << 16);
        }
        words[3] = 28, words[4] = uint32_t(word(p, 192)), words[5] = uint32_t(word(p, 196));
        words[6] = uint32_t(word(p, 200)), words[7] = uint32_t(word(p, 204)), nw = 8;
        break;
    }
    }
    // A triangle whose command was not logged gets no record, since cmd_index would then name a
    // command that is not in the log.
    const bool room = logged && raw_room();
    // A missing triangle record makes the frame as unusable as a missing command, so fg_rotate
    // will mark the layer invalid.
    if (logged && !room) fg_capture().partial = 1;
    if (room) {
        FgRawPrim& r = fg_capture().raw[fg_capture().nraw++];
        std::memset(&r, 0, sizeof r);
        r.cmd = cmd_index;
        r.key = fg_hash(2166136261u, words, nw);
        for (int k = 0; k < 3; ++k) {
            // The precise position replaces the whole-pixel one when the preceding command
            // supplied it.
            r.sx[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k]) / 65536.0f : xs[k];
            r.sy[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k + 1]) / 65536.0f : ys[k];
        }
        // The note is taken only if all three vertices lie within 1.5 pixels of the drawn ones on
        // both axes. A note for x = 101 fits a vertex at 100, one for x = 102 does not. On a
        // mismatch ident and src stay zero from the memset above.
        if (s_fg_src_valid) {
            bool near = true;
            for (int k = 0; k < 3; ++k) {
                near = near && std::fabs(r.sx[k] - float(word(s_fg_src, 12 + 8 * k))) <= 1.5f &&
                       std::fabs(r.sy[k] - float(word(s_fg_src, 16 + 8 * k))) <= 1.5f;
            }
            if (near) {
                std::memcpy(r.ident, s_fg_src, 12);
                for (int i = 0; i < 9; ++i) r.src[i] = float(word(s_fg_src, 36 + 4 * i));
                // The distances go through uint32_t so that values of 2^31 and above do not turn
                // negative.
                for (int i = 0; i < 3; ++i) r.src[9 + i] = float(uint32_t(word(s_fg_src, 72 + 4 * i)));
            }
        }
        // The draw area at the time of the draw tells fg_rotate which display buffer the triangle
        // went to, and is made part of its keys there.
        r.area[0] = draw_state().area_x1, r.area[1] = draw_state().area_y1, r.area[2] = draw_state().area_x2,
        r.area[3] = draw_state().area_y2;
    }
    // Both notes are dropped even when nothing was stored, or they would attach themselves to a
    // later, unrelated triangle.
    s_fg_pc_valid = 0;
    s_fg_src_valid = 0;
}

// Keeps the reason for the report and sets the last planned count to zero, so a later trip does
// not count frames that were not scheduled.
void noplan(const char* why) {
    std::snprintf(fg_capture().noplan_why, sizeof fg_capture().noplan_why, "%s", why);
    fg_capture().last_n = 0;
}

// The fit writes one match per vertex, hence three per triangle. On failure the old array and its
// capacity stay in use.
bool grow_verts(uint32_t triangles) {
    if (triangles <= fg_capture().verts_cap) return true;
    void* grown = FrameGen::grow(fg_capture().verts, size_t(triangles) * 3 * sizeof(FgVertMatch));
    if (!grown) return false;
    fg_capture().verts = static_cast<FgVertMatch*>(grown);
    fg_capture().verts_cap = triangles;
    return true;
}

// Fits the camera between the two newest layers (older A, newer B) and tries the placement once.
bool fit_camera(const FgLayer& A, const FgLayer& B, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool reproject = fg_switches().reproject.load() != 0;
    // Sized for the larger layer, because either one can end up as the layer whose triangles are
    // placed.
    bool ok = grow_verts(std::max(A.prims.count, B.prims.count));
    if (!ok) {
        // The zeroed fit also reads as not ok, so no result of an earlier present is left for
        // later readers.
        std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
        fg_capture().fit.reason = "out of memory";
    } else {
        FgCamParams p;
        fg_cam_defaults(&p);
        p.allow_partial = p.freeze_small_views = reproject ? 1 : 0;
        // The layer passed second to fg_cam_fit is the one whose triangles are placed later.
        // src_older records which one that was and must be set together with each call.
        if (reproject) {
            p.min_inlier_share = 0.3f;
            ok = fg_cam_fit(&A.prims, &B.prims, &p, &fg_capture().fit, fg_capture().verts) != 0;
            fg_capture().src_older = 0;
        } else {
            // Without reprojection the older layer is tried as the source first. That fit is kept
            // if the view with the most vertices has a positive tz; otherwise the second call
            // overwrites it with the newer layer as source. On equal vertex counts the earlier
            // view wins.
            ok = fg_cam_fit(&B.prims, &A.prims, &p, &fg_capture().fit, fg_capture().verts) != 0;
            int best = -1;
            for (uint32_t v = 0; v < fg_capture().fit.views && v < 4; ++v)
                if (best < 0 || fg_capture().fit.view[v].verts > fg_capture().fit.view[best].verts) best = int(v);
            if (ok && best >= 0 && fg_capture().fit.view[best].tz > 0) {
                fg_capture().src_older = 1;
            } else {
                ok = fg_cam_fit(&A.prims, &B.prims, &p, &fg_capture().fit, fg_capture().verts) != 0;
                fg_capture().src_older = 0;
            }
        }
        // The layer whose triangles are placed, chosen by the same rule as in the placement step
        // below.
        const FgLayer& P = fg_capture().src_older ? A : B;
        if (P.wide)
            for (uint32_t v = 0; v < fg_capture().fit.views && v < 4; ++v) {
                // A view that spans the whole picture is widened to cover the margins too. With dw
                // = 320 and wide_off = 53, a rectangle from 0 to 319 becomes -53 to 372. Narrower
                // views keep their bounds.
                float* r = fg_capture().fit.view[v].rect;
                if (r[0] <= 0 && r[2] >= float(P.dw - 1)) r[0] -= float(P.wide_off), r[2] += float(P.wide_off);
            }
    }
    // Covers one or two fits, but not the trial placement below.
    fg_capture().last_match_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ok) {
        const FgLayer& P = fg_capture().src_older ? A : B;
        if (fg_grow_positions(P.prims.count)) {
            fg_capture().fit.clamped = 0;
            // The trial is made at the time of the first in-between frame: 1/2 for n = 1, 1/4 for
            // n = 3.
            fg_cam_place(&P.prims, &fg_capture().fit, fg_capture().verts, 1.0 / (n + 1), fg_replay_state().px,
                         fg_replay_state().py, nullptr);
            // A single clamped vertex is enough to reject the fit, since clamped is set to zero
            // just before the placement.
            if (fg_capture().fit.clamped > 0) {
                fg_capture().fit.ok = 0;
                fg_capture().fit.reason = "camera passes through geometry";
                ok = false;
            }
        }
    }
    return ok;
}

// Negative values mean that the real counters are read.
int64_t s_test_ahead = -1, s_test_bp = -1;

}  // namespace

// Time for the present logic. A nonzero test clock replaces the real one, so tests can step
// through a job.
uint64_t fg_now_ns() {
    const uint64_t t = s_fg_test_clock.load(std::memory_order_relaxed);
    return t ? t : rt_now_ns();
}

bool fg_clock_is_test() { return s_fg_test_clock.load(std::memory_order_relaxed) != 0; }

int64_t fg_frames_ahead() { return s_test_ahead >= 0 ? s_test_ahead : rt_frames_ahead(); }
uint64_t fg_backpressure_events() { return s_test_bp >= 0 ? uint64_t(s_test_bp) : rt_backpressure_events(); }

// Callers divide by this rate, so a setting of 1 Hz or less, which includes unset, falls back to
// 59.94.
double fg_guest_rate() {
    const double g = fg_switches().guest_hz.load();
    return g > 1.0 ? g : 59.94;
}

int fg_enabled() { return fg_switches().on.load(std::memory_order_relaxed) ? 1 : 0; }

// Copies the draw state as it stands when a layer starts. The log holds only commands from that
// point on, so whatever was set earlier has to come from this copy when the layer is replayed.
void fg_state_snapshot(FgDrawState* s) {
    s->semi_en = draw_state().semi_en, s->semi_mode = draw_state().semi_mode, s->mask_set = draw_state().mask_set,
    s->mask_check = draw_state().mask_check;
    s->tw_mask_x = draw_state().tw_mask_x, s->tw_mask_y = draw_state().tw_mask_y, s->tw_off_x = draw_state().tw_off_x,
    s->tw_off_y = draw_state().tw_off_y;
    s->mod_r = draw_state().mod_r, s->mod_g = draw_state().mod_g, s->mod_b = draw_state().mod_b,
    s->mod_raw = draw_state().mod_raw;
    s->area_x1 = draw_state().area_x1, s->area_y1 = draw_state().area_y1, s->area_x2 = draw_state().area_x2,
    s->area_y2 = draw_state().area_y2;
    s->off_x = draw_state().off_x, s->off_y = draw_state().off_y;
    s->wide_cur = wide_state().wide_cur != 0, s->wide_base = wide_state().wide_cur_base;
    s->view_on = wide_state().view_enabled, s->view_shift = wide_state().view_shift,
    s->view_pad_l = wide_state().view_pad_left;
    s->view_pad_r = wide_state().view_pad_right;
    s->flat_bd = rth_exec_state().rths_flat_bd, s->vp_w = rth_exec_state().rths_vp_w,
    s->bg_full = rth_exec_state().rths_bg_full;
}

// Empties the current layer for a new frame. Its buffers stay allocated and only the counts go
// back to zero, so a steady scene soon stops allocating.
void fg_layer_restart() {
    FgLayer& L = fg_capture().layers[fg_capture().cur];
    L.used = 0, L.ncmd = 0, L.valid = 0;
    fg_prims_reset(&L.prims);
    fg_state_snapshot(&L.state);
    fg_capture().nraw = 0;
    s_fg_pc_valid = s_fg_src_valid = 0;
}

// Forgets all captured frames but keeps the list of display buffers. With have_last cleared, the
// next present counts as a flip, and two complete frames are needed again before anything is
// generated.
void fg_capture_reset() {
    for (FgLayer& L : fg_capture().layers) L.valid = 0;
    fg_capture().have_last = 0;
    fg_capture().cur_buf = -1;
    fg_capture().partial = 0;
    coherence().fg_broken = 0;
    fg_layer_restart();
}

void fg_render_thread_start() { fg_capture_reset(); }

// Ends the current frame: turns its raw triangles into records relative to its display buffer,
// makes it the newer layer and moves capture to a free one. The layer starts out valid, and any
// failure below takes that back while the rotation still goes through.
void fg_rotate() {
    FgLayer& C = fg_capture().layers[fg_capture().cur];
    C.valid = 1;
    if (fg_capture().cur_buf >= 0) {
        const int32_t* b = fg_capture().buf[fg_capture().cur_buf];
        C.dx = b[0], C.dy = b[1], C.dw = b[2], C.dh = b[3];
    }
    C.wide_w = wide_state().wide_w, C.wide_off = wide_state().wide_off, C.scale = scale_state().out_scale;
    fg_prims_reset(&C.prims);
    bool map_ok = true;
    // The map gives the triangle record for each logged command, so it needs one entry per
    // command.
    if (C.ncmd > C.mapcap) {
        void* grown = FrameGen::grow(C.map, size_t(C.ncmd) * 4);
        if (grown)
            C.map = static_cast<int32_t*>(grown), C.mapcap = C.ncmd;
        else
            map_ok = false;
    }
    if (!map_ok) {
        C.valid = 0;
    } else {
        // -1 stands for a command without a triangle record, such as a state change, or a triangle
        // drawn outside the displayed buffer.
        for (int32_t i = 0; i < C.ncmd; ++i) C.map[i] = -1;
        for (int32_t i = 0; i < fg_capture().nraw; ++i) {
            const FgRawPrim& r = fg_capture().raw[i];
            // Keeps triangles whose draw area overlaps the buffer; the area's far edges are
            // inclusive. For a buffer at 0,0 of 320x240, an area starting at y = 240 is skipped,
            // as are draws to off-screen textures.
            if (!(r.area[2] >= C.dx && r.area[0] < C.dx + C.dw && r.area[3] >= C.dy && r.area[1] < C.dy + C.dh))
                continue;
            // Subtracting the buffer's origin lets frames in different buffers match: an area
            // starting at y = 240 in a buffer at y = 240 gives 0, the same as in the buffer at y =
            // 0. The values are unsigned for hashing and may wrap, so view_rect converts them back
            // to signed.
            const uint32_t rel[4] = {uint32_t(r.area[0] - C.dx), uint32_t(r.area[1] - C.dy), uint32_t(r.area[2] - C.dx),
                                     uint32_t(r.area[3] - C.dy)};
            FgPrim p;
            std::memset(&p, 0, sizeof p);
            p.index = uint32_t(r.cmd);
            p.prim_key = fg_hash(r.key, rel, 4);
            p.view_key = fg_hash(2166136261u, rel, 4);
            for (int k = 0; k < 4; ++k) p.view_rect[k] = float(int32_t(rel[k]));
            for (int k = 0; k < 3; ++k) {
                p.src_key[k] = r.ident[k];
                p.sx[k] = r.sx[k] - float(C.dx);
                p.sy[k] = r.sy[k] - float(C.dy);
                for (int c = 0; c < 3; ++c) p.pos[k][c] = r.src[3 * k + c];
                p.proj[k] = r.src[9 + k];
            }
            // A layer that lacks some of its triangles must not be matched, so it is dropped as a
            // whole.
            if (!fg_prims_add(&C.prims, &p)) {
                C.valid = 0;
                break;
            }
            if (r.cmd >= 0 && r.cmd < C.ncmd) C.map[r.cmd] = int32_t(C.prims.count - 1);
        }
    }
    // The flag belongs to the frame that ends here, so it is cleared for the next one.
    if (fg_capture().partial) {
        C.valid = 0;
        fg_capture().partial = 0;
    }
    fg_capture().older = fg_capture().newer;
    fg_capture().newer = fg_capture().cur;
    // A layer may be reused only if it is neither of the two newest nor, while a job is pending,
    // one of the two that the job reads.
    auto taken = [](int i, bool with_job) {
        return i == fg_capture().older || i == fg_capture().newer ||
               (with_job && (i == fg_job().pa || i == fg_job().pb));
    };
    int next = -1;
    for (int i = 0; i < kFgLayers && next < 0; ++i)
        if (!taken(i, fg_job().pending != 0)) next = i;
    // With all layers in use, the pending job is ended by showing the real frame, and the search
    // then ignores the job's layers. This needs kFgLayers to be at least 3; with fewer, next could
    // stay -1 and become the index of the current layer.
    if (next < 0) {
        fg_present_real();
        for (int i = 0; i < kFgLayers && next < 0; ++i)
            if (!taken(i, false)) next = i;
    }
    fg_capture().cur = next;
    fg_layer_restart();
}

// Looks at one command before it is logged. A draw into another known display buffer ends the
// frame first, so that the command lands in the layer it belongs to.
void fg_capture_offer(const RtRecordHeader* h, const uint8_t* p) {
    const uint16_t op = h->opcode;
    // The note is not logged; it waits for the next triangle.
    if (RthOp(op) == RthOp::FrameGenerationSource) {
        std::memcpy(s_fg_src, p, sizeof s_fg_src);
        s_fg_src_valid = 1;
        fg_counters().src_seen.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!captured(op)) return;
    const bool fill = RthOp(op) == RthOp::FillRect;
    // State changes do not decide the buffer, since a game may set up state before it moves on.
    if (rth_is_triangle(RthOp(op)) || rth_is_rect(RthOp(op)) || RthOp(op) == RthOp::DrawLine ||
        RthOp(op) == RthOp::DrawShadedLine || fill) {
        // A fill is placed by its own corner, other draws by the corner of the draw area.
        const int px = fill ? word(p, 0) : draw_state().area_x1, py = fill ? word(p, 4) : draw_state().area_y1;
        int found = -1;
        for (int i = 0; i < fg_capture().nbuf && found < 0; ++i) {
            const int32_t* b = fg_capture().buf[i];
            if (b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3]) found = i;
        }
        // A draw outside the known buffers, for instance into a texture, stays part of the current
        // frame.
        if (found >= 0 && found != fg_capture().cur_buf) {
            if (fg_capture().cur_buf >= 0) {
                fg_rotate();
            } else {
                // No buffer was being drawn, so what was logged since the last frame ended belongs
                // to no picture. It is discarded and the state it left is taken into the new
                // snapshot.
                fg_layer_restart();
                fg_capture().partial = 0;
            }
            fg_capture().cur_buf = found;
        }
    }
    // Read after a possible rotation and before append, which makes it the index this command will
    // get.
    const int32_t index = fg_capture().layers[fg_capture().cur].ncmd;
    const bool logged = append(h, p);
    if (!logged) fg_capture().partial = 1;
    if (RthOp(op) == RthOp::SetPreciseTriangle) {
        // A first word of zero cancels a pending precise position.
        s_fg_pc_valid = word(p, 0) != 0;
        if (s_fg_pc_valid)
            for (int k = 0; k < 6; ++k) s_fg_pc[k] = word(p, 4 + 4 * k);
    }
    if (rth_is_triangle(RthOp(op))) raw_triangle(op, p, index, logged);
}

namespace {

// Handles one present and returns 1 when a job has the real frame in hand, 0 when none does. A
// repeated picture returns early. A flip ends any old job, closes the finished frame, updates the
// trips and costs, and then passes a chain of checks before a new job starts.
int present_step(uint16_t op, const uint8_t* payload, int stale) {
    const uint64_t now = fg_now_ns();
    const double now_s = double(now) * 1e-9;
    int32_t head[20];
    std::memcpy(head, payload, 80);
    // The present's own arguments start at word 11, byte 44, of the 80-byte head.
    const int32_t* a = &head[11];
    const int kx = a[0], ky = a[1];
    int kw = a[2], kh = a[3];
    if (RthOp(op) == RthOp::PresentWide) {
        // A wide present carries no width, so the guest's picture width is the wide surface less
        // both margins: 426 - 2 * 53 = 320. Its height sits where the other present has the width.
        kw = wide_state().wide_w - 2 * wide_state().wide_off;
        if (kw < 1) kw = 320;
        kh = a[2];
    }
    // After a break the finished layers are dropped. The current one began before the break, so it
    // is marked partial and will be invalid when it ends.
    if (coherence().fg_broken) {
        coherence().fg_broken = 0;
        for (int i = 0; i < kFgLayers; ++i)
            if (i != fg_capture().cur) fg_capture().layers[i].valid = 0;
        fg_capture().have_last = 0;
        fg_capture().partial = 1;
    }

    // The display buffers the guest shows.
    int idx = -1;
    for (int i = 0; i < fg_capture().nbuf && idx < 0; ++i) {
        const int32_t* b = fg_capture().buf[i];
        if (b[0] == kx && b[1] == ky && b[2] == kw && b[3] == kh) idx = i;
    }
    // The same origin with another size is the same buffer after a mode change, so its entry is
    // resized instead of added twice.
    for (int i = 0; i < fg_capture().nbuf && idx < 0; ++i)
        if (fg_capture().buf[i][0] == kx && fg_capture().buf[i][1] == ky) {
            fg_capture().buf[i][2] = kw, fg_capture().buf[i][3] = kh;
            idx = i;
        }
    if (idx < 0) {
        // The list holds four buffers. Dropping the oldest shifts the others down by one, so
        // cur_buf would point at the wrong entry and is cleared.
        if (fg_capture().nbuf == 4) {
            std::memmove(fg_capture().buf[0], fg_capture().buf[1], sizeof(fg_capture().buf[0]) * 3);
            fg_capture().nbuf = 3;
            fg_capture().cur_buf = -1;
        }
        const int32_t key[4] = {kx, ky, kw, kh};
        std::memcpy(fg_capture().buf[fg_capture().nbuf++], key, sizeof key);
    }

    // Flips.
    fg_capture().vblanks += 1;
    // The same origin as last time means the picture was repeated, not flipped. A pending job goes
    // on undisturbed.
    if (fg_capture().have_last && kx == fg_capture().last_dx && ky == fg_capture().last_dy) {
        fg_counters().dups.fetch_add(1, std::memory_order_relaxed);
        return fg_job().pending ? 1 : 0;
    }
    // The previous real frame has to be shown before the next one is handled.
    if (fg_job().pending) fg_present_real();
    fg_counters().flips.fetch_add(1, std::memory_order_relaxed);
    // Presents per picture, at most 4, or 1 when there is no earlier flip. A game that shows each
    // picture twice gets 2.
    fg_capture().flip_vb = fg_capture().have_last ? std::min(fg_capture().vblanks, 4) : 1;
    fg_capture().vblanks = 0;
    fg_capture().have_last = 1;
    fg_capture().last_dx = kx, fg_capture().last_dy = ky;
    // The buffer being drawn is now shown, so its frame is complete. If the game had already moved
    // to another buffer, fg_capture_offer has rotated and this is skipped.
    if (fg_capture().cur_buf >= 0 && fg_capture().buf[fg_capture().cur_buf][0] == kx &&
        fg_capture().buf[fg_capture().cur_buf][1] == ky) {
        fg_rotate();
        fg_capture().cur_buf = -1;
    }

    bool have_newer = false;
    if (fg_capture().newer >= 0) {
        FgLayer& N = fg_capture().layers[fg_capture().newer];
        // An invalid layer is let through so that the checks below can name it as the reason
        // instead of a wrong buffer.
        if (!N.valid || (N.dx == kx && N.dy == ky)) {
            N.wide = RthOp(op) == RthOp::PresentWide;
            N.pv[0] = RthOp(op) == RthOp::PresentVram ? a[4] : a[3];
            N.pv[1] = RthOp(op) == RthOp::PresentVram ? a[5] : 0;
            have_newer = true;
        }
    }

    // Trips.
    const bool recent = fg_generated_recently(now);
    const bool reproject = fg_switches().reproject.load() != 0;
    // The exchange consumes the flag set by fg_frame_boundary, so one late frame counts once.
    if (fg_switches().late.exchange(0)) {
        // Lateness is blamed on generation only if frames were generated recently, and not when
        // reprojection costs under 3 ms of CPU time.
        if (recent && !(reproject && fg_feedback().gen_cpu_ms < 3.0))
            fg_trip("guest late");
        else
            fg_counters().ignored_late.fetch_add(1, std::memory_order_relaxed);
    }
    const double r = fg_guest_rate();
    {
        RtStats st;
        rt_get_stats(&st);
        // Both counters are running totals, so the wait since the last flip is the difference from
        // the value kept then.
        const uint64_t waited = st.ring_full_wait_ns + st.frames_ahead_wait_ns;
        const double d = double(waited - s_fg_bp_wait_seen) * 1e-9;
        s_fg_bp_wait_seen = waited;
        // A quarter of the picture's time: about 8.3 ms for two presents at 59.94 Hz. Shorter
        // waits are merely counted.
        const double threshold = 0.25 * fg_capture().flip_vb / r;
        if (d > threshold) {
            if (recent)
                fg_trip("queue backed up");
            else
                fg_counters().ignored_bp.fetch_add(1, std::memory_order_relaxed);
        } else if (d > 0) {
            fg_counters().ignored_bp.fetch_add(1, std::memory_order_relaxed);
        }
    }
    bool tripped = false;
    if (recent && stale) {
        // last_n still holds the count from an earlier present here; this present sets its own
        // further down.
        fg_trip_behind(fg_job().pending ? fg_job().n : fg_capture().last_n, now_s);
        tripped = true;
    }
    fg_breaker_setup();

    const double interval = fg_capture().flip_vb / r;
    const double refresh = fg_switches().refresh_hz.load();
    const int32_t slots = fg_slots(interval, refresh);
    fg_capture().last_slots = slots;
    const double real_cost = fg_capture().flip_vb * rth_exec_state().fg_real_ema + fg_feedback().swap_ema;
    // Time left for generating, in seconds. With an interval of 33.4 ms, 4 ms per real present and
    // 1 ms per swap, real_cost is 2 * 4 + 1 = 9 ms and 28.4 - 9 - 1 = 18.4 ms remain.
    fg_capture().fit_s = 0.85 * interval - real_cost - fg_feedback().swap_ema;
    fg_collect_costs();

    // Both frames must show the same picture area.
    const FgLayer* older = fg_capture().older >= 0 ? &fg_capture().layers[fg_capture().older] : nullptr;
    const FgLayer* newer = fg_capture().newer >= 0 ? &fg_capture().layers[fg_capture().newer] : nullptr;
    // Each failed check stores its reason through the comma operator and returns 0, so the order
    // of the checks decides which reason is reported.
    if (!have_newer) return noplan("newer list is another buffer"), 0;
    if (!older || !older->valid) return noplan("older list invalid"), 0;
    if (!newer->valid) return noplan("newer list invalid"), 0;
    if (older->dw != newer->dw || older->dh != newer->dh) {
        char why[96];
        std::snprintf(why, sizeof why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older->dw, older->dh,
                      older->dx, older->dy, newer->dw, newer->dh, newer->dx, newer->dy);
        return noplan(why), 0;
    }
    if (older->wide_w != newer->wide_w) return noplan("wide width changed"), 0;
    if (newer->scale <= 0) return noplan("no scale"), 0;
    fg_capture().noplan_why[0] = 0;
    if (!scale_state().hiw) fg_surfaces_ensure(newer->wide);

    // Takes over a newly posted reason once and keeps the former one otherwise.
    if (const char* why = fg_switches().hold_reason.exchange(nullptr)) fg_switches().hold_why = why;
    int32_t n;
    if (fg_switches().force.load()) {
        // Forced generation skips the time budget and makes at least one frame: 1 slot gives 1, 4
        // slots give 3.
        n = std::max(slots, 2) - 1;
    } else {
        const bool held = now < fg_switches().hold_until.load();
        const bool open = fg_breaker_open(&fg_feedback().brk, now_s) != 0;
        int32_t planned = 0;
        // The cost is estimated only when no trip, hold or open question of the breaker stands in
        // the way; otherwise planned stays 0.
        if (!tripped && !held && open) {
            fg_cost_setup();
            double gen = fg_cost_estimate(&fg_feedback().cost, now_s, fg_capture().fit_s);
            fg_feedback().cost_ema_pub.store(gen);
            // The swap is added to a real estimate only; a value of zero or less goes to the
            // planner unchanged.
            if (gen > 0) gen += fg_feedback().swap_ema;
            const double rate = fg_plan_hz(interval, refresh);
            fg_ceiling_setup();
            planned = fg_plan(interval, rate, real_cost, gen, 0.85, fg_ceiling_get(&fg_feedback().ceil, now_s));
        }
        if (planned <= 0) {
            fg_counters().skipped_plan.fetch_add(1, std::memory_order_relaxed);
            // Several causes can apply at once but one is counted, in this order: breaker, stale,
            // held, then lack of room.
            std::atomic<uint64_t>& cause = !open     ? fg_counters().np_brk
                                           : tripped ? fg_counters().np_stale
                                           : held    ? fg_counters().np_held
                                                     : fg_counters().np_room;
            cause.fetch_add(1, std::memory_order_relaxed);
            fg_capture().last_n = 0;
            return 0;
        }
        n = planned;
    }
    fg_capture().last_n = n;

    // A rejected fit cancels the job unless generation is forced, in which case the job starts
    // with the fit as it is.
    if (!fit_camera(*older, *newer, n) && !fg_switches().force.load()) {
        fg_counters().rejected.fetch_add(1, std::memory_order_relaxed);
        fg_capture().reject_why = fg_capture().fit.reason;
        fg_capture().last_n = 0;
        return 0;
    }

    // The real frame is drawn now and held until the in-between frames before it are shown.
    s_fg_real_cmd.assign(payload, payload + rth_publish_overlays(payload));
    rth_exec_state().rth_ov.active = 0;
    // Raised for this one call, so that other presents are not taken for the held frame.
    fg_job().capture_real = 1;
    rth_present_payload(op, payload);
    fg_job().capture_real = 0;
    if (reproject && !scale_state().hiw) rp_keep_real(fg_capture().newer);

    // The job is timed from now, read on entry, so the time spent on fitting and on drawing the
    // real frame counts against the interval.
    fg_job_start(n, now, uint64_t(interval * 1e9), uint64_t(fg_step_s(interval, refresh, n) * 1e9));
    // The first tick runs at once. A nonzero result is the time of the next one, which the render
    // thread is asked to wake for.
    const uint64_t next = fg_tick(nullptr, now);
    if (next) rt_tick_at(next);
    return 1;
}

}  // namespace

// Wraps present_step so that the report is published on all of its many return paths.
int fg_on_present(uint16_t op, const uint8_t* payload, int stale) {
    const int r = present_step(op, payload, stale);
    fg_publish_report();
    return r;
}

// The held present's on-screen images, shown over each generated frame as over the real one.
bool fg_publish_real_overlays() {
    // Anything shorter than the 80-byte head, such as the empty buffer before the first held
    // frame, has no overlays to show.
    if (s_fg_real_cmd.size() < 80) return false;
    rth_publish_overlays(s_fg_real_cmd.data());
    return true;
}

// Shows a held frame before the context goes, then marks the captured frames as broken; the next
// present discards them. Calls from other threads do nothing.
void fg_context_release() {
    if (!fg_enabled() || !rt_on_render_thread()) return;
    if (fg_job().pending) fg_present_real();
    coherence().fg_broken = 1;
}

void fg_frame_boundary() {
    if (!fg_enabled()) return;
    const double g = fg_switches().guest_hz.load();
    // Written as a negation so that a NaN rate is refused as well.
    if (!(g > 1.0)) return;
    const double now_s = double(rt_now_ns()) * 1e-9;
    // At 60 Hz the two periods passed are 16.7 and 33.3 ms. The flag is picked up at the next flip
    // on the render thread.
    if (fg_pace_note(&fg_feedback().pace, now_s, 1.0 / g, 2.0 / g)) fg_switches().late.store(1);
}

}  // namespace glr

using namespace glr;

extern "C" {

// Packs the source of the next triangle and records it, so it must be called before the draw it
// describes.
void gl_renderer_fg_source(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                           const int* xs, const int* ys) {
    if (!fg_enabled() || !rth_record_mode()) return;
    uint8_t p[84];
    gl_renderer_fg_source_payload(hashes, positions, distances, xs, ys, p);
    rth_record(RthOp::FrameGenerationSource, 0, p, sizeof p);
}

// Writes the 84 bytes that raw_triangle reads back by offset; both sides have to change together.
void gl_renderer_fg_source_payload(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                                   const int* xs, const int* ys, uint8_t out[84]) {
    std::memcpy(out, hashes, 12);
    for (int k = 0; k < 3; ++k) {
        const int32_t xy[2] = {xs[k], ys[k]};
        std::memcpy(out + 12 + 8 * k, xy, 8);
        std::memcpy(out + 36 + 12 * k, positions[k], 12);
    }
    std::memcpy(out + 72, distances, 12);
}

void gl_renderer_fg_capture_for_test(FgCaptureInfo* out) {
    std::memset(out, 0, sizeof *out);
    out->cur = fg_capture().cur, out->newer = fg_capture().newer, out->older = fg_capture().older;
    out->cur_buf = fg_capture().cur_buf, out->nbuf = fg_capture().nbuf;
    std::memcpy(out->buf, fg_capture().buf, sizeof out->buf);
    out->nraw = fg_capture().nraw, out->partial = fg_capture().partial, out->pending = fg_job().pending;
    out->n = fg_job().n, out->k = fg_job().k, out->last_n = fg_capture().last_n, out->flip_vb = fg_capture().flip_vb;
    out->flips = fg_counters().flips.load(), out->dups = fg_counters().dups.load(),
    out->flushed = fg_counters().flushed.load();
    out->generated = fg_counters().generated.load(), out->real_presents = fg_counters().real_presents.load();
    out->skipped_plan = fg_counters().skipped_plan.load(), out->rejected = fg_counters().rejected.load();
    std::memcpy(out->noplan_why, fg_capture().noplan_why, sizeof out->noplan_why);
}

int gl_renderer_fg_layer_for_test(int layer, FgLayerInfo* out) {
    if (layer < 0 || layer >= kFgLayers) return 0;
    const FgLayer& L = fg_capture().layers[layer];
    out->valid = L.valid, out->wide = L.wide, out->ncmd = L.ncmd, out->nprims = int32_t(L.prims.count);
    out->dx = L.dx, out->dy = L.dy, out->dw = L.dw, out->dh = L.dh;
    // Stays -1 for a layer with an empty log.
    out->first_opcode = -1;
    if (L.ncmd > 0) {
        uint16_t op;
        std::memcpy(&op, L.log + L.offs[0], 2);
        out->first_opcode = op;
    }
    return 1;
}

// -2 means a bad layer or command, -1 a command without a triangle record. The map is filled when
// a frame ends, so results for the layer still being captured do not describe its commands.
int gl_renderer_fg_layer_map_for_test(int layer, int command) {
    if (layer < 0 || layer >= kFgLayers) return -2;
    const FgLayer& L = fg_capture().layers[layer];
    if (command < 0 || command >= L.ncmd || command >= L.mapcap) return -2;
    return L.map[command];
}

int gl_renderer_fg_raw_for_test(int index, uint32_t ident[3], float sx[3], float sy[3]) {
    if (index < 0 || index >= fg_capture().nraw) return 0;
    const FgRawPrim& r = fg_capture().raw[index];
    std::memcpy(ident, r.ident, 12);
    std::memcpy(sx, r.sx, 12);
    std::memcpy(sy, r.sy, 12);
    return 1;
}

// Zero returns to the real clock.
void gl_renderer_fg_clock_for_test(uint64_t now_ns) { s_fg_test_clock.store(now_ns); }

// Zero restores the normal limit. Memory already allocated is kept.
void gl_renderer_fg_capture_cap_for_test(uint64_t bytes) { s_fg_cap_bytes = bytes ? bytes : kFgCaptureCap; }

// Executes one command directly from the caller's payload, with a header built as for a recorded
// one.
void gl_renderer_exec_for_test(uint16_t opcode, uint16_t flags, const void* payload, uint32_t bytes) {
    RtRecordHeader h{};
    h.opcode = opcode, h.flags = flags, h.payload_bytes = bytes;
    h.length = uint32_t(rt_record_length(bytes));
    gl_rth_exec(nullptr, &h, payload);
}

// A negative value gives the matching real counter back.
void gl_renderer_fg_pressure_for_test(int64_t frames_ahead, int64_t backpressure_events) {
    s_test_ahead = frames_ahead;
    s_test_bp = backpressure_events;
}

}  // extern "C"
