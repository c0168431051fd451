// The guest RAM range rule the plug-ins' block writes and uploads share.
#pragma once

#include <cstdint>

#include "bus/bus.h"

// Whether length bytes from the guest address lie in guest RAM: the address below 0xC0000000, its physical address
// inside the RAM size and the RAM left from there at least length bytes.
inline bool mod_guest_ram_range(uint32_t address, uint32_t length) {
    if (address >= 0xC0000000u) return false;
    const uint32_t physical = address & 0x1FFFFFFFu;
    return physical < g_psx_ram_size && length <= g_psx_ram_size - physical;
}
