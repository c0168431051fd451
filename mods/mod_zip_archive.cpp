// The ZIP container of a package archive: the end record, the central directory and the local headers. Only
// what the installer needs is read; the central directory's sizes and checksums rule, so entries written
// with data descriptors (zero sizes in their local headers) read like any other. Every offset and length
// comes from the archive's author and is checked against the archive's size before it is used.
#include <algorithm>

#include "diag/hash.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace {

// A caller runs zip_read_entries over an archive held in memory; it finds the end record, walks
// the central directory and fills a list of entries. One of those entries then goes to
// zip_entry_bytes, which follows its offset to the local header, locates the payload, inflates it
// if needed and compares its checksum. No state is kept between the two calls, so both must be
// given the same archive bytes. Every refusal returns false, with a sentence for the user if the
// caller passed a string.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// The comment's length is a 16-bit field, so the record can start at most 22 + 65535 = 65557 bytes
// before the end.
constexpr size_t kMaxCommentSearch = kEndRecordSize + 0xFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool fail(std::string* error, std::string sentence) {
    if (error) *error = std::move(sentence);
    return false;
}

// The offset of the end record: right at the end, else the last signature within a 65,535-byte comment's
// reach.
bool find_end_record(const std::vector<uint8_t>& archive, size_t& at) {
    // The caller must have made sure of at least 22 bytes, or the subtractions below wrap.
    const size_t size = archive.size();
    if (le32(archive.data() + size - kEndRecordSize) == kEndSignature) {
        at = size - kEndRecordSize;
        return true;
    }
    // With exactly 22 bytes the only position has been tried, and the loop's start, one byte
    // lower, would wrap.
    if (size == kEndRecordSize) return false;
    const size_t lowest = size - std::min(size, kMaxCommentSearch);
    for (size_t pos = size - kEndRecordSize - 1;; --pos) {
        if (le32(archive.data() + pos) == kEndSignature) {
            at = pos;
            return true;
        }
        // Tested before the decrement because lowest can be 0, where an unsigned pos would wrap
        // instead of ending the loop. A 100-byte archive is searched from 77 down to 0.
        if (pos == lowest) break;
    }
    return false;
}

}  // namespace

std::string printable_name(const std::string& name) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are kept unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            // A line feed, 0x0A, comes out as \x0A.
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const size_t size = archive.size();
    if (size < kEndRecordSize) return fail(error, "not a ZIP archive");
    size_t end = 0;
    if (!find_end_record(archive, end)) return fail(error, "ZIP end record is missing");
    const uint8_t* record = archive.data() + end;
    const size_t count = le16(record + 10);
    // Held in 64 bits so that the sum of two 32-bit fields below cannot wrap past the size test.
    const uint64_t directory_size = le32(record + 12);
    const uint64_t directory_offset = le32(record + 16);
    if (count > kZipMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");
    if (count == 0) return fail(error, "archive root does not contain manifest.toml");

    entries.reserve(count);
    uint64_t expanded = 0;
    size_t at = static_cast<size_t>(directory_offset);
    for (size_t i = 0; i < count; ++i) {
        // at never exceeds size: the directory's offset was checked, and each step is at most the
        // bytes left. The subtraction therefore cannot wrap.
        if (size - at < kCentralRecordSize || le32(archive.data() + at) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* p = archive.data() + at;
        if (le16(p + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry entry;
        entry.method = le16(p + 10);
        if (entry.method != 0 && entry.method != 8) return fail(error, "ZIP compression method is not supported");
        const size_t name_length = le16(p + 28);
        // The name, extra field and comment follow the fixed part: a 13-byte name with neither of
        // the others makes 46 + 13 = 59 bytes.
        const size_t record_length = kCentralRecordSize + name_length + le16(p + 30) + le16(p + 32);
        if (size - at < record_length) return fail(error, "ZIP entry name is truncated");
        entry.name.assign(reinterpret_cast<const char*>(p + kCentralRecordSize), name_length);
        // Done before the directory and safety tests, so that they judge the same path the entry
        // keeps.
        for (char& c : entry.name)
            if (c == '\\') c = '/';
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        // A directory is tested without its closing slash, "data/" as "data".
        const std::string tested = entry.directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        if (!safe_archive_name(tested)) return fail(error, "unsafe ZIP path: " + printable_name(entry.name));
        entry.crc = le32(p + 16);
        entry.compressed_size = le32(p + 20);
        entry.uncompressed_size = le32(p + 24);
        entry.local_header_offset = le32(p + 42);
        // Adds up the declared sizes, so an archive that is too large is refused before anything
        // is inflated.
        expanded += entry.uncompressed_size;
        if (expanded > kModFileMax) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at += record_length;
    }
    // The whole name must match, so a manifest inside a folder does not count.
    for (const ZipEntry& e : entries)
        if (!e.directory && e.name == "manifest.toml") return true;
    return fail(error, "archive root does not contain manifest.toml");
}

// On success bytes points into inflated for a compressed entry and into archive itself for a
// stored one, so both must outlive its use.
bool zip_entry_bytes(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& inflated,
                     const uint8_t*& bytes, std::string* error) {
    const size_t size = archive.size();
    const size_t local = entry.local_header_offset;
    if (local > size || size - local < kLocalHeaderSize || le32(archive.data() + local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint8_t* header = archive.data() + local;
    // The local header's own name and extra lengths are used, since they may differ from the
    // central directory's.
    const uint64_t data_at = uint64_t{local} + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
    if (data_at + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* data = archive.data() + data_at;
    if (entry.method == 8) {
        if (!inflate_deflate(data, entry.compressed_size, entry.uncompressed_size, inflated))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
        bytes = inflated.data();
    } else {
        // Only compressed_size bytes were checked against the archive, while the checksum below
        // reads uncompressed_size bytes; unequal sizes could take it past the end.
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        bytes = data;
    }
    // bytes is already set when this fails, so a caller must go by the return value.
    if (crc32_compute(bytes, entry.uncompressed_size) != entry.crc)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace KelvardinV4
