// Least forms of what the GPU front end needs from subsystems that do not provide it yet. Each is weak, so
// the owning subsystem's real definition takes its place as soon as it exists.
#include "gpu/neighbours.h"

#include "core/core.h"

#define ZP_WEAK __attribute__((weak))

extern "C" {

// Precision geometry: no precise values are known.
ZP_WEAK int pgxp_set_enabled(int on) { return on != 0; }
ZP_WEAK int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
ZP_WEAK int pgxp_get_precise_vertex(uint32_t, uint32_t, int x, int y, int32_t* px, int32_t* py, uint16_t* depth) {
    if (px) *px = x * 65536;
    if (py) *py = y * 65536;
    if (depth) *depth = 0;
    return 0;
}
ZP_WEAK int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
ZP_WEAK void pgxp_note_rect_bypass(int) {}
ZP_WEAK void pgxp_note_triangle(int) {}
ZP_WEAK void pgxp_note_triangle_detail(const void*) {}
ZP_WEAK void gte_fg_source_set(int) {}
ZP_WEAK int gte_fg_source_lookup(uint32_t, FgSourceCandidate*) { return 0; }

// Serial port and netplay.
ZP_WEAK int sio_hold_present_for_card(void) { return 0; }
ZP_WEAK uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

// Presentation: no screen-colour models; every kind maps to no table (raw colours).
ZP_WEAK int screen_kind_from_name(const char* name, int* kind) {
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name) return 0;
    for (int i = 0; i < 4; ++i) {
        const char* a = kNames[i];
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (!*a && !*b) {
            if (kind) *kind = i;
            return 1;
        }
    }
    return 0;
}
ZP_WEAK ColorLut* color_lut_create(const ColorLutParams*) { return nullptr; }
ZP_WEAK int color_lut_is_passthrough(const ColorLut*) { return 1; }
ZP_WEAK void color_lut_map555(const ColorLut*, uint16_t p, uint8_t* r, uint8_t* g, uint8_t* b) {
    *r = uint8_t((p & 0x1F) << 3);
    *g = uint8_t(((p >> 5) & 0x1F) << 3);
    *b = uint8_t(((p >> 10) & 0x1F) << 3);
}
ZP_WEAK void color_lut_destroy(ColorLut*) {}
ZP_WEAK int gl_renderer_frame_generation(void) { return 0; }
ZP_WEAK void gl_renderer_fg_source(const uint32_t*, const int32_t (*)[3], const uint32_t*, const int*, const int*) {}

// OpenGL renderer: not available.
ZP_WEAK const gr_backend_ops* gl_backend_get(void) { return nullptr; }
ZP_WEAK int gl_renderer_texture_banks_supported(void) { return 0; }
ZP_WEAK int gl_renderer_select_texture_bank(int) { return 0; }
ZP_WEAK int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
ZP_WEAK int gl_renderer_pgxp_render_wanted(void) { return 0; }
ZP_WEAK void gl_renderer_note_wide_triangle_recovery(int) {}

// HD texture replacement: no session.
ZP_WEAK void gpu_hd_textures_set_vram(uint16_t*) {}
ZP_WEAK int gpu_hd_textures_active(void) { return 0; }
ZP_WEAK int gpu_hd_textures_dump_enabled(void) { return 0; }
ZP_WEAK void gpu_hd_textures_invalidate(int, int, int, int) {}
ZP_WEAK void gpu_hd_textures_begin_upload(int, int, int, int) {}
ZP_WEAK void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
ZP_WEAK void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
ZP_WEAK void gpu_hd_textures_end_copy(void) {}
ZP_WEAK void gpu_hd_textures_observe_draw(int, int, int, const int*, uint32_t, int) {}

// Mod runtime and text translation: no plan, no tables.
ZP_WEAK void mod_runtime_on_vblank(void) {}
ZP_WEAK uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
ZP_WEAK int mod_texture_packet_precision(uint32_t, float*, int32_t*) { return 0; }
ZP_WEAK void text_xlate_vram_upload(int, int, int, int) {}

}  // extern "C"
