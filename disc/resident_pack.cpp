// The resident pack's lookups, its cache file format ("PSXRES01") and the reading and validation of such a
// file: the tables are covered by one digest, every blob by its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "diag/hash.h"
#include "disc/resident_pack_internal.h"
#include "platform/file_read.h"

namespace resident {

namespace {

// Exactly 8 characters with no terminator, so the comparison in read_pack_file and the copy in
// serialise both use the plain length 8.
constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};

// Puts the number together byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters. It must stay the mirror of put32.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The position moves on only after a successful read, so successive calls walk the file in order:
// header, tables with their digest, blob area.
bool read_exact(const PlatformRegularFile& in, uint64_t& at, uint8_t* out, uint64_t n) {
    if (!in.read_at(at, out, size_t(n))) return false;
    at += n;
    return true;
}

}  // namespace

// Lowest byte first: 0x00000800 is stored as 00 08 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Needs the complete file table, so both the reader and the build call it last. It sorts indices
// and leaves the records in place, because file numbers used by callers and by derived records are
// positions in pack.files.
void index_lba(PSXResidentPack& pack) {
    pack.lba_index.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_index[i] = i;
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified_files = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                                 [](const PSXResidentPack::FileRec& f) { return f.stock == 0; }));
}

// Produces everything that precedes the blob area, which write_cache appends. The header is 8
// bytes of magic, four 32-bit words, the 32-byte key and the 64-bit blob area size, 64 bytes in
// all; then come records of 20, 28 and 48 bytes and a digest over all of it. A change here needs
// the same change in read_pack_file.
std::vector<uint8_t> serialise(const PSXResidentPack& pack, const Key& key) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    // The format number; the reader accepts nothing but 1.
    put32(out, 1);
    put32(out, uint32_t(pack.files.size()));
    put32(out, uint32_t(pack.derived.size()));
    put32(out, uint32_t(pack.blobs.size()));
    out.insert(out.end(), key.begin(), key.end());
    put64(out, pack.bytes.size());
    for (const auto& f : pack.files) {
        put32(out, f.lba), put32(out, f.byte_size), put32(out, f.padded_size), put32(out, f.stock);
        put32(out, f.blob);
    }
    for (const auto& d : pack.derived) {
        put32(out, d.file), put32(out, d.kind);
        out.insert(out.end(), d.param, d.param + 16);
        put32(out, d.blob);
    }
    for (const auto& b : pack.blobs) {
        // The zero word fills the record up to 48 bytes and puts the digest at offset 16, where
        // the reader expects it.
        put64(out, b.offset), put32(out, b.size), put32(out, 0);
        out.insert(out.end(), b.sha256, b.sha256 + 32);
    }
    uint8_t digest[32];
    psx_sha256_compute(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + 32);
    return out;
}

// Returns a complete pack or null, whatever the cause. Each stage relies on the one before: the
// header gives the counts, the counts must explain the file size exactly, the table digest must
// hold before a record is parsed, and indices and ranges are checked before the blobs are hashed
// through them.
std::unique_ptr<PSXResidentPack> read_pack_file(const std::filesystem::path& path, uint32_t file_count,
                                                const Key& key) {
    // The cache folder is the user's: whatever lies at the name is taken only as a regular file, opened without
    // blocking, and its size is the one of the file opened.
    PlatformRegularFile in;
    if (!in.open(path)) return nullptr;
    const uint64_t size = in.size();
    if (size < 64 || size > kMaxPackBytes) return nullptr;
    uint64_t at = 0;
    std::vector<uint8_t> head(64);
    if (!read_exact(in, at, head.data(), 64)) return nullptr;
    if (std::memcmp(head.data(), kMagic, 8) != 0 || get32(&head[8]) != 1 || get32(&head[12]) != file_count ||
        key.size() != 32 || std::memcmp(&head[24], key.data(), 32) != 0)
        return nullptr;
    const uint64_t f = get32(&head[12]), d = get32(&head[16]), b = get32(&head[20]);
    const uint64_t t = get64(&head[56]);
    // The counts are 32-bit values widened to 64 bits, so this sum stays below 2^39 and cannot
    // wrap. With 2 files, 1 derived record and 3 blobs it is 64 + 40 + 28 + 144 = 276, the offset
    // of the table digest.
    const uint64_t h = 64 + 20 * f + 28 * d + 48 * b;
    // The first two tests bound both terms by the real file size, so the sum in the third cannot
    // wrap for a huge t. Passing them also bounds the allocations below.
    if (h + 32 > size || t > size || h + 32 + t != size) return nullptr;
    head.resize(size_t(h + 32));
    if (!read_exact(in, at, head.data() + 64, h + 32 - 64)) return nullptr;
    uint8_t digest[32];
    psx_sha256_compute(head.data(), size_t(h), digest);
    if (std::memcmp(digest, &head[size_t(h)], 32) != 0) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* p = head.data() + 64;
    for (uint64_t i = 0; i < f; ++i, p += 20)
        pack->files.push_back({get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)});
    for (uint64_t i = 0; i < d; ++i, p += 28) {
        PSXResidentPack::DerivedRec r{get32(p), get32(p + 4), {}, get32(p + 24)};
        std::memcpy(r.param, p + 8, 16);
        pack->derived.push_back(r);
    }
    for (uint64_t i = 0; i < b; ++i, p += 48) {
        PSXResidentPack::Blob blob{get64(p), get32(p + 8), {}};
        // Testing the offset first keeps the subtraction from going below zero; adding offset and
        // size instead could wrap.
        if (blob.offset > t || t - blob.offset < blob.size) return nullptr;
        std::memcpy(blob.sha256, p + 16, 32);
        pack->blobs.push_back(blob);
    }
    // The blob index is tested before it is used. A file must fill whole sectors with less than
    // one sector of padding: 5000 bytes need 6144, leaving 1144.
    for (const auto& fr : pack->files)
        if (fr.blob >= b || pack->blobs[fr.blob].size != fr.padded_size || fr.padded_size % 2048 != 0 ||
            fr.padded_size < fr.byte_size || fr.padded_size - fr.byte_size >= 0x800)
            return nullptr;
    for (const auto& dr : pack->derived)
        if (dr.blob >= b || dr.file >= file_count) return nullptr;
    pack->bytes.resize(size_t(t));
    if (!read_exact(in, at, pack->bytes.data(), t)) return nullptr;
    for (const auto& blob : pack->blobs) {
        psx_sha256_compute(pack->bytes.data() + blob.offset, blob.size, digest);
        if (std::memcmp(digest, blob.sha256, 32) != 0) return nullptr;
    }
    // The sorted index and the modified count are not stored in the file, so they are rebuilt
    // here.
    index_lba(*pack);
    return pack;
}

}  // namespace resident

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

// The pointer leads into the pack's own memory and lasts no longer than the pack. On null the
// output arguments are left untouched.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* byte_size,
                                 uint32_t* padded_size) {
    if (!pack || index >= pack->files.size()) return nullptr;
    const auto& f = pack->files[index];
    if (byte_size) *byte_size = f.byte_size;
    if (padded_size) *padded_size = f.padded_size;
    return pack->bytes.data() + pack->blobs[f.blob].offset;
}

// A result of 0 can also mean a null pack or an index out of range.
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified_files : 0; }

// Serves a read only if it lies wholly inside one file's padded bytes. For a file at sector 100
// with 6144 bytes, sector 102 gives offset 4096: 2048 bytes are served, 4096 are refused, even if
// another file follows directly.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index) {
    if (!pack || pack->lba_index.empty()) return nullptr;
    // Finds the first file that starts after lba; the entry before it is the last one starting at
    // or before lba, the candidate checked below.
    const auto it = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), lba,
                                     [&](uint32_t v, uint32_t i) { return v < pack->files[i].lba; });
    if (it == pack->lba_index.begin()) return nullptr;
    const uint32_t index = *(it - 1);
    const auto& f = pack->files[index];
    // Widened before multiplying, since a distance of 2^21 sectors would already wrap to 0 in 32
    // bits.
    const uint64_t offset = uint64_t(uint32_t(lba - f.lba)) * 2048u;
    if (offset > f.padded_size || f.padded_size - offset < bytes) return nullptr;
    if (file_index) *file_index = index;
    return pack->bytes.data() + pack->blobs[f.blob].offset + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

// Records come in the order they were emitted. A non-null param must have room for 16 bytes.
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* param, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const auto& d = pack->derived[index];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (param) std::memcpy(param, d.param, 16);
    if (size) *size = pack->blobs[d.blob].size;
    return pack->bytes.data() + pack->blobs[d.blob].offset;
}

}  // extern "C"
