/*
 * Gives a monotonic millisecond clock and sleeps that continue with the remaining time after a
 * signal interrupts them.
 */
#include "platform/clock.h"

#include <ctime>

extern "C" {

uint64_t psx_host_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void psx_host_sleep_micros(uint32_t micros) {
    if (micros == 0) return;
    timespec ts{time_t(micros / 1000000u), long(micros % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
    }
}

void psx_host_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    // The cap keeps the product at 1000000000, which fits 32 bits.
    psx_host_sleep_micros((ms < 1000000u ? ms : 1000000u) * 1000u);
}

}  // extern "C"
