// The local mouse as port 1's right stick: a plug-in's mouse policy, the capture state machine that decides
// when the mouse belongs to it, and the host side that feeds it SDL events, the window and the pad frame.
// Anything doubtful (a stale or out-of-order event, a bad sample, a lost condition) releases the capture.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/host_input.h"
#include "sio/host_input.h"

namespace psx {

namespace {
// 250 ms, used both as the greatest age of an event and as the longest gap between updates before
// the clock counts as having jumped.
constexpr uint64_t kFreshNs = 250000000ull;
constexpr uint32_t kPolicySize = sizeof(PSXModMousePolicy);
constexpr uint32_t kEventSize = sizeof(PSXModMouseEvent);
constexpr uint32_t kSampleSize = sizeof(PSXModMouseSample);
// Plug-ins pass these records across a binary interface and install() compares their sizes, so a
// changed layout has to stop the build.
static_assert(kPolicySize == 32 && kEventSize == 32 && kSampleSize == 16, "plug-in record sizes");
}  // namespace

LocalMousePolicy::LocalMousePolicy(void* user, CaptureFn capture, SuppressFn suppress, NoticeFn notice)
    : user_(user), capture_(capture), suppress_(suppress), notice_(notice) {}

// Takes one policy at a time; another is refused until clear(). The record is copied, but its
// functions must stay callable. installed_ is set before release() so that the sink receives an
// initial kind 0 event.
bool LocalMousePolicy::install(const PSXModMousePolicy* policy) {
    if (policy == nullptr || installed_ || policy->struct_size != kPolicySize || policy->hold_mode > 2 ||
        policy->predicate == nullptr || policy->event_sink == nullptr || policy->sample == nullptr)
        return false;
    policy_ = *policy;
    installed_ = true;
    release();
    return true;
}

void LocalMousePolicy::reset() {
    release();
    host_.supplied = 0;
    host_.analog = 0;
}

// Turns the capture off directly instead of through release(), which would send one more event to
// the policy being dropped.
void LocalMousePolicy::clear() {
    if (captured_) capture_(user_, false);
    policy_ = PSXModMousePolicy{};
    installed_ = false;
    host_ = LocalMouseHost{};
    last_update_ = last_event_ = epoch_ = 0;
    updated_ = event_time_valid_ = captured_ = hold_down_ = hold_latched_ = left_down_ = capture_started_ =
        hold_pending_ = hold_notice_shown_ = capture_failure_notice_shown_ = false;
}

// The kinds sent are 0 for release, 1 for capture, 2 for motion, 3 for hold pressed and 4 for hold
// ended. The record lives on this stack frame, so a sink must copy what it wants to keep.
void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) {
    if (!installed_) return;
    const PSXModMouseEvent e = {kEventSize, kind, time, x, y};
    policy_.event_sink(&e);
}

uint32_t LocalMousePolicy::hold_control() const {
    if (policy_.hold_mode == 1) return MOUSE_RIGHT;
    return policy_.hold_mode == 2 ? uint32_t(MOUSE_LEFT_ALT) : 0u;
}

// The predicate comes last, so the plug-in is asked only when a policy is installed and the host's
// own conditions hold.
bool LocalMousePolicy::allowed() const {
    return installed_ && host_.window_focused && host_.keyboard_focus && host_.supplied && host_.analog &&
           !host_.right_stick_active && !host_.start_pressed && policy_.predicate(host_.buttons) != 0;
}

// Moving epoch_ to the last update makes fresh() refuse events stamped earlier. A hold control
// still down is latched and must be let go before it counts again. The kind 0 event is sent even
// without a capture, so a sink must accept repeats. left_down_ and capture_started_ survive,
// because the button's release is still to come.
void LocalMousePolicy::release() {
    if (captured_) capture_(user_, false);
    epoch_ = last_update_;
    event_time_valid_ = false;
    captured_ = false;
    hold_pending_ = false;
    hold_latched_ = hold_down_;
    dispatch(0, 0, 0, 0);
}

// n >= e is tested first so that the unsigned difference cannot wrap. With n at 1000 ms, an event
// from 800 ms passes and one from 700 ms is too old. Equal stamps are accepted.
bool LocalMousePolicy::fresh(uint64_t e, uint64_t n) const {
    return n >= e && n - e <= kFreshNs && e >= epoch_ && (!event_time_valid_ || e >= last_event_);
}

// Unlike fresh(), this ends the capture when the time is refused.
bool LocalMousePolicy::valid_time(uint64_t e, uint64_t n) {
    if (fresh(e, n)) return true;
    release();
    return false;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    host_ = host;
    // The first update has nothing to compare with. Later, a clock that runs backwards or a gap
    // above kFreshNs means input may have been missed, so the capture is dropped.
    const bool jumped = updated_ && (now < last_update_ || now - last_update_ > kFreshNs);
    last_update_ = now;
    updated_ = true;
    if (jumped) release();
    if (!allowed()) release();
    if (!host.hold_bound) {
        hold_notice_shown_ = false;
        return;
    }
    if (!hold_notice_shown_) {
        hold_notice_shown_ = true;
        notice_(user_, "Mouse hold disabled: control is bound to P1");
    }
    // The hold control was bound to a pad input during a capture. The capture goes on, but a hold
    // in progress is ended and the control stays latched until it is released.
    if (captured_ && !hold_latched_) {
        hold_latched_ = true;
        if (hold_pending_) {
            hold_pending_ = false;
            last_event_ = std::max(last_event_, now);
            dispatch(4, 0, 0, 0);
        }
    }
}

// True means the event is consumed. A left press starts a capture and its release ends it, and
// Escape breaks it off. The hold control is only watched, so its events return false and pass on.
bool LocalMousePolicy::control(uint64_t e, uint64_t n, uint32_t c, bool pressed, bool repeat) {
    if (c == MOUSE_LEFT) {
        if (pressed) {
            if (repeat || left_down_) return false;
            // Recorded before the conditions are tested, so a press that starts no capture is
            // still paired with its release.
            left_down_ = true;
            if (captured_ || !installed_) return false;
            const bool facts = host_.window_focused && host_.keyboard_focus && host_.supplied && host_.analog &&
                               !host_.right_stick_active && !host_.start_pressed;
            if (!facts || policy_.predicate(host_.buttons) == 0) return false;
            if (!valid_time(e, n)) return false;
            last_event_ = e;
            event_time_valid_ = true;
            // Latched before the capture is tried, so that a left button bound to a pad input does
            // not press it as well. capture_started_ then makes the release count as consumed too,
            // even if the capture fails or ends early.
            suppress_(user_, MOUSE_LEFT);
            capture_started_ = true;
            if (capture_(user_, true)) {
                captured_ = true;
                hold_latched_ = hold_down_;
                dispatch(1, e, 0, 0);
                return true;
            }
            // captured_ is still false here, so release() would not undo a half-made capture; this
            // call does.
            capture_(user_, false);
            release();
            if (!capture_failure_notice_shown_) {
                capture_failure_notice_shown_ = true;
                notice_(user_, "Mouse capture failed; native controls remain active");
            }
            return true;
        }
        left_down_ = false;
        const bool started = capture_started_;
        capture_started_ = false;
        if (captured_ || started) {
            // Worked out before release() clears captured_. Normally epoch_ would become the last
            // update, say 1000 ms, and a quick new press stamped 995 would be refused; after an
            // orderly release at 990, epoch_ becomes 990 and the press passes.
            const bool keep_epoch =
                captured_ && allowed() && fresh(e, n) && n >= last_update_ && n - last_update_ <= kFreshNs;
            release();
            if (keep_epoch) epoch_ = e;
        }
        return started;
    }
    if (c != 0 && c == hold_control()) {
        const bool was_down = hold_down_;
        hold_down_ = pressed;
        if (!pressed) {
            hold_latched_ = false;
            // A pending hold ends even when the release event is stale; the last update then
            // stands in for its time.
            if (captured_ && hold_pending_) {
                hold_pending_ = false;
                last_event_ = std::max(last_event_, fresh(e, n) ? e : last_update_);
                dispatch(4, 0, 0, 0);
            }
            return false;
        }
        if (repeat || was_down || !captured_ || host_.hold_bound || hold_latched_) return false;
        if (!valid_time(e, n)) return false;
        last_event_ = e;
        event_time_valid_ = true;
        hold_pending_ = true;
        dispatch(3, e, 0, 0);
        return false;
    }
    if (c == MOUSE_ESCAPE && pressed && captured_) {
        suppress_(user_, MOUSE_ESCAPE);
        release();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now) {
    if (left_down_) control(now, now, MOUSE_LEFT, false, false);
}

void LocalMousePolicy::motion(uint64_t e, uint64_t n, double dx, double dy) {
    if (!captured_) return;
    const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
    if (!allowed() || !sane) {
        release();
        return;
    }
    // Tested before the time, so an empty motion neither ends the capture nor moves last_event_.
    if (dx == 0 && dy == 0) return;
    if (!valid_time(e, n)) return;
    last_event_ = e;
    event_time_valid_ = true;
    dispatch(2, e, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t& rx, uint8_t& ry) {
    if (!captured_) return;
    if (!allowed()) {
        release();
        return;
    }
    PSXModMouseSample s = {kSampleSize, 0, 0x80, 0x80};
    policy_.sample(now, &s);
    // The range is checked before the cast below, which would turn 256 into 0. An invalid answer
    // ends the capture and leaves rx and ry as the pad had them.
    if (s.struct_size != kSampleSize || s.active > 1 || s.x >= 256 || s.y >= 256) {
        release();
        return;
    }
    if (s.active == 1) {
        rx = uint8_t(s.x);
        ry = uint8_t(s.y);
    }
}

}  // namespace psx

namespace {

SDL_Window* window_ = nullptr;
psx::LocalMouseHost host_;

bool capture(void*, bool on) { return platform_window_relative_mouse(window_, on); }

int32_t binding_code(uint32_t control) {
    // Matches the mouse codes of the key bindings: button 3 gives 515. The result 0 means no
    // binding code, which callers test for.
    if (control >= 1 && control <= 5) return 512 + int32_t(control);
    if (control == psx::MOUSE_ESCAPE) return SDL_SCANCODE_ESCAPE;
    if (control == psx::MOUSE_LEFT_ALT) return SDL_SCANCODE_LALT;
    return 0;
}

void suppress(void*, uint32_t control) {
    const int32_t code = binding_code(control);
    if (code != 0) psx_keybinds_suppress_control(1, code);
}

void notice(void*, const char*) {}

psx::LocalMousePolicy& state() {
    static psx::LocalMousePolicy policy(nullptr, capture, suppress, notice);
    return policy;
}

void host_update(uint64_t now) {
    const uint32_t flags = window_ ? SDL_GetWindowFlags(window_) : 0;
    host_.keyboard_focus = window_ != nullptr && SDL_GetKeyboardFocus() == window_ &&
                           !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    const int32_t hold = binding_code(state().hold_control());
    bool bound = false;
    for (int row = 0; row < kKeybindRows && hold != 0; ++row)
        bound = bound || psx_keybinds_get_button(1, row) == hold || psx_keybinds_get_button_alt(1, row) == hold;
    host_.hold_bound = bound ? 1 : 0;
    state().update(now, host_);
}

bool is_game_window(uint32_t window_id) { return window_ != nullptr && SDL_GetWindowID(window_) == window_id; }

// A control event: consumed when its binding code is latched for player 1 or the policy takes it; a release
// clears the latch.
bool feed_control(uint64_t e, uint64_t n, uint32_t control, bool pressed, bool repeat) {
    const int32_t code = binding_code(control);
    // Read before control() runs, since that may set the latch during this very event. On a
    // release the latch is cleared last, so the release of a consumed press is consumed as well.
    const bool latched = code != 0 && psx_keybinds_control_suppressed(1, code);
    const bool taken = state().installed() && state().control(e, n, control, pressed, repeat);
    if (!pressed && code != 0) psx_keybinds_release_control(1, code);
    return latched || taken;
}

}  // namespace

extern "C" bool psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy) {
    if (state().install(policy)) return true;
    std::fprintf(stderr,
                 "kelvardin: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy ? policy->struct_size : 0u, uint32_t(sizeof(PSXModMousePolicy)));
    return false;
}

bool psx_local_mouse_installed(void) { return state().installed(); }

void psx_local_mouse_clear(void) {
    // Must come before window_ is set to null, because ending a capture calls capture() with that
    // window.
    state().clear();
    host_ = psx::LocalMouseHost{};
    window_ = nullptr;
}

void psx_local_mouse_reset(void) {
    state().reset();
    // The copy here is cleared too, since the next host_update() hands it over whole and would
    // bring the old values back.
    host_.supplied = 0;
    host_.analog = 0;
}

void psx_local_mouse_begin(SDL_Window* window, bool focused) {
    if (!state().installed()) return;
    const uint64_t now = platform_input_now_ns();
    // The reset comes before the assignment so that a capture is ended on the window that holds
    // it.
    if (window != window_) state().reset();
    window_ = window;
    host_.window_focused = focused ? 1 : 0;
    host_update(now);
    // A release may never arrive as an event, for example when it happens outside the window, so
    // the real button state is polled and the release supplied.
    if (state().left_down() && !(SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK)) state().sync_left(now);
    if (state().hold_down()) {
        const uint32_t hold = state().hold_control();
        const bool up = hold == psx::MOUSE_LEFT_ALT ? !SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LALT]
                                                    : !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK);
        if (up) state().control(now, now, hold, false, false);
    }
}

bool psx_local_mouse_event(const SDL_Event& ev) {
    const uint64_t now = platform_input_now_ns();
    const uint64_t e = platform_event_time_ns(ev);
    const bool installed = state().installed();
    if (installed) {
        host_update(now);
        if (ev.type == SDL_WINDOWEVENT && is_game_window(ev.window.windowID) &&
            (ev.window.event == SDL_WINDOWEVENT_HIDDEN || ev.window.event == SDL_WINDOWEVENT_MINIMIZED ||
             ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)) {
            state().reset();
            return false;
        }
    }
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Scancode sc = ev.key.keysym.scancode;
        const uint32_t control = sc == SDL_SCANCODE_ESCAPE ? uint32_t(psx::MOUSE_ESCAPE)
                                 : sc == SDL_SCANCODE_LALT ? uint32_t(psx::MOUSE_LEFT_ALT)
                                                           : 0u;
        if (control == 0) {
            // Any other key only answers to the latch, and only while no policy owns the controls.
            if (installed || sc <= 0 || sc > 511) return false;
            const bool latched = psx_keybinds_control_suppressed(1, int32_t(sc)) != 0;
            if (ev.type == SDL_KEYUP) psx_keybinds_release_control(1, int32_t(sc));
            return latched;
        }
        if (installed && !is_game_window(ev.key.windowID)) return false;
        return feed_control(e, now, control, ev.type == SDL_KEYDOWN, ev.key.repeat != 0);
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button < 1 || ev.button.button > 5) return false;
        const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        // Only presses are tied to the game window. A release from elsewhere still gets through,
        // so left_down_ and the latch do not stick.
        if (down && installed && !is_game_window(ev.button.windowID)) return false;
        return feed_control(e, now, ev.button.button, down, false);
    }
    case SDL_MOUSEMOTION:
        if (installed && ev.motion.which != SDL_TOUCH_MOUSEID && is_game_window(ev.motion.windowID))
            state().motion(e, now, ev.motion.xrel, ev.motion.yrel);
        return false;
    default: return false;
    }
}

void psx_local_mouse_pad(bool supplied, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry) {
    if (!state().installed()) return;
    const uint64_t now = platform_input_now_ns();
    host_.supplied = supplied ? 1 : 0;
    host_.analog = analog ? 1 : 0;
    host_.right_stick_active = (rx != 0x80 || ry != 0x80) ? 1 : 0;
    // The pad word is active low, so a cleared 0x0008 bit, as in 0xFFF7, means Start is pressed,
    // which rules out a capture.
    host_.start_pressed = (buttons & 0x0008) ? 0 : 1;
    host_.buttons = buttons;
    host_update(now);
    // Comes after host_update(), which may have ended the capture on this frame's values; rx and
    // ry then keep the pad's position.
    state().sample(now, rx, ry);
}
