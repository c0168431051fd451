// The window system can take the program's window away from under it: another client destroys it (a window
// manager's kill, `xdotool windowclose`). That is a close like the user's, not a fatal error of the display
// connection: the errors the server then reports about the window are taken as its loss, and the program's event
// loop ends the run through the normal shutdown.
#pragma once

#include <SDL.h>

// Starts watching the program's window (one at a time; null stops watching). Errors the window system reports
// about that window no longer end the process; every other error is handled as before. Under X11 a size query
// about the window that fails once it is gone (XGetGeometry) still fails, but answers the size it last had.
void platform_window_watch(SDL_Window* window);
// 1 once the watched window is gone: another client destroyed it, or the server answered a request on it with an
// error saying it does not exist. Called from the thread that runs SDL's events.
int platform_window_lost(void);
