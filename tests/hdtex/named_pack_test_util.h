// Shared by the name-keyed pack tests: a pack in a temporary folder, a VRAM image to upload from and draw with,
// and the arithmetic a dump's pixels must follow, written out independently of the pack.
#pragma once

#include <png.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/gpu_hd_textures.h"
#include "hdtex/named_texture_pack.h"

namespace namedtest {

namespace fs = std::filesystem;

struct Rgba8 {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Reads a PNG file with libpng as 8-bit RGBA; an empty image when it cannot be read.
inline Rgba8 read_png(const fs::path& path) {
    Rgba8 out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return Rgba8{};
    out.width = image.width;
    out.height = image.height;
    return out;
}

inline uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// The dump colour of a 15-bit word: alpha 0 for the word 0, 143 for bit 15 in a semi-transparent use, else 255.
inline void rgba_of(uint16_t c, bool semitransparent, uint8_t* out) {
    out[0] = expand5(c & 31);
    out[1] = expand5(c >> 5 & 31);
    out[2] = expand5(c >> 10 & 31);
    out[3] = c == 0 ? 0 : (c & 0x8000) && semitransparent ? 143 : 255;
}

// A tracked upload's rect and splits, printed in full when a comparison fails.
struct Box {
    uint32_t x, y, w, h, splits;
    bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h && splits == o.splits; }
};
inline std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << " splits " << b.splits << ")";
}

class NamedPackTest : public hdtest::TempFolder {
protected:
    void SetUp() override {
        hdtest::TempFolder::SetUp();
        vram_.assign(524288, 0);
    }
    void TearDown() override {
        named_texture_pack_destroy(pack_);
        pack_ = nullptr;
        named_texture_pack_set_dump_publish_hook_for_test(nullptr, nullptr);
        hdtest::TempFolder::TearDown();
    }
    // Opens (or reopens) the pack at dir_/"pack" with the config.yaml text given (none when empty).
    void open(const std::string& config = "") {
        named_texture_pack_destroy(pack_);
        pack_ = nullptr;
        fs::create_directories(root());
        fs::remove(root() / "config.yaml");
        if (!config.empty()) packbuild::write_text(root() / "config.yaml", config);
        char error[256] = "";
        ASSERT_EQ(named_texture_pack_create(root().string().c_str(), &pack_, error, sizeof error), 1) << error;
    }
    fs::path root() const { return dir_ / "pack"; }
    fs::path dumps() const { return root() / "dumps"; }
    uint16_t& word(uint32_t x, uint32_t y) { return vram_[size_t(y) * 1024 + x]; }
    // Fills a VRAM rectangle with words from f and tracks it as an upload.
    template <typename F>
    int upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F f) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) word(x + c, y + r) = uint16_t(f(c, r));
        return named_texture_pack_track_upload(pack_, x, y, w, h, vram_.data(), vram_.size());
    }
    HdTextureDrawQuery query(uint16_t page_x, uint16_t page_y, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0,
                             uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 0) {
        return HdTextureDrawQuery{page_x, page_y, depth, u0, u1, v0, v1, clut_x, clut_y, vram_.data(), vram_.size()};
    }
    std::vector<Box> boxes() {
        std::vector<Box> out;
        for (const auto& u : tracked()) out.push_back({u.x, u.y, u.w, u.h, u.splits});
        return out;
    }
    std::vector<NamedTextureTrackedUpload> tracked(size_t* page_sources = nullptr) {
        std::vector<NamedTextureTrackedUpload> out(
            named_texture_pack_tracked_uploads_for_test(pack_, nullptr, 0, nullptr));
        named_texture_pack_tracked_uploads_for_test(pack_, out.data(), out.size(), page_sources);
        return out;
    }
    NamedTexturePackInfo info() {
        NamedTexturePackInfo i{};
        named_texture_pack_get_info(pack_, &i);
        return i;
    }
    // File names (no folder) under dumps/, sorted.
    std::vector<std::string> dumped() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dumps(), ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    int flush(std::string* message = nullptr) {
        char error[256] = "";
        const int r = named_texture_pack_flush_dumps(pack_, error, sizeof error);
        if (message) *message = error;
        return r;
    }
    uint64_t hash(const uint16_t* words, size_t count) { return named_texture_hash_words_le(words, count); }
    std::string name(const NamedTextureKey& key) {
        char buf[192];
        return named_texture_format_name(&key, buf, sizeof buf) ? std::string(buf) : std::string();
    }

    NamedTexturePack* pack_ = nullptr;
    std::vector<uint16_t> vram_;
};

}  // namespace namedtest
