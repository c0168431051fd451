// What the OpenGL renderer asks of the presentation: the on-screen display drawn over every present, the
// latency ring's swap stamps, whether vsync owns the cadence, and the screenshot requests it serves at the swap.
// The presentation fills the table at start-up (present/present_install.cpp); while a member is null the
// renderer answers as a build without a presentation would: no on-screen images, no stamps, the renderer's own
// cadence, no screenshot requests (and none written).
#pragma once

#include <cstdint>

struct GlPresentHooks {
    // The on-screen display's message and volume pictures (0 when there is none; BGRA words, rows top first),
    // the note that a present has taken them, and whether the display asks for a present although nothing changed.
    int (*osd_image)(const uint32_t** pixels, int* width, int* height);
    int (*osd_volume_image)(const uint32_t** pixels, int* width, int* height);
    void (*osd_present_done)(void);
    int (*osd_needs_present)(void);
    // The latency ring's stamp of this frame: 2 swap begins, 3 swap ends.
    void (*latency_mark)(int kind);
    // 1 while the display's vsync paces the guest, so every frame must be swapped.
    int (*vsync_owns_cadence)(void);
    // The pending screenshot's path (0 when none is asked for); its outcome; an RGB picture written as PNG (1
    // when complete).
    int (*shot_take)(char* buffer, int size);
    void (*shot_done)(int ok);
    int (*write_png_file)(const char* path, const uint8_t* rgb, int width, int height);
    // The same picture written without a message of its own; why it failed goes to error (for a caller that
    // reports a set of files once).
    int (*write_png_file_quiet)(const char* path, const uint8_t* rgb, int width, int height, char* error,
                                int error_size);
};
extern GlPresentHooks g_gl_present_hooks;
