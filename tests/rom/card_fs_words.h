// The memory-card file system's kernel words, entries and events as its tests on the kernel after start-up set
// them up and read them back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/rom/sio_bus_trace.h"

namespace card_fs_test {

using namespace sio_trace;

constexpr uint32_t kHandler = 0xBFC00EE0u, kInfoRequest = 0xBFC00CFCu;
constexpr uint32_t kErrorCallback = 0xBFC01570u, kTimeOutCallback = 0xBFC015E0u, kNewCardCallback = 0xBFC01650u;
constexpr uint32_t kReset = 0xBFC07578u, kPassFailWait = 0xBFC07604u, kNumberedWait = 0xBFC0767Cu;

constexpr uint32_t kStateWords = 0x4BA4, kFcbAddresses = 0x4BAC, kDone = 0x4C00, kLoadIndex = 0x4C78,
                   kLoadStep = 0x4C80, kFlags = 0xAE9C;  // error, time-out, new card, flag 4
constexpr uint32_t kPortClass = 0xF4000001u;
constexpr uint32_t kPortCodes[] = {0x0004, 0x8000, 0x0100, 0x2000};
constexpr uint32_t kFileClass = 2;  // the descriptor number of the file in the state-7 cases
constexpr uint32_t kFcb = 0x10200u;

// Events of the file system's port class for every event code, and one file event, all with `status` (0x2000
// waiting to be marked ready, 0x4000 ready).
inline void open_events(uint32_t status = 0x2000) {
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    std::vector<std::pair<uint32_t, uint32_t>> wanted;
    for (uint32_t code : kPortCodes) wanted.push_back({kPortClass, code});
    wanted.push_back({kFileClass, 4});
    size_t k = 0;
    for (uint32_t r = table; r < end && k < wanted.size(); r += 28) {
        if (word(r + 4) != 0) continue;
        set_word(r, wanted[k].first);
        set_word(r + 4, status);
        set_word(r + 8, wanted[k++].second);
        set_word(r + 12, 0x2000);
        set_word(r + 16, 0);
    }
    ASSERT_EQ(k, wanted.size());
}

inline bool delivered(uint32_t cls, uint32_t code) {
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    for (uint32_t r = table; r < end; r += 28)
        if (word(r) == cls && word(r + 8) == code) return word(r + 4) == 0x4000;
    ADD_FAILURE() << "no event " << std::hex << cls << "/" << code;
    return false;
}

// The event codes of the port events delivered, in kPortCodes order.
inline std::vector<uint32_t> port_events() {
    std::vector<uint32_t> out;
    for (uint32_t code : kPortCodes)
        if (delivered(kPortClass, code)) out.push_back(code);
    return out;
}

// The driver ending a transfer of `port_value`: B0:58 answers the port value recorded for the current port.
inline void ending_transfer(uint32_t port_value) {
    const uint32_t port = port_value >> 4;
    set_word(0x4C54, port);
    set_word(0x4C10 + 4 * port, port_value);
}

// ---- directory entries and the broken-sector list ---------------------------------------------------------

constexpr uint32_t kDirectory = 0x4E28, kBrokenList = 0x4C88, kFrameBuffers = 0x4D28;
inline uint32_t entry_address(uint32_t port, uint32_t i) { return kDirectory + 480 * port + 32 * i; }

struct Entry {
    uint32_t state, size;
    uint16_t next;
    const char* name;
};

inline void set_entry(uint32_t port, uint32_t i, const Entry& e) {
    const uint32_t a = entry_address(port, i);
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram + a, 0, 32);
    set_word(a, e.state);
    set_word(a + 4, e.size);
    ram[a + 8] = uint8_t(e.next);
    ram[a + 9] = uint8_t(e.next >> 8);
    if (e.name) std::memcpy(ram + a + 10, e.name, std::min<size_t>(std::strlen(e.name), 20));
    ram[a + 30] = 0x5A;  // the reserved halfword, which nothing interprets
}

inline uint16_t entry_next(uint32_t port, uint32_t i) {
    const uint32_t a = entry_address(port, i) + 8;
    return uint16_t(byte(a) | byte(a + 1) << 8);
}

// Every entry of both ports free, named after its index ("E0".."E14"), and both lists empty.
inline void free_directories() {
    static const char* const names[15] = {"E0", "E1", "E2",  "E3",  "E4",  "E5",  "E6", "E7",
                                          "E8", "E9", "E10", "E11", "E12", "E13", "E14"};
    for (uint32_t p : {0u, 1u}) {
        for (uint32_t i = 0; i < 15; ++i) set_entry(p, i, {0xA0, 0, 0xFFFF, names[i]});
        for (uint32_t i = 0; i < 20; ++i) set_word(kBrokenList + 80 * p + 4 * i, 0xFFFFFFFFu);
    }
}

inline std::vector<uint8_t> ram_bytes(uint32_t a, uint32_t n) {
    const uint8_t* ram = memory_get_ram_ptr();
    return std::vector<uint8_t>(ram + a, ram + a + n);
}

}  // namespace card_fs_test
