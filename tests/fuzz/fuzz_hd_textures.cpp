// HD texture packs: replacement image files, Hashes.ini text, the residency block ("PHDR" around the "HDT1"
// tracking stream) read back beside a savestate slot, and the name-keyed pack's names and config.yaml.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"
#include "hdtex/named_texture_pack.h"
#include "hdtex/texture_image.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A pack folder of this process with one numeric PNG name (the index never reads image bytes).
const std::string& pack_dir() {
    static const std::string dir = [] {
        const std::string d = zp_fuzz_dir() + "/hdpack";
        std::filesystem::create_directories(d);
        zp_fuzz_write("hdpack/1-2.png", "\x89PNG");
        return d;
    }();
    return dir;
}

// A VRAM image for the session, filled from the input's tail.
std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v(524288);
    return v;
}

}  // namespace

ZP_FUZZ_TARGET(texture_image) {
    ZpFuzzReader in{data, size};
    const size_t budget = in.word() & 0x3FFFFFF;  // up to 64 MiB, so the header check decides what is decoded
    DecodedTextureImage image;
    std::string error;
    const bool decoded = texture_image_decode(in.p, in.left, budget, image, error);
    if (decoded && (image.width < 1 || image.height < 1 || image.width > 8192 || image.height > 8192 ||
                    image.pixels.size() != size_t(image.width) * image.height * 4 || image.pixels.size() > budget))
        std::abort();
    if (!decoded && (!image.pixels.empty() || image.width || error.empty())) std::abort();
}

ZP_FUZZ_TARGET(hashes_ini) {
    pack_dir();
    zp_fuzz_write("hdpack/Hashes.ini", data, size);
    HdTexturePack* pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(pack_dir().c_str(), &pack, error, sizeof error)) std::abort();
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    HdTextureEntryInfo entry;
    if (hd_texture_pack_lookup_for_test(pack, 1, 2, &entry) != 1) std::abort();
    hd_texture_pack_destroy(pack);
}

ZP_FUZZ_TARGET(residency_block) {
    // The block alone against a pack, then through the session with VRAM whose CRC the block may name.
    HdTexturePack* pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(pack_dir().c_str(), &pack, error, sizeof error)) std::abort();
    if (size > 16) {
        const uint64_t before = hd_texture_pack_tracking_upload_count_for_test(pack);
        const int ok = hd_texture_pack_tracking_state_check(data + 16, size - 16);
        if (hd_texture_pack_tracking_state_load(pack, data + 16, size - 16) != ok) std::abort();
        if (!ok && hd_texture_pack_tracking_upload_count_for_test(pack) != before) std::abort();
        uint8_t* out = nullptr;
        uint64_t out_size = 0;
        if (ok && hd_texture_pack_tracking_state_save(pack, &out, &out_size) && out_size != size - 16) std::abort();
        std::free(out);
    }
    hd_texture_pack_destroy(pack);
    if (gpu_hd_textures_configure(pack_dir().c_str(), 1, 0, error, sizeof error) != 1) std::abort();
    gpu_hd_textures_bind_vram(vram().data());
    gpu_hd_textures_residency_load(data, size);
    const int box[4] = {0, 0, 255, 255};
    GpuHdTextureImage image;
    gpu_hd_textures_acquire_gl_draw(2 << 7, 0, 0, box, 0, 0, &image);
    gpu_hd_textures_release_image(&image);
    gpu_hd_textures_shutdown();
}

// Name-keyed pack names: an accepted name formats to a canonical text that parses to the same key.
ZP_FUZZ_TARGET(named_texture_name) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (name.find('\0') != std::string::npos) return;
    NamedTextureKey key{};
    if (!named_texture_parse_name(name.c_str(), &key)) return;
    char text[192];
    if (!named_texture_format_name(&key, text, sizeof text)) std::abort();
    NamedTextureKey again{};
    if (!named_texture_parse_name(text, &again) || std::memcmp(&again, &key, sizeof key) != 0) std::abort();
}

// The name-keyed pack's config.yaml, with an image file for aliases to find.
ZP_FUZZ_TARGET(named_texture_config) {
    struct Sink : named_texture::ConfigSink {
        void note(const std::string&) override {}
        bool has_name(const std::string&) override { return false; }
        void add_alias(const NamedTextureKey& key, const std::filesystem::path& target) override {
            if (!named_texture::valid_key(key) || !std::filesystem::is_regular_file(target)) std::abort();
        }
    } sink;
    zp_fuzz_write("named/replacements/a.png", "x");
    zp_fuzz_write("named/config.yaml", data, size);
    NamedTexturePackConfig config = named_texture::default_config();
    named_texture::CacheLimits limits{0, 0, 0};
    named_texture::read_config_yaml(zp_fuzz_dir() + "/named", zp_fuzz_dir() + "/named/replacements", config, limits,
                                    sink);
    if (limits.hash_cache_entries > 4096 || limits.hash_cache_bytes > 64u * 1048576 ||
        limits.decode_budget > 64u * 1048576)
        std::abort();
}
