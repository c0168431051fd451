// Player devices with SDL's virtual joysticks under the dummy video driver: which gamepad each player gets,
// reconnection, wheels, button words, stick scaling and the gamepad shortcuts.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "present/present.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace {

// A device index with the joystick opened on it. The index holds until a device is detached, since
// SDL may renumber then; a null joystick marks a handle already closed.
struct VirtualPad {
    int device = -1;
    SDL_Joystick* joystick = nullptr;
};

class PlayerDevices : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The hint is read as the joystick subsystem starts, so it has to be set before SDL_Init.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sio_init();
        for (PlayerInput& p : host_input_state().players) p = PlayerInput{};
        host_input_state().deadzone = 3277;
        host_input_state().anti_deadzone = 0;
        load_defaults();
    }
    // Controllers and joysticks are closed before SDL_Quit, which makes their handles invalid. The
    // players are global, so they are also cleared of the old pointers.
    void TearDown() override {
        for (PlayerInput& p : host_input_state().players) {
            if (p.gamepad) SDL_GameControllerClose(p.gamepad);
            p = PlayerInput{};
        }
        for (VirtualPad& v : pads)
            if (v.joystick) SDL_JoystickClose(v.joystick);
        SDL_Quit();
    }
    static void load_defaults() {
        // The default map without touching any file: every entry's default sources.
        static const char* const kDefaults[kButtonMapEntries] = {
            "dpup",      "dpdown",     "dpleft",       "dpright",       "a",           "b",
            "x",         "y",          "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
            "leftstick", "rightstick", "start",        "back",          "lefty-",      "lefty+",
            "leftx-",    "leftx+",     "righty-",      "righty+",       "rightx-",     "rightx+"};
        static const char* const kNames[kButtonMapEntries] = {"up",     "down",    "left",     "right",   "cross",
                                                              "circle", "square",  "triangle", "l1",      "r1",
                                                              "l2",     "r2",      "l3",       "r3",      "start",
                                                              "select", "ls_up",   "ls_down",  "ls_left", "ls_right",
                                                              "rs_up",  "rs_down", "rs_left",  "rs_right"};
        // Entries 16 to 23 are the stick directions. The list stops at sixteen values, so they get
        // mask 0 and press no button by their own mask.
        static const uint16_t kMasks[kButtonMapEntries] = {0x10,  0x40,  0x80,  0x20,  0x4000, 0x2000, 0x8000, 0x1000,
                                                           0x400, 0x800, 0x100, 0x200, 0x2,    0x4,    0x8,    0x1};
        static const uint16_t kDpad[4] = {0x10, 0x40, 0x80, 0x20};
        for (int i = 0; i < kButtonMapEntries; ++i) {
            host_input_state().map.entries[i].name = kNames[i];
            host_input_state().map.entries[i].mask = kMasks[i];
            // A left-stick direction also presses the matching d-pad button: entry 18, ls_left,
            // takes kDpad[2] = 0x80. The right stick has no such link and gets 0.
            host_input_state().map.entries[i].stick_dpad_mask = (i >= 16 && i < 20) ? kDpad[i - 16] : 0;
            host_input_state().map.entries[i].sources = parse_source_list(kDefaults[i]);
        }
        host_input_state().maps_by_guid.clear();
    }
    // The reference points into pads, and a further attach() may move the vector's storage, so
    // take a copy when another device follows. The handle belongs to pads, and TearDown closes it.
    VirtualPad& attach(const char* name, uint16_t product = 0x1234) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15;
        d.vendor_id = 0x4242;
        d.product_id = product;
        // The masks declare fifteen buttons and the six controller axes without gaps, so raw
        // numbers equal the SDL_CONTROLLER constants that callers pass to press() and tilt().
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = name;
        VirtualPad v;
        v.device = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(v.device, 0) << SDL_GetError();
        v.joystick = SDL_JoystickOpen(v.device);
        pads.push_back(v);
        return pads.back();
    }
    static void press(VirtualPad& v, int button, bool down) {
        SDL_JoystickSetVirtualButton(v.joystick, button, down ? 1 : 0);
        // SDL holds a virtual button or axis value back until the next update, so without this
        // call the new state would not be seen.
        SDL_GameControllerUpdate();
    }
    static void tilt(VirtualPad& v, int axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(v.joystick, axis, value);
        SDL_GameControllerUpdate();
    }
    static SDL_JoystickID id_of(const VirtualPad& v) { return SDL_JoystickInstanceID(v.joystick); }
    std::vector<VirtualPad> pads;
};

TEST_F(PlayerDevices, EachPlayerKeepsItsOwnGamepadAcrossAReconnect) {
    // Both pads share name and product, so the instance id has to tell them apart. These are
    // copies because the second attach() may invalidate a reference to the first.
    VirtualPad first = attach("Pad One");
    VirtualPad second = attach("Pad One");
    host_input_state().players[0].kind = host_input_state().players[1].kind = PLAYER_GAMEPAD;
    refresh_player_devices();
    ASSERT_NE(host_input_state().players[0].gamepad, nullptr);
    ASSERT_NE(host_input_state().players[1].gamepad, nullptr);
    EXPECT_EQ(host_input_state().players[0].instance, id_of(first));
    EXPECT_EQ(host_input_state().players[1].instance, id_of(second));
    EXPECT_TRUE(sio_get_pad_connected(0));
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_ANALOG));

    // Player 1's pad goes away: player 2 keeps its own, player 1 has none.
    const SDL_JoystickID old = id_of(first);
    // The id was read beforehand because first.joystick is a copy of the handle closed here. The
    // entry in pads is then nulled, or TearDown would close it twice.
    SDL_JoystickClose(pads[0].joystick);
    pads[0].joystick = nullptr;
    SDL_JoystickDetachVirtual(first.device);
    refresh_player_devices();
    EXPECT_EQ(host_input_state().players[0].gamepad, nullptr);
    EXPECT_EQ(host_input_state().players[1].instance, id_of(second));
    EXPECT_EQ(host_input_state().players[0].preferred_instance, old);
    EXPECT_TRUE(sio_get_pad_connected(0)) << "the port stays connected and reads neutral";

    // A new device comes: it is free, so player 1 takes it; player 2 is not moved.
    VirtualPad& back = attach("Pad One");
    // The new device has a new instance id, so it cannot match player 1's preferred one; it is
    // taken because it is free.
    refresh_player_devices();
    EXPECT_EQ(host_input_state().players[0].instance, id_of(back));
    EXPECT_EQ(host_input_state().players[1].instance, id_of(second));
}

TEST_F(PlayerDevices, GuidChoosesTheDeviceAndWheelsBecomeJogcons) {
    attach("Plain Pad", 0x1111);
    // The wheel is attached second with its own product id, which gives it its own GUID, so the
    // GUID and not the order must choose it.
    VirtualPad& wheel = attach("Logitech G29 Driving Force Racing WHEEL", 0x2222);
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(wheel.joystick), guid, sizeof(guid));
    host_input_state().players[0].kind = PLAYER_GAMEPAD;
    std::snprintf(host_input_state().players[0].guid, sizeof(host_input_state().players[0].guid), "%s", guid);
    // Mode 2 asks for a digital pad, yet the port is expected to report a Jogcon: the wheel
    // overrides the mode.
    host_input_state().players[0].mode = 2;
    refresh_player_devices();
    EXPECT_EQ(host_input_state().players[0].instance, id_of(wheel));
    EXPECT_EQ(host_input_state().players[0].wheel, 1);
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_JOGCON));
    EXPECT_FALSE(sio_get_pad_connected(1)) << "player 2 has no device";

    struct Case {
        const char* name;
        bool wheel;
    } names[] = {
        {"Thrustmaster T300RS", true}, {"MOZA R5", true}, {"Xbox Controller", false}, {"", false}, {nullptr, false},
        {"G27 Racing", true}};
    for (const Case& c : names) EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.wheel) << (c.name ? c.name : "null");
}

TEST_F(PlayerDevices, ButtonWordFollowsTheMapAndDeadzone) {
    VirtualPad& v = attach("Pad");
    host_input_state().players[0].kind = PLAYER_GAMEPAD;
    refresh_player_devices();
    SDL_GameController* pad = host_input_state().players[0].gamepad;
    ASSERT_NE(pad, nullptr);
    press(v, SDL_CONTROLLER_BUTTON_A, true);
    // Negative Y is up in SDL. Entry 16 turns that into d-pad bit 0x10, so with Cross the word is
    // 0xFFFF & ~0x4000 & ~0x10 = 0xBFEF.
    tilt(v, SDL_CONTROLLER_AXIS_LEFTY, -20000);
    EXPECT_EQ(controller_pad_buttons(host_input_state().map.entries, pad, false, 0, 0), 0xBFEF)
        << "Cross and up via the stick";
    EXPECT_EQ(controller_pad_buttons(host_input_state().map.entries, pad, true, 0, 0), 0xBFFF) << "stick axes excluded";
    EXPECT_EQ(controller_pad_buttons(host_input_state().map.entries, pad, false, 25000, 0), 0xBFFF)
        << "inside the deadzone";
    EXPECT_EQ(controller_pad_buttons(host_input_state().map.entries, pad, false, 0, 1u << SDL_CONTROLLER_BUTTON_A),
              0xFFEF)
        << "a claimed button is ignored";
    tilt(v, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(controller_pad_buttons(host_input_state().map.entries, pad, true, 0, 0) & 0x0100, 0)
        << "triggers still count";

    uint8_t sticks[4];
    pad_sticks_for(host_input_state().players[0], 1, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_LT(sticks[1], 0x80);
    // The stick direction now comes from a button, which has no partial travel, so the axis goes
    // straight to 0x00. The next SetUp restores this global map.
    apply_sources_to_map(host_input_state().map.entries, "ls_left", "dpleft");
    press(v, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad_sticks_for(host_input_state().players[0], 1, sticks);
    EXPECT_EQ(sticks[0], 0x00) << "a digital stick from the d-pad";
}

TEST(StickScaling, RadialDeadzoneAndFullDeflection) {
    // The deadzone applies to the distance from the centre: 2000, 2000 is about 2828 away, under
    // 3277. For 3300, the 23 units past the deadzone start at the anti-deadzone of 8000, about 31
    // of 127 steps, so 128 + 31 = 159 = 0x9F.
    struct Case {
        int16_t x, y;
        int32_t deadzone, anti;
        uint8_t ox, oy;
    } cases[] = {
        {32767, 0, 3277, 0, 0xFF, 0x80}, {-32768, 0, 3277, 0, 0x00, 0x80}, {2000, 2000, 3277, 0, 0x80, 0x80},
        {0, 0, 0, 0, 0x80, 0x80},        {32767, 0, 32767, 0, 0x80, 0x80}, {0, 3300, 3277, 8000, 0x80, 0x9F},
    };
    for (const Case& c : cases) {
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &x, &y);
        EXPECT_EQ(x, c.ox) << c.x << "," << c.y;
        EXPECT_EQ(y, c.oy) << c.x << "," << c.y;
    }
}

// Codes from 1000 carry a button mask: 1032 is 1000 + (1 << 5), guide, and 1005 is 1000 + 1 + 4,
// buttons 0 and 2. Code 6 is button 5 counted from 1; 105 and 104 are the two directions of axis
// 2.
TEST_F(PlayerDevices, GamepadShortcuts) {
    VirtualPad& v = attach("Pad");
    host_input_state().players[0].kind = PLAYER_GAMEPAD;
    refresh_player_devices();
    // The first argument is a mask of actions that may fire from one button without Back; bit 0 is
    // action 0. Here it is empty.
    hotkey_set_direct_shortcuts(0, false, false);
    press(v, 5, true);  // guide
    EXPECT_FALSE(hotkey_shortcut_down(0, 1032)) << "one button needs Back";
    hotkey_set_direct_shortcuts(1, true, false);
    EXPECT_TRUE(hotkey_shortcut_down(0, 1032)) << "direct for action 0 while rewind is on";
    hotkey_set_direct_shortcuts(1, true, true);
    EXPECT_FALSE(hotkey_shortcut_down(0, 1032)) << "rewind blocked for the title";
    press(v, SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_TRUE(hotkey_shortcut_down(0, 1032));
    EXPECT_TRUE(hotkey_shortcut_down(3, 6)) << "code 6: guide (button 5) with Back";
    press(v, SDL_CONTROLLER_BUTTON_BACK, false);
    // Guide is still down from before, so the chord has to match even with an extra button held.
    press(v, 0, true);
    press(v, 2, true);
    EXPECT_TRUE(hotkey_shortcut_down(1, 1005)) << "a two-button chord needs no Back";
    // An empty mask would be satisfied by whatever is held, and bit 26 lies above the pad's
    // fifteen buttons; neither may count as pressed.
    EXPECT_FALSE(hotkey_shortcut_down(1, 1000));
    EXPECT_FALSE(hotkey_shortcut_down(1, 1000 + (1 << 26)));
    tilt(v, SDL_CONTROLLER_AXIS_RIGHTX, 20000);
    press(v, SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_TRUE(hotkey_shortcut_down(2, 105)) << "axis 2 positive";
    EXPECT_FALSE(hotkey_shortcut_down(2, 104));
}

// The host's per-VBlank input step fires a one-button shortcut without Back only for an action the shell allows:
// the guide button alone opens the save-state menu once that action is allowed, and not before.
TEST_F(PlayerDevices, HostStepFiresAOneButtonShortcutOnlyWhereAllowed) {
    VirtualPad& v = attach("Pad");
    host_input_state().players[0].kind = PLAYER_GAMEPAD;
    refresh_player_devices();
    const int saved_code = g_hotkey_pad_save_state_menu;
    const int32_t saved_allowed = g_direct_shortcut_allowed;
    g_hotkey_pad_save_state_menu = 1000 + (1 << 5);  // guide alone
    savestate_menu_open = false;
    // The round that must not open the menu runs first, because the loop does not close it between
    // rounds. Bit 1 stands for action 1, the save-state menu.
    for (const int32_t allowed : {0, 1 << 1}) {
        g_direct_shortcut_allowed = allowed;
        // Guide is still down after the first round. Releasing it and running one step makes the
        // second round start with a new press.
        press(v, 5, false);
        ASSERT_TRUE(present_host_input_step());
        press(v, 5, true);
        ASSERT_TRUE(present_host_input_step());
        EXPECT_EQ(savestate_menu_open, allowed != 0) << "allowed " << allowed;
    }
    savestate_menu_open = false;
    g_hotkey_pad_save_state_menu = saved_code;
    g_direct_shortcut_allowed = saved_allowed;
}

}  // namespace
