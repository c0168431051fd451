// Per-VBlank pad resolution: plug-in sources, transforms and policies checked and applied, ending in the
// bytes the serial port hands the guest.
#include <cstring>

#include "diag/netplay_hooks.h"
#include "sio/host_input.h"
#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for SDL's key array. The storage is static, so it outlives a test and SetUp has to
// clear it.
struct Keyboard {
    static inline uint8_t keys[512] = {};
    static const uint8_t* state() { return keys; }
};

// Starts from one keyboard player in analog mode with no plug-in hooks or overrides. Tests change
// that global state, then sample with vblank_then_read() for the wire bytes or resolve() for the
// resolved record.
class PadResolve : public SioMachine {
protected:
    void SetUp() override {
        SioMachine::SetUp();
        std::memset(Keyboard::keys, 0, sizeof(Keyboard::keys));
        input_set_keyboard_state_source_for_test(Keyboard::state);
        // Index 4 is Cross: holding X turns the idle word 0xFFFF into 0xBFFF. Key bindings count
        // players from 1, the players array from 0.
        psx_keybinds_set_button(1, 4, SDL_SCANCODE_X);
        psx_keybinds_set_button(1, 14, SDL_SCANCODE_RETURN);
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_controller_source_begin_frame();
        mod_controller_policy_reset();
        // -1 stands for no override, so the player's own mode applies. Both entries are global and
        // would otherwise carry over from an earlier test.
        host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = -1;
        for (PlayerInput& p : host_input_state().players) p = PlayerInput{};
        host_input_state().players[0].kind = PLAYER_KEYBOARD;
        host_input_state().players[0].mode = 1;
        host_input_state().offline_pad_count = 1;
        refresh_player_devices();
        mod_controller_source_begin_frame();
    }
    // The plug-in hooks are global and hold pointers to test functions, so they are removed before
    // the base class tears down the machine.
    void TearDown() override {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_controller_policy_reset();
        host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = -1;
        input_set_keyboard_state_source_for_test(nullptr);
        SioMachine::TearDown();
    }
    // One VBlank of input, then the guest reads port 1.
    Bytes vblank_then_read() {
        sample_pad_into_sio(0);
        // Nine bytes cover an analog pad: five for header and buttons, four for the sticks. A
        // digital pad ends its answer after five.
        return replies(exchange({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
    }
    // One VBlank's resolution as the host samples it, read back from the record every sampled frame passes.
    PsxNetPad resolve(uint32_t port = 0) {
        // A lambda must have no captures to become the hook's function pointer, so it writes to
        // statics. Clearing noted keeps an earlier record from passing as a new sample.
        static PsxNetPad seen[2];
        static bool noted[2];
        noted[0] = noted[1] = false;
        void (*const before)(uint32_t, const PsxNetPad*) = g_netplay_hooks.selfcheck_note_pad;
        // The previous hook is set aside, not chained, during the sample. Ports above 1 are
        // ignored because both arrays have two entries.
        g_netplay_hooks.selfcheck_note_pad = [](uint32_t p, const PsxNetPad* pad) {
            if (p >= 2) return;
            seen[p] = *pad;
            noted[p] = true;
        };
        sample_pad_into_sio(0);
        g_netplay_hooks.selfcheck_note_pad = before;
        EXPECT_TRUE(noted[port]) << "port " << port;
        return seen[port];
    }
};

struct Source {
    // Buttons are active low, so 0xFFFF is nothing pressed, and 0x80 is a centred axis. The axes
    // are left X, left Y, right X, right Y; the last field marks an analog sample.
    static inline PSXModControllerState next = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
    static inline int calls = 0;
    static int fn(uint32_t, PSXModControllerState* s) {
        ++calls;
        *s = next;
        return 1;
    }
};

TEST_F(PadResolve, KeyboardPlayerReachesTheGuest) {
    Keyboard::keys[SDL_SCANCODE_X] = 1;
    Keyboard::keys[SDL_SCANCODE_LEFT] = 1;
    // Left clears 0x0080 and Cross 0x4000, giving 0xBF7F, sent low byte first. The stick bytes
    // follow as right X, right Y, left X, left Y.
    EXPECT_EQ(vblank_then_read(), (Bytes{0xFF, 0x73, 0x5A, 0x7F, 0xBF, 0x80, 0x80, 0x80, 0x80}))
        << "analog pad: Cross and left held; the Left key is on the d-pad, so it leaves the stick centred";
    psx_keybinds_set_button(1, 18, SDL_SCANCODE_J);
    Keyboard::keys[SDL_SCANCODE_LEFT] = 0;
    Keyboard::keys[SDL_SCANCODE_J] = 1;
    EXPECT_EQ(vblank_then_read(), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x80, 0x80, 0x00, 0x80}))
        << "the stick's own key J pushes it left";
}

TEST_F(PadResolve, ControllerSourceReplacesInputAndIsChecked) {
    Source::next = {28, 0xFFF7, 0x10, 0x20, 0x30, 0x40, 1};
    ASSERT_TRUE(psx_mod_set_controller_source(0, Source::fn));
    Keyboard::keys[SDL_SCANCODE_X] = 1;  // the local pad still adds its presses
    // The two active-low words combine with AND: 0xFFF7 & 0xBFFF = 0xBFF7. The axes come from the
    // source, right pair first.
    EXPECT_EQ(vblank_then_read(), (Bytes{0xFF, 0x73, 0x5A, 0xF7, 0xBF, 0x30, 0x40, 0x10, 0x20}));

    Source::next.analog = 0;
    EXPECT_EQ(vblank_then_read(), (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF})) << "a digital sample makes a digital pad";

    // The first field is 27 where accepted samples have 28. A zero button word would mean
    // everything pressed, so 0xBFFF below shows that the sample is dropped.
    Source::next = {27, 0x0000, 0, 0, 0, 0, 1};
    Source::calls = 0;
    testing::internal::CaptureStderr();
    // The warning comes with the first bad sample and again 600 samples later, so 601 frames are
    // the fewest that show the repeat.
    for (int i = 0; i < 601; ++i) {
        const PsxNetPad pad = resolve();
        ASSERT_EQ(pad.buttons, 0xBFFF) << "neutral state, keyboard Cross still held";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Source::calls, 601);
    size_t warnings = 0;
    for (size_t at = err.find("returned an invalid state"); at != std::string::npos;
         at = err.find("returned an invalid state", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << "the 1st and the 601st";
    EXPECT_NE(err.find("(601 so far)"), std::string::npos);

    // Registering a null function succeeds and removes the source. Cross is released first, so
    // 0xFFFF and the analog type show nothing left over from it.
    ASSERT_TRUE(psx_mod_set_controller_source(0, nullptr));
    Keyboard::keys[SDL_SCANCODE_X] = 0;
    PsxNetPad released = resolve();
    EXPECT_EQ(released.buttons, 0xFFFF);
    EXPECT_EQ(released.type, PSX_PAD_ANALOG);
    Keyboard::keys[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(resolve().buttons, 0xBFFF) << "then local input again";
}

TEST_F(PadResolve, TransformRegistrationAndResults) {
    // Clearing a bit presses a button. The callback writes just what it changes, and the type and
    // other axes are expected to keep their values. axes[2] is right X, the first stick byte on
    // the wire.
    PSXModPadTransform t = {24, 0x2, 0, [](const PSXModPadFrame* f, PSXModPadOutput* out) {
                                out->buttons = f->buttons & ~0x1000u;  // adds Triangle
                                out->axes[2] = 0x00;
                                return 1;
                            }};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psx_mod_set_pad_transform(0, &t)) << "initial type 0 is not allowed";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mod pad transform (player 0) rejected"), std::string::npos);
    t.initial_type = 1;
    ASSERT_TRUE(psx_mod_set_pad_transform(0, &t));
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
    host_input_state().players[0].mode = 2;
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_ANALOG)) << "the transform's initial type wins";
    host_input_state().players[0].mode = 1;
    EXPECT_EQ(vblank_then_read(), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xEF, 0x00, 0x80, 0x80, 0x80}));

    // Registration succeeds because the output type is checked when a frame is resolved, not here.
    // The new transform replaces the old one, so Triangle is no longer pressed.
    PSXModPadTransform jog = t;
    jog.callback = [](const PSXModPadFrame*, PSXModPadOutput* out) {
        out->type = PSX_PAD_JOGCON;  // not allowed
        return 1;
    };
    ASSERT_TRUE(psx_mod_set_pad_transform(0, &jog));
    testing::internal::CaptureStderr();
    const PsxNetPad pad = resolve();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame"), std::string::npos);
    EXPECT_EQ(pad.type, PSX_PAD_ANALOG) << "neutral output with the frame's own type";
    EXPECT_EQ(pad.buttons, 0xFFFF);
}

TEST_F(PadResolve, PolicyChoosesThePresentation) {
    // The callback answers 1 for analog or 2 for digital while a frame is resolved, so the type
    // can change between VBlanks without refresh_player_devices().
    ASSERT_TRUE(psx_mod_set_controller_presentation_policy(
        0, [](const PSXModControllerPolicyQuery* q) -> uint32_t { return q->dpad_pressed ? 2 : 1; }, 1, 1));
    EXPECT_EQ(resolve().type, PSX_PAD_ANALOG);
    Keyboard::keys[SDL_SCANCODE_UP] = 1;
    EXPECT_EQ(resolve().type, PSX_PAD_DIGITAL) << "d-pad in use: digital";

    ASSERT_TRUE(psx_mod_set_controller_presentation_policy(
        0, [](const PSXModControllerPolicyQuery*) -> uint32_t { return 3; }, 1, 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve().type, PSX_PAD_ANALOG) << "a bad answer keeps the player's mode";
    // This message numbers players from 1, whereas the refusal at registration prints the index
    // from 0.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mod controller policy returned invalid mode 3 (player 1)"),
              std::string::npos);
}

// A policy request without a callback, for a third player or with a mode other than analog or digital is refused
// with its line and leaves the installed policy; the reset the host shell makes before plug-ins activate removes it.
TEST_F(PadResolve, PolicyRequestsAreCheckedAndTheResetRemovesThePolicy) {
    // Mode 2 and a cleared last argument differ from the requests refused below, so one that
    // slipped through would show in the checks afterwards.
    ASSERT_TRUE(psx_mod_set_controller_presentation_policy(
        0, [](const PSXModControllerPolicyQuery*) -> uint32_t { return 2; }, 2, 0));
    struct Bad {
        uint32_t player, mode;
        bool callback;
    } bad[] = {{0, 1, false}, {2, 1, true}, {0, 0, true}, {0, 3, true}};
    for (const Bad& b : bad) {
        testing::internal::CaptureStderr();
        const PSXModControllerPolicyFn analog = [](const PSXModControllerPolicyQuery*) -> uint32_t { return 1; };
        EXPECT_FALSE(psx_mod_set_controller_presentation_policy(b.player, b.callback ? analog : nullptr, b.mode, 1));
        const std::string line = "kelvardin: mod rejected controller-presentation policy (player " +
                                 std::to_string(b.player) + ", initial mode " + std::to_string(b.mode) + ")\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }
    uint32_t mode = 0;
    bool capable = true;
    ASSERT_TRUE(mod_controller_policy_for(0, &mode, &capable));
    EXPECT_EQ(mode, 2u);
    EXPECT_FALSE(capable);
    EXPECT_EQ(resolve().type, PSX_PAD_DIGITAL);

    mod_controller_policy_reset();
    EXPECT_FALSE(mod_controller_policy_for(0, &mode, &capable));
    EXPECT_EQ(resolve().type, PSX_PAD_ANALOG) << "the player's own mode again";
}

// A plug-in's mode override belongs to one player: it replaces that player's configured mode only, and a request
// for another player or another mode is refused with its line, leaving both overrides as they were.
TEST_F(PadResolve, ModeOverrideIsPerPlayerAndChecked) {
    host_input_state().players[1].kind = PLAYER_KEYBOARD;
    host_input_state().players[1].mode = 2;
    host_input_state().offline_pad_count = 2;
    refresh_player_devices();
    // Both sources report analog samples, so a digital type on a port can come from the mode
    // alone.
    Source::next = {28, 0xFFFF, 0x10, 0x20, 0x30, 0x40, 1};
    ASSERT_TRUE(psx_mod_set_controller_source(0, Source::fn));
    ASSERT_TRUE(psx_mod_set_controller_source(1, Source::fn));
    EXPECT_EQ(resolve(0).type, PSX_PAD_ANALOG);
    EXPECT_EQ(resolve(1).type, PSX_PAD_DIGITAL);

    // The rows run in order and build on each other: the accepted ones leave {-1, 1}, {2, 1} and
    // {1, 1}, and the refused ones must keep {1, 1}. In the last row 0xFFFFFFFF stored as int32_t
    // would be -1, the value for no override, so it has to be refused first.
    struct Case {
        uint32_t player, mode;
        int result;
        const char* err;
        int32_t p1, p2;  // the overrides afterwards
        uint8_t type1, type2;
    } cases[] = {
        {1, 1, 1, "", -1, 1, PSX_PAD_ANALOG, PSX_PAD_ANALOG},
        {0, 2, 1, "", 2, 1, PSX_PAD_DIGITAL, PSX_PAD_ANALOG},
        {0, 1, 1, "", 1, 1, PSX_PAD_ANALOG, PSX_PAD_ANALOG},
        {2, 1, 0, "kelvardin: mod rejected controller-mode override (player 2, mode 1)\n", 1, 1, PSX_PAD_ANALOG,
         PSX_PAD_ANALOG},
        {0, 0, 0, "kelvardin: mod rejected controller-mode override (player 0, mode 0)\n", 1, 1, PSX_PAD_ANALOG,
         PSX_PAD_ANALOG},
        {1, 3, 0, "kelvardin: mod rejected controller-mode override (player 1, mode 3)\n", 1, 1, PSX_PAD_ANALOG,
         PSX_PAD_ANALOG},
        {1, 0xFFFFFFFFu, 0, "kelvardin: mod rejected controller-mode override (player 1, mode 4294967295)\n", 1, 1,
         PSX_PAD_ANALOG, PSX_PAD_ANALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "player " << c.player << " mode " << c.mode);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_controller_mode_override(c.player, c.mode), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(host_input_state().mod_controller_mode_override[0], c.p1);
        EXPECT_EQ(host_input_state().mod_controller_mode_override[1], c.p2);
        EXPECT_EQ(resolve(0).type, c.type1);
        EXPECT_EQ(resolve(1).type, c.type2);
    }
}

TEST_F(PadResolve, SecondPortOnlyWithTwoOfflinePads) {
    host_input_state().players[1].kind = PLAYER_KEYBOARD;
    host_input_state().players[1].mode = 2;
    refresh_player_devices();
    // Both players have Cross on the same key, so slot 1 reading 0xFFFF at first is due to the pad
    // count.
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_X);
    Keyboard::keys[SDL_SCANCODE_X] = 1;
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    host_input_state().offline_pad_count = 2;
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
    EXPECT_EQ(replies(exchange({0x01, 0x42, 0, 0, 0}, 1)), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
}

TEST_F(PadResolve, SelfCheckWordSynthesisesTheLeftStick) {
    // A cleared d-pad bit moves the matching axis to its end: 0xFFDF clears Right (0x20), so left
    // X becomes 0xFF. 0xFF5F clears Left and Right together.
    struct Case {
        uint16_t word;
        uint8_t lx, ly;
    } cases[] = {{0xFFDF, 0xFF, 0x80},
                 {0xFF7F, 0x00, 0x80},
                 {0xFFBF, 0x80, 0xFF},
                 {0xFFEF, 0x80, 0x00},
                 {0xFF5F, 0xFF, 0x80}};  // right wins over left
    for (const Case& c : cases) {
        apply_input_override_to_sio(c.word);
        uint8_t sticks[4];
        sio_get_pad_sticks(0, sticks);
        EXPECT_EQ(sio_get_pad_buttons(), c.word);
        EXPECT_EQ(sticks[0], c.lx) << std::hex << c.word;
        EXPECT_EQ(sticks[1], c.ly) << std::hex << c.word;
    }
    // The last row left the left X axis at 0xFF, so reading 0x80 now shows that it was centred
    // again, not merely left alone.
    host_input_state().players[0].mode = 2;
    apply_input_override_to_sio(0xFFDF);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x80) << "a digital pad gets no stick";
}

TEST_F(PadResolve, ExclusiveCaptureReadsOnlyThePlayersOwnDevice) {
    host_input_state().players[0].mode = 2;
    Keyboard::keys[SDL_SCANCODE_X] = 1;
    PsxNetPad pad{};
    ASSERT_TRUE(capture_pad_slot_exclusive(0, &pad, 0));
    EXPECT_EQ(pad.buttons, 0xBFFF);
    EXPECT_EQ(pad.type, PSX_PAD_DIGITAL);
    EXPECT_EQ(pad.supplied, 1);
    // pad still holds Cross from the first capture, so the neutral word shows that a failed
    // capture overwrites the output too.
    EXPECT_FALSE(capture_pad_slot_exclusive(1, &pad, 0)) << "player 2 has no device";
    EXPECT_EQ(pad.buttons, 0xFFFF);
}

TEST_F(PadResolve, HoldPadsOverrideHoldsStartOnPortOne) {
    // The value is hexadecimal without a prefix; 0xFFF7 clears 0x0008, Start. The environment
    // belongs to the whole process, so the variable is removed at the end.
    setenv("PSX_HOLD_PADS", "fff7", 1);
    sio_set_pad_state_slot(1, 0x1234);
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFF7);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234) << "port 2 left alone";
    unsetenv("PSX_HOLD_PADS");
}

}  // namespace
