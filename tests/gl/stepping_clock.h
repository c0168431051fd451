// A presentation clock for tests: one microsecond passes at every look at the counter, and a sleep moves the
// clock on by its length at once. `Sample`, when given, is called at every sleep and its answers are kept, so a
// test can see what the window showed while the present path waited. Each `Sample` gets a clock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "gl/frame_pacer.h"

namespace stepping_clock {

inline uint32_t no_sample() { return 0; }

template <uint32_t (*Sample)() = no_sample>
struct Clock {
    static inline uint64_t now = 0;
    static inline std::vector<uint32_t> seen;
    static uint64_t counter() { return ++now; }
    static uint64_t frequency() { return 1000000; }
    static uint64_t ticks() { return now / 1000; }
    static void sleep(uint32_t ms) {
        if (Sample != no_sample) seen.push_back(Sample());
        now += uint64_t(ms) * 1000;
    }
    static inline const PresentClock clock = {counter, frequency, ticks, sleep};
};

}  // namespace stepping_clock
