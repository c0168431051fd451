// The Hashes.ini texture pack: a folder of PNG images named by the CRC-32 of the upload that brought a texture
// into VRAM and of its CLUT, its upload tracking, its draw matcher and its decode cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hdtex/gpu_hd_textures.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;
    const char* image_dir;
    uint64_t png_files;
    uint64_t replacements;
    uint64_t ambiguous;
    uint64_t ini_entries;
};

struct HdTextureEntryInfo {
    uint32_t texture_hash;
    uint32_t clut_hash;
    const char* path;
    const char* ini_value;
};

struct HdTexturePackMatch {
    uint32_t texture_hash;
    uint32_t clut_hash;
    const char* path;
    const char* ini_value;
    uint64_t upload_id;
    uint16_t upload_width;
    uint16_t upload_height;
    uint16_t origin_x;  // column inside the uploaded image of the word holding texel u_min
    uint16_t origin_y;  // row inside the uploaded image of texel row v_min
};

// A leased decoded image: the pixels stay valid until hd_texture_pixels_release, whatever the cache does.
struct HdTexturePixels {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* lease;
};

extern "C" {

// ---- hd_texture_pack.cpp: layout, index and hashes -------------------------------------------------------------
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, uint64_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
// -1 null pack, 0 no entry, 1 found, 2 ambiguous.
int hd_texture_pack_lookup_for_test(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTextureEntryInfo* out);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);
uint32_t hd_texture_crc32_words_le(const uint16_t* words, uint64_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint8_t depth);

// ---- hd_texture_pack_tracking.cpp: uploads, invalidation, the tracking stream, draw matching -----------------
int hd_texture_pack_track_upload(HdTexturePack* pack, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                 const uint16_t* words, uint64_t word_count, uint32_t* out_crc);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
uint64_t hd_texture_pack_tracking_upload_count_for_test(const HdTexturePack* pack);
// Whole rebuilds of the upload grid so far (a diagnostic: only loading a tracking stream needs one).
uint64_t hd_texture_pack_index_rebuilds_for_test(const HdTexturePack* pack);
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, uint64_t* out_size);
int hd_texture_pack_tracking_state_check(const uint8_t* data, uint64_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, uint64_t size);
// -1 not applicable, 0 no replacement, 1 matched, 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTexturePackMatch* out);

// ---- hd_texture_pack_decode.cpp: the decode cache and its worker ------------------------------------------------
// 1 ready, 0 pending, -1 never.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash);
// 1 leased, 0 not ready, -1 failed or refused.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
// Test hook: waits until the worker has finished every queued decode.
void hd_texture_pack_decode_wait_idle(HdTexturePack* pack);

}  // extern "C"
