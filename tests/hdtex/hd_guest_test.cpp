// A guest program uploads its texture once by DMA and draws it every frame under the OpenGL back end. Saved to a
// slot mid-run and loaded into a fresh machine with a fresh session on the same pack, it draws the replacement
// although it never uploads again; with another pack the load says so and the VRAM texture is drawn.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../gl/gl_test_util.h"
#include "../support/texture_pack_builder.h"
#include "cpu/scheduler.h"
#include "hdtex/gpu_hd_textures.h"
#include "savestate/machine_fixture.h"
#include "tests/support/guest_program.h"

namespace {

namespace fs = std::filesystem;
using savestate_test::boot_machine;

constexpr uint64_t kStopCycle = 30ull * 564480ull;  // about thirty NTSC frames
constexpr int kSaveAtFrame = 12;

int s_frames = 0;
bool s_request_save = false;
std::string s_load_pack;  // non-empty: at the first VBlank, a fresh session on it, then the slot's load

void on_vblank() {
    ++s_frames;
    if (s_request_save && s_frames == kSaveAtFrame) {
        EXPECT_EQ(savestate_request_save(0), 1);
    }
    if (!s_load_pack.empty() && s_frames == 1) {
        // The program has uploaded its texture by now: a fresh session knows nothing of it.
        gpu_hd_textures_shutdown();
        char err[512];
        EXPECT_EQ(gpu_hd_textures_configure(s_load_pack.c_str(), 1, 0, err, sizeof err), 1) << err;
        EXPECT_EQ(savestate_request_load(0), 1);
        s_load_pack.clear();
    }
    // The next frame's draw finds every queued decode finished.
    gpu_hd_textures_wait_decodes_for_test();
    if (psx_cycle_count >= kStopCycle) psx_request_return_to_lobby();
}

std::vector<uint16_t> texture_words() {
    std::vector<uint16_t> w;
    for (int i = 0; i < 256; ++i) w.push_back(uint16_t(0x0400 | i));
    return w;
}

// A pack with a red replacement for the program's texture, and optionally one more key (another identity).
fs::path make_pack(const fs::path& dir, bool extra) {
    const std::vector<uint16_t> w = texture_words();
    packbuild::write_file(dir / packbuild::key_name(packbuild::words_crc(w.data(), w.size()), 0),
                          packbuild::png(packbuild::image(64, 64, [](uint32_t, uint32_t) { return 0xFF0000FFu; })));
    if (extra)
        packbuild::write_file(dir / "1-2.png",
                              packbuild::png(packbuild::image(1, 1, [](uint32_t, uint32_t) { return 0xFF00FF00u; })));
    return dir;
}

// The sprite's 16 x 16 pixels from the drawn surface, as 15-bit colours.
std::vector<uint16_t> sprite_pixels() {
    std::vector<uint32_t> argb(256);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(40, 40, 16, 16, argb.data(), 256, &w, &h), 256);
    std::vector<uint16_t> out;
    for (uint32_t c : argb) {
        auto five = [](uint32_t v) { return (v * 31 + 127) / 255; };
        out.push_back(uint16_t(five((c >> 16) & 0xFF) | five((c >> 8) & 0xFF) << 5 | five(c & 0xFF) << 10));
    }
    return out;
}

class HdGuest : public ::testing::Test {
protected:
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_hd_textures_shutdown();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    // Powers a machine on with the OpenGL back end and a session on `pack`, and loads the program.
    void start(CPUState* ctx, const fs::path& pack, const savestate_test::TempFolder& folder) {
        boot_machine(ctx);
        gl_renderer_shutdown();
        ASSERT_TRUE(gltest::start_gl(1));
        gpu_hd_textures_shutdown();
        char err[512];
        ASSERT_EQ(gpu_hd_textures_configure(pack.string().c_str(), 1, 0, err, sizeof err), 1) << err;
        program_ = load_guest_program("hd_sprites", ctx);
        savestate_reset_for_test();
        savestate_configure(folder.str().c_str(), memory_get_bios_checksum(), program_.entry, "zidizedo", 0);
        gpu_set_vblank_callback(on_vblank);
        s_frames = 0;
    }
    // Runs the program until it has saved slot 0.
    void run_and_save(CPUState* ctx) {
        s_request_save = true;
        psx_scheduler_run(ctx);
        s_request_save = false;
        EXPECT_TRUE(savestate_test::finished(false, 0, true));
        EXPECT_EQ(savestate_slot_exists(0), 1);
    }
    // A fresh machine that loads slot 0 after its own upload, into a fresh session on `pack`; returns what the
    // run wrote to standard error.
    std::string run_loading(CPUState* ctx, const fs::path& pack, const savestate_test::TempFolder& folder) {
        start(ctx, pack, folder);
        s_load_pack = pack.string();
        testing::internal::CaptureStderr();
        psx_scheduler_run(ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(savestate_test::finished(true, 0, true));
        return err;
    }
    GuestProgram program_;
};

TEST_F(HdGuest, ASavedSlotBringsTheReplacementBackWithoutANewUpload) {
    savestate_test::TempFolder folder("hdguest");
    const fs::path pack = make_pack(folder.path / "pack", false);
    const fs::path other = make_pack(folder.path / "other", true);
    static CPUState ctx;

    start(&ctx, pack, folder);
    run_and_save(&ctx);
    bool hdres = false;
    for (const auto& e : fs::recursive_directory_iterator(folder.path))
        hdres = hdres || e.path().extension() == ".hdres";
    EXPECT_TRUE(hdres) << "the slot's residency block";
    EXPECT_EQ(sprite_pixels(), std::vector<uint16_t>(256, 0x001F)) << "the first run draws the replacement";

    // A fresh machine and, after its own upload, a fresh session on the same pack: the load brings the
    // tracking back.
    const std::string err = run_loading(&ctx, pack, folder);
    EXPECT_EQ(err.find("HD texture residency not restored"), std::string::npos) << err;
    EXPECT_EQ(sprite_pixels(), std::vector<uint16_t>(256, 0x001F));

    // Another pack: the block is refused, and the program's texture, never uploaded again, shows as it is.
    const std::string refused = run_loading(&ctx, other, folder);
    EXPECT_NE(refused.find("savestate: slot 0 HD texture residency not restored (different pack or VRAM); "
                           "replacements resume on new uploads\n"),
              std::string::npos)
        << refused;
    for (uint16_t p : sprite_pixels())
        EXPECT_EQ(p & 0xFF00, 0x0400) << "a texel of the VRAM texture, not the replacement";
}

TEST_F(HdGuest, AResidencyFileThatCannotBeWrittenOrIsTooLargeIsLeftAlone) {
    savestate_test::TempFolder folder("hdguest_files");
    const fs::path pack = make_pack(folder.path / "pack", false);
    static CPUState ctx;
    // A folder where the residency file would go: the write fails, the save does not, and no file is left.
    start(&ctx, pack, folder);
    const fs::path hdres = folder.path / "zidizedo" / ("state_" + [&] {
                               char pc[16];
                               std::snprintf(pc, sizeof pc, "%08X", program_.entry);
                               return std::string(pc);
                           }() + "_slot00.hdres");
    fs::create_directories(hdres / "blocker");
    run_and_save(&ctx);
    EXPECT_TRUE(fs::is_directory(hdres));
    for (const auto& e : fs::directory_iterator(hdres.parent_path()))
        EXPECT_EQ(e.path().string().find(".hdres."), std::string::npos) << "a temporary file left: " << e.path();
    fs::remove_all(hdres);
    // A file over 64 MiB is not read: the load goes on without a word about it.
    packbuild::write_file(hdres, std::vector<uint8_t>((64u << 20) + 1, 0));
    const std::string err = run_loading(&ctx, pack, folder);
    EXPECT_EQ(err.find("HD texture residency"), std::string::npos) << err;
}

}  // namespace
