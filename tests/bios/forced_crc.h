// Test data with a chosen CRC-32: four bytes appended to any data make the CRC of the whole equal a target,
// so a test can stand in for a known BIOS dump without holding one.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/hash.h"
#include "psx_runtime.h"

inline std::vector<uint8_t> with_forced_crc(std::vector<uint8_t> data, uint32_t target) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    uint32_t want = target ^ 0xFFFFFFFFu;
    uint32_t index[4];
    for (int k = 3; k >= 0; --k) {
        uint32_t i = 0;
        while ((table[i] >> 24) != (want >> 24)) ++i;
        index[k] = i;
        want = (want ^ table[i]) << 8;
    }
    uint32_t reg = crc32_compute(data.data(), data.size()) ^ 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
        data.push_back(uint8_t((reg ^ index[k]) & 0xFFu));
        reg = (reg >> 8) ^ table[index[k]];
    }
    return data;
}
