// Looking at guest memory without touching the machine: no device register is read, no counter moves.
#pragma once

#include <cstdint>

extern "C" {

// The byte as RAM, the scratchpad or the ROM holds it; 0 (out untouched) where nothing can be peeked, such as a
// device register.
int psx_peek_byte(uint32_t address, uint8_t* out);
int psx_peek_word(uint32_t address, uint32_t* out);

}  // extern "C"

// The aligned word, half or byte at the address as a load would see it, 0 where nothing can be peeked: what code
// that must observe the machine without changing it reads in place of the bus.
inline uint32_t psx_peek_word_or_zero(uint32_t address) {
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}
inline uint32_t psx_peek_half_or_zero(uint32_t address) {
    return (psx_peek_word_or_zero(address) >> ((address & 2u) ? 16 : 0)) & 0xFFFFu;
}
inline uint32_t psx_peek_byte_or_zero(uint32_t address) {
    return (psx_peek_word_or_zero(address) >> (8u * (address & 3u))) & 0xFFu;
}
