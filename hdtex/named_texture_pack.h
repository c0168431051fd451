// The name-keyed texture pack: each replacement image is named by what it replaces ("texupload-"/"texpage-"
// names carrying XXH3-64 hashes of the texture and palette words, the uploaded area and the used rectangle).
// With dumping on, every texture the game draws is written under its canonical name to the pack's dumps/ folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct NamedTextureKey {
    uint64_t texture_hash;  // XXH3-64 of the texture's VRAM words
    uint64_t palette_hash;  // XXH3-64 of the palette words (P4/P8); 0 for C16
    uint16_t width;         // hashed VRAM area in words, 1..1024
    uint16_t height;        // rows, 1..512
    uint16_t x;             // used rectangle inside the area, in texels
    uint16_t y;
    uint16_t rect_width;
    uint16_t rect_height;
    uint8_t texpage;  // 0 "texupload", 1 "texpage"
    uint8_t format;   // 0 P4, 1 P8, 2 C16
    uint8_t semitransparent;
    uint8_t palette_min;
    uint8_t palette_max;
};

struct NamedTexturePack;
struct NamedTexturePackConfig;
struct HdTextureDrawQuery;

// What one tracked upload looks like from outside (tests): the VRAM it still holds and the source it came from.
struct NamedTextureTrackedUpload {
    uint32_t x, y, w, h;
    uint32_t splits;
    uint32_t source_x, source_y, source_w, source_h;
    uint64_t source_hash;
    uint32_t source_index;  // position of its source among the pack's live sources, oldest first
    uint8_t used;
};

// A decoded replacement image lent to a caller: the pixels stay valid until the lease is released, even when the
// pack evicts the image or is destroyed.
struct NamedTexturePixels {
    const uint8_t* pixels;  // RGBA8, top row first
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // width x 4
    void* lease;
};

// One replacement that covers part of a draw's texel box (page texels).
struct NamedTextureMatch {
    NamedTextureKey key;
    uint64_t entry_id;  // entry index + 1
    const char* path;   // valid while the pack lives
    int32_t origin_x;   // where the replaced texture's used rectangle starts; the image is stretched over it
    int32_t origin_y;
    uint16_t origin_w;
    uint16_t origin_h;
    int32_t dest_x;  // the part of the draw's texel box this replacement covers
    int32_t dest_y;
    uint16_t dest_w;
    uint16_t dest_h;
};

struct NamedTexturePackInfo {
    const char* root;
    const char* text;  // the notes, then the last dump error
    uint64_t entry_count;
    uint64_t duplicate_count;
    uint64_t note_count;
    uint64_t dumps_queued;
    uint64_t pending_dump_sources;
    uint64_t pending_observations;
    uint64_t source_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

extern "C" {

// ---- named_texture_pack.cpp: opening a pack ----------------------------------------------------------------------
// Opens the pack at directory (its "replacements" folder, or a folder named so); 1 with *out set, else 0 with the
// sentence in error. Skipped files and configuration problems are notes, not failures.
int named_texture_pack_create(const char* directory, NamedTexturePack** out, char* error, size_t error_size);
void named_texture_pack_destroy(NamedTexturePack* pack);
// The pointers stay valid until the next call on the same pack or its destruction.
void named_texture_pack_get_info(NamedTexturePack* pack, NamedTexturePackInfo* info);
uint64_t named_texture_pack_revision_for_test(const NamedTexturePack* pack);
void named_texture_pack_get_config_for_test(const NamedTexturePack* pack, NamedTexturePackConfig* out);
int named_texture_pack_linear_filter(const NamedTexturePack* pack);

// ---- named_texture_pack_worker.cpp: decoding and dump writing ---------------------------------------------------
// 1 ready, 0 queued or being decoded (or no room now: ask again), -1 failed, no usable entry or decoding off.
int named_texture_pack_request_decode(NamedTexturePack* pack, uint64_t id);
// 1 with *out filled when ready; 0 not ready or no record; -1 failed or bad arguments. *out is zeroed first.
int named_texture_pack_acquire_decoded(NamedTexturePack* pack, uint64_t id, NamedTexturePixels* out);
void named_texture_pixels_release(NamedTexturePixels* pixels);
void named_texture_pack_set_decode_budget(NamedTexturePack* pack, uint64_t bytes);
// Finalises every pending source and waits until every queued dump is written; 1, or -1 with the message.
int named_texture_pack_flush_dumps(NamedTexturePack* pack, char* error, size_t error_size);
// Waits until the worker has no decode queued or running (tests and benchmarks; nothing else waits on decodes).
void named_texture_pack_decode_wait_idle(NamedTexturePack* pack);
// Test hook: called by the worker with the final path just before it publishes a dump file; null to remove.
void named_texture_pack_set_dump_publish_hook_for_test(void (*hook)(const char* path, void* user), void* user);

// ---- named_texture_pack_tracking.cpp: uploads and their sources -------------------------------------------------
int named_texture_pack_track_upload(NamedTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h,
                                    const uint16_t* vram, uint64_t vram_words);
void named_texture_pack_invalidate(NamedTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h);
void named_texture_pack_reset_tracking(NamedTexturePack* pack);
// Test hook: copies up to capacity tracked uploads, oldest first; returns how many there are. Page sources
// captured for dumping are counted in *page_sources when it is non-null.
size_t named_texture_pack_tracked_uploads_for_test(const NamedTexturePack* pack, NamedTextureTrackedUpload* out,
                                                   size_t capacity, size_t* page_sources);

// ---- named_texture_pack_dump.cpp: recording draws for dumping ---------------------------------------------------
// 1 the draw added or widened a use, 0 nothing new or not dumpable, -1 dumping failed (text in err).
int named_texture_pack_dump_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 char* err, size_t err_size);
int named_texture_pack_checkpoint_dumps(NamedTexturePack* pack, char* err, size_t err_size);
void named_texture_pack_reset_dump(NamedTexturePack* pack);

// ---- named_texture_pack_match.cpp: draw matching ---------------------------------------------------------------
// Up to 64 parts, sorted so that parts drawn later win: 1 parts in out, 0 nothing matches (or no valid rect),
// 2 a matching entry is ambiguous, -1 a budget exceeded, too many parts or bad arguments. *count is 0 unless 1.
int named_texture_pack_match_parts(NamedTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                   NamedTextureMatch* out, size_t capacity, size_t* count);

// ---- named_texture_pack_copy.cpp: VRAM copies and reloads -------------------------------------------------------
int named_texture_pack_begin_copy(NamedTexturePack* pack, unsigned src_x, unsigned src_y, unsigned dst_x,
                                  unsigned dst_y, unsigned w, unsigned h, const uint16_t* vram, uint64_t vram_words);
int named_texture_pack_end_copy(NamedTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
int named_texture_pack_copy_tracking(NamedTexturePack* to, NamedTexturePack* from);

// ---- named_texture_pack_names.cpp: names and hashes ------------------------------------------------------------
// 1 with *out filled when the file name is a well-formed, self-consistent key; 0 with *out unchanged.
int named_texture_parse_name(const char* name, NamedTextureKey* out);
// The canonical name (no extension); 1 when the key is valid and the text fits in size (terminator included).
int named_texture_format_name(const NamedTextureKey* key, char* buf, size_t size);
// XXH3-64 of count words as little-endian bytes; 0 for count above 524288 or null words with count above 0.
uint64_t named_texture_hash_words_le(const uint16_t* words, size_t count);
// XXH3-64 of the rect's rows laid end to end; 0 unless the rect lies inside the 1024 x 512 image.
uint64_t named_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                                 uint16_t h);

}  // extern "C"

// The options of a pack's config.yaml, each named after its key.
struct NamedTexturePackConfig {
    uint16_t MaxVRAMWriteSplits;
    uint16_t MaxVRAMWriteCoalesceWidth;
    uint16_t MaxVRAMWriteCoalesceHeight;
    uint16_t DumpTextureWidthThreshold;
    uint16_t DumpTextureHeightThreshold;
    uint16_t DumpVRAMWriteWidthThreshold;   // stored and reported only
    uint16_t DumpVRAMWriteHeightThreshold;  // stored and reported only
    bool DumpTexturePages;
    bool DumpFullTexturePages;
    bool DumpTextureForceAlphaChannel;
    bool DumpVRAMWriteForceAlphaChannel;  // stored and reported only
    bool DumpC16Textures;
    bool ReducePaletteRange;
    bool ConvertCopiesToWrites;
    bool ReplacementScaleLinearFilter;
};

namespace named_texture {

bool valid_key(const NamedTextureKey& key);
// The path's extension, lower-cased, is ".png", ".jpg", ".jpeg" or ".webp".
bool image_extension(const std::filesystem::path& path);
// The canonical name of the key; empty when it cannot be formatted.
std::string stem(const NamedTextureKey& key);

// ---- named_texture_pack_config.cpp: config.yaml ------------------------------------------------------------------
NamedTexturePackConfig default_config();

// The cache limits config.yaml may set; the reader changes only those it is given.
struct CacheLimits {
    uint32_t hash_cache_entries;
    uint64_t hash_cache_bytes;
    uint64_t decode_budget;
};

// What the reader needs of the pack it opens for: its notes, and its name index for aliases.
struct ConfigSink {
    virtual ~ConfigSink() = default;
    virtual void note(const std::string& text) = 0;
    // Whether the index already holds this canonical name.
    virtual bool has_name(const std::string& canonical) = 0;
    // Indexes the key with the image file at target.
    virtual void add_alias(const NamedTextureKey& key, const std::filesystem::path& target) = 0;
};

// Reads root/"config.yaml" when there is one: options into config, limits into limits, aliases (image files under
// replacements_dir indexed under names they do not carry) into the sink; every line it cannot use is a note.
void read_config_yaml(const std::filesystem::path& root, const std::filesystem::path& replacements_dir,
                      NamedTexturePackConfig& config, CacheLimits& limits, ConfigSink& sink);

std::string unquote(std::string text);

}  // namespace named_texture
