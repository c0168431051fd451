// The recording back end: the table the GPU front end calls while the render thread runs. Operations that only
// change what will be drawn are written into the ring; operations that answer with data or change the GL set-up
// take the render thread and run directly; a few answer from the emulation side's mirror of the render side.
// Nothing recorded is ever lost: a command the ring refuses is run directly after taking the render thread.
#include <cstdio>
#include <cstring>

#include "diag/netplay_hooks.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_savestate_hooks.h"
#include "gl/gl_scale.h"
#include "gl/gl_wide.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "widescreen/widescreen.h"
#include "hdtex/gpu_hd_textures.h"

namespace glr {

namespace {

// The emulation side's view of the render side after the recorded commands.
int s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
// A slot holds the base at which its wide surface starts. take_free_slot takes a negative value as
// free, so a real base has to be zero or above.
int s_rthm_base[4] = {-1, -1, -1, -1};
// The corners x1, y1, x2, y2 last given to rtb_set_draw_area while recording. rtb_get_draw_area
// answers from here, so asking for the area does not stop the render thread.
int s_rthm_area[4] = {0, 0, 1023, 511};
// The widescreen state last sent with the wide backdrop state command.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
// One flag per opcode. rth_refused compares the opcode with the array's size first, so an opcode
// of 64 or more is refused without a message.
uint8_t s_refused_logged[64] = {};

// Payload of fixed commands: 32-bit slots in argument order.
struct Pack {
    // Room for 64 slots, as many as the executor unpacks. The append functions do not check the
    // bound, so a command has to stay within it; the longest one packed here takes 19.
    int32_t v[64];
    int n = 0;
    // The order of the chained calls is the wire format: the executor reads the first slot as
    // a[0], the second as a[1], and so on.
    Pack& i(int32_t x) {
        v[n++] = x;
        return *this;
    }
    // Copies the bits instead of converting the value, so 0.5 does not become 0. The executor
    // turns the slot back with as_float.
    Pack& f(float x) {
        std::memcpy(&v[n++], &x, 4);
        return *this;
    }
};

// Four bytes go out per slot. The total must equal the length payload_bytes names for the
// operation, or the executor skips the command: two slots make the 8 bytes SetSemiTransparency
// needs.
bool rec(RthOp op, uint16_t flags, const Pack& p) { return rth_record(op, flags, p.v, uint32_t(p.n) * 4); }

// True when the direct back end's own state can answer the caller. It tests the same three
// conditions as rth_record_mode but has no side effects, so plain queries use it.
bool held_or_off() { return !coherence().rth_on || on_render_thread() || rt_held(); }

// Packs the widescreen tag the way gl_rth_exec unpacks it: bit 0 for a tagged draw command, bit 1
// for the tagged answer, bits 2 and 3 for the backdrop phase. Without a wide width or with the
// backdrop stretch off the answer is 0.
uint16_t tag_flags() {
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    // The tag goes with the phase answer too: the render thread's draws place tagged HUD work by it.
    const uint16_t tagged = gl_ws_tagged() ? 2 : 0;
    // The mask keeps the phase inside its two bits. A tagged primitive in phase 2 gives 1 + 2 + 8
    // = 11, which the executor splits into 1, 1 and 2.
    if (bd_phase_mode()) return uint16_t(1 | tagged | ((gl_ws_in_backdrop() & 3) << 2));
    return uint16_t(1 | tagged);
}

// Names the operation in the reason handed to gl_rth_acquire; operations without a case of their
// own share one general reason.
const char* refusal_reason(RthOp op) {
    switch (op) {
    case RthOp::VramTransferIn: return "oversize_upload";
    case RthOp::DrawProjectedTriangle: return "projected_oversize";
    case RthOp::PresentVram:
    case RthOp::PresentWide: return "present_oversize";
    case RthOp::DynamicResolutionStep: return "dyn_step";
    default: return "record_refused";
    }
}

// Whether a wide surface fits the largest GL dimension. Both the wide width and 512 are multiplied
// by the scale and must stay within the limit; a limit of 0 or less counts as no limit.
bool wide_size_ok() {
    // The larger of the recorded and the allocated scale decides. With a limit of 4096 and a width
    // of 684, scale 4 passes (2736 and 2048) while scale 8 fails (5472).
    const int s = s_rthm_scale > scale_state().alloc_scale ? s_rthm_scale : scale_state().alloc_scale;
    return !(scale_state().gl_max_dim > 0 &&
             (int64_t(s_rthm_wide_w) * s > scale_state().gl_max_dim || int64_t(512) * s > scale_state().gl_max_dim));
}

// Finds the slot that already holds this base, or -1. Callers look here before they take a slot,
// which keeps a base from filling two of the four.
int base_slot(int base) {
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] == base) return i;
    return -1;
}

// Puts the base into the first free slot. When all four are taken it changes nothing and answers
// false; slots become free again when rtb_wide_configure drops them or rthm_seed refills them.
bool take_free_slot(int base) {
    for (int& b : s_rthm_base)
        if (b < 0) {
            b = base;
            return true;
        }
    return false;
}

// ---- The table's operations ------------------------------------------------------------------------------------

void rtb_init(uint16_t* vram) {
    // The thread is taken before the emulation side's image is replaced, because init below needs
    // the GL context in the calling thread.
    if (coherence().rth_on) {
        gl_rth_acquire("init");
        rth_state().rth_vram_pub = vram;
    }
    GL_BACKEND.init(vram);
    coherence().rth_a0_open = 0;
    // A change of HD-texture mode that was left pending is applied now that the back end is set up
    // and the upload flag is cleared.
    if (coherence().hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    // init was given the emulation side's image. If the render thread is on and not held at this
    // point, drawing has to go to the render side's copy instead, so the image is bound again.
    if (coherence().rth_on && !rt_held()) rth_bind_image(rth_state().rth_vram_priv);
}

// There is no command for a scale change, so it runs directly after the thread is taken. The
// mirrored scale is not updated here; rthm_seed copies it from the back end's state.
void rtb_set_scale(int scale) {
    gl_rth_acquire("set_scale");
    GL_BACKEND.set_scale(scale);
}

// While commands are being recorded the mirror answers, so the query neither waits for the render
// thread nor reads the state it is working on.
int rtb_scale(void) { return held_or_off() ? GL_BACKEND.scale() : s_rthm_scale; }

void rtb_set_texture_filter(int mode) {
    gl_rth_acquire("texture_filter");
    GL_BACKEND.set_texture_filter(mode);
}

// Asks the direct back end without taking the thread. No recorded command changes the filter, so
// there is no later value waiting in the ring that this could miss.
int rtb_texture_filter(void) { return GL_BACKEND.texture_filter(); }

// The pattern of the recorded operations: outside record mode the && stops before rec and the
// direct call runs. When the ring refuses the command, rec has already taken the render thread
// through rth_refused, so the same direct call then runs with the context held here.
void rtb_set_semi_transparency(int enabled, int mode) {
    if (rth_record_mode() && rec(RthOp::SetSemiTransparency, 0, Pack().i(enabled).i(mode))) return;
    GL_BACKEND.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set_bit, int check_bit) {
    if (rth_record_mode() && rec(RthOp::SetMaskBits, 0, Pack().i(set_bit).i(check_bit))) return;
    GL_BACKEND.set_mask_bits(set_bit, check_bit);
}

// The 32-bit value passes through a signed slot and is cast back by the executor, which leaves its
// bits unchanged.
void rtb_set_texture_window(uint32_t value) {
    if (rth_record_mode() && rec(RthOp::SetTextureWindow, 0, Pack().i(int32_t(value)))) return;
    GL_BACKEND.set_texture_window(value);
}

void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (rth_record_mode() && rec(RthOp::SetColorModulation, 0, Pack().i(r).i(g).i(b).i(raw))) return;
    GL_BACKEND.set_color_modulation(r, g, b, raw);
}

void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (rth_record_mode() && rec(RthOp::SetPreciseTriangle, 0, Pack().i(valid).i(x0).i(y0).i(x1).i(y1).i(x2).i(y2)))
        return;
    GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// One integer and three floats, 16 bytes. The executor must read slots 1 to 3 with as_float, since
// they hold bit patterns and not numbers.
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    if (rth_record_mode() && rec(RthOp::SetPerspectiveTriangle, 0, Pack().i(valid).f(q0).f(q1).f(q2))) return;
    GL_BACKEND.set_perspective_triangle(valid, q0, q1, q2);
}

// The recorded value is reduced to 0 or 1, while the direct call gets the caller's value as it is.
void rtb_set_dither(int enabled) {
    if (rth_record_mode() && rec(RthOp::SetDither, 0, Pack().i(enabled != 0))) return;
    GL_BACKEND.set_dither(enabled);
}

// The 16-bit colour takes a whole 32-bit slot, and the executor cuts it back to 16 bits. The draw
// commands with a flat colour do the same.
void rtb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (rth_record_mode() && rec(RthOp::FillRect, 0, Pack().i(x).i(y).i(w).i(h).i(colour))) return;
    GL_BACKEND.fill_rect(x, y, w, h, colour);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (rth_record_mode() && rec(RthOp::CopyRect, 0, Pack().i(sx).i(sy).i(dx).i(dy).i(w).i(h))) return;
    GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}

// The tag is read now, while this primitive is being decoded, and travels in the command's flags.
// By the time the render thread draws it, the emulation thread may be decoding another one.
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (rth_record_mode() &&
        rec(RthOp::DrawFlatTriangle, tag_flags(), Pack().i(x0).i(y0).i(x1).i(y1).i(x2).i(y2).i(colour)))
        return;
    GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

// Colours of the shaded commands are the interface's 24-bit colours, kept whole in their 32-bit slots.
void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (rth_record_mode() &&
        rec(RthOp::DrawGouraudTriangle, tag_flags(),
            Pack().i(x0).i(y0).i(int32_t(c0)).i(x1).i(y1).i(int32_t(c1)).i(x2).i(y2).i(int32_t(c2))))
        return;
    GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int texpage) {
    if (rth_record_mode() &&
        rec(RthOp::DrawTexturedTriangle, tag_flags(),
            Pack().i(x0).i(y0).i(u0).i(v0).i(x1).i(y1).i(u1).i(v1).i(x2).i(y2).i(u2).i(v2).i(clut_x).i(clut_y).i(
                texpage)))
        return;
    GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}

// The longest packed command: three vertices of five slots and four shared values make 19 slots,
// or 76 bytes.
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int texpage, int raw) {
    if (rth_record_mode() && rec(RthOp::DrawShadedTexturedTriangle, tag_flags(),
                                 Pack()
                                     .i(x0)
                                     .i(y0)
                                     .i(u0)
                                     .i(v0)
                                     .i(int32_t(c0))
                                     .i(x1)
                                     .i(y1)
                                     .i(u1)
                                     .i(v1)
                                     .i(int32_t(c1))
                                     .i(x2)
                                     .i(y2)
                                     .i(u2)
                                     .i(v2)
                                     .i(int32_t(c2))
                                     .i(clut_x)
                                     .i(clut_y)
                                     .i(texpage)
                                     .i(raw)))
        return;
    GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                             texpage, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (rth_record_mode() && rec(RthOp::DrawFlatRect, tag_flags(), Pack().i(x).i(y).i(w).i(h).i(colour))) return;
    GL_BACKEND.draw_flat_rect(x, y, w, h, colour);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    if (rth_record_mode() &&
        rec(RthOp::DrawTexturedRect, tag_flags(), Pack().i(x).i(y).i(w).i(h).i(u).i(v).i(clut_x).i(clut_y).i(texpage)))
        return;
    GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   int texpage) {
    if (rth_record_mode() && rec(RthOp::DrawTexturedRectScaled, tag_flags(),
                                 Pack().i(x).i(y).i(w).i(h).i(u0).i(v0).i(u1).i(v1).i(clut_x).i(clut_y).i(texpage)))
        return;
    GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    if (rth_record_mode() && rec(RthOp::DrawLine, tag_flags(), Pack().i(x0).i(y0).i(x1).i(y1).i(int32_t(colour))))
        return;
    GL_BACKEND.draw_line(x0, y0, x1, y1, colour);
}

void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (rth_record_mode() &&
        rec(RthOp::DrawShadedLine, tag_flags(), Pack().i(x0).i(y0).i(int32_t(c0)).i(x1).i(y1).i(int32_t(c1))))
        return;
    GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// The caller needs the pixels when the call returns, so this cannot be recorded; the thread is
// taken and the direct operation fills the buffer.
int rtb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    gl_rth_acquire("render_display");
    return GL_BACKEND.render_display(dst, pitch, x, y, w, h);
}

int rtb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    gl_rth_acquire("render_display_hires");
    return GL_BACKEND.render_display_hires(dst, pitch, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t value) {
    if (rth_record_mode() && rec(RthOp::VramWrite, 0, Pack().i(x).i(y).i(value))) return;
    GL_BACKEND.vram_write(x, y, value);
}

// A read has to see the writes recorded before it, so the render thread is taken first. Reading
// pixel by pixel through this while recording is therefore costly.
uint16_t rtb_vram_read(int x, int y) {
    gl_rth_acquire("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

// Writes straight into the ring instead of through Pack, because the length varies: 16 bytes for
// the rectangle, then two bytes per pixel. The pixels are copied, so the caller may reuse its
// buffer on return.
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    if (rth_record_mode()) {
        // A rectangle with a side of zero or less counts as no pixels and is sent as the 16-byte
        // head alone. length_ok uses the same rule, and the two must agree or the upload is
        // skipped.
        const uint64_t px = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;
        const uint64_t bytes = 16 + 2 * px;
        // The size is worked out in 64 bits and compared before it is narrowed, so a huge
        // rectangle cannot wrap into a small reservation. A 16 x 16 upload needs 16 + 512 = 528
        // bytes.
        uint8_t* p =
            bytes <= 0xFFFFFFF0ull ? rt_cmd_begin(rth_opcode(RthOp::VramTransferIn), 0, uint32_t(bytes)) : nullptr;
        if (p) {
            const int32_t head[4] = {x, y, w, h};
            std::memcpy(p, head, 16);
            if (px) std::memcpy(p + 16, pixels, size_t(2 * px));
            rt_cmd_commit();
            return;
        }
        // Reached for a size beyond the limit as well as for a refusal by the ring. Both take the
        // thread, and the direct upload below does the work.
        rth_refused(RthOp::VramTransferIn, bytes);
    }
    GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
    gl_rth_acquire("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, pixels);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (rth_record_mode()) {
        // The mirror is set before the command is recorded, so a query that follows at once gets
        // the new area although the render thread may not have reached it.
        s_rthm_area[0] = x1, s_rthm_area[1] = y1, s_rthm_area[2] = x2, s_rthm_area[3] = y2;
        if (rec(RthOp::SetDrawArea, 0, Pack().i(x1).i(y1).i(x2).i(y2))) return;
    }
    GL_BACKEND.set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (held_or_off()) {
        GL_BACKEND.get_draw_area(x1, y1, x2, y2);
        return;
    }
    *x1 = s_rthm_area[0], *y1 = s_rthm_area[1], *x2 = s_rthm_area[2], *y2 = s_rthm_area[3];
}

void rtb_set_draw_offset(int x, int y) {
    if (rth_record_mode() && rec(RthOp::SetDrawOffset, 0, Pack().i(x).i(y))) return;
    GL_BACKEND.set_draw_offset(x, y);
}

// The mirror has to lose its surfaces on the same calls as the render side, since
// rth_recorded_wide_base and the slot search rely on it. It is changed only while raster_ok is 1.
void rtb_wide_configure(int width, int offset) {
    if (rth_record_mode()) {
        if (context_state().raster_ok.load() == 1) {
            // A new width, or none, frees all four slots. The same width with another offset keeps
            // them: 684 followed by 684 changes only the offset, 684 followed by 800 empties the
            // mirror.
            if (width <= 0 || width != s_rthm_wide_w) {
                for (int& b : s_rthm_base) b = -1;
                s_rthm_cur = 0;
            }
            s_rthm_wide_w = width > 0 ? width : 0;
            s_rthm_wide_off = width > 0 ? offset : 0;
        }
        if (rec(RthOp::WideConfigure, 0, Pack().i(width).i(offset))) return;
    }
    GL_BACKEND.wide_configure(width, offset);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (rth_record_mode() && rec(RthOp::WideSetView, 0, Pack().i(enabled).i(shift).i(pad_left).i(pad_right))) return;
    GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
}

// Selecting a target can also create its surface, so the mirror works out whether that will
// succeed: a known base does, a new one needs a size that fits and a free slot.
void rtb_wide_set_target(int base) {
    if (rth_record_mode()) {
        int cur = 0;
        if (context_state().raster_ok.load() == 1 && s_rthm_wide_w > 0) {
            // A known base is accepted before the size is tested, so the size limit applies only
            // when a new surface would be needed.
            if (base_slot(base) >= 0)
                cur = 1;
            else if (wide_size_ok())
                cur = take_free_slot(base) ? 1 : 0;
        }
        s_rthm_cur = cur;
        if (rec(RthOp::WideSetTarget, 0, Pack().i(base))) return;
    }
    GL_BACKEND.wide_set_target(base);
}

void rtb_wide_disable_target(void) {
    if (rth_record_mode()) {
        s_rthm_cur = 0;
        // The operation has no argument. The zero fills the 4-byte payload that the executor's
        // length check expects.
        if (rec(RthOp::WideDisableTarget, 0, Pack().i(0))) return;
    }
    GL_BACKEND.wide_disable_target();
}

// Clearing a wide surface can bring it into being, so the mirror may have to take a slot for it.
// Nothing happens when the base already has one or no wide width is set.
void mirror_wide_clear(int base, bool margins) {
    if (context_state().raster_ok.load() != 1 || wide_state().ws_ablate == 1 || s_rthm_wide_w <= 0 ||
        base_slot(base) >= 0)
        return;
    // A clear of the margins alone takes no slot when the offset is zero or less.
    if (margins && s_rthm_wide_off <= 0) return;
    if (wide_size_ok()) take_free_slot(base);
}

// The mirror is updated before the command is recorded, so a question about this base asked right
// afterwards already finds it.
void rtb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (rth_record_mode()) {
        mirror_wide_clear(base, false);
        if (rec(RthOp::WideClear, 0, Pack().i(base).i(y).i(h).i(colour))) return;
    }
    GL_BACKEND.wide_clear(base, y, h, colour);
}

void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (rth_record_mode()) {
        mirror_wide_clear(base, true);
        if (rec(RthOp::WideClearMargins, 0, Pack().i(base).i(y).i(h).i(colour).i(sides))) return;
    }
    GL_BACKEND.wide_clear_margins(base, y, h, colour, sides);
}

int rtb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
    gl_rth_acquire("render_wide_display");
    return GL_BACKEND.render_wide_display(dst, pitch, base, y, h);
}

int rtb_wide_dump_full(uint32_t* dst, int capacity, int* width, int* height, int base) {
    gl_rth_acquire("wide_dump_full");
    return GL_BACKEND.wide_dump_full(dst, capacity, width, height, base);
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (rth_record_mode() && rec(RthOp::SetDepthTriangle, 0, Pack().i(valid).f(z0).f(z1).f(z2))) return;
    GL_BACKEND.set_depth_triangle(valid, z0, z1, z2);
}

// Without recording, the note is applied at once on the calling thread by the same function the
// executor uses, so both ways handle a kind alike.
void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int src_x, int src_y) {
    if (rth_record_mode() && rec(RthOp::HdTextureNote, 0, Pack().i(kind).i(x).i(y).i(w).i(h).i(src_x).i(src_y))) return;
    hd_note_exec(kind, x, y, w, h, src_x, src_y);
}

void rtb_vram_upload_open(int open) {
    coherence().rth_a0_open = open;
    // The flag is cleared above before the pending mode change is applied, so the change is made
    // with the upload already marked as closed.
    if (!open && coherence().hd_authority_pending) {
        gl_renderer_set_hd_texture_mode(1);
        return;
    }
    // With native HD authority set, the thread is taken when the upload opens, ahead of the pixel
    // data.
    if (open && coherence().hd_native_authority) gl_rth_acquire("hd_upload");
}

}  // namespace

// Shared by the executor and the direct path. The rectangle is the destination; only kind 3 reads
// the source position, and kind 4 ignores all coordinates.
void hd_note_exec(int kind, int x, int y, int w, int h, int src_x, int src_y) {
    switch (kind) {
    case 1: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
    case 2: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case 3: gpu_hd_textures_begin_copy(src_x, src_y, x, y, w, h); break;
    case 4: gpu_hd_textures_end_copy(); break;
    // Kinds without a case of their own drop the textures of the rectangle, which is also the path
    // a plain fill can take.
    default: gpu_hd_textures_invalidate(x, y, w, h); break;
    }
}

// More than a question: it may take the render thread or record a command of its own. Call it
// right before recording, on the emulation side.
int rth_record_mode() {
    if (!coherence().rth_on || on_render_thread() || rt_held()) return 0;
    // A display in 24-bit depth is not drawn through the ring. The thread is taken here and the
    // caller is sent to the direct operation.
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (s_rthm_wide_w > 0) {
        const int flat = gl_ws_flat_backdrop() != 0, width = gl_ws_viewport_width(),
                  full = gl_ws_background_full() != 0;
        // The state goes into the ring ahead of the command the caller is about to record, and
        // only when one of the three values changed. The cache starts at -1, which no flag value
        // equals, so the first check sends it.
        if (flat != s_rthe_flat_bd || width != s_rthe_vp_w || full != s_rthe_bg_full) {
            s_rthe_flat_bd = flat, s_rthe_vp_w = width, s_rthe_bg_full = full;
            rec(RthOp::WideBackdropState, 0, Pack().i(flat).i(width).i(full));
        }
    }
    return 1;
}

bool rth_record(RthOp op, uint16_t flags, const void* payload, uint32_t bytes) {
    // The reservation and the commit form a pair with the copy between them. The payload is
    // copied, so it can live on the caller's stack.
    uint8_t* p = rt_cmd_begin(rth_opcode(op), flags, bytes);
    if (p) {
        std::memcpy(p, payload, bytes);
        rt_cmd_commit();
        return true;
    }
    rth_refused(op, bytes);
    return false;
}

// Returns with the thread requested for the caller, which must then run the operation directly.
// The message appears once per opcode so that a command refused in each frame does not flood the
// output.
void rth_refused(RthOp op, uint64_t bytes) {
    const uint16_t opcode = rth_opcode(op);
    if (opcode < sizeof(s_refused_logged) && !s_refused_logged[opcode]) {
        s_refused_logged[opcode] = 1;
        std::printf("kelvardin: render thread: command %u (%llu bytes) refused by the ring; run directly\n",
                    unsigned(opcode), (unsigned long long)bytes);
        std::fflush(stdout);
    }
    gl_rth_acquire(refusal_reason(op));
}

// Loads the mirror from the direct back end's state. Commands still waiting in the ring are not in
// that state, so the result is right only when none are left to run.
void rthm_seed(bool reset_ws_cache) {
    // With the cache back at -1, the next rth_record_mode call with a wide width sends the
    // backdrop state again, even if it is unchanged.
    if (reset_ws_cache) s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    s_rthm_scale = scale_state().out_scale;
    s_rthm_wide_w = wide_state().wide_w;
    s_rthm_wide_off = wide_state().wide_off;
    s_rthm_cur = wide_state().wide_cur != 0;
    // A surface without a framebuffer does not exist yet, so its slot is entered as free whatever
    // base it still holds.
    for (int i = 0; i < 4; ++i) s_rthm_base[i] = wide_state().wide[i].fbo ? wide_state().wide[i].base : -1;
    s_rthm_area[0] = draw_state().area_x1, s_rthm_area[1] = draw_state().area_y1, s_rthm_area[2] = draw_state().area_x2,
    s_rthm_area[3] = draw_state().area_y2;
}

uint16_t rth_tag_flags() { return tag_flags(); }

namespace {
// Stands in for the text OSD (inert in this system) so a test can record a present that carries an image.
int (*s_osd_source_for_test)(const uint32_t**, int*, int*) = nullptr;
}  // namespace

// Answers 1 when the present is in the ring. On 0 nothing was recorded: either the argument count
// was out of range, or the ring refused and the thread was requested for a direct present.
int rth_record_present(RthOp op, int nargs, const int32_t* args) {
    // The head keeps arguments in slots 11 to 18, so eight is the most it can carry.
    if (nargs < 0 || nargs > 8) return 0;
    const GlPresentHooks hooks = g_gl_present_hooks;
    const int needs = hooks.osd_needs_present ? hooks.osd_needs_present() : 0;
    const uint32_t* image[4] = {};
    int w[4] = {}, h[4] = {};
    // The position in this table is also the image's flag bit and its place in the payload, so the
    // order must match what the overlay drawing expects.
    int (*const source[4])(const uint32_t**, int*,
                           int*) = {s_osd_source_for_test ? s_osd_source_for_test : hooks.osd_image,
                                    hooks.osd_volume_image, g_netplay_hooks.rewind_overlay_image,
                                    g_gl_savestate_hooks.menu_overlay_image};
    uint32_t flags = 0;
    uint64_t bytes = 80;
    for (int k = 0; k < 4; ++k) {
        const uint32_t* px = nullptr;
        int iw = 0, ih = 0;
        bool ok = false;
        // A present recorded while the render thread executes another one reuses the images of
        // that present, since they belong to the frame being shown. Otherwise each source is asked
        // for its current image.
        if (on_render_thread() && rth_exec_state().rth_ov.active) {
            px = rth_exec_state().rth_ov.image[k], iw = rth_exec_state().rth_ov.w[k], ih = rth_exec_state().rth_ov.h[k];
            ok = px != nullptr;
        } else if (source[k]) {
            ok = source[k](&px, &iw, &ih) != 0;
        }
        // An image without pixels or with an empty side is left out completely, flag included;
        // length_ok would reject a flagged image of that size.
        if (!ok || !px || iw <= 0 || ih <= 0) continue;
        image[k] = px, w[k] = iw, h[k] = ih;
        flags |= 1u << k;
        // Four bytes per pixel. A 64 x 32 image alone brings the command to 80 + 8192 = 8272
        // bytes.
        bytes += 4 * uint64_t(iw) * uint64_t(ih);
    }
    PsxRewindSlide (*const rewind_slide)(void) = g_netplay_hooks.rewind_slide;
    // Without a rewind hook the slide is 1.
    const float slide = rewind_slide ? rewind_slide().v[0] : 1.0f;
    uint8_t* p = bytes <= 0xFFFFFFF0ull ? rt_cmd_begin(rth_opcode(op), 0, uint32_t(bytes)) : nullptr;
    if (!p) {
        rth_refused(op, bytes);
        return 0;
    }
    // The head's layout, shared with rth_publish_overlays: needs, flags, four widths, four
    // heights, the slide's float bits, eight arguments and the argument count in slot 19. Unused
    // slots stay zero.
    int32_t head[20] = {};
    head[0] = needs;
    head[1] = int32_t(flags);
    for (int k = 0; k < 4; ++k) head[2 + k] = w[k], head[6 + k] = h[k];
    std::memcpy(&head[10], &slide, 4);
    for (int k = 0; k < nargs; ++k) head[11 + k] = args[k];
    head[19] = nargs;
    std::memcpy(p, head, 80);
    // Images follow the head without gaps in the order of their flag bits. No offsets are stored;
    // the reader finds them by adding up the sizes again.
    size_t at = 80;
    for (int k = 0; k < 4; ++k) {
        if (!(flags & (1u << k))) continue;
        const size_t n = size_t(w[k]) * size_t(h[k]) * 4;
        std::memcpy(p + at, image[k], n);
        at += n;
    }
    rt_cmd_commit();
    // The overlay is told only after the commit. A refused present returned earlier, which leaves
    // this notice to the path that really presents.
    if (hooks.osd_present_done) hooks.osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    ++rth_state().rth_presents;
    return 1;
}

// Lets the emulation side learn of a wide surface before the render thread has created it, because
// the slots follow the recorded commands.
int rth_recorded_wide_base(int base) { return s_rthm_wide_w > 0 && base_slot(base) >= 0 ? 1 : 0; }

}  // namespace glr

using namespace glr;

extern "C" {

// Operations are bound by name, and one left out would be a null pointer. An operation added to
// gr_backend_ops therefore needs an entry here as well as in the direct back end.
const gr_backend_ops GL_RT_BACKEND = {
    .name = "opengl",
    .init = rtb_init,
    .set_scale = rtb_set_scale,
    .scale = rtb_scale,
    .set_texture_filter = rtb_set_texture_filter,
    .texture_filter = rtb_texture_filter,
    .set_semi_transparency = rtb_set_semi_transparency,
    .set_mask_bits = rtb_set_mask_bits,
    .set_texture_window = rtb_set_texture_window,
    .set_color_modulation = rtb_set_color_modulation,
    .set_precise_triangle = rtb_set_precise_triangle,
    .set_perspective_triangle = rtb_set_perspective_triangle,
    .set_dither = rtb_set_dither,
    .fill_rect = rtb_fill_rect,
    .copy_rect = rtb_copy_rect,
    .draw_flat_triangle = rtb_draw_flat_triangle,
    .draw_gouraud_triangle = rtb_draw_gouraud_triangle,
    .draw_textured_triangle = rtb_draw_textured_triangle,
    .draw_shaded_textured_triangle = rtb_draw_shaded_textured_triangle,
    .draw_flat_rect = rtb_draw_flat_rect,
    .draw_textured_rect = rtb_draw_textured_rect,
    .draw_textured_rect_scaled = rtb_draw_textured_rect_scaled,
    .draw_line = rtb_draw_line,
    .draw_shaded_line = rtb_draw_shaded_line,
    .render_display = rtb_render_display,
    .render_display_hires = rtb_render_display_hires,
    .vram_write = rtb_vram_write,
    .vram_read = rtb_vram_read,
    .vram_transfer_in = rtb_vram_transfer_in,
    .vram_transfer_out = rtb_vram_transfer_out,
    .set_draw_area = rtb_set_draw_area,
    .get_draw_area = rtb_get_draw_area,
    .set_draw_offset = rtb_set_draw_offset,
    .wide_configure = rtb_wide_configure,
    .wide_set_view = rtb_wide_set_view,
    .wide_set_target = rtb_wide_set_target,
    .wide_disable_target = rtb_wide_disable_target,
    .wide_clear = rtb_wide_clear,
    .wide_clear_margins = rtb_wide_clear_margins,
    .render_wide_display = rtb_render_wide_display,
    .wide_dump_full = rtb_wide_dump_full,
    .set_depth_triangle = rtb_set_depth_triangle,
    .hd_texture_note = rtb_hd_texture_note,
    .vram_upload_open = rtb_vram_upload_open,
};

// A source set here replaces the text OSD in image slot 0; passing null gives the slot back to the
// hook.
void gl_renderer_set_osd_source_for_test(int (*source)(const uint32_t**, int*, int*)) {
    glr::s_osd_source_for_test = source;
}

}  // extern "C"
