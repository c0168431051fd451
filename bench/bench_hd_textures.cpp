// HD textures: (a) the Hashes.ini pack's cost of one tracked upload with 100 and with 10,000 live 4 x 4 uploads
// (2,000 uploads each; the grid index grows by the new upload alone, so the two should be close); (b) 2,000
// textured sprites a frame through the OpenGL back end under llvmpipe at scale 1, each drawn with a replacement
// already in the GL cache, against the same frame without a session.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"

#include "gl_bench_window.h"

namespace {

namespace fs = std::filesystem;

// A private folder removed at exit.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "zp-bench-hd-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(templ);
    }();
    return dir;
}

void write_png(const fs::path& path, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37);
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = w;
    pi.height = h;
    pi.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&pi, path.string().c_str(), 0, rgba.data(), 0, nullptr);
}

std::string key_name(uint32_t t, uint32_t c) {
    char n[32];
    std::snprintf(n, sizeof n, "%08x-%08x.png", t, c);
    return n;
}

void BM_TrackedUpload(benchmark::State& state) {
    const int live = int(state.range(0));
    const fs::path dir = scratch() / "tracking";
    fs::create_directories(dir);
    write_png(dir / "1-2.png", 1, 1);
    HdTexturePack* pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(dir.string().c_str(), &pack, error, sizeof error)) {
        state.SkipWithError(error);
        return;
    }
    uint16_t words[16];
    for (int i = 0; i < live; ++i) {
        for (int k = 0; k < 16; ++k) words[k] = uint16_t(i * 16 + k);
        hd_texture_pack_track_upload(pack, (i % 256) * 4, (i / 256) * 4, 4, 4, words, 16, nullptr);
    }
    // Each new upload lands on free VRAM below the live ones (rows 256 and down hold 16,384 places of 4 x 4),
    // so the run adds at most 2,000 to the live uploads it starts with.
    int n = 0;
    for (auto _ : state) {
        words[0] = uint16_t(n);
        hd_texture_pack_track_upload(pack, (n % 256) * 4, 256 + (n / 256) * 4, 4, 4, words, 16, nullptr);
        ++n;
    }
    state.counters["live_uploads"] = double(hd_texture_pack_tracking_upload_count(pack));
    hd_texture_pack_destroy(pack);
}
BENCHMARK(BM_TrackedUpload)->Arg(100)->Arg(10000)->Iterations(2000);

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(w);
    }
}

// 2,000 sprites of 16 x 16 texels from 16 textures of 16 x 16 words (15-bit) along the top of VRAM.
void BM_ReplacedSprites(benchmark::State& state) {
    const bool with_session = state.range(0) != 0;
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    const int ok = gl_bench_window() ? gl_renderer_init_context(gl_bench_window()) : 0;
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    const fs::path dir = scratch() / "sprites";
    std::vector<std::vector<uint16_t>> textures(16, std::vector<uint16_t>(256));
    for (int t = 0; t < 16; ++t)
        for (int i = 0; i < 256; ++i) textures[size_t(t)][size_t(i)] = uint16_t(0x0400 | (t * 256 + i));
    if (with_session) {
        fs::create_directories(dir);
        for (int t = 0; t < 16; ++t)
            write_png(dir / key_name(hd_texture_crc32_words_le(textures[size_t(t)].data(), 256), 0), 64, 64);
        char error[512];
        if (!gpu_hd_textures_configure(dir.string().c_str(), 1, 0, error, sizeof error)) std::abort();
    }
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null_fd >= 0) close(null_fd);
    if (!ok) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    for (int t = 0; t < 16; ++t) {
        gp0({0xA0000000u, uint32_t(512 + t * 16), 0x00100010u});
        for (int i = 0; i < 256; i += 2)
            gp0({uint32_t(textures[size_t(t)][size_t(i)]) | uint32_t(textures[size_t(t)][size_t(i + 1)]) << 16});
    }
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE1000000u | 8u | 2u << 7});
    auto frame = [] {
        for (int s = 0; s < 2000; ++s) {
            const int t = s % 16, x = (s * 37) % 480, y = 256 + (s * 53) % 240;
            gp0({0x65808080u, uint32_t(x) | uint32_t(y) << 16, uint32_t(t * 16), 0x00100010u});
        }
    };
    frame();
    if (with_session) gpu_hd_textures_wait_decodes();
    frame();  // every replacement is now in the GL cache
    uint16_t word = 0;
    for (auto _ : state) {
        frame();
        gl_renderer_fbo_peek(0, 256, 1, 1, &word);
        benchmark::DoNotOptimize(word);
    }
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    state.counters["applied_per_frame"] = double(d.applied_draws) / double(state.iterations() + 2);
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gpu_hd_textures_shutdown();
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_ReplacedSprites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
