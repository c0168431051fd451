/*
 * Turns the BIOS text a user gives into a path, matches the file there to a compiled backend and
 * activates it, or tells the user why that cannot be done. resolve_bios_path tries the path as
 * written first, then files of the same model close by, then the folders above the executable.
 * From there the name no longer counts: validate_bios_for_launch goes by size and CRC-32, and may
 * have a module built for a known console dump. s_bios_exe_dir is shared state: while it is empty,
 * validation builds no module and the list of accepted images offers none.
 */
#include "shell/bios_select.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "diag/hash.h"
#include "platform/file_read.h"
#include "platform/host_paths.h"
#include "shell/runtime_files.h"

namespace fs = std::filesystem;
using KelvardinV4::host_path_is_absolute;

std::string s_bundled_bios_rel = "bios/zidizedo.bin";
std::string s_bios_exe_dir;

// The console dumps a BIOS module can be built from (the module builder knows the same four).
const KnownBiosImage psx_known_bios_images[4] = {{"SCPH-1001", 0x37157331u, 524288},
                                                 {"SCPH-5500", 0xFF3EEB8Cu, 524288},
                                                 {"SCPH-5501", 0x8D8CB7E4u, 524288},
                                                 {"SCPH-5552", 0xD786F0B9u, 524288}};

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Follows symbolic links, so a dangling link does not count as existing. A folder does.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Absolute when possible; the path itself when the platform cannot make it absolute.
fs::path absolute_or_self(const fs::path& p) {
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Looks through one folder, not its subfolders, and returns the first match. Directory order is
// unspecified, so with several matching files the choice is not fixed. An empty path means no
// match or an unreadable folder.
fs::path scan_folder(const fs::path& folder, const std::string& token) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        // An entry whose type cannot be read is skipped; it does not end the scan as an iterator
        // error does.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        if (KelvardinV4::bios_name_matches(it->path(), token)) return it->path();
    }
    return {};
}

}  // namespace

namespace KelvardinV4 {

// The token is the upper-case text after the last hyphen of the file name without its extension.
// "scph-1001.bin" gives "1001", but "scph1001.bin" has no hyphen and gives "SCPH1001", so these
// two do not match each other.
std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    return ascii_upper(stem);
}

// The token must already be upper case, as bios_model_token returns it. An empty one, from a name
// such as "scph-.bin", matches nothing.
bool bios_name_matches(const fs::path& candidate, const std::string& token) {
    if (token.empty()) return false;
    std::string ext = candidate.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_model_token(candidate) == token;
}

// Returns p itself when it is there and no folder, otherwise a file with the same model token from
// p's folder or from "bios" below it. With no match p comes back unchanged, and callers compare
// the result with their input to tell.
fs::path resolve_bios_rom(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    if (exists_any(p) && !fs::is_directory(p, ec)) return p;
    const std::string token = bios_model_token(p);
    // A bare file name has an empty parent path, which stands for the current folder.
    fs::path hit = scan_folder(p.parent_path().empty() ? fs::path(".") : p.parent_path(), token);
    if (!hit.empty()) return hit;
    hit = scan_folder((p.parent_path().empty() ? fs::path(".") : p.parent_path()) / "bios", token);
    if (!hit.empty()) return hit;
    return p;
}

}  // namespace KelvardinV4

fs::path resolve_bios_path(const char* text, const fs::path& exe_dir) {
    if (!text || !*text) return {};
    const fs::path p = text;
    // Anything that exists under the given text wins, a folder included.
    if (exists_any(p)) return absolute_or_self(p);
    const fs::path r = KelvardinV4::resolve_bios_rom(p);
    if (r != p) return absolute_or_self(r);
    // An absolute path is not searched for above the executable; it comes back even if nothing is
    // there.
    if (host_path_is_absolute(p)) return p;
    const fs::path up = find_upward(exe_dir, p);
    if (!up.empty()) return up / p;
    std::error_code ec;
    fs::path folder = fs::absolute(exe_dir, ec);
    if (!ec) {
        // Climbs from the executable's folder to the root and looks for the same model at each
        // level. For "bios/SCPH-1001.bin" and /a/b it scans /a/b/bios, /a/b/bios/bios, /a/bios and
        // so on. The root is its own parent, which ends the loop.
        while (true) {
            const fs::path joined = folder / p;
            const fs::path hit = KelvardinV4::resolve_bios_rom(joined);
            if (hit != joined && exists_any(hit)) return hit;
            const fs::path parent = folder.parent_path();
            if (parent.empty() || parent == folder) break;
            folder = parent;
        }
    }
    const fs::path kv = find_upward(exe_dir, fs::path("kelvardin-v4") / p);
    if (!kv.empty()) return kv / "kelvardin-v4" / p;
    return p;
}

// A failed read leaves *crc untouched, and sets *size only when the file was too large. Callers
// should therefore set both beforehand.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc, uint64_t* size) {
    // Read like every file a user names: a FIFO or a device must not hold start-up. Anything above the cap is
    // no image of any backend.
    std::string bytes;
    FileReadError error;
    if (!platform_read_regular_file(path, kBiosFileMaxBytes, bytes, &error)) {
        if (size && error.fault == FileReadFault::too_large) *size = error.size;
        return nullptr;
    }
    if (size) *size = uint64_t(bytes.size());
    if (bytes.empty()) return nullptr;
    const uint32_t sum = crc32_compute(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (crc) *crc = sum;
    for (uint32_t i = 0; i < psx_bios_registry_seeded_count(); ++i) {
        const PsxBiosBackend* b = psx_bios_registry_get(i);
        if (b && b->image && b->image->size == uint64_t(bytes.size()) && b->image->crc32 == sum) return b;
    }
    return nullptr;
}

// Judges only whether the file can be read and how long it is. A 524288-byte file with unknown
// contents passes here and is turned down later by its CRC.
std::string bios_file_problem(const fs::path& path) {
    // Opened without blocking: a FIFO named as the BIOS is reported, not waited on.
    std::string bytes;
    FileReadError error;
    if (!platform_read_regular_file(path, kBiosFileMaxBytes, bytes, &error)) {
        if (error.fault == FileReadFault::cannot_open && error.os_error == ENOENT) return "not found";
        if (error.fault == FileReadFault::too_large)
            return std::to_string(error.size) + " bytes long, not a 524288-byte BIOS image";
        return platform_file_read_problem(error);
    }
    // Catches sizes up to the read cap, such as 1048576 bytes; larger files were reported above as
    // too_large.
    if (bytes.size() != 524288) return std::to_string(bytes.size()) + " bytes long, not a 524288-byte BIOS image";
    return {};
}

std::string bios_accepted_images() {
    std::string text;
    for (uint32_t i = 0; i < psx_bios_registry_seeded_count(); ++i) {
        const PsxBiosBackend* b = psx_bios_registry_get(i);
        if (!b || !b->image || b->image->built_in) continue;
        if (!text.empty()) text += ", ";
        text += std::string(b->image->id ? b->image->id : "?") + " (" + std::to_string(b->image->size / 1024) + " KB)";
    }
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) {
        for (const KnownBiosImage& k : psx_known_bios_images) {
            // An image that already has a registered backend is not listed a second time as one to
            // be built.
            if (text.find(k.name) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            text += std::string(k.name) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)";
        }
    }
    if (text.empty()) text = "(this build ships its own BIOS)";
    return text;
}

bool validate_bios_for_launch(const fs::path& path) {
    // Both stay 0 when the file cannot be read, since bios_backend_for_file then has nothing to
    // store.
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const PsxBiosBackend* backend = bios_backend_for_file(path, &crc, &size))
        return psx_bios_activate(backend) != 0;
    const std::string path_text = path.string();
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) {
        if (const char* known = psx_bios_module_known_id(crc, uint32_t(size))) {
            // A cached module needs no long build, so the user is told to wait only when there is
            // none.
            if (!psx_bios_module_is_cached(path_text.c_str(), s_bios_exe_dir.c_str()))
                show_dialog(
                    DialogIcon::Information, "Preparing your BIOS",
                    std::string(known) +
                        " is not part of this build, so it will be compiled from your own "
                        "image now. This happens once and can take a minute; the game starts when it finishes.");
            // Zeroed so that the dialog below has a valid string even when no message was written.
            char message[256] = {};
            if (const PsxBiosBackend* built =
                    psx_bios_module_acquire(path_text.c_str(), s_bios_exe_dir.c_str(), 1, message, sizeof message))
                return psx_bios_activate(built) != 0;
            show_dialog(DialogIcon::Warning, "BIOS Not Prepared",
                        std::string("Could not build a backend for this BIOS: ") + message +
                            "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                            "ZidiZEDO.");
            return false;
        }
    }
    // snprintf cuts a long list of images to fit and still ends the text with a zero.
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}
