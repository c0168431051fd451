#pragma once
// The host's monotonic clock and sleeps.

#include <cstdint>

extern "C" {

uint64_t psx_host_mono_ms(void);
void psx_host_sleep_micros(uint32_t micros);
// Sleeps at most a thousand seconds.
void psx_host_sleep_ms(uint32_t ms);

}  // extern "C"
