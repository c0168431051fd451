// Preparing a resident pack: the request's validation, the cache key, the cache file (read, confirmed against
// the disc, or written through a temporary file and published with a rename), the build from the disc files
// through the mod runtime's disc layer, derived blobs, and the pruning of older packs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "diag/guest_bus_port.h"
#include "diag/hash.h"
#include "diag/mod_hooks.h"
#include "disc/iso_interface.h"
#include "disc/resident_pack_internal.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace resident {

namespace {

constexpr uint32_t kDefaultMaxFileBytes = 737280000u;
constexpr uint32_t kDefaultKeep = 3;

// The mod runtime's named counters (nothing counts without it).
void mod_counter_add(const char* name, int64_t delta) {
    if (const auto add = g_mod_hooks.counter_add) add(name, delta);
}

// One guest byte, read without side effects (0 where nothing is mapped).
uint8_t guest_byte(uint32_t address) {
    uint32_t word = 0;
    // Reads the aligned word around the address and shifts the wanted byte down: for an address
    // ending in 6, the word at 4 is read and shifted right by 16 bits.
    if (!guest_bus_peek_word(address & ~3u, &word)) return 0;
    return uint8_t(word >> (8 * (address & 3u)));
}

// struct_size is tested before the fields after it are read. What passes here is used without
// further checks when the paths, the key and the build are made.
bool valid_spec(const PSXResidentSpec* s) {
    if (!s || s->struct_size < 72 || !s->title || !*s->title || !s->format || !*s->format || !s->files ||
        s->file_count == 0 || s->mode > 1)
        return false;
    // The format begins the pack's file name, so the allowed characters leave out path separators.
    for (const char* c = s->format; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '.' || *c == '_'))
            return false;
    // The title becomes one folder level of the cache path; without dots and separators it cannot
    // be ".." or name a deeper path.
    for (const char* c = s->title; *c; ++c)
        if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
    for (uint32_t i = 0; i < s->file_count; ++i) {
        const PSXResidentFileSpec& f = s->files[i];
        if (!f.path || !*f.path) return false;
        // Only the length is checked. build compares with lowercase hex, so a digest in capitals
        // passes here but never matches.
        if (f.sha256_hex && std::strlen(f.sha256_hex) != 64) return false;
    }
    return true;
}

// Hashes the plan fingerprint and the request's strings and limits, so a change in one of them
// leads to another pack file. The derive callback itself is not hashed: if its output changes, a
// new key comes only from a change in one of these pieces, such as the format.
Key cache_key(const PSXResidentSpec& s, const std::string& fp) {
    PsxSha256State st;
    psx_sha256_init(&st);
    // The zero byte after each piece marks its end; without it "ab" followed by "c" would hash
    // like "a" followed by "bc".
    auto piece = [&](const std::string& text) {
        psx_sha256_update(&st, text.data(), text.size());
        const uint8_t zero = 0;
        psx_sha256_update(&st, &zero, 1);
    };
    piece("PSXRES01");
    piece(fp);
    piece(s.title);
    piece(s.format);
    piece(std::to_string(s.mode) + "/" + std::to_string(s.max_file_bytes));
    for (uint32_t i = 0; i < s.file_count; ++i) {
        piece(s.files[i].path);
        piece(std::to_string(s.files[i].expected_size));
        piece(s.files[i].sha256_hex ? s.files[i].sha256_hex : "");
    }
    Key key(32);
    psx_sha256_final(&st, key.data());
    return key;
}

// Unset and empty variables both come back empty, so cache_folder passes over either.
std::string env(const char* name) {
    const char* v = platform_env_string(name);
    return v ? std::string(v) : std::string();
}

// The per-user cache folder for a title: PSX_RESIDENT_CACHE/title, else the XDG cache folder's title/seamless.
fs::path cache_folder(const std::string& title) {
    if (const std::string v = env("PSX_RESIDENT_CACHE"); !v.empty()) return fs::path(v) / title;
    if (const std::string v = env("XDG_CACHE_HOME"); !v.empty()) return fs::path(v) / title / "seamless";
    if (const std::string v = env("HOME"); !v.empty()) return fs::path(v) / ".cache" / title / "seamless";
    // psx_resident_prepare catches this and goes on with a pack held in memory only.
    throw std::runtime_error("no cache directory");
}

// The exact length matters because a format may itself contain a dash. For format "v1" the name
// must have 3 + 32 + 5 = 40 characters, so a pack of format "v1-b", with 42, is not taken for one
// of its own although it starts with "v1-".
bool is_pack_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 32 + 5 || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - 5, 5, ".pack") != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 32; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

// Keeps the current pack and at most `keep` other packs of the format: only files named as this code names
// its packs, directly in the pack's folder, are ever removed.
void prune(const fs::path& current, const std::string& format, uint32_t keep) {
    const std::string prefix = format + "-";
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    // The overloads taking an error code do not throw for a folder that cannot be read; the walk
    // just ends, and what was found so far is still pruned.
    for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p == current || !is_pack_name(p.filename().string(), prefix)) continue;
        std::error_code e2;
        // symlink_status does not follow links, so a link with a pack's name is left alone.
        if (!fs::is_regular_file(fs::symlink_status(p, e2))) continue;
        const auto t = fs::last_write_time(p, e2);
        if (!e2) found.push_back({t, p});
    }
    if (found.size() <= keep) return;
    // Newest first, so the entries from position keep onward are the oldest. The time stands for
    // last use, as a cache hit renews it: with keep 3 and five other packs, the two unused for
    // longest go.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The temporary file sits beside its target so that the rename stays within one folder and
// replaces the old pack in one step: a reader opening the name finds the old file or the complete
// new one. The process id keeps two processes from sharing a temporary file. Throws on failure,
// after removing the temporary file.
void write_cache(const PSXResidentPack& pack, const Key& key, const fs::path& path) {
    fs::create_directories(path.parent_path());
    const std::string tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    const std::vector<uint8_t> head = serialise(pack, key);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The data is synced before the rename, so that the final name is not published ahead of its
    // contents reaching the disk.
    bool ok = fd >= 0 && write_all(fd, head.data(), head.size()) &&
              write_all(fd, pack.bytes.data(), pack.bytes.size()) && ::fsync(fd) == 0;
    // Closing is tried even after a failed write, and an error reported only at close also stops
    // the publishing.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot publish " + path.string());
    }
    // The rename itself reaches the disk with the folder's entry.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Returns the index of the blob with these contents, adding it only if the digest is new. data
// must not point into pack.bytes, because the resize may move that memory.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* data, uint32_t len) {
    std::array<uint8_t, 32> digest;
    psx_sha256_compute(data, len, digest.data());
    if (auto it = sink.by_digest.find(digest); it != sink.by_digest.end()) return it->second;
    PSXResidentPack& pack = *sink.pack;
    // Rounds up to a multiple of 16: after 100 bytes the next blob starts at 112, and the resize
    // below fills the gap with zeros.
    const uint64_t offset = (uint64_t(pack.bytes.size()) + 15) & ~uint64_t(15);
    // Checked before anything changes, so a refused blob leaves the pack as it was. The reader's
    // limit is the same number but covers the whole file, tables included.
    if (offset + len > kMaxPackBytes) throw std::runtime_error("pack size limit");
    pack.bytes.resize(size_t(offset));
    pack.bytes.insert(pack.bytes.end(), data, data + len);
    PSXResidentPack::Blob blob{offset, len, {}};
    std::memcpy(blob.sha256, digest.data(), 32);
    pack.blobs.push_back(blob);
    const uint32_t index = uint32_t(pack.blobs.size() - 1);
    sink.by_digest[digest] = index;
    return index;
}

// Compares position and length only, not contents. Indexing pack.files by the request's index
// relies on read_pack_file having matched the file count.
bool files_match_disc(const PSXResidentPack& pack, const PSXResidentSpec& s) {
    for (uint32_t i = 0; i < s.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!iso_disc_file_extent(s.files[i].path, &lba, &size)) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].byte_size) return false;
    }
    return true;
}

// Thrown once rec.error holds the message, which psx_resident_prepare then keeps.
struct PrepareFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fills an empty pack in request order, so that file i of the request is pack.files[i]. A file's
// record is added before its callback runs, and any failure throws, leaving a partial pack for the
// caller to discard.
void build(PSXResidentPack& pack, const PSXResidentSpec& s, Record& rec) {
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_limit = s.file_count;
    const uint32_t limit = s.max_file_bytes ? s.max_file_bytes : kDefaultMaxFileBytes;
    for (uint32_t i = 0; i < s.file_count; ++i) {
        const PSXResidentFileSpec& f = s.files[i];
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, size = 0;
        if (!KelvardinV4::iso_read_disc_file_sectors(f.path, limit, bytes, lba, size, &rec.error))
            throw PrepareFailed(rec.error);
        // Stock means proven equal to the expected digest. A file without a digest, or with the
        // wrong size, stays 0 and is counted among the modified files.
        uint32_t stock = 0;
        if (f.sha256_hex && (f.expected_size == 0 || f.expected_size == size)) {
            uint8_t digest[32];
            psx_sha256_compute(bytes.data(), bytes.size(), digest);
            stock = psx_hex_lower(digest, 32) == f.sha256_hex ? 1 : 0;
        }
        // Strict mode turns away only files that came with a digest; one without it is accepted
        // with stock 0.
        if (!stock && s.mode == 1 && f.sha256_hex) {
            rec.error = std::string(f.path) + ": differs from the original disc";
            throw PrepareFailed(rec.error);
        }
        const uint32_t blob = add_blob(sink, bytes.data(), uint32_t(bytes.size()));
        pack.files.push_back({lba, size, uint32_t(bytes.size()), stock, blob});
        if (s.derive) {
            // Marks where this file's derived records begin, so the check after the callback looks
            // at the new ones alone.
            const size_t before = pack.derived.size();
            // The callback gets the file's own copy: its emits grow the blob area, which may move.
            if (!s.derive(&sink, i, bytes.data(), uint32_t(bytes.size()), stock, s.derive_user)) {
                rec.error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
                throw PrepareFailed(rec.error);
            }
            // psx_resident_emit accepts any file index of the request; the stricter rule, that a
            // callback emits only for the file it was given, is enforced here.
            for (size_t k = before; k < pack.derived.size(); ++k)
                if (pack.derived[k].file != i) {
                    rec.error = std::string(f.path) + ": derived blob names another file";
                    throw PrepareFailed(rec.error);
                }
        }
    }
    index_lba(pack);
}

}  // namespace

}  // namespace resident

using namespace resident;

extern "C" {

// Returns a pack owned by the record for this title and format, or null. It tries the cache first,
// then builds from the disc. Trouble with the cache only costs the caching; trouble with the build
// fails the call and is kept in the record.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!valid_spec(spec)) {
        mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    const PSXResidentSpec& s = *spec;
    Record* rec = nullptr;
    for (auto& r : records())
        if (r->title == s.title && r->format == s.format) rec = r.get();
    if (!rec) {
        records().push_back(std::make_unique<Record>());
        rec = records().back().get();
        rec->title = s.title;
        rec->format = s.format;
    }
    // The previous pack is freed before the new one exists, so pointers from an earlier call with
    // the same title and format are dead from here on, even if this call fails.
    rec->pack.reset();
    rec->error.clear();
    rec->path.clear();
    const auto start = std::chrono::steady_clock::now();
    auto finish = [&]() {
        rec->ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                             .count()) /
                  1000000.0;
    };
    const uint32_t keep = s.keep_packs ? s.keep_packs : kDefaultKeep;

    try {
        // The committed mod plan's fingerprint; empty without a plan (or without the mod runtime).
        const auto plan_fingerprint = g_mod_hooks.fingerprint;
        const std::string fp = plan_fingerprint ? plan_fingerprint() : std::string();
        const Key key = cache_key(s, fp);
        bool cache_on = false;
        std::string memory_only;
        std::unique_ptr<PSXResidentPack> cached;
        fs::path cache_path;
        // Without a fingerprint the key could not tell one set of mods from another, so the cache
        // is neither read nor written.
        if (!fp.empty()) {
            try {
                // The name carries the first 16 bytes of the key as 32 hex digits; the full 32
                // bytes are in the header and compared on reading.
                cache_path =
                    cache_folder(s.title) / (std::string(s.format) + "-" + psx_hex_lower(key.data(), 16) + ".pack");
                rec->path = cache_path.string();
                cached = read_pack_file(cache_path, s.file_count, key);
                // An intact file can still describe another disc, so the positions and sizes are
                // compared with the one present now.
                if (cached && !files_match_disc(*cached, s)) cached.reset();
                std::error_code ec;
                // Tells a rejected file from one that was never there; only the former is counted.
                if (!cached && fs::exists(fs::symlink_status(cache_path, ec)))
                    mod_counter_add("resident.cache_rejected", 1);
                // Set last, so an exception above leaves writing off as well.
                cache_on = true;
            } catch (const std::exception& e) {
                memory_only = e.what();
                cache_on = false;
            }
            if (cached) {
                rec->state = "verified";
                try {
                    std::error_code ec;
                    // Renews the time prune sorts by. A failure here is ignored, since the pack
                    // itself is already verified.
                    fs::last_write_time(cache_path, fs::file_time_type::clock::now(), ec);
                    prune(cache_path, s.format, keep);
                } catch (const std::exception&) {
                    // The pack is good; housekeeping waits for the next preparation.
                }
                mod_counter_add("resident.verified", 1);
                rec->pack = std::move(cached);
                finish();
                return rec->pack.get();
            }
        }

        // Built in a local pointer and given to the record only when complete, so an exception
        // discards the partial pack.
        auto pack = std::make_unique<PSXResidentPack>();
        build(*pack, s, *rec);
        if (cache_on) {
            try {
                // Failing to write does not fail the call: the finished pack is still served from
                // memory and the reason goes into the state text.
                write_cache(*pack, key, cache_path);
                prune(cache_path, s.format, keep);
            } catch (const std::exception& e) {
                memory_only = e.what();
            }
        }
        // Also reached when no cache folder could be worked out, so the counter covers more than
        // failed writes.
        if (!memory_only.empty()) {
            rec->state = "prepared (memory only: " + memory_only + ")";
            mod_counter_add("resident.cache_write_failed", 1);
        } else {
            rec->state = cache_on ? "prepared" : "prepared (uncached: no mod plan)";
        }
        mod_counter_add("resident.prepared", 1);
        rec->pack = std::move(pack);
        finish();
        return rec->pack.get();
    } catch (const std::exception& e) {
        rec->pack.reset();
        rec->state = "failed";
        // A message set by build is more precise and is kept; others, such as the size limit
        // thrown by add_blob for a disc file, are taken from the exception.
        if (rec->error.empty()) rec->error = e.what();
        mod_counter_add("resident.prepare_failed", 1);
        finish();
        return nullptr;
    }
}

// Meant to be called from within the derive callback, while build's sink exists. Returns 1 once
// the record is added and 0 if refused; exceptions from add_blob end here as text in the sink, so
// they do not travel through the callback.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* param, const uint8_t* data,
                      uint32_t len) {
    if (!sink || !sink->pack || file >= sink->file_limit || (!data && len != 0)) return 0;
    // Gives add_blob a real address when data is null, which is allowed only with a length of 0.
    static const uint8_t empty = 0;
    uint32_t blob;
    try {
        blob = add_blob(*sink, data ? data : &empty, len);
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
    // param starts as zeros, so a null argument is stored as 16 zero bytes.
    PSXResidentPack::DerivedRec r{file, kind, {}, blob};
    if (param) std::memcpy(r.param, param, 16);
    sink->pack->derived.push_back(r);
    return 1;
}

// Hashes the ranges' bytes as one stream in the given order and compares with lowercase hex.
// Boundaries are not part of the hash: 0x100 to 0x180 followed by 0x180 to 0x200 gives the same
// digest as 0x100 to 0x200. An empty range adds nothing.
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected) {
    if (!ranges || count == 0 || !expected) return 0;
    PsxSha256State st;
    psx_sha256_init(&st);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t begin = ranges[i].begin, end = ranges[i].end;
        if (end < begin) return 0;
        uint8_t chunk[256];
        for (uint32_t a = begin; a < end;) {
            // Taking the smaller of 256 and the remainder makes a land exactly on end, without
            // passing it or wrapping: 600 bytes go as 256, 256 and 88.
            const uint32_t n = std::min<uint32_t>(256, end - a);
            for (uint32_t k = 0; k < n; ++k) chunk[k] = guest_byte(a + k);
            psx_sha256_update(&st, chunk, n);
            a += n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&st, digest);
    return psx_hex_lower(digest, 32) == expected ? 1 : 0;
}

}  // extern "C"
