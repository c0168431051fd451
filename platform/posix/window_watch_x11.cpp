// X11: the watched window's loss is learnt from its DestroyNotify, which SDL forwards as a window-manager event,
// and from the server's errors about it (a draw, a swap or a property change on a window that no longer exists).
// Xlib's default handler for an error prints it and exits with status 1; the handler here takes over the errors
// saying the watched window does not exist and passes every other one to the handler it replaced.
//
// Mesa's software OpenGL under X11 (llvmpipe, softpipe) asks the server for the size of the window it draws into
// with XGetGeometry after every swap, and takes the width and height it passed even when the request failed: for
// a window that is gone they are whatever its stack held, and its rasteriser threads then draw into buffers of
// that size (a crash in about one such run in eight, or a long stall). The program's XGetGeometry below stands
// in front of Xlib's: a query about the watched window that fails answers the geometry the last one that
// succeeded gave, so the buffers keep their size until the program has shut its renderer down.
#include "platform/window_watch.h"

#include <SDL_syswm.h>

#include <atomic>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <mutex>
#endif

namespace {

std::atomic<int> s_lost{0};

#if defined(SDL_VIDEO_DRIVER_X11)
SDL_Window* s_sdl_window = nullptr;
Display* s_display = nullptr;             // the connection of the watched window
std::atomic<unsigned long> s_window{0};   // its X window id, 0 for none
std::atomic<int> s_glx_bad_drawable{-1};  // GLX's error code for a drawable that does not exist
int (*s_previous)(Display*, XErrorEvent*) = nullptr;
bool s_installed = false;

// The last geometry the server answered for the watched window (any thread asks: the render and present
// threads draw into it).
struct Geometry {
    Drawable drawable = 0;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
};
std::mutex s_geometry_lock;
Geometry s_geometry;

// SDL may replace the X window behind its window (a change of its OpenGL flag does): the id is asked afresh on
// the main thread, so only the window shown now counts.
unsigned long current_id() {
    if (!s_sdl_window) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(s_sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

// Runs inside Xlib while it reads the reply stream: it may not call Xlib, so it only notes the loss.
int on_x_error(Display* display, XErrorEvent* error) {
    const unsigned long watched = s_window.load(std::memory_order_relaxed);
    const int code = error->error_code;
    const bool gone = code == BadWindow || code == BadDrawable || code == s_glx_bad_drawable.load();
    if (watched != 0 && gone && error->resourceid == watched) {
        s_lost.store(1, std::memory_order_relaxed);
        return 0;
    }
    return s_previous ? s_previous(display, error) : 0;
}

int on_sdl_event(void*, SDL_Event* event) {
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg || event->syswm.msg->subsystem != SDL_SYSWM_X11) return 1;
    const XEvent& x = event->syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify || !s_sdl_window) return 1;
    const unsigned long now = current_id();
    s_window.store(now, std::memory_order_relaxed);
    if (now != 0 && x.xdestroywindow.window == now) s_lost.store(1, std::memory_order_relaxed);
    return 1;
}
#endif

}  // namespace

#if defined(SDL_VIDEO_DRIVER_X11)
extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y, unsigned* width,
                               unsigned* height, unsigned* border, unsigned* depth) {
    using Query = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
    static const Query xlib = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XGetGeometry"));
    const Status answered = xlib ? xlib(display, drawable, root, x, y, width, height, border, depth) : 0;
    const unsigned long watched = s_window.load(std::memory_order_relaxed);
    if (watched == 0 || drawable != watched) return answered;
    std::lock_guard<std::mutex> hold(s_geometry_lock);
    Geometry& g = s_geometry;
    if (answered) {
        g = Geometry{drawable, *root, *x, *y, *width, *height, *border, *depth};
    } else if (g.drawable == drawable) {
        // The status still says the window is gone; a caller that ignores it reads the last real size.
        *root = g.root, *x = g.x, *y = g.y;
        *width = g.width, *height = g.height, *border = g.border, *depth = g.depth;
    }
    return answered;
}
#endif

void platform_window_watch(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // The errors of requests still in flight about the last window (its own destruction included, when another
    // client had destroyed it first) arrive while this handler still takes them.
    if (s_display && s_window.load(std::memory_order_relaxed) != 0) XSync(s_display, False);
    s_sdl_window = nullptr;
    s_display = nullptr;
    s_window.store(0, std::memory_order_relaxed);
    s_lost.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(s_geometry_lock);
        s_geometry = Geometry{};
    }
    if (!window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    s_sdl_window = window;
    s_display = info.info.x11.display;
    s_window.store(static_cast<unsigned long>(info.info.x11.window), std::memory_order_relaxed);
    int opcode = 0, first_event = 0, first_error = 0;
    if (XQueryExtension(s_display, "GLX", &opcode, &first_event, &first_error))
        s_glx_bad_drawable.store(first_error + 2);  // GLXBadDrawable
    if (!s_installed) {
        // Installed after SDL's own (set when its video started), which it hands on to.
        s_previous = XSetErrorHandler(on_x_error);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(on_sdl_event, nullptr);
        s_installed = true;
    }
#else
    (void)window;
    s_lost.store(0, std::memory_order_relaxed);
#endif
}

int platform_window_lost(void) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (s_sdl_window && !s_lost.load(std::memory_order_relaxed))
        s_window.store(current_id(), std::memory_order_relaxed);
#endif
    return s_lost.load(std::memory_order_relaxed);
}
