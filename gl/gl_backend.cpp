// The direct OpenGL back-end table and its drawing state. Each drawing operation submits to the GPU batches
// and, where the 1x software rasteriser must keep VRAM exact (pipeline not ready, 24-bit display skip, dual
// raster, HD-texture authority), drives the software twin too, so both see every primitive in the same order.
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

namespace glr {

namespace detail {
DrawState g_draw_state;
}  // namespace detail

// These four have C++ linkage inside glr, while the wide functions below have C linkage. Their
// definitions must match, or the table at the end does not link.
void glb_vram_write(int x, int y, uint16_t colour);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);

}  // namespace glr

extern "C" {
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_wide_read_display(uint32_t* dst, int stride, int base, int y, int rows);
int glb_wide_dump(uint32_t* dst, int capacity, int* out_w, int* out_h, int base);
}

namespace glr {

namespace {

bool ready() { return context_state().raster_ok.load() == 1; }

// The twin draws whenever the GPU cannot or the 24-bit skip is up. Otherwise it draws only under
// HD-texture authority or dual raster, and bit 0 of pass_active or fg_drawing silences it even
// then.
bool software_rule() {
    if (!ready() || coherence().depth24_skip_up) return true;
    return (coherence().hd_native_authority || coherence().cpu_auth_dual) && !(coherence().pass_active & 1) &&
           !(coherence().fg_drawing & 1);
}

// Before the software twin draws into the CPU image, queued uploads read from that image must reach the GPU:
// afterwards they would carry the twin's pixels and the GPU would draw over them a second time.
void upload_before_twin() {
    if (ready() && upload_state().up_nrects > 0) flush_cpu_upload();
}

// Folds the enable flag into the mode: -1 means opaque, 0 to 3 the blending mode. The value
// travels with each primitive, so the blend setter need not draw the pending batches.
int semi_now() { return draw_state().semi_en ? draw_state().semi_mode : -1; }

// Precise positions, perspective weights and depths hold for one triangle. Each triangle slot
// calls this after both the twin and the GPU side have had their turn; without it the next
// triangle would take over the previous one's values.
void clear_one_shot() {
    draw_state().pc_valid = draw_state().pq_valid = draw_state().projected_uv_valid = draw_state().pz_valid = 0;
}

// Untextured: the software twin first (faithful under HD-texture authority), then the GPU; answers whether the
// GPU side should submit.
template <typename Fn>
bool untextured_software(Fn draw) {
    depth24_upload_policy();
    if (software_rule()) {
        upload_before_twin();
        const int faithful = sw_faithful_authority();
        if (coherence().hd_native_authority) sw_set_faithful_authority(1);
        draw();
        if (coherence().hd_native_authority) sw_set_faithful_authority(faithful);
    }
    return ready();
}

// Runs the twin at most once. Normally it goes before the GPU; under HD-texture authority it goes
// after, in faithful mode. With the GPU not ready, software_rule is true and the twin draws alone.
template <typename Sw, typename Gpu>
void textured_draw(Sw sw, Gpu gpu) {
    depth24_upload_policy();
    // Read once, before the submission, and reused after it, so both places follow the same
    // decision.
    const bool rule = software_rule();
    if (rule) upload_before_twin();
    if (rule && !coherence().hd_native_authority) sw();
    if (ready()) gpu();
    if (rule && coherence().hd_native_authority) {
        const int faithful = sw_faithful_authority();
        sw_set_faithful_authority(1);
        sw();
        sw_set_faithful_authority(faithful);
    }
}

// Gives all three vertices the one modulation colour, scaled from 0..255 to 0..1: 128 becomes
// about 0.502.
void colours_from_mod(float c[9]) {
    for (int k = 0; k < 3; ++k) {
        c[3 * k] = float(draw_state().mod_r) / 255.0f;
        c[3 * k + 1] = float(draw_state().mod_g) / 255.0f;
        c[3 * k + 2] = float(draw_state().mod_b) / 255.0f;
    }
}

// ---- Slots ---------------------------------------------------------------------------------------------------------

void glb_set_mask_bits(int set_mask, int check_mask);

// The GL state and the twin are given the same VRAM array, which must stay alive as long as either
// uses it.
void glb_init(uint16_t* vram) {
    draw_state().vram = vram;
    sw_renderer_init(vram);
    // The drawing state goes back to the console's reset state with the software rasteriser's, or a GPU reset
    // would leave the GL draws on the previous texture window, blending or mask.
    glb_set_mask_bits(0, 0);
    draw_state().dither_bit = 0;
    draw_state().semi_en = draw_state().semi_mode = 0;
    draw_state().tw_mask_x = draw_state().tw_mask_y = draw_state().tw_off_x = draw_state().tw_off_y = 0;
    // On the console a modulation of 128 leaves a texel's colour unchanged.
    draw_state().mod_r = draw_state().mod_g = draw_state().mod_b = 128, draw_state().mod_raw = 0;
}

// Holds the request to 1..32, so 0 becomes 1 and 40 becomes 32. The twin stays at 1x, since it
// keeps VRAM at the console's own size.
void glb_set_scale(int scale) {
    scale_state().req_scale = scale < 2 ? 1 : (scale > 32 ? 32 : scale);
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return scale_state().out_scale; }

// Modes outside 0..3 fall back to 0. The twin is told only whether a filter is wanted, not which
// one.
void glb_set_texture_filter(int mode) {
    draw_state().tex_filter = (mode >= 0 && mode < 4) ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

int glb_texture_filter(void) { return draw_state().tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    draw_state().semi_en = enabled;
    draw_state().semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

// Pending batches carry their own set-mask bit, but the flush reads mask_check from the drawing
// state when it draws. A change of the check must therefore draw both batches first, or primitives
// queued under the old rule would be tested under the new one.
void glb_set_mask_bits(int set_mask, int check_mask) {
    const int check = check_mask != 0;
    if (check != draw_state().mask_check) {
        flush_flat_at(7601);
        flush_tex_at(7601);
    }
    // When the check comes on, the stencil must hold the mask bits of the VRAM contents, because
    // the draws test the stencil and not the texture. The queued uploads go first so that the
    // rebuild includes their pixels.
    if (check && !draw_state().mask_check && ready()) {
        flush_cpu_upload();
        rebuild_mask_stencils();
    }
    draw_state().mask_set = set_mask != 0;
    draw_state().mask_check = check;
    sw_set_mask_bits(set_mask, check_mask);
}

// Four 5-bit fields from bit 0 up: x mask, y mask, x offset, y offset. 0x0C43 gives 3, 2, 3 and 0.
// Higher bits are ignored here.
void glb_set_texture_window(uint32_t value) {
    draw_state().tw_mask_x = int(value & 0x1F);
    draw_state().tw_mask_y = int((value >> 5) & 0x1F);
    draw_state().tw_off_x = int((value >> 10) & 0x1F);
    draw_state().tw_off_y = int((value >> 15) & 0x1F);
    sw_set_texture_window(value);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    draw_state().mod_r = r & 0xFF, draw_state().mod_g = g & 0xFF, draw_state().mod_b = b & 0xFF,
    draw_state().mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

// The coordinates are 16.16 fixed point: 98304 becomes 1.5. An invalid call leaves the old values
// in place, so readers must look at the valid flag first.
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    draw_state().pc_valid = valid != 0;
    if (valid) {
        const float k = 1.0f / 65536.0f;
        draw_state().pc_x[0] = float(x0) * k, draw_state().pc_y[0] = float(y0) * k;
        draw_state().pc_x[1] = float(x1) * k, draw_state().pc_y[1] = float(y1) * k;
        draw_state().pc_x[2] = float(x2) * k, draw_state().pc_y[2] = float(y2) * k;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// On the GPU side, one weight that is zero, negative or NaN rejects all three; the twin gets the
// values as they were passed.
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    draw_state().pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    draw_state().pq[0] = q0, draw_state().pq[1] = q1, draw_state().pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_dither(int on) {
    draw_state().dither_bit = on != 0;
    sw_set_dither(on);
}

// The twin runs inside untextured_software, whose answer tells whether to submit to the GPU. The
// 15-bit colour is widened once and given to the three vertices. The one-shot data is cleared even
// when nothing was submitted.
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (untextured_software([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint32_t c = colour24_of15(colour);
        const uint32_t cs[3] = {c, c, c};
        gpu_geometry(4, xs, ys, cs, 3, semi_now());
    }
    clear_one_shot();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (untextured_software([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint32_t cs[3] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF, c2 & 0xFFFFFF};
        // Raised only around the submission so that gpu_geometry can see it; left up, it would
        // mark the flat primitives that follow as shaded.
        draw_state().prim_shaded = 1;
        gpu_geometry(4, xs, ys, cs, 3, semi_now());
        draw_state().prim_shaded = 0;
    }
    clear_one_shot();
}

// Takes its colour and raw flag from the last glb_set_color_modulation, unlike the shaded form,
// which gets both as arguments.
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int texpage) {
    textured_draw(
        [&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            float c[9];
            colours_from_mod(c);
            gpu_textured_triangle(xs, ys, us, vs, c, uint32_t(texpage), uint32_t(clut_x), uint32_t(clut_y),
                                  draw_state().mod_raw, semi_now(), nullptr);
        });
    clear_one_shot();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int texpage, int raw) {
    textured_draw(
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                             texpage, raw);
        },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const uint32_t cs[3] = {c0, c1, c2};
            float c[9];
            // Red is in the low byte: 0x0000FF becomes 1, 0, 0.
            for (int k = 0; k < 3; ++k) {
                c[3 * k] = float(cs[k] & 0xFF) / 255.0f;
                c[3 * k + 1] = float((cs[k] >> 8) & 0xFF) / 255.0f;
                c[3 * k + 2] = float((cs[k] >> 16) & 0xFF) / 255.0f;
            }
            gpu_textured_triangle(xs, ys, us, vs, c, uint32_t(texpage), uint32_t(clut_x), uint32_t(clut_y), raw,
                                  semi_now(), nullptr);
        });
    clear_one_shot();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    // By this return the twin has already drawn if the rule asked for it; only the GPU half is
    // skipped.
    if (!untextured_software([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    if (w < 1 || h < 1) return;
    // A rectangle that the wide code takes over must not be submitted again here.
    if (wide_full_width_rect(x, y, w, h, colour, semi_now())) return;
    const uint32_t c = colour24_of15(colour);
    const uint32_t cs[3] = {c, c, c};
    // Two triangles share the diagonal, with right and bottom edges exclusive: x 10 and width 20
    // give corners at 10 and 30.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    blend_group_begin(x, y, w, h, semi_now());
    gpu_geometry(4, xa, ya, cs, 3, semi_now());
    gpu_geometry(4, xb, yb, cs, 3, semi_now());
    blend_group_end();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    textured_draw([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
                  [&] {
                      // The texture end is u + w and v + h, which gives one texel per pixel.
                      gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, uint32_t(clut_x), uint32_t(clut_y),
                                        uint32_t(texpage), semi_now());
                  });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   int texpage) {
    textured_draw([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
                  [&] {
                      gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, uint32_t(clut_x), uint32_t(clut_y),
                                        uint32_t(texpage), semi_now());
                  });
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    if (!untextured_software([&] { sw_draw_line(x0, y0, x1, y1, colour); })) return;
    // The third vertex is filler, as the arrays hold three; the count of 2 passed below keeps it
    // out of the line.
    const int xs[3] = {x0, x1, 0}, ys[3] = {y0, y1, 0};
    const uint32_t c = colour & 0xFFFFFF;
    const uint32_t cs[3] = {c, c, c};
    gpu_geometry(1, xs, ys, cs, 2, semi_now());
}

void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!untextured_software([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    const int xs[3] = {x0, x1, 0}, ys[3] = {y0, y1, 0};
    const uint32_t cs[3] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF, c1 & 0xFFFFFF};
    draw_state().prim_shaded = 1;
    gpu_geometry(1, xs, ys, cs, 2, semi_now());
    draw_state().prim_shaded = 0;
}

// The picture is read from the twin's CPU image, so ensure_cpu must come first: pixels that only
// the GPU has drawn would be absent otherwise. The other readers below keep the same order.
int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(dst, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}

uint16_t glb_vram_read(int x, int y) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, pixels);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // The comparison needs the old area, so it comes before the new one is stored.
    if (submit_state().depth_used && (x1 != draw_state().area_x1 || y1 != draw_state().area_y1 ||
                                      x2 != draw_state().area_x2 || y2 != draw_state().area_y2))
        depth_request_clear(1);
    // The flush scissors to the area in force when it draws, so both batches must go out under the
    // old area.
    flush_flat_at(7602);
    flush_tex_at(7602);
    draw_state().area_x1 = x1, draw_state().area_y1 = y1, draw_state().area_x2 = x2, draw_state().area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

// Primitives queued so far belong to the old offset and are drawn before it changes.
void glb_set_draw_offset(int x, int y) {
    flush_flat_at(7603);
    flush_tex_at(7603);
    draw_state().off_x = x, draw_state().off_y = y;
}

// A depth that is zero, negative or NaN drops depth for the whole triangle. The twin is passed no
// depths here.
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    draw_state().pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    draw_state().pz[0] = z0, draw_state().pz[1] = z1, draw_state().pz[2] = z2;
}

}  // namespace
}  // namespace glr

using namespace glr;

extern "C" {

// The initialisers must keep the member order of gr_backend_ops, as C++ requires. Entries left
// null have no function here, so a caller has to test them before the call.
const gr_backend_ops GL_BACKEND = {
    .name = "opengl",
    .init = glb_init,
    .set_scale = glb_set_scale,
    .scale = glb_scale,
    .set_texture_filter = glb_set_texture_filter,
    .texture_filter = glb_texture_filter,
    .set_semi_transparency = glb_set_semi_transparency,
    .set_mask_bits = glb_set_mask_bits,
    .set_texture_window = glb_set_texture_window,
    .set_color_modulation = glb_set_color_modulation,
    .set_precise_triangle = glb_set_precise_triangle,
    .set_perspective_triangle = glb_set_perspective_triangle,
    .set_dither = glb_set_dither,
    .fill_rect = glb_fill_rect,
    .copy_rect = glb_copy_rect,
    .draw_flat_triangle = glb_draw_flat_triangle,
    .draw_gouraud_triangle = glb_draw_gouraud_triangle,
    .draw_textured_triangle = glb_draw_textured_triangle,
    .draw_shaded_textured_triangle = glb_draw_shaded_textured_triangle,
    .draw_flat_rect = glb_draw_flat_rect,
    .draw_textured_rect = glb_draw_textured_rect,
    .draw_textured_rect_scaled = glb_draw_textured_rect_scaled,
    .draw_line = glb_draw_line,
    .draw_shaded_line = glb_draw_shaded_line,
    .render_display = glb_render_display,
    .render_display_hires = glb_render_display_hires,
    .vram_write = glb_vram_write,
    .vram_read = glb_vram_read,
    .vram_transfer_in = glb_vram_transfer_in,
    .vram_transfer_out = glb_vram_transfer_out,
    .set_draw_area = glb_set_draw_area,
    .get_draw_area = glb_get_draw_area,
    .set_draw_offset = glb_set_draw_offset,
    .wide_configure = glb_wide_configure,
    .wide_set_view = glb_wide_set_view,
    .wide_set_target = glb_wide_set_target,
    .wide_disable_target = glb_wide_disable_target,
    .wide_clear = glb_wide_clear,
    .wide_clear_margins = glb_wide_clear_margins,
    .render_wide_display = glb_wide_read_display,
    .wide_dump_full = glb_wide_dump,
    .set_depth_triangle = glb_set_depth_triangle,
    .hd_texture_note = nullptr,  // the front end notifies the HD-texture session directly
    .vram_upload_open = nullptr,
};

// rth_on selects its table without asking whether the renderer is ready. Otherwise the answer is
// null until it is, and the caller must be prepared for that.
const gr_backend_ops* gl_backend_get(void) {
    if (coherence().rth_on) return &GL_RT_BACKEND;
    return gl_renderer_ready() ? &GL_BACKEND : nullptr;
}

}  // extern "C"
