// The texture-pack session: the one entry point through which the GPU front end, the OpenGL renderer, the
// savestates and the host shell use HD texture replacement.
#pragma once

#include <cstddef>
#include <cstdint>

// One textured draw as the packs see it: the page, the colour mode, the texel box it samples (after the
// texture window, inclusive, page-relative 0..255), the CLUT and the VRAM image.
struct HdTextureDrawQuery {
    uint16_t page_x;
    uint16_t page_y;
    uint8_t depth;  // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
    uint8_t u_min;
    uint8_t u_max;
    uint8_t v_min;
    uint8_t v_max;
    uint16_t clut_x;
    uint16_t clut_y;
    const uint16_t* vram;
    uint64_t vram_words;
};

struct GpuHdTextureLease;

// A replacement image handed to the renderer; it covers the page texels [x, x + w) x [y, y + h).
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8, top row first; null when the renderer's own cache holds the image
    int32_t width;
    int32_t height;
    int32_t stride;
    uint64_t key;
    uint64_t generation;
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    int32_t kind;  // 1 Hashes.ini image, 2/3 single name-keyed replacement (3: semi-transparent), 4 composed
    GpuHdTextureLease* lease;
};

struct GpuHdTexturesDiag {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;
    int32_t format;  // 1 Hashes.ini, 2 name-keyed, 0 no session
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

extern "C" {

// ---- gpu_hd_textures.cpp: the session -------------------------------------------------------------------------
// Opens a session on dir with the two switches (replacing the open one); no dir and both switches 0 closes it.
// 1/0; a failure's sentence goes to err (truncated to err_size).
int gpu_hd_textures_configure(const char* dir, int replacements, int dump, char* err, size_t err_size);
int gpu_hd_textures_reload(char* err, size_t err_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_active(void);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);
void gpu_hd_textures_suppress_dumps(int on);
// Test hook: waits until the open pack's worker has finished every queued decode.
void gpu_hd_textures_wait_decodes_for_test(void);

// ---- VRAM change tracking ----------------------------------------------------------------------------------------
void gpu_hd_textures_bind_vram(const uint16_t* vram);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// The uploaded words are read from the bound VRAM image; `pixels` (the front end's copy) is not needed.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_restage(void);

// ---- the residency block kept beside a savestate slot -----------------------------------------------------------
int gpu_hd_textures_residency_save(void** out_block, size_t* out_size);
int gpu_hd_textures_residency_load(const void* block, size_t size);

// ---- draws --------------------------------------------------------------------------------------------------------
// uv_box: smallest u, smallest v, largest u, largest v before the texture window; texture_window: the 20-bit
// window word. 1 with an image to draw with (release it once drawn), 0 otherwise (image zeroed).
int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, const int* uv_box, int texture_window,
                                    int semi_transparent, GpuHdTextureImage* out);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t texture_window,
                                  int semi);

}  // extern "C"
