// The window watch under a private X server: another client destroys the watched window, and the program's
// queries about it then fail as the server says, without ending the process; a size query about it answers the
// size the window last had (Mesa's software OpenGL reads those sizes whatever the status says), while a query
// about any other window is Xlib's own answer.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/window_watch.h"

// Xlib last: its macros (None, Bool, Status ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

// Sizes no real answer has, so a query that left them alone shows.
constexpr unsigned kUntouched = 0xDEADBEEFu;

struct Answer {
    Status status = 0;
    int x = -12345, y = -12345;
    unsigned width = kUntouched, height = kUntouched, border = kUntouched, depth = kUntouched;
};

Answer geometry(Display* display, Drawable drawable) {
    Answer a;
    Window root = 0;
    a.status = XGetGeometry(display, drawable, &root, &a.x, &a.y, &a.width, &a.height, &a.border, &a.depth);
    return a;
}

TEST(WindowWatch, AWindowAnotherClientDestroysIsLostAndKeepsItsLastSize) {
    setenv("SDL_VIDEODRIVER", "x11", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0)
        << SDL_GetError() << " (needs an X server: run it through ctest, or under xvfb-run -a)";
    SDL_Window* window = SDL_CreateWindow("watched", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    SDL_Window* other = SDL_CreateWindow("not watched", 0, 0, 96, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_NE(other, nullptr) << SDL_GetError();
    SDL_SysWMinfo info, other_info;
    SDL_VERSION(&info.version);
    SDL_VERSION(&other_info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11);
    ASSERT_TRUE(SDL_GetWindowWMInfo(other, &other_info));
    Display* display = info.info.x11.display;
    const Window id = info.info.x11.window;

    platform_window_watch(window);
    const Answer before = geometry(display, id);
    ASSERT_NE(before.status, 0);
    EXPECT_EQ(before.width, 320u);
    EXPECT_EQ(before.height, 200u);
    EXPECT_EQ(platform_window_lost(), 0);

    // What `xdotool windowclose` does, from a connection of its own.
    Display* killer = XOpenDisplay(nullptr);
    ASSERT_NE(killer, nullptr);
    XDestroyWindow(killer, id);
    XSync(killer, False);
    XCloseDisplay(killer);

    const Answer after = geometry(display, id);
    EXPECT_EQ(after.status, 0) << "the window is gone";
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.border, before.border);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(platform_window_lost(), 1) << "the server's error about the window is taken as its loss";

    const Answer unwatched = geometry(display, other_info.info.x11.window);
    EXPECT_NE(unwatched.status, 0);
    EXPECT_EQ(unwatched.width, 96u);
    EXPECT_EQ(unwatched.height, 64u);

    SDL_DestroyWindow(window);  // its own destroy request fails on the server too, and is taken the same way
    platform_window_watch(nullptr);
    EXPECT_EQ(platform_window_lost(), 0);
    SDL_DestroyWindow(other);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
