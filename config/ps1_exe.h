// PS-X EXE executables: parsing and validation against the console's 8 MiB main-RAM window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kelvardin {

inline constexpr uint32_t kPS1ExeHeaderSize = 2048;

// The first 2,048 bytes of the file, kept verbatim, with accessors for the fields this system reads.
struct PS1ExeHeader {
    uint8_t bytes[kPS1ExeHeaderSize] = {};

    uint32_t word(uint32_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
               uint32_t(bytes[offset + 3]) << 24;
    }
    void set_word(uint32_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
    }
    uint32_t entry_pc() const { return word(0x010); }
    uint32_t load_address() const { return word(0x018); }
    uint32_t payload_size() const { return word(0x01C); }
    uint32_t bss_start() const { return word(0x028); }
    uint32_t bss_size() const { return word(0x02C); }
    // The stack a loader starts the program with: the base word at 0x30 plus the offset word at 0x34; a base of
    // 0 means the program names no stack and gets the loader's default (0 here).
    uint32_t initial_sp() const { return word(0x030) ? word(0x030) + word(0x034) : 0; }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> payload;
    uint32_t analysis_guard_bytes = 0;

    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& file, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size);
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Kelvardin
