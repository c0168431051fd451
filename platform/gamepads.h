// Gamepads by id, as SDL3 enumerates them: SDL2 numbers devices by a position that shifts when one goes
// away, so the list is taken afresh and each entry carries its stable instance id.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

struct PlatformGamepadInfo {
    SDL_JoystickID id;  // the instance id; stable while the device stays connected
    std::string guid;   // SDL GUID text
};

// The connected devices that SDL reports as gamepads, in enumeration order.
std::vector<PlatformGamepadInfo> platform_gamepads(void);
// Opens the gamepad with that id for the caller, who closes it; null when it is gone or fails.
SDL_GameController* platform_gamepad_open(SDL_JoystickID id);
// The gamepad with that id for a quick look: already open, or opened now and left open.
SDL_GameController* platform_gamepad_peek(SDL_JoystickID id);
// The GUID text of an open gamepad.
std::string platform_gamepad_guid(SDL_GameController* pad);
