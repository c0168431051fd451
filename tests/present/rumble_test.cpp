// The guest's and the mods' rumble requests reach a host gamepad: an SDL virtual joystick records what arrives.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "present/present.h"
#include "sio/host_input.h"

namespace {

// Checks the path from a mod's request in g_mod_rumble through present_rumble_step to an SDL pad.
// The fixture attaches a virtual joystick whose rumble callback appends each command to a Device
// and returns the answer the test chose. Tests set a request, run a step, then inspect the
// recorded commands or stderr. Player 0 holds the pad and player 1 has none.
struct Device {
    std::vector<std::pair<int, int>> commands;  // (low frequency, high frequency)
    int answer = 0;
};

int SDLCALL record_rumble(void* user, Uint16 low, Uint16 high) {
    Device* d = static_cast<Device*>(user);
    d->commands.emplace_back(low, high);
    return d->answer;
}

class Rumble : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15;
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "rumble pad";
        // SDL hands this pointer back to the callback, so the device must outlive the joystick;
        // TearDown detaches it before the fixture dies.
        d.userdata = &device;
        d.Rumble = record_rumble;
        index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        host_input_state().players[0].gamepad = pad;
        // This state outlives a test, so a level or report left by an earlier one would change
        // what this one sees.
        host_input_state().players[0].rumble_sent = host_input_state().players[0].rumble_error_reported = 0;
        host_input_state().players[1].gamepad = nullptr;
        g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
    }
    void TearDown() override {
        // The shared state lets go of the pad before it is closed, so no later step can use a dead
        // handle.
        host_input_state().players[0].gamepad = nullptr;
        SDL_GameControllerClose(pad);
        SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // A mod asks for the motors this frame (a fresh stamp keeps the request live).
    void request(uint8_t small, uint8_t large) {
        g_mod_rumble[0] = ModRumble{small, large, uint8_t(small || large), g_rumble_vblank + 1};
    }
    Device device;
    int index = -1;
    SDL_GameController* pad = nullptr;
};

TEST_F(Rumble, MotorsReachTheGamepadAndAStopFollows) {
    request(1, 0x80);
    present_rumble_step();
    ASSERT_EQ(device.commands.size(), 1u);
    // The large byte is spread over 16 bits: 0x80 * 257 = 0x8080, and 0xFF would give 0xFFFF. The
    // small motor is on or off, so 1 already gives 0xFFFF.
    EXPECT_EQ(device.commands[0], std::make_pair(0x80 * 257, 0xFFFF)) << "large motor low frequency, small motor full";
    // Held level: the command is repeated (SDL passes only changes on to the device).
    request(1, 0x80);
    present_rumble_step();
    request(0, 0x40);
    present_rumble_step();
    ASSERT_EQ(device.commands.size(), 2u);
    EXPECT_EQ(device.commands[1], std::make_pair(0x40 * 257, 0));
    // Dropping to zero sends one stop command; staying at zero sends nothing more.
    g_mod_rumble[0] = ModRumble{};
    present_rumble_step();
    present_rumble_step();
    ASSERT_EQ(device.commands.size(), 3u);
    EXPECT_EQ(device.commands[2], std::make_pair(0, 0));
}

TEST_F(Rumble, StaleModRequestsLapse) {
    g_mod_rumble[0] = ModRumble{1, 0xFF, 1, g_rumble_vblank - 20};
    present_rumble_step();
    EXPECT_TRUE(device.commands.empty()) << "a request older than 8 updates no longer drives the motors";
}

TEST_F(Rumble, RefusalIsReportedOncePerPlayer) {
    device.answer = -1;
    testing::internal::CaptureStderr();
    request(0, 0x10);
    present_rumble_step();
    // A different level from the first, because SDL would not pass an unchanged one on to the
    // device.
    request(0, 0x20);
    present_rumble_step();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device.commands.size(), 2u) << "commands keep being sent";
    const std::string line = "kelvardin runtime: controller for slot 1 rejected rumble:";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    // Searching again from one past the first match proves that the line appears once.
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
}

}  // namespace
