// BIOS selection and validation: which file a configured BIOS path means, which registered backend an image
// file matches (by size and CRC-32), and the mismatch explanation for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "bios/bios.h"

// Relative location of the built-in BIOS image beside the executable.
extern std::string s_bundled_bios_rel;
// The executable folder's text, used for BIOS module support; empty: no module building.
extern std::string s_bios_exe_dir;

struct KnownBiosImage {
    const char* name;
    uint32_t crc32;
    uint32_t size;
};
extern const KnownBiosImage psx_known_bios_images[4];

namespace KelvardinV4 {
std::string bios_model_token(const std::filesystem::path& path);
bool bios_name_matches(const std::filesystem::path& candidate, const std::string& token);
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);
}  // namespace KelvardinV4

std::filesystem::path resolve_bios_path(const char* text, const std::filesystem::path& exe_dir);
// A BIOS file is read only as a regular file of at most this size (every image a backend knows is 512 KiB).
inline constexpr size_t kBiosFileMaxBytes = size_t(1) << 20;
// The first registered backend whose image has the file's size and CRC-32; crc and size (may be null) get
// what was read.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);
std::string bios_accepted_images();
// True when a backend for the file is now active: a registered one that matches, or a module built from a
// known console dump when the toolchain is beside the executable. Otherwise the "BIOS Mismatch" or "BIOS Not
// Prepared" dialog was shown.
bool validate_bios_for_launch(const std::filesystem::path& path);

// Why a BIOS file given by the user cannot be an image at all: missing, unreadable (with the system's reason),
// no regular file (a folder, a FIFO, a device: opened without blocking), or not 512 KiB long. Empty when it is
// a readable file of the right size.
std::string bios_file_problem(const std::filesystem::path& path);
