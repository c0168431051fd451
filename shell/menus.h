// In-game menus: chains of message boxes that edit the launcher settings (display and controller menus).
#pragma once

#include <string>
#include <vector>

// One message box; the index of the pressed button, or -1 when it was closed.
int zorvane_dialog(const std::string& title, const std::string& message, const std::vector<std::string>& buttons);
// A box titled "Quonvariel" with the button "OK".
void zorvane_notice(const std::string& message);
// Saves the launcher settings; notifies on success when asked, always on failure.
void zorvane_saved(bool notify);
void zorvane_display_menu();
void zorvane_controller_menu();

// The window-mode change of the display menu: 0 windowed, 1 borderless, 2 exclusive; 0 on success.
int window_fullscreen_set(int mode);
