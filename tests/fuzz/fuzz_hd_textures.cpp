// HD texture packs: replacement image files, Hashes.ini text, and the residency block ("PHDR" around the "HDT1"
// tracking stream) read back beside a savestate slot.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"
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
    TextureImageProbe probe;
    DecodedTextureImage image;
    std::string error;
    const bool probed = texture_image_probe(in.p, in.left, budget, probe, error);
    const bool decoded = texture_image_decode(in.p, in.left, budget, image, error);
    if (decoded && (!probed || image.pixels.size() != size_t(probe.width) * probe.height * 4)) std::abort();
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
    if (hd_texture_pack_lookup(pack, 1, 2, &entry) != 1) std::abort();
    hd_texture_pack_destroy(pack);
}

ZP_FUZZ_TARGET(residency_block) {
    // The block alone against a pack, then through the session with VRAM whose CRC the block may name.
    HdTexturePack* pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(pack_dir().c_str(), &pack, error, sizeof error)) std::abort();
    if (size > 16) {
        const uint64_t before = hd_texture_pack_tracking_upload_count(pack);
        const int ok = hd_texture_pack_tracking_state_check(data + 16, size - 16);
        if (hd_texture_pack_tracking_state_load(pack, data + 16, size - 16) != ok) std::abort();
        if (!ok && hd_texture_pack_tracking_upload_count(pack) != before) std::abort();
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
    gpu_hd_textures_acquire_draw(2 << 7, 0, 0, box, 0, 0, &image);
    gpu_hd_textures_release_image(&image);
    gpu_hd_textures_shutdown();
}
