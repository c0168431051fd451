// Screenshot requests: a diagnostic client leaves a path, the next present takes it and writes the picture
// it presented; the client polls the sequence and the success flag.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gpu/renderer.h"
#include "platform/atomic_file.h"
#include "hdtex/png_writer.h"
#include "present/present.h"

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
int s_present_shot_pending = 0;
std::atomic<int> s_present_shot_seq{0};
std::atomic<int> s_present_shot_ok{0};

struct PngJob {
    const uint8_t* rgb;
    int width, height;
};

bool write_png(FILE* f, void* user) {
    const PngJob* j = static_cast<const PngJob*>(user);
    return png_write_rgb(f, j->rgb, j->width, j->height) == 1;
}

}  // namespace

extern "C" {

int present_shot_request(const char* path) {
    if (!path || !*path || present_headless() || gr_backend() == 2) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::strncpy(s_present_shot_path, path, sizeof s_present_shot_path - 1);
    s_present_shot_path[sizeof s_present_shot_path - 1] = 0;
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    const size_t kept = strnlen(s_present_shot_path, size_t(size) - 1);
    std::memcpy(buffer, s_present_shot_path, kept);
    buffer[kept] = 0;
    s_present_shot_pending = 0;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok != 0 ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

int present_shot_seq(void) { return s_present_shot_seq.load(); }
int present_shot_ok(void) { return s_present_shot_ok.load(); }

int present_write_png_file_quiet(const char* path, const uint8_t* rgb, int width, int height, char* error,
                                 int error_size) {
    std::string why = "no picture";
    if (path && *path && rgb && width >= 1 && height >= 1) {
        PngJob job{rgb, width, height};
        why.clear();
        if (platform_write_file_atomic_with(path, write_png, &job, &why)) return 1;
    }
    if (error && error_size > 0) std::snprintf(error, size_t(error_size), "%s", why.c_str());
    return 0;
}

int present_write_png_file(const char* path, const uint8_t* rgb, int width, int height) {
    if (!path || !*path || !rgb || width < 1 || height < 1) return 0;
    char error[256] = "";
    if (present_write_png_file_quiet(path, rgb, width, height, error, sizeof error)) return 1;
    std::fprintf(stderr, "kelvardin: screenshot %s not written: %s\n", path, error);
    return 0;
}

int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
    return SDL_RenderCopy(renderer, texture, src, dst);
}

}  // extern "C"
