// Shared pieces of the fuzz targets: how a target is declared, scratch files for loaders that take a path,
// and a guest machine booted once per process.
//
// A target is written once with ZP_FUZZ_TARGET(name), which registers it. A fuzzing executable (built with
// ZP_FUZZ_ENGINE and ZP_FUZZ_TARGET_NAME) hands every input to the target of that name; the ordinary build
// links all targets into the regression suite, which runs each recorded input through its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ZpFuzzEntry = void (*)(const uint8_t* data, size_t size);

struct ZpFuzzTarget {
    const char* name;
    ZpFuzzEntry entry;
};

const std::vector<ZpFuzzTarget>& zp_fuzz_targets();
struct ZpFuzzRegistration {
    ZpFuzzRegistration(const char* name, ZpFuzzEntry entry);
};

#define ZP_FUZZ_TARGET(name)                                                                \
    static void zp_fuzz_one_##name(const uint8_t* data, size_t size);                       \
    static const ZpFuzzRegistration zp_fuzz_registration_##name(#name, zp_fuzz_one_##name); \
    static void zp_fuzz_one_##name(const uint8_t* data, size_t size)

// A folder of this process for the files a target hands to loaders (on tmpfs when there is one). It holds
// the project-root marker, so configuration loaders resolve relative paths inside it.
const std::string& zp_fuzz_dir();
// Writes the bytes to name inside that folder (creating the folders the name holds, replacing the file) and
// returns the full path.
std::string zp_fuzz_write(const std::string& name, std::string_view bytes);
inline std::string zp_fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
    return zp_fuzz_write(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

// The input split at the first occurrence of separator: what comes before it and what comes after it (the
// whole input and nothing when it does not occur).
std::pair<std::string_view, std::string_view> zp_fuzz_split(const uint8_t* data, size_t size,
                                                            std::string_view separator);

struct CPUState;

// The guest machine (bus, clock, context, DMA, timers, MDEC, SPU and GPU with the software renderer, CD-ROM
// drive without a disc, serial port), booted on first use; each call brings every device and RAM back to
// power-on state, so inputs do not depend on the ones before them. Returns the machine's CPU context.
CPUState* zp_fuzz_reset_machine();

// The whole machine as bytes: an uncompressed savestate of it with VRAM read back whole (CPU context and
// timing, RAM, scratchpad, interrupts, clock, every device, VRAM, sound RAM). Two machines are alike when
// these are equal.
std::vector<uint8_t> zp_fuzz_machine_bytes(CPUState* ctx);

// Runs up to `instructions` guest instructions in the interpreter from ctx->pc, then a frame of guest time
// with every device serviced. A guest whose own code stops for good on the way (a fatal trap) ends the run
// early; that is the guest's doing, so it is no finding, and the call returns false.
bool zp_fuzz_run_guest(CPUState* ctx, uint32_t instructions);

// Reads a little-endian word from the input stream, taking fewer bytes (zero-filled) at its end.
struct ZpFuzzReader {
    const uint8_t* p;
    size_t left;
    bool empty() const { return left == 0; }
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};
