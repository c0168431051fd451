// Small services the host shell installs for the execution core.
#pragma once

#include <cstdint>

extern "C" {

// Reads size bytes of guest RAM little-endian at (address & (RAM size - 1)); 0 when RAM is not set up or
// size is 0. Installed as the speed factor's RAM reader.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);

}  // extern "C"
