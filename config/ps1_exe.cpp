// PS-X EXE parser and validator.
#include "config/ps1_exe.h"
#include "platform/file_read.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Kelvardin {
namespace {

// Turns the bytes of a PS-X EXE into a PS1Executable and can later cut it down to the part an
// analysis should cover. parse_file bounds the size and reads the file, then parse_buffer splits
// header from payload and ends with validate, which repeats the header checks and adds the BSS
// ones. Failures come back as nullopt or false with a message in error. A filled error is no
// failure by itself, because a passing header can leave a warning there.
constexpr uint32_t kRamWindow = 0x800000;
// Caps the payload so that parse_file reads at most 2048 + 8388608 = 8390656 bytes into memory.
constexpr uint32_t kMaxPayload = 0x800000;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf ends the text within the buffer, so a message is cut after 511 characters.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The top three bits pick the segment (0, 4 or 5), and the mask refuses an offset of 8 MiB or
// more. 0x80010000 passes; 0x80800000 fails on bit 23.
bool in_main_ram(uint32_t address) {
    const uint32_t top = address >> 29;
    return (top == 0 || top == 4 || top == 5) && (address & 0x1F800000u) == 0;
}

// Meant for addresses that passed in_main_ram: whatever else lies below 0xA0000000 would be called
// KSEG0.
const char* segment_name(uint32_t address) {
    if ((address >> 29) == 0) return "KUSEG";
    return address < 0xA0000000u ? "KSEG0" : "KSEG1";
}

// The whole-file checks of parse_buffer on a file too large to hold: its header decides, and a valid header
// can only be followed by the size mismatch, since a payload is at most 8 MiB.
std::optional<PS1Executable> reject_oversized(const PlatformRegularFile& in, uint64_t size, std::string& error) {
    PS1ExeHeader header;
    if (!in.read_at(0, header.bytes, kPS1ExeHeaderSize)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (!PS1ExeParser::validate_header(header, error)) return std::nullopt;
    // This replaces a warning that validate_header may have left in error.
    error = format("File size mismatch: header specifies %" PRIu64 " bytes total (2048 + %u), got %" PRIu64,
                   uint64_t(kPS1ExeHeaderSize) + header.payload_size(), header.payload_size(), size);
    return std::nullopt;
}

}  // namespace

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& file, std::string& error) {
    // Opened without blocking and taken only as a regular file: a FIFO or a folder has no bytes to give.
    PlatformRegularFile in;
    if (!in.open(file)) {
        const char* kind = platform_path_kind(file);
        error = *kind ? "Failed to open file: " + file.string() + " is " + kind + ", not a regular file"
                      : "Failed to open file: " + file.string();
        return std::nullopt;
    }
    const uint64_t size = in.size();
    // The smallest file taken is the 2048-byte header and one 4-byte word.
    if (size <= 2051) {
        error = format("File too small: %" PRIu64 " bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // Tested before the vector is sized, so an oversized file costs one header read and no large
    // allocation.
    if (size > uint64_t(kPS1ExeHeaderSize) + kMaxPayload) return reject_oversized(in, size, error);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read_at(0, bytes.data(), bytes.size())) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() <= 2051) {
        error = format("Buffer too small: %zu bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.header.bytes, bytes.data(), kPS1ExeHeaderSize);
    // The payload size is used only after this check has bounded it to 1 byte..8 MiB.
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint32_t size = exe.header.payload_size();
    // The sizes must agree exactly, so trailing bytes are refused just like a truncated file.
    if (bytes.size() != uint64_t(kPS1ExeHeaderSize) + size) {
        error = format("File size mismatch: header specifies %" PRIu64 " bytes total (2048 + %u), got %zu",
                       uint64_t(kPS1ExeHeaderSize) + size, size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kPS1ExeHeaderSize, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    // Runs last because it needs the payload in place to test the BSS range against it.
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

// Returns true for a usable header, possibly with an entry-point warning in error. Without a
// warning error is left untouched, so callers must go by the result and not by the text.
bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    // The field has no terminator, hence memcmp here and the %.8s limit in the message.
    if (std::memcmp(h.bytes, "PS-X EXE", 8) != 0) {
        error =
            format("Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'", reinterpret_cast<const char*>(h.bytes));
        return false;
    }
    const uint32_t load = h.load_address(), size = h.payload_size(), entry = h.entry_pc();
    if (!in_main_ram(load)) {
        error = format("Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                       load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kMaxPayload) {
        error = format("Suspicious file size: %u bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Compares the end offset within the window, summed in 64 bits. A load address of 0x80010000
    // with size 0x7F0000 ends exactly at 0x800000 and passes; one byte more is refused.
    if ((load & 0x7FFFFFu) + uint64_t(size) > kRamWindow) {
        error = format("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", load, uint32_t(load + size),
                       (load & 0xE0000000u) | kRamWindow);
        return false;
    }
    if (!in_main_ram(entry)) {
        error = format("Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // Both addresses already passed in_main_ram, so the top three bits alone tell their segments
    // apart.
    if ((entry >> 29) != (load >> 29)) {
        error = format("Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; an image has "
                       "one link segment",
                       entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    // Only a warning: an entry outside the loaded range still gives true. The range is half-open,
    // so an entry at load + size counts as outside.
    if (entry < load || uint64_t(entry) >= uint64_t(load) + size)
        error = format("Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). This may indicate "
                       "overlay-based loading.",
                       entry, load, uint32_t(load + size));
    return true;
}

// Requires the payload to match the header, then sorts the BSS by its start: none or past the
// payload is accepted, before the load address is refused, and inside the payload depends on the
// bytes there.
bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const uint32_t size = header.payload_size();
    if (payload.size() != size) {
        error = format("Code data size mismatch: header specifies %u bytes, got %zu", size, payload.size());
        return false;
    }
    const uint32_t bss = header.bss_start(), bss_size = header.bss_size(), load = header.load_address();
    if (bss_size == 0) return true;
    // Dropping the segment bits lets a KUSEG BSS address be compared with a KSEG0 load address.
    const uint32_t bss_phys = bss & 0x1FFFFFFFu, load_phys = load & 0x1FFFFFFFu;
    if (uint64_t(bss_phys) >= uint64_t(load_phys) + size) return true;
    if (bss_phys < load_phys) {
        error = format("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", bss,
                       uint32_t(bss + bss_size), load, uint32_t(load + size));
        return false;
    }
    // An overlap is accepted when the payload is zero from the BSS start to its end. With load
    // 0x80010000 and BSS at 0x80010800 the scan begins at index 0x800.
    for (size_t i = bss_phys - load_phys; i < payload.size(); ++i)
        if (payload[i] != 0) {
            error = format("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)", bss,
                           uint32_t(bss + bss_size), load, uint32_t(load + size));
            return false;
        }
    return true;
}

// Returns 0 for no guard: marker absent, count not a multiple of 4 in 4..4096, or payload too
// short. The payload must hold the guard and one more word, so a count of 16 needs at least 20
// bytes.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size) {
    if (std::memcmp(header.bytes + 0x7E0, "KLVRGRD1", 8) != 0) return 0;
    const uint32_t g = header.word(0x7E8);
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    if (uint64_t(payload_size) < uint64_t(g) + 4) return 0;
    return g;
}

// Only a text_size below the header's size changes the executable. An equal one, or the size
// rounded up to a full page, succeeds and leaves it as it was.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
    const uint32_t load = exe.header.load_address(), entry = exe.header.entry_pc(), size = exe.header.payload_size();
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        error = format("game.text_size 0x%X is not instruction-aligned", text_size);
        return false;
    }
    if (uint64_t(load & 0x1FFFFFFFu) + text_size > kRamWindow) {
        error = format("game.text_size 0x%X extends past PS1 RAM", text_size);
        return false;
    }
    // The entry must lie in bytes that are both loaded and kept, so the smaller of the two sizes
    // sets the end.
    const uint64_t covered = uint64_t(load) + (text_size < size ? text_size : size);
    if (entry < load || uint64_t(entry) >= covered) {
        error = format("game.text_size 0x%X excludes entry_pc 0x%08X", text_size, entry);
        return false;
    }
    if (text_size > size) {
        // Rounds up to 4 KiB: size 0x1800 gives 0x2000, the one larger text_size accepted.
        const uint64_t page_rounded = (uint64_t(size) + 4095) / 4096 * 4096;
        if (text_size == page_rounded) return true;
        error =
            format("game.text_size 0x%X exceeds PS-X EXE size 0x%X and is not its canonical page-rounded reservation",
                   text_size, size);
        return false;
    }
    if (text_size == size) return true;
    if (text_size % 4096 != 0) {
        error = format("truncated game.text_size 0x%X must be 4 KiB page-aligned", text_size);
        return false;
    }
    // Checked before the first write, so a refusal leaves the executable unchanged.
    if (exe.payload.size() != size) {
        error = format("cannot apply analysis bound: EXE payload is %zu bytes, header is %u", exe.payload.size(), size);
        return false;
    }
    // Header word and payload shrink together, since validate demands that they agree.
    exe.header.set_word(0x01C, text_size);
    exe.payload.resize(text_size);
    // The count was decoded for the full payload, so it does not carry over to the cut one.
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Kelvardin
