// Pieces shared by the last-run report, the fatal paths and the freeze watchdog.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies up to length bytes of guest memory at address: the scratchpad (cut at its end) or RAM below 8 MiB
// physical (masked, cut at the RAM size); anything else copies nothing. Returns the bytes copied.
uint32_t crash_guest_peek(uint32_t address, uint32_t length, uint8_t* out);
// The target of the JAL/J word 8 bytes below ra, when ra >= 8 and that word reads whole as a jump; else 0.
uint32_t crash_jal_target(uint32_t ra);
// The start of the ra and s0 peeks: back by `back` bytes from the word-aligned value unless that would pass 0.
inline uint32_t crash_peek_start(uint32_t value, uint32_t back) {
    const uint32_t base = value & ~3u;
    return base >= back ? base - back : base;
}
// True while a fatal-signal handler writes: the report then skips the parts that need the C library's
// formatting or locks.
extern volatile int g_crash_in_signal;
