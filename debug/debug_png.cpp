// The debug server's picture files and the wide capture.
#include "debug/debug_png.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "hdtex/png_writer.h"
#include "platform/atomic_file.h"

namespace {

struct Job {
    const void* data;
    size_t size;
    int width, height;
    bool reached;  // the temporary was opened and handed to the writer
    bool encoded;  // the writer finished without an error of its own
};

bool write_png(FILE* file, void* user) {
    Job* job = static_cast<Job*>(user);
    job->reached = true;
    job->encoded = png_write_rgb(file, static_cast<const uint8_t*>(job->data), job->width, job->height) == 1;
    return job->encoded;
}

bool write_raw(FILE* file, void* user) {
    Job* job = static_cast<Job*>(user);
    job->reached = true;
    job->encoded = job->size == 0 || std::fwrite(job->data, 1, job->size, file) == job->size;
    return job->encoded;
}

// An existing target must be a regular file (after its links); a missing one is created.
bool target_acceptable(const char* path) {
    if (!path || !*path) return false;
    struct stat st;
    if (stat(path, &st) == 0) return S_ISREG(st.st_mode);
    return true;
}

const char* save(const char* path, Job* job, bool (*writer)(FILE*, void*), const char* write_failure) {
    if (!target_acceptable(path)) return kDebugCannotOpen;
    std::string error;
    // Pictures need no flush to the disk: a reader sees the old file or the whole new one either way.
    if (platform_write_file_atomic_with(std::filesystem::path(path), writer, job, &error, false)) return nullptr;
    // Encoded but not published (the rename was refused) is a target the file could not replace.
    return job->reached && !(job->encoded && error.rfind("cannot replace", 0) == 0) ? write_failure : kDebugCannotOpen;
}

}  // namespace

const char* debug_png_save(const char* path, const uint8_t* rgb, int width, int height) {
    Job job{rgb, 0, width, height, false, false};
    return save(path, &job, write_png, kDebugPngFailed);
}

const char* debug_raw_save(const char* path, const void* data, size_t size) {
    Job job{data, size, 0, 0, false, false};
    return save(path, &job, write_raw, "write failed");
}

uint8_t* debug_argb_to_rgb(const uint32_t* pixels, size_t count) {
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(count * 3 + 1));
    if (!rgb) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        rgb[3 * i] = uint8_t(p >> 16);
        rgb[3 * i + 1] = uint8_t(p >> 8);
        rgb[3 * i + 2] = uint8_t(p);
    }
    return rgb;
}

const char* write_wide_png(const char* path, int* width_out, int* height_out) {
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return "display disabled";
    int scale = gr_scale();
    if (scale < 1) scale = 1;
    int base_x = info.display_x;
    int64_t columns = int64_t(info.width) + extra;
    if (gpu_ws_netplay_local_viewport_width() > 0) {
        columns = gpu_ws_netplay_local_viewport_width();
        base_x = gpu_ws_netplay_local_viewport_base_x();
    }
    // In 64 bits: a picture whose row or whole size does not fit the renderer's int arguments is refused.
    const int64_t width = int64_t(scale) * columns, height = int64_t(scale) * info.height;
    if (width > 65536 || height > 65536 || width * height > (int64_t(1) << 28)) return "alloc failed";
    const size_t count = size_t(width) * size_t(height);
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[count]());
    if (!pixels) return "alloc failed";
    if (gr_render_wide_display(pixels.get(), int(width * 4), base_x, info.display_y, info.height) < 1)
        return "no wide surface for displayed buffer";
    std::unique_ptr<uint8_t, decltype(&std::free)> rgb(debug_argb_to_rgb(pixels.get(), count), std::free);
    pixels.reset();
    if (!rgb) return "alloc failed";
    if (const char* failure = debug_png_save(path, rgb.get(), int(width), int(height))) return failure;
    if (width_out) *width_out = int(width);
    if (height_out) *height_out = int(height);
    return nullptr;
}
