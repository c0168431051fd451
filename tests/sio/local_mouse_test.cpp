// The mouse capture state machine, driven with injected host facts, events and clock.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sio/host_input.h"

namespace {

// Feeds a psx::LocalMousePolicy button, motion, sample and update calls and compares what its
// callbacks report. Those callbacks write into the static Recorder, so a test acts first and reads
// the recorded events, notices and suppressed controls afterwards. Time is a plain counter moved
// by hand, 1,000,000 units to the millisecond. The fixture installs the policy and runs one update
// with allowing host facts before a test presses anything. The last test drops the fixture and
// sends SDL events through the global psx_local_mouse functions instead.
constexpr uint64_t kMs = 1000000ull;

// The callbacks capture nothing, so they can reach only static state. It outlives a test, which is
// why SetUp must reset it.
struct Recorder {
    static inline std::vector<PSXModMouseEvent> events;
    static inline bool capture_ok = true;
    static inline bool relative = false;
    static inline std::vector<uint32_t> suppressed;
    static inline std::vector<std::string> notices;
    // The last two values are the stick X and Y the sample callback offers; a good sample ends up
    // in rx and ry.
    static inline PSXModMouseSample next_sample = {16, 1, 0x20, 0xE0};
    static inline bool accept = true;

    static void reset() {
        events.clear();
        capture_ok = true;
        relative = false;
        suppressed.clear();
        notices.clear();
        next_sample = {16, 1, 0x20, 0xE0};
        accept = true;
    }
    // Reduces the events to their order of kinds. In these tests 1 comes with a capture, 2 with
    // motion, 0 with a release, and 3 and 4 with a hold starting and ending.
    static std::vector<uint32_t> kinds() {
        std::vector<uint32_t> k;
        for (const auto& e : events) k.push_back(e.kind);
        return k;
    }
};

// The leading 32 is the struct size that install checks. The first callback is the predicate that
// may refuse a capture.
PSXModMousePolicy policy(uint32_t hold_mode = 1) {
    return {32, hold_mode, [](uint32_t) { return Recorder::accept ? 1 : 0; },
            [](const PSXModMouseEvent* e) { Recorder::events.push_back(*e); },
            [](uint64_t, PSXModMouseSample* s) { *s = Recorder::next_sample; }};
}

class LocalMouse : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::reset();
        ASSERT_TRUE(mouse.install(&pol));
        // Drops anything install reported, and the second clear below does the same for the first
        // update, so a test sees only its own events.
        Recorder::events.clear();
        host.window_focused = host.keyboard_focus = host.supplied = host.analog = 1;
        // Starts well above zero because event times are found by unsigned subtraction: an event
        // 300 ms old at 1001 ms lands on 701 ms instead of wrapping.
        now = 1000 * kMs;
        mouse.update(now, host);
        Recorder::events.clear();
    }
    void tick(uint64_t ms) {
        now += ms * kMs;
        mouse.update(now, host);
    }
    // The result tells whether the policy consumed the button; age_ms puts the event that far
    // before now.
    bool left(bool pressed, uint64_t age_ms = 0) {
        return mouse.control(now - age_ms * kMs, now, psx::MOUSE_LEFT, pressed, false);
    }

    PSXModMousePolicy pol = policy();
    psx::LocalMousePolicy mouse{nullptr,
                                [](void*, bool on) {
                                    // Switching on succeeds only if capture_ok is set, and
                                    // relative then shows the real outcome. Switching off stores
                                    // false and returns its negation, so a release reports
                                    // success.
                                    return on ? (Recorder::relative = Recorder::capture_ok)
                                              : !(Recorder::relative = false);
                                },
                                [](void*, uint32_t c) { Recorder::suppressed.push_back(c); },
                                [](void*, const char* text) { Recorder::notices.push_back(text); }};
    psx::LocalMouseHost host;
    uint64_t now = 0;
};

TEST_F(LocalMouse, LeftButtonCapturesAndReleaseEndsIt) {
    EXPECT_TRUE(left(true));
    EXPECT_TRUE(mouse.captured());
    EXPECT_TRUE(Recorder::relative);
    EXPECT_EQ(Recorder::suppressed, std::vector<uint32_t>{psx::MOUSE_LEFT});
    tick(5);
    mouse.motion(now - 1 * kMs, now, 3.5, -2.0);
    uint8_t rx = 0x80, ry = 0x80;
    mouse.sample(now, rx, ry);
    EXPECT_EQ(rx, 0x20);
    EXPECT_EQ(ry, 0xE0);
    EXPECT_TRUE(left(false));
    EXPECT_FALSE(mouse.captured());
    EXPECT_FALSE(Recorder::relative);
    EXPECT_EQ(Recorder::kinds(), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_DOUBLE_EQ(Recorder::events[1].dx, 3.5);
}

// Each case breaks one fact during a capture and expects the next update alone to release it, with
// no button event.
TEST_F(LocalMouse, LosingAnAllowingFactReleases) {
    struct Case {
        const char* what;
        void (*spoil)(psx::LocalMouseHost&);
    } cases[] = {
        {"digital frame", [](psx::LocalMouseHost& h) { h.analog = 0; }},
        {"right stick moved", [](psx::LocalMouseHost& h) { h.right_stick_active = 1; }},
        {"start held", [](psx::LocalMouseHost& h) { h.start_pressed = 1; }},
        {"focus lost", [](psx::LocalMouseHost& h) { h.window_focused = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx::LocalMouseHost good = host;
        ASSERT_TRUE(left(true));
        Recorder::events.clear();
        c.spoil(host);
        tick(16);
        EXPECT_FALSE(mouse.captured());
        // Must stop the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(Recorder::events.empty());
        EXPECT_EQ(Recorder::events.front().kind, 0u);
        // Restores the facts, lifts the button and runs an update, so the next case can capture
        // again.
        host = good;
        left(false);
        tick(16);
    }
    Recorder::accept = false;
    tick(16);
    EXPECT_FALSE(left(true)) << "the predicate refuses: not consumed";
    EXPECT_FALSE(mouse.captured());
}

TEST_F(LocalMouse, StaleEventsRelease) {
    ASSERT_TRUE(left(true));
    tick(1);
    Recorder::events.clear();
    // The clock stands at 1001 ms and the event at 701 ms, so it is too old to act on and ends the
    // capture without a motion event.
    mouse.motion(now - 300 * kMs, now, 1, 1);
    EXPECT_FALSE(mouse.captured());
    EXPECT_EQ(Recorder::kinds(), std::vector<uint32_t>{0});

    left(false);
    tick(16);
    ASSERT_TRUE(left(true));
    Recorder::events.clear();
    // Stamped with the current time, so only the NAN can cause the release.
    mouse.motion(now, now, NAN, 0);
    EXPECT_FALSE(mouse.captured()) << "a non-finite motion releases";
}

TEST_F(LocalMouse, EscapeReleasesOnlyWhileCaptured) {
    EXPECT_FALSE(mouse.control(now, now, psx::MOUSE_ESCAPE, true, false));
    ASSERT_TRUE(left(true));
    EXPECT_TRUE(mouse.control(now, now, psx::MOUSE_ESCAPE, true, false));
    EXPECT_FALSE(mouse.captured());
    EXPECT_EQ(Recorder::suppressed.back(), uint32_t(psx::MOUSE_ESCAPE));
}

// Hold mode 1 reports the right button; mode 2 is tried with Left Alt while that control is bound
// to player 1.
TEST_F(LocalMouse, HoldIsReportedUnlessBoundToPlayerOne) {
    ASSERT_TRUE(left(true));
    Recorder::events.clear();
    mouse.control(now, now, psx::MOUSE_RIGHT, true, false);
    mouse.control(now, now, psx::MOUSE_RIGHT, false, false);
    EXPECT_EQ(Recorder::kinds(), (std::vector<uint32_t>{3, 4}));

    PSXModMousePolicy alt = policy(2);
    psx::LocalMousePolicy second(
        nullptr, [](void*, bool) { return true; }, [](void*, uint32_t) {},
        [](void*, const char* t) { Recorder::notices.push_back(t); });
    ASSERT_TRUE(second.install(&alt));
    host.hold_bound = 1;
    second.update(now, host);
    // The second update with the same binding must not repeat the notice.
    second.update(now + kMs, host);
    EXPECT_EQ(Recorder::notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    ASSERT_TRUE(second.control(now + kMs, now + kMs, psx::MOUSE_LEFT, true, false));
    // Drops the events of the capture itself, so an empty list proves Left Alt added none.
    Recorder::events.clear();
    second.control(now + kMs, now + kMs, psx::MOUSE_LEFT_ALT, true, false);
    EXPECT_TRUE(Recorder::events.empty()) << "no hold while Left Alt plays for player 1";
}

TEST_F(LocalMouse, BadSampleReleasesAndKeepsTheStick) {
    ASSERT_TRUE(left(true));
    // 300 does not fit a stick byte (0 to 255). The other axis is valid, yet neither may be
    // written.
    Recorder::next_sample = {16, 1, 300, 0x10};
    uint8_t rx = 0x80, ry = 0x80;
    mouse.sample(now, rx, ry);
    EXPECT_EQ(rx, 0x80);
    EXPECT_EQ(ry, 0x80);
    EXPECT_FALSE(mouse.captured());
}

// The press is consumed although nothing was captured, and a second failure adds no second notice.
TEST_F(LocalMouse, FailedCaptureIsConsumedAndToldOnce) {
    Recorder::capture_ok = false;
    EXPECT_TRUE(left(true));
    EXPECT_FALSE(mouse.captured());
    left(false);
    tick(16);
    EXPECT_TRUE(left(true));
    EXPECT_EQ(Recorder::notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST_F(LocalMouse, RegistrationIsCheckedAndSingle) {
    EXPECT_FALSE(mouse.install(&pol)) << "one is already installed";
    psx::LocalMousePolicy fresh(
        nullptr, [](void*, bool) { return true; }, [](void*, uint32_t) {}, [](void*, const char*) {});
    // Each rejected copy differs from the good policy in one field, so the cause of a refusal is
    // plain.
    PSXModMousePolicy bad = pol;
    bad.struct_size = 31;
    EXPECT_FALSE(fresh.install(&bad));
    bad = pol;
    bad.hold_mode = 3;
    EXPECT_FALSE(fresh.install(&bad));
    bad = pol;
    bad.sample = nullptr;
    EXPECT_FALSE(fresh.install(&bad));
    EXPECT_FALSE(fresh.install(nullptr));
    // The refusals above must not use up the single registration.
    EXPECT_TRUE(fresh.install(&pol));
}

}  // namespace

namespace {

// The host side: controls latched for player 1 are swallowed until released; registration is single.
TEST(LocalMouseHost, LatchedControlsAndRegistration) {
    // The registration is global, so it is cleared both before and after the test.
    psx_local_mouse_clear();
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    // Marks the control that the left-button event matches. The press is swallowed, and the
    // release is swallowed too and lifts the mark.
    psx_keybinds_suppress_control(1, 513);
    EXPECT_TRUE(psx_local_mouse_event(down));
    EXPECT_TRUE(psx_local_mouse_event(up));
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 0);
    EXPECT_FALSE(psx_local_mouse_event(down)) << "player input again";
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    EXPECT_FALSE(psx_local_mouse_event(esc));

    const PSXModMousePolicy pol = policy();
    EXPECT_TRUE(psx_mod_set_local_mouse_policy(&pol));
    EXPECT_TRUE(psx_local_mouse_installed());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psx_mod_set_local_mouse_policy(&pol));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("local mouse policy rejected"), std::string::npos);
    psx_local_mouse_begin(nullptr, true);
    EXPECT_FALSE(psx_local_mouse_event(down)) << "no game window: the click stays player input";
    uint8_t rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(true, true, 0xFFFF, rx, ry);
    EXPECT_EQ(rx, 0x80);
    psx_local_mouse_clear();
    EXPECT_FALSE(psx_local_mouse_installed());
}

}  // namespace
