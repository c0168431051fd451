// The overlay cache on disk and its index: the tier, ABI and code-generation folders, the object and marker
// names, the ABI preflight of a folder, the warning for objects written under another code-generation tag, the
// optional inventory, and the canonical form of paths. The scan never deletes or moves a file.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "overlay/overlay_cache_names.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/env.h"

namespace ovl {

namespace {

// Builds the in-memory index of compiled overlay objects from the cache folders. For each tier, a
// folder is listed, names of the right form become entries in the shared state L, and a preflight
// then drops entries whose object does not answer the expected ABI. Once both tiers are done, the
// manifest beside each object feeds the lazy function index. That order matters, because dropping
// an entry moves another into its slot and the lazy index refers to slots by number. The exported
// functions parse names and canonicalize paths.
constexpr size_t kExtLen = sizeof kPlatformSharedLibExtension - 1;
constexpr const char kResidentMarker[] = "kelvardin bios resident shard v1";

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The names in a folder that match the pattern, in byte order (the order the listing gives on the original
// platform's file system), with their modification times.
struct Listed {
    std::string name;
    // Seconds and nanoseconds joined in one number: 5 s and 20 ns become 5000000020.
    uint64_t mtime_ns;
    bool is_dir;
};
// A folder that cannot be opened gives an empty list, the same as an empty one, so callers need no
// existence check first.
std::vector<Listed> list_folder(const std::string& folder, const char* pattern) {
    std::vector<Listed> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        // FNM_PERIOD keeps a leading wildcard from matching a dot file, so hidden names stay out
        // of the list.
        if (fnmatch(pattern, e->d_name, FNM_PERIOD) != 0) continue;
        struct stat st;
        if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0) continue;
        out.push_back({e->d_name, uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec),
                       S_ISDIR(st.st_mode)});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return out;
}

// Appends entries until the index is full. Calling it again for the same folder adds nothing,
// because known paths are skipped.
void scan_one_cache_dir(const std::string& folder, int tier) {
    const std::string pattern = std::string("*_*") + kPlatformSharedLibExtension;
    for (const Listed& f : list_folder(folder, pattern.c_str())) {
        if (f.is_dir) continue;
        uint32_t region = 0, crc = 0;
        if (!psx_overlay_cache_name_parse(f.name.c_str(), &region, &crc)) continue;
        if (L.cache_n >= L.lim.cache) {
            loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                       "interpreted. Raise CACHE_IDX_CAP.",
                       L.lim.cache, folder.c_str());
            return;
        }
        const std::string path = folder + "/" + f.name;
        // An overlong path is skipped rather than cut, since a truncated path would name another
        // file.
        if (path.size() >= size_t(kPathMax) || cache_index_of(path.c_str()) >= 0) continue;
        CacheEntry& e = L.cache[L.cache_n];
        e = CacheEntry{};
        e.region = region;
        e.name_crc = crc;
        // The segment comes from the folder name, not from the object; it is compared with the
        // manifest's segment later.
        e.seg = folder_segment(path.c_str());
        e.write_time = f.mtime_ns;
        e.tier = uint8_t(tier);
        e.loaded_stamp = -1;
        std::snprintf(e.path, sizeof e.path, "%s", path.c_str());
        e.bios_resident = cache_path_is_bios_resident(e.path);
        // The warm slot shares its index with the cache entry, so both are set to their start
        // values before the count makes the entry visible.
        L.warm[L.cache_n].state.store(0);
        L.warm[L.cache_n].handle.store(nullptr);
        ++L.cache_n;
    }
}

// Fills the gap with the last entry, so removal is cheap but changes order: dropping slot 1 of 4
// moves slot 3 into it. Slot numbers held elsewhere would then point at the wrong entry. The file
// on disk stays.
void remove_cache_entry(const std::string& path) {
    const int i = cache_index_of(path.c_str());
    if (i < 0) return;
    L.cache[i] = L.cache[L.cache_n - 1];
    --L.cache_n;
}

// Loads each object in the folder once to ask for its ABI word, then leaves a marker file so that
// later starts can skip the work. It must run after the folder was scanned, as it removes entries
// from the index.
void abi_preflight_sweep(const std::string& folder) {
    char marker[64];
    // The ABI word is part of the marker's name, so a build with another word does not find the
    // old marker and sweeps again.
    std::snprintf(marker, sizeof marker, "/.abi_%08x.ok", kAbiWord);
    const std::string marker_path = folder + marker;
    struct stat st;
    if (::stat(marker_path.c_str(), &st) == 0) return;
    int rejected = 0, kept = 0, untrusted = 0;
    for (const Listed& f : list_folder(folder, "*_*")) {
        // Only names of the cache's own form are loaded: the load runs the object's constructors.
        if (f.is_dir || !psx_overlay_cache_name_parse(f.name.c_str(), nullptr, nullptr)) continue;
        const std::string path = folder + "/" + f.name;
        // A file others could have written is not loaded here; it stays indexed and is refused, with its
        // message, when region loading reaches it.
        if (!object_file_trusted(path.c_str())) {
            ++untrusted;
            continue;
        }
        bool ok = false, loaded = false;
        if (void* h = load_checked_object(path.c_str(), true)) {
            loaded = true;
            auto abi = reinterpret_cast<uint32_t (*)(void)>(::dlsym(h, "overlay_abi"));
            // An object without the overlay_abi function fails just like one that returns another
            // word.
            ok = abi && abi() == kAbiWord;
            ::dlclose(h);
        }
        if (ok) {
            ++kept;
        } else {
            // An object that failed its checks was refused and counted with its own line already; one that
            // loaded but answers another ABI is counted here and named in the summary below.
            ++rejected;
            if (loaded) ++L.refused;
            remove_cache_entry(path);
        }
    }
    // No marker is written after a rejection, so the folder is checked again at the next start
    // while stale objects may still lie there.
    if (rejected) {
        loader_report("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, folder.c_str());
        return;
    }
    // Skipped files were never checked, so they hold back the marker too. The folder test avoids
    // trying to create one in a folder that does not exist.
    if (untrusted || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The marker stays empty; its existence is all that is tested.
    const int fd = ::open(marker_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

std::string tier_base(const char* name) {
    return std::string(L.cache_dir) + "/" + L.game_id + "/" + name + "/" + kPlatformAbiTag;
}

// Objects directly in the code-generation folder belong to segment 0x80000000, and the two
// subfolders hold those for the other segments. Each folder is scanned before it is swept.
void scan_tier_cache_dirs(const char* name, int tier) {
    const std::string folder = tier_base(name) + "/" + overlay_codegen_tag(L.config_hash);
    if (folder.size() > 767) return;
    scan_one_cache_dir(folder, tier);
    abi_preflight_sweep(folder);
    for (const char* sub : {"seg-kuseg", "seg-kseg1"}) {
        const std::string s = folder + "/" + sub;
        scan_one_cache_dir(s, tier);
        abi_preflight_sweep(s);
    }
}

void warn_on_cgtag_mismatch(const char* name) {
    const std::string base = tier_base(name);
    const std::string own = overlay_codegen_tag(L.config_hash);
    const std::string pattern = std::string("*_*") + kPlatformSharedLibExtension;
    for (const Listed& f : list_folder(base, "cg*")) {
        // A folder of another tag counts only if it holds objects, so empty leftovers raise no
        // warning.
        if (!f.is_dir || f.name == own || list_folder(base + "/" + f.name, pattern.c_str()).empty()) continue;
        loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                   "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                   "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                   "to match THIS build's framework.",
                   name, own.c_str(), name, f.name.c_str());
    }
}

}  // namespace

// Tests that a range lies within RAM without crossing its end. The segment bits are stripped and
// mirrors folded first. With 2 MB of RAM and a mask of 0x1FFFFF, start 0x801FFF00 leaves 0x100
// bytes: length 0x100 passes, 0x101 fails. Subtracting instead of adding start and length avoids
// overflow.
bool ram_range(uint32_t start, uint32_t len) {
    const uint32_t s = start & 0x1FFFFFFFu;
    return s <= 0x7FFFFFu && len != 0 && len <= g_psx_ram_size - (s & g_psx_ram_mask);
}

int cache_index_of(const char* path) {
    for (int i = 0; i < L.cache_n; ++i)
        if (std::strcmp(L.cache[i].path, path) == 0) return i;
    return -1;
}

bool path_is_loaded(const char* path) {
    for (int i = 0; i < L.nloaded; ++i)
        if (std::strcmp(L.loaded_paths[i], path) == 0) return true;
    return false;
}

// Reads the name of the folder directly holding the file, ignoring case. A file in seg-kseg1 gives
// 0xA0000000, one in seg-kuseg gives 0, and any other folder or a path without a slash gives
// 0x80000000.
uint32_t folder_segment(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return 0x80000000u;
    const char* start = slash;
    while (start > path && start[-1] != '/') --start;
    const std::string folder(start, size_t(slash - start));
    if (folder.size() != 9) return 0x80000000u;
    std::string lower = folder;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "seg-kuseg") return 0x00000000u;
    if (lower.compare(0, 8, "seg-kseg") == 0) return folder[8] == '1' ? 0xA0000000u : 0x80000000u;
    return 0x80000000u;
}

// The gcc tier is scanned first, so its objects come first if the index fills up. Manifests are
// read only after both tiers were swept, when slot numbers no longer shift.
void scan_cache_dir() {
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    for (int i = 0; i < L.cache_n; ++i) L.cache[i].bios_resident = cache_path_is_bios_resident(L.cache[i].path);
    lazy_reset();
    bool lazy_full = false;
    for (int i = 0; i < L.cache_n && !lazy_full; ++i) {
        CacheEntry& e = L.cache[i];
        const std::string path = e.path;
        if (!ends_with(path, kPlatformSharedLibExtension)) continue;
        e.funcs = e.indexed = 0;
        e.manifest_ok = 0;
        // The manifest has the object's name with the extension replaced by .ranges. An object
        // without a readable one keeps its cache entry but adds nothing to the lazy index.
        const std::string man = path.substr(0, path.size() - kExtLen) + ".ranges";
        int count = 0;
        uint32_t seg = 0;
        OverlayManifestEntry* recs = parse_manifest(man.c_str(), &count, nullptr, nullptr, nullptr, &seg);
        if (!recs) continue;
        // The same address can be compiled for different segments, so a manifest that disagrees
        // with its folder is refused instead of being indexed under the wrong one.
        if (seg == e.seg) {
            e.manifest_ok = 1;
            e.funcs = count;
            // A false result means the lazy index is full and ends the loop; later entries keep
            // the function counts they had.
            lazy_full = !lazy_index_dll(i, recs, count);
        } else {
            loader_refuse("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                          man.c_str(), seg, e.seg);
        }
        std::free(recs);
    }
    for (int c = 0; c < L.cand_n; ++c) set_exact_bit(L.cand[c].addr);
    // Objects under another tag matter only when nothing was found for this build, so a partly
    // filled cache gives no warning.
    if (L.cache_n == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (platform_env_flag("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", L.cache_n,
                     kPlatformAbiTag);
        for (int i = 0; i < L.cache_n; ++i) {
            const char* slash = std::strrchr(L.cache[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : L.cache[i].path,
                         L.cache[i].region, L.cache[i].indexed, L.cache[i].bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

}  // namespace ovl

using namespace ovl;

extern "C" {

// Needs exactly eight hex digits and ignores what follows. A shorter string fails at its
// terminating null, before anything beyond it is read, and the output is written only on success.
// For letters, the 0x20 bit folds case: 'B' becomes 'b' and gives 11.
int parse_hex8(const char* text, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
        v = v << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *value = v;
    return 1;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* name_crc) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    // Two groups of eight digits and an underscore make 17 characters; a third group with its
    // underscore makes 26. Checking the length first keeps the fixed offsets below inside the
    // string.
    if (n != 17 + kExtLen && n != 26 + kExtLen) return 0;
    if (name[8] != '_' || std::strcmp(name + n - kExtLen, kPlatformSharedLibExtension) != 0) return 0;
    uint32_t r = 0, c = 0, x = 0;
    if (!parse_hex8(name, &r) || !parse_hex8(name + 9, &c)) return 0;
    // The third group must be valid hex but is not returned, so names that differ only there give
    // the same region and checksum.
    if (n == 26 + kExtLen && (name[17] != '_' || !parse_hex8(name + 18, &x))) return 0;
    if (region) *region = r;
    if (name_crc) *name_crc = c;
    return 1;
}

// Looks for a .resident file beside the object and requires the marker text within its first 255
// bytes; the file's mere presence is not enough. The last buffer byte is kept for the terminating
// null that strstr needs.
int cache_path_is_bios_resident(const char* path) {
    std::string p(path ? path : "");
    if (p.size() > 799) p.resize(799);
    if (!ends_with(p, kPlatformSharedLibExtension)) return 0;
    p = p.substr(0, p.size() - kExtLen) + ".resident";
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return 0;
    char text[256];
    const size_t got = std::fread(text, 1, 255, f);
    std::fclose(f);
    text[got] = 0;
    return std::strstr(text, kResidentMarker) != nullptr;
}

// Resolves links and dot segments, so the path must exist. On failure the buffer is untouched; a
// result that does not fit counts as failure instead of being cut.
int overlay_path_canonicalize(const char* path, char* buffer, int size) {
    if (!path || !*path || !buffer || size <= 1) return 0;
    // With a null buffer realpath allocates the result, which is why it is freed whether or not it
    // fits.
    char* real = ::realpath(path, nullptr);
    if (!real) return 0;
    const size_t n = std::strlen(real);
    const bool fits = n > 0 && n < 1024 && n < size_t(size);
    if (fits) std::memcpy(buffer, real, n + 1);
    std::free(real);
    return fits ? 1 : 0;
}

int overlay_path_canonicalize_handle(int fd, char* buffer, int size) {
    if (fd < 0 || !buffer || size <= 1) return 0;
    char link[64], target[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target);
    // readlink adds no null and cuts long targets silently, so a completely filled buffer is
    // refused. The slash test turns away descriptors without a file path, such as pipes, whose
    // link reads like "pipe:[123]".
    if (n <= 0 || n >= 1024 || n >= size || target[0] != '/') return 0;
    std::memcpy(buffer, target, size_t(n));
    buffer[n] = 0;
    return 1;
}

}  // extern "C"
