// The session's state, shared by the session's sources.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"
#include "hdtex/named_texture_pack.h"

namespace hdsession {

constexpr uint64_t kVramWords = 524288;

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};

struct NamedPackDeleter {
    void operator()(NamedTexturePack* p) const { named_texture_pack_destroy(p); }
};

// One composed image: the game's texels of a draw's box, enlarged, with the decoded replacements drawn over them.
struct Composition {
    std::vector<uint64_t> signature;
    std::vector<uint8_t> pixels;  // RGBA8, stride width x 4
    int32_t width = 0;
    int32_t height = 0;
    uint64_t key = 0;  // bit 63 set: never a name-keyed entry id
    uint64_t last_used = 0;
    uint64_t parts_mask = 0;  // bit i: part i had decoded pixels when the image was built
};

struct UploadRect {
    uint16_t x, y, w, h;
    bool operator==(const UploadRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

struct Session {
    std::string root;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t use_clock = 0;
    std::string last_error;
    std::deque<std::string> diagnostics;   // every text handed out, so a returned pointer lives with the session
    std::vector<UploadRect> upload_rects;  // uploads that carried a known texture, oldest first
    GpuHdTexturesDiag stats{};
    // Every session has a name-keyed pack (all dumping goes through it), also beside a Hashes.ini pack.
    std::unique_ptr<NamedTexturePack, NamedPackDeleter> named_pack;
    // Declared last so it is destroyed first, then the name-keyed pack, then the rest.
    std::unique_ptr<HdTexturePack, PackDeleter> hd_pack;
};

extern std::unique_ptr<Session> session;
extern const uint16_t* native_vram;

// Forgets every tracked upload and cached replacement texture; the remembered upload rects stay.
void full_reset();
// The rect's words out of VRAM, wrapping at both edges.
void copy_rect_words(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t* out);
// The draw's texel box after the texture window; false when the draw cannot be described.
bool build_query(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t window, HdTextureDrawQuery& q);
// Hands the draw to the name-keyed pack for dumping; a failure pauses dumping, says so once on stderr, and keeps
// its text for the diagnostics.
void dump_draw(const HdTextureDrawQuery& q, int semi);
// Records a dump failure: dumping pauses until it is switched off and on again.
void pause_dumping(const std::string& text);

// ---- gpu_hd_textures_compose.cpp ------------------------------------------------------------------------------
// The signature of everything a composed image depends on; fills clut_out (256 words) with the CLUT snapshot.
std::vector<uint64_t> composition_signature(const HdTextureDrawQuery& q, const NamedTextureMatch* parts, size_t count,
                                            uint16_t* clut_out, bool linear);
std::shared_ptr<Composition> find_composition(const std::vector<uint64_t>& signature, uint64_t mask);
// Builds (or finds) the image of the parts that are decoded (decoded[i].pixels non-null); null when the box or
// the image would pass its limits.
std::shared_ptr<Composition> compose(const HdTextureDrawQuery& q, const NamedTextureMatch* parts,
                                     const NamedTexturePixels* decoded, size_t count, std::vector<uint64_t>&& signature,
                                     const uint16_t* clut, bool linear);

}  // namespace hdsession
