// The OpenGL back end at the front end's start: the renderer chosen at start-up, the context attributes and
// window flag it needs, the context on the game window or on the hidden window of --headless-opengl, the
// switch of the renderer interface to it, and the fall-back to the software back end when it cannot start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct SDL_Window;

// The back end the start-up chose (0 software, 1 OpenGL); the front end starts it on its window.
extern int g_renderer_backend_requested;
// The OpenGL context works and the renderer interface draws through it.
extern bool g_gl_active;
// Starts the context on the window: on success the renderer interface switches to the OpenGL back end and
// hands it the VRAM image; otherwise it stays on (or returns to) the software back end, the OpenGL
// renderer having said why. g_video_scale takes the scale the back end in effect accepted. Returns
// g_gl_active. Without `take_software_rasteriser` a context that draws on a software rasteriser (llvmpipe,
// softpipe, swrast) is given up with one line: the software back end is far quicker there.
bool opengl_backend_start(SDL_Window* window, int swap_interval, bool take_software_rasteriser = true);
// True for the device names of the software rasterisers an OpenGL driver may run on.
bool gl_device_is_software_rasteriser(const char* device);
// The hidden OpenGL validation of --headless-opengl: a hidden 640 x 480 OpenGL window and the back end on it.
// There is no fall-back: false after the error was printed (the start-up then ends with code 1).
bool hidden_opengl_start();
// The one internal scale of the run: the requested scale limited to what the back end in effect draws (32 with
// OpenGL, 4 with software), handed to that back end, and g_video_scale set to the scale it accepted. The
// presentation reads the same scale from the back end.
void video_scale_hand_over(int requested);
// The bezel artwork a mod chose (empty: none); a relative path is taken beside the executable.
extern std::string g_bezel_path;
// Reads and decodes the bezel artwork and hands it to the OpenGL back end, saying what it loaded or why not.
// Nothing without a path or a working OpenGL back end. Answers whether a bezel is in place.
bool bezel_artwork_start(const std::filesystem::path& exe_dir);
// The ZORVANE_DISPLAY status line of the back end in effect.
void print_display_status_line();
// The OpenGL context and the hidden window, before SDL itself goes.
void opengl_release();
