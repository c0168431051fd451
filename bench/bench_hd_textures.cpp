// HD textures: (a) the Hashes.ini pack's cost of one tracked upload with 100 and with 10,000 live 4 x 4 uploads
// (2,000 uploads each; the grid index grows by the new upload alone, so the two should be close); (b) 2,000
// textured sprites a frame through the OpenGL back end under llvmpipe at scale 1, each drawn with a replacement
// already in the GL cache, against the same frame without a session; (c) a name-keyed frame of 500 textured draws
// over 50 tracked uploads (every image decoded; one draw in five spans two uploads and is composed), the first
// frame after the match, hash and composition caches were emptied against the same frame repeated (aim: a tenth
// or less); (d) the dump writer's MB/s of RGBA.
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
#include "hdtex/named_texture_pack.h"
#include "hdtex/png_writer.h"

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

// With overwrite 0 each new upload lands on free VRAM; with 1 it re-uploads into the slot of an older live upload,
// as games stream into the same slots, emptying that upload (the live count stays where it started).
void BM_TrackedUpload(benchmark::State& state) {
    const int live = int(state.range(0));
    const bool overwrite = state.range(1) != 0;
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
        if (overwrite) {
            // A slot spread over the live ones, so the emptied upload sits anywhere in the list.
            const int slot = int((uint32_t(n) * 2654435761u) % uint32_t(live));
            hd_texture_pack_track_upload(pack, (slot % 256) * 4, (slot / 256) * 4, 4, 4, words, 16, nullptr);
        } else {
            hd_texture_pack_track_upload(pack, (n % 256) * 4, 256 + (n / 256) * 4, 4, 4, words, 16, nullptr);
        }
        ++n;
    }
    state.counters["live_uploads"] = double(hd_texture_pack_tracking_upload_count_for_test(pack));
    state.counters["grid_rebuilds"] = double(hd_texture_pack_index_rebuilds_for_test(pack));
    hd_texture_pack_destroy(pack);
}
BENCHMARK(BM_TrackedUpload)
    ->ArgNames({"live", "overwrite"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Iterations(2000);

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
    if (with_session) gpu_hd_textures_wait_decodes_for_test();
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

// 50 uploads of 16 x 16 words (15-bit) on the page at (512, 0), 16 to a row of the page.
constexpr int kNamedUploads = 50;
constexpr int kNamedPage = 8 | 2 << 7;

std::vector<uint16_t> s_named_vram(524288);

void named_uploads() {
    for (int i = 0; i < kNamedUploads; ++i) {
        const int x = 512 + (i % 16) * 16, y = (i / 16) * 16;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                s_named_vram[size_t(y + r) * 1024 + size_t(x + c)] = uint16_t(0x0400 | (i * 256 + r * 16 + c));
        gpu_hd_textures_begin_upload(x, y, 16, 16);
        gpu_hd_textures_track_upload(x, y, 16, 16, nullptr);
    }
}

// 500 draws: each upload whole, and every fifth draw over an upload and its right neighbour.
int named_frame() {
    int answered = 0;
    for (int s = 0; s < 500; ++s) {
        const int i = s % kNamedUploads;
        const bool span = s % 5 == 4 && i % 16 != 15 && i + 1 < kNamedUploads;
        const int box[4] = {(i % 16) * 16, (i / 16) * 16, (i % 16) * 16 + (span ? 31 : 15), (i / 16) * 16 + 15};
        GpuHdTextureImage img{};
        answered += gpu_hd_textures_acquire_gl_draw(kNamedPage, 0, 0, box, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
    }
    return answered;
}

void BM_NamedFrame(benchmark::State& state) {
    const bool repeated = state.range(0) != 0;
    const fs::path dir = scratch() / "named";
    gpu_hd_textures_bind_vram(s_named_vram.data());
    named_uploads();  // the words, so the names can be made
    for (int i = 0; i < kNamedUploads; ++i) {
        const int x = 512 + (i % 16) * 16, y = (i / 16) * 16;
        std::vector<uint16_t> words;
        for (int r = 0; r < 16; ++r)
            words.insert(words.end(), &s_named_vram[size_t(y + r) * 1024 + size_t(x)],
                         &s_named_vram[size_t(y + r) * 1024 + size_t(x)] + 16);
        const NamedTextureKey key{
            named_texture_hash_words_le(words.data(), words.size()), 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0};
        char name[192];
        named_texture_format_name(&key, name, sizeof name);
        fs::create_directories(dir / "replacements");
        if (!fs::exists(dir / "replacements" / (std::string(name) + ".png")))
            write_png(dir / "replacements" / (std::string(name) + ".png"), 64, 64);
    }
    char error[512];
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    const int opened = gpu_hd_textures_configure(dir.string().c_str(), 1, 0, error, sizeof error);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null_fd >= 0) close(null_fd);
    if (!opened) {
        state.SkipWithError(error);
        return;
    }
    named_uploads();
    // Every image decoded before timing starts; the decode cache survives the resets below.
    for (int pass = 0; pass < 4; ++pass) {
        named_frame();
        gpu_hd_textures_wait_decodes_for_test();
    }
    int answered = 0;
    for (auto _ : state) {
        if (!repeated) {
            state.PauseTiming();
            // A whole-VRAM upload resets every tracked upload, as the GPU's report of one does.
            gpu_hd_textures_begin_upload(0, 0, 1024, 512);
            gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
            named_uploads();
            state.ResumeTiming();
        }
        answered = named_frame();
        benchmark::DoNotOptimize(answered);
    }
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    state.counters["answered_per_frame"] = double(answered);
    state.counters["compositions_built"] = double(d.composition_builds);
    gpu_hd_textures_shutdown();
    gpu_hd_textures_bind_vram(nullptr);
}
BENCHMARK(BM_NamedFrame)->ArgName("repeated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DumpWriter(benchmark::State& state) {
    const unsigned side = unsigned(state.range(0));
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 131 + (i >> 9));
    FILE* file = std::tmpfile();
    if (!file) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        std::rewind(file);
        benchmark::DoNotOptimize(png_write_channels(file, rgba.data(), side, side, 4));
    }
    std::fclose(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_DumpWriter)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
