// The mod runtime's disc layer as the disc interface and the resident packs reach it. No mod plan is ever
// committed in this build, so there are no extents, audio tracks or patches; file reads go to the image the
// CD-ROM controller has mounted.
#include <cstring>
#include <exception>
#include <map>

#include "core/core.h"
#include "disc/cdrom.h"
#include "disc/disc_image.h"
#include "disc/iso_interface.h"
#include "mods/mod_runtime.h"

namespace {

constexpr uint32_t kLargestDiscFile = 737280000u;

std::map<std::string, int64_t>& counters() {
    static std::map<std::string, int64_t> m;
    return m;
}

// Looks a path up on the mounted image; the message says what failed.
struct DiscFile {
    PS1::ISOReader* reader = nullptr;
    PS1::ISOFileEntry entry;
    const char* error = nullptr;
    ~DiscFile() { iso_close(reader); }
};

void find_disc_file(const std::string& path, DiscFile& f) {
    const char* disc = cdrom_mounted_path();
    if (!disc || !*disc) {
        f.error = "no disc mounted";
        return;
    }
    f.reader = iso_open(disc);
    if (!f.reader) {
        f.error = "cannot open disc";
        return;
    }
    if (!f.reader->FindFile(path, f.entry) || f.entry.is_directory) f.error = "not found on the disc";
}

}  // namespace

extern "C" {

int mod_runtime_disc_extent_start(void) { return 0; }
int mod_runtime_disc_sector_count(int image_count) { return image_count; }
int mod_runtime_read_disc_extent(int, int, uint8_t*, int) { return 0; }
void mod_runtime_patch_disc_sector(int, int, uint8_t*, int) {}
int mod_runtime_cdda_track_count(void) { return 0; }
int mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(int, uint8_t*, int, int*) { return 0; }

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    DiscFile f;
    find_disc_file(path, f);
    if (f.error || f.entry.size == 0 || f.entry.size > kLargestDiscFile) return 0;
    *lba = f.entry.lba;
    *size = f.entry.size;
    return 1;
}

void psx_mod_counter_add(const char* name, int64_t delta) {
    if (name) counters()[name] += delta;
}

int64_t psx_mod_counter_get(const char* name) {
    if (!name) return 0;
    auto it = counters().find(name);
    return it == counters().end() ? 0 : it->second;
}

uint8_t psx_mod_read_byte(uint32_t address) {
    uint32_t word = 0;
    if (!psx_peek_word(address & ~3u, &word)) return 0;
    return uint8_t(word >> (8 * (address & 3u)));
}

}  // extern "C"

namespace KelvardinV4 {

namespace {
std::string& fingerprint() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& mod_runtime_fingerprint() { return fingerprint(); }

void mod_runtime_set_fingerprint_for_tests(const std::string& text) { fingerprint() = text; }

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    out.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        out.clear();
        return false;
    };
    try {
        DiscFile f;
        find_disc_file(path, f);
        if (f.error) return fail(f.error);
        const uint32_t bytes = f.entry.size;
        if (bytes == 0 || bytes > kLargestDiscFile || (max_bytes != 0 && bytes > max_bytes))
            return fail("unsupported size " + std::to_string(bytes));
        const uint32_t sectors = (bytes + 2047u) / 2048u;
        out.resize(size_t(sectors) * 2048u);
        for (uint32_t i = 0; i < sectors; ++i) {
            const int sector = int(f.entry.lba + i);
            if (!iso_read_sector(f.reader, sector, out.data() + size_t(i) * 2048u, 2048))
                return fail("unreadable sector " + std::to_string(sector));
        }
        lba = f.entry.lba;
        size = bytes;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KelvardinV4
