// The rate-adaptive buffer: set-up, priming, underruns and overflows, and the fill controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/rate_adaptive_buffer.h"

namespace {

// Drives the resampling buffer directly, pushing stereo frames at 44,100 Hz and pulling them at a
// device rate, with no audio device or guest machine. Pushes raise the fill; pulls lower it, start
// playback once the target is reached and run the controller that steers the fill back to 180 ms.
// The expected numbers hang together: the fill starts at -15 frames, so 15 + 7,938 pushed frames
// make exactly 180 ms. Changing the default settings moves most of these figures.
RabConfig host_config(double device_rate = 44100.0) {
    RabConfig c;
    rab_config_defaults(&c);
    c.source_rate = 44100.0;
    c.device_rate = device_rate;
    return c;
}

// Ties rab_init and rab_free to a scope. Pass it by reference, as simulate does, because a copy
// would run rab_free a second time on the same state.
struct Rab {
    RabBuffer b{};
    explicit Rab(const RabConfig& c) { EXPECT_EQ(rab_init(&b, &c), 0); }
    ~Rab() { rab_free(&b); }
};

// Both channels carry the same sine, so the vector holds two values per frame. One cycle takes
// about 126 frames.
std::vector<int16_t> tone(int frames, int16_t amplitude = 8000) {
    std::vector<int16_t> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) v[size_t(i) * 2] = v[size_t(i) * 2 + 1] = int16_t(amplitude * std::sin(i * 0.05));
    return v;
}

TEST(RateAdaptiveBuffer, InitRefusesBadConfigurationsBeforeTouchingTheBuffer) {
    struct Case {
        const char* name;
        void (*change)(RabConfig&);
        int32_t expected;
    };
    const Case cases[] = {
        {"odd taps", [](RabConfig& c) { c.taps = 31; }, 3},
        {"too few taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"too few phases", [](RabConfig& c) { c.phases = 8; }, 4},
        {"no device rate", [](RabConfig& c) { c.device_rate = 0; }, 5},
        {"three channels", [](RabConfig& c) { c.channels = 3; }, 2},
    };
    for (const Case& k : cases) {
        // Each case spoils one field of a good configuration, so the code returned points at that
        // field alone. The buffer is filled with a pattern first, and its first byte must survive
        // the refusal; nothing is freed, as nothing was set up.
        RabConfig c = host_config();
        k.change(c);
        RabBuffer b;
        std::memset(&b, 0x5A, sizeof b);
        EXPECT_EQ(rab_init(&b, &c), k.expected) << k.name;
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&b)[0], 0x5A) << k.name;
    }
    RabConfig c = host_config();
    EXPECT_EQ(rab_init(nullptr, &c), 1);
}

TEST(RateAdaptiveBuffer, HostSettingsGiveTheRingAndStartPosition) {
    Rab r(host_config());
    EXPECT_EQ(r.b.capacity, 12382u);
    // Reading starts 15 frames in while nothing has been written, which is why the fill begins at
    // -15.
    EXPECT_EQ(r.b.read_pos, 15.0);
    EXPECT_NEAR(r.b.step, 1.0, 1e-12);
}

TEST(RateAdaptiveBuffer, PrimesAtTheTargetAndFadesIn) {
    Rab r(host_config());
    std::vector<int16_t> out(2 * 64);
    rab_pull(&r.b, out.data(), 64);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(r.b.stats.underrun_frames, 0u) << "an empty buffer is silent, not an underrun";

    const auto constant = std::vector<int16_t>(2 * 7952, 16384);
    // 7,952 - 15 = 7,937 frames, and 180 ms at 44,100 Hz is 7,938. The single frame pushed next
    // closes the gap, and the pull after it primes the buffer.
    rab_push(&r.b, constant.data(), 7952);
    rab_pull(&r.b, out.data(), 1);
    EXPECT_EQ(r.b.primed, 0) << "7,952 pushed frames are one short of the 180 ms target";
    rab_push(&r.b, constant.data(), 1);
    rab_pull(&r.b, out.data(), 64);
    EXPECT_EQ(r.b.primed, 1);
    EXPECT_LT(std::abs(out[0]), 200) << "output starts with a fade-in from silence";
    std::vector<int16_t> more(2 * 256);
    rab_pull(&r.b, more.data(), 256);
    // A constant input makes the gain readable straight from the output: after 320 pulled frames
    // the fade is over and the level matches the input.
    EXPECT_NEAR(more[2 * 255], 16384, 40) << "unity gain once faded in";
}

TEST(RateAdaptiveBuffer, RunningDryHoldsAndFadesWithinThreeMilliseconds) {
    Rab r(host_config());
    const auto constant = std::vector<int16_t>(2 * 8000, 16384);
    rab_push(&r.b, constant.data(), 8000);
    std::vector<int16_t> out(2 * 8000);
    // At most 7,985 of the 8,000 pushed frames can be played, because the fill starts at -15, so
    // the end of this pull is already dry.
    rab_pull(&r.b, out.data(), 8000);  // drains the buffer into underruns
    const uint64_t underruns = r.b.stats.underrun_frames;
    EXPECT_GT(underruns, 0u);
    std::vector<int16_t> tail(2 * 200);
    rab_pull(&r.b, tail.data(), 200);
    EXPECT_EQ(r.b.stats.underrun_frames, underruns + 200) << "every dry frame counts";
    // The held sample fades to silence within 133 frames of the first dry one.
    const size_t silent_from = size_t(133 - underruns) * 2;
    // Three milliseconds are 132.3 frames, rounded up to 133, and the dry frames of the first pull
    // already used part of them. With 20 such frames, silence would begin 113 frames into the
    // tail, at index 226. This relies on the first pull ending with fewer than 133 dry frames.
    for (size_t i = silent_from; i < tail.size(); ++i) EXPECT_EQ(tail[i], 0) << i;
    EXPECT_NE(tail[0], 0) << "the last value is held while it fades";
}

TEST(RateAdaptiveBuffer, OverfullPushesDropTheOldestFrames) {
    Rab r(host_config());
    const auto frames = tone(12396);
    rab_push(&r.b, frames.data(), 12396);  // the fill starts at -15: this leaves capacity - 1 frames
    const uint64_t drops = r.b.stats.overflow_drops;
    EXPECT_EQ(drops, 0u);
    // 12,396 - 15 = 12,381 frames, one below the capacity of 12,382, is as full as the ring gets.
    // Each further frame therefore pushes out an old one, 100 in all.
    rab_push(&r.b, frames.data(), 100);
    EXPECT_EQ(r.b.stats.overflow_drops, drops + 100);
}

// One simulated second after another: the device pulls 10 ms at a time, the guest pushes what it made.
double simulate(Rab& r, int seconds, double source_per_device = 1.0) {
    const int pull = int(r.b.config.device_rate / 100);
    std::vector<int16_t> out(size_t(pull) * 2);
    const auto frames = tone(2000);
    double owed = 0;
    for (int step = 0; step < seconds * 100; ++step) {
        // The fraction of a frame is carried to the next step, so the long-run rate is exact. At a
        // ratio of 1.001 the guest owes 441.441 frames a step and pushes 441, 441, then 442. A
        // push must stay within the 2,000 frames of the tone.
        owed += 441.0 * source_per_device;
        const int n = int(owed);
        owed -= n;
        rab_push(&r.b, frames.data(), n);
        rab_pull(&r.b, out.data(), pull);
    }
    return r.b.stats.fill_ms;  // what the controller regulates: the fill just before a pull
}

TEST(RateAdaptiveBuffer, ConvergesOnTheTargetFromTooFull) {
    Rab r(host_config(48000.0));
    const auto frames = tone(11000);
    rab_push(&r.b, frames.data(), 11000);  // about 250 ms
    // The excess is about 69 ms, or 3,050 frames. Even a steady 0.5 % correction removes just 220
    // frames a second and would need some 14 seconds, hence the long run.
    const double fill = simulate(r, 90);
    EXPECT_NEAR(fill, 180.0, 4.0);
    EXPECT_LE(std::fabs(r.b.correction), 0.005);
}

TEST(RateAdaptiveBuffer, ConvergesOnTheTargetFromTooEmpty) {
    Rab r(host_config(48000.0));
    const auto frames = tone(8000);
    rab_push(&r.b, frames.data(), 8000);  // primes
    std::vector<int16_t> out(2 * 4000);
    rab_pull(&r.b, out.data(), 1);
    // 4,001 device frames at 48,000 Hz use up about 3,676 source frames, which leaves roughly
    // 4,309, or 98 ms.
    rab_pull(&r.b, out.data(), 4000);  // down to about 100 ms
    EXPECT_LT(rab_fill_ms(&r.b), 110.0);
    rab_pull(&r.b, out.data(), 1);  // the fill the output reads: the one before a pull
    EXPECT_LT(r.b.stats.fill_ms, 110.0);
    const double fill = simulate(r, 90);
    EXPECT_NEAR(fill, 180.0, 4.0);
}

TEST(RateAdaptiveBuffer, ControllerDeadbandAndSlewLimit) {
    Rab r(host_config());
    const auto frames = tone(12000);
    rab_push(&r.b, frames.data(), 15 + 7938);  // exactly 180 ms
    std::vector<int16_t> out(2 * 441);
    rab_pull(&r.b, out.data(), 441);
    EXPECT_EQ(r.b.smoothed_error, 0.0);
    // The first 441 frames replace what the last pull used and the other 882 add 20 ms. One pull
    // of 441 frames lasts 10 ms, so the correction may move by at most 0.0075 * 0.01 = 0.000075.
    rab_push(&r.b, frames.data(), 441 + 882);  // 200 ms
    rab_pull(&r.b, out.data(), 441);
    EXPECT_GT(r.b.smoothed_error, 0.0);
    EXPECT_LE(r.b.correction, 0.0075 * 0.01 + 1e-12) << "at most 0.75 % per second of pulled audio";
    EXPECT_EQ(r.b.integral, 0.0);
}

}  // namespace
