/*
 * Assembles up to four bytes of guest RAM into one little-endian value, clipping larger sizes and
 * wrapping at the end of RAM.
 */
#include "shell/guest_services.h"

#include "bus/bus.h"

extern "C" uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || ram_size == 0 || size == 0) return 0;
    if (size > 4) size = 4;
    uint32_t v = 0;
    // The mask wraps correctly only for a RAM size that is a power of two.
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t(ram[(address + i) & (ram_size - 1)]) << (8 * i);
    return v;
}
