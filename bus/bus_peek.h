// Looking at guest memory without touching the machine: no device register is read, no counter moves.
#pragma once

#include <cstdint>

extern "C" {

// The byte as RAM, the scratchpad or the ROM holds it; 0 (out untouched) where nothing can be peeked, such as a
// device register.
int psx_peek_byte(uint32_t address, uint8_t* out);

}  // extern "C"
