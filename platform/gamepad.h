// Gamepad button names in the numbering the settings files use (SDL3's: 0 south .. 25 misc6), which SDL2
// does not have beyond its own 21 buttons.
#pragma once

// The button number 0..25 for a name ("south", "dpup", "leftshoulder", ... or the face letters "a", "b",
// "x", "y"); -1 for an unknown name or null.
int platform_gamepad_button_from_string(const char* name);
