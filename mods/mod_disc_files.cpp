// Files of the disc as the game will see them, for plug-ins and the resident disc-file pack: read from the
// derived disc when the plan built one, with the plan's disc writes and overlays applied whether or not the
// drive's disc layer is on yet. Each call opens its own reader and walks the ISO 9660 directories itself over
// the patched sectors, so it shares no state with the drive. Appended extents and audio tracks are not part of
// this view.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/disc_image.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime_state.h"

namespace mod_disc_files {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kLargestFile = 737280000u;  // 360,000 sectors

// The disc the game sees: the derived image, else the committed stock image; before any commit (a run
// without the mod runtime's start-up) the image the drive has mounted.
std::string effective_disc() {
    const KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.effective_disc_path.empty()) return s.effective_disc_path.string();
    if (!s.disc_path.empty()) return s.disc_path.string();
    const char* mounted = cdrom_mounted_path();
    return mounted ? mounted : "";
}

bool size_supported(uint32_t size) { return size != 0 && size <= kLargestFile; }

// 2048 bytes of user data of one sector with the plan's patches; false for a sector without user data of
// that size (Mode 2 Form 2, audio) and after any guard failure of the plan.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    uint8_t raw[PS1::kRawSectorSize];
    if (reader.ReadRawSector(lba, raw)) {
        const uint8_t mode = raw[15];
        if (mode == 1) {
            KelvardinV4::patch_committed_disc_sector(lba, 1, raw, PS1::kRawSectorSize);
            std::memcpy(out, raw + 16, kSector);
            KelvardinV4::patch_committed_disc_sector(lba, 0, out, kSector);
        } else if (mode == 2 && (raw[18] & 0x20) == 0) {
            KelvardinV4::patch_committed_disc_sector(lba, 1, raw, PS1::kRawSectorSize);
            std::memcpy(out, raw + 24, kSector);
        } else {
            return false;
        }
    } else {
        if (!reader.ReadSector(lba, out)) return false;
        KelvardinV4::patch_committed_disc_sector(lba, 0, out, kSector);
    }
    return !KelvardinV4::mod_runtime_state().disc_plan_rejected;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

struct Entry {
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// One component looked up in a directory's records; false when it is not there or a record is malformed.
bool find_in_directory(PS1::ISOReader& reader, const Entry& dir, const std::string& name, Entry& found) {
    // A record may claim any length; a real directory is a few sectors, and the drive's own listing refuses
    // the same sizes.
    if (dir.size > PS1::kMaxDirectoryBytes) return false;
    const uint32_t sectors = (dir.size + kSector - 1) / kSector;
    uint8_t sector[kSector];
    for (uint32_t i = 0; i < sectors; ++i) {
        if (uint64_t(dir.lba) + i > 0xFFFFFFFFu || !read_effective_user_sector(reader, dir.lba + i, sector))
            return false;
        for (uint32_t at = 0; at < kSector;) {
            const uint32_t length = sector[at];
            if (length == 0) break;
            if (length < 34 || at + length > kSector) return false;
            const uint8_t* record = sector + at;
            const uint32_t name_length = record[32];
            if (33 + name_length > length) return false;
            at += length;
            const char* text = reinterpret_cast<const char*>(record + 33);
            if (name_length == 1 && (text[0] == 0 || text[0] == 1)) continue;  // the directory itself, its parent
            std::string record_name(text, name_length);
            if (const size_t version = record_name.find(';'); version != std::string::npos) record_name.resize(version);
            if (upper(record_name) != name) continue;
            found.lba = le32(record + 2);
            found.size = le32(record + 10);
            found.directory = (record[25] & 0x02) != 0;
            return true;
        }
    }
    return false;
}

// The entry a path names, separators '/' and '\\' alike, empty components skipped; the root for an empty path.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, Entry& entry) {
    uint8_t pvd[kSector];
    if (!read_effective_user_sector(reader, 16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    entry = {le32(pvd + 158), le32(pvd + 166), true};
    size_t at = 0;
    while (at <= path.size()) {
        size_t next = path.find_first_of("/\\", at);
        if (next == std::string::npos) next = path.size();
        const std::string component = path.substr(at, next - at);
        at = next + 1;
        if (component.empty()) continue;
        if (!entry.directory) return false;
        Entry found;
        if (!find_in_directory(reader, entry, upper(component), found)) return false;
        entry = found;
    }
    return true;
}

// The effective disc opened and the path looked up: 0 on success, else the failure's reason.
const char* open_and_find(PS1::ISOReader& reader, const std::string& path, Entry& entry) {
    const std::string disc = effective_disc();
    if (disc.empty()) return "no disc mounted";
    if (!reader.Open(disc)) return "cannot open disc";
    if (!find_effective_file(reader, path, entry) || entry.directory) return "not found on the disc";
    return nullptr;
}

}  // namespace
}  // namespace mod_disc_files

extern "C" {

int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t length, uint32_t* file_length) {
    using namespace mod_disc_files;
    if (file_length) *file_length = 0;
    if (!path || !*path || !file_length || (!buffer && length != 0)) return 0;
    try {
        PS1::ISOReader reader;
        Entry entry;
        if (open_and_find(reader, path, entry) || !size_supported(entry.size)) return 0;
        if (buffer) {
            if (length < entry.size) return 0;
            uint8_t sector[kSector];
            for (uint32_t done = 0, i = 0; done < entry.size; ++i) {
                if (uint64_t(entry.lba) + i > 0xFFFFFFFFu || !read_effective_user_sector(reader, entry.lba + i, sector))
                    return 0;
                const uint32_t take = std::min(kSector, entry.size - done);
                std::memcpy(buffer + done, sector, take);
                done += take;
            }
        }
        *file_length = entry.size;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    using namespace mod_disc_files;
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    try {
        PS1::ISOReader reader;
        Entry entry;
        if (open_and_find(reader, path, entry) || !size_supported(entry.size)) return 0;
        *lba = entry.lba;
        *size = entry.size;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // extern "C"

namespace KelvardinV4 {

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    using namespace mod_disc_files;
    out.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& reason) {
        out.clear();
        if (error) *error = path + ": " + reason;
        return false;
    };
    try {
        PS1::ISOReader reader;
        Entry entry;
        if (const char* reason = open_and_find(reader, path, entry)) return fail(reason);
        lba = entry.lba;
        size = entry.size;
        if (!size_supported(entry.size) || (max_bytes != 0 && entry.size > max_bytes))
            return fail("unsupported size " + std::to_string(entry.size));
        const uint32_t sectors = (entry.size + kSector - 1) / kSector;
        out.assign(size_t(sectors) * kSector, 0);
        for (uint32_t i = 0; i < sectors; ++i) {
            const uint64_t sector = uint64_t(entry.lba) + i;
            if (sector > 0xFFFFFFFFu ||
                !read_effective_user_sector(reader, uint32_t(sector), out.data() + size_t(i) * kSector))
                return fail("unreadable sector " + std::to_string(sector));
        }
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KelvardinV4
