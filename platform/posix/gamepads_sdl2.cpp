// Id-based gamepad enumeration over SDL2's device positions.
#include "platform/gamepads.h"

namespace {

std::string guid_text(SDL_JoystickGUID guid) {
    // The GUID text is 32 hex digits and a terminator, so it fits.
    char buf[40] = {};
    SDL_JoystickGetGUIDString(guid, buf, sizeof(buf));
    return buf;
}

}  // namespace

std::vector<PlatformGamepadInfo> platform_gamepads(void) {
    std::vector<PlatformGamepadInfo> out;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // A negative id means the position no longer names a device.
        if (id < 0 || !SDL_IsGameController(i)) continue;
        out.push_back({id, guid_text(SDL_JoystickGetDeviceGUID(i))});
    }
    return out;
}

// A pad that is already open is returned without another reference; otherwise this opens it.
SDL_GameController* platform_gamepad_peek(SDL_JoystickID id) {
    if (SDL_GameController* open = SDL_GameControllerFromInstanceID(id)) return open;
    return platform_gamepad_open(id);
}

SDL_GameController* platform_gamepad_open(SDL_JoystickID id) {
    const int n = SDL_NumJoysticks();
    // Positions shift as devices come and go, so the id is looked up afresh. Opening an already
    // open pad adds a reference, which needs its own close.
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return SDL_GameControllerOpen(i);
    return nullptr;
}

std::string platform_gamepad_guid(SDL_GameController* pad) {
    if (pad == nullptr) return "";
    return guid_text(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)));
}
