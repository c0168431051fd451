// CHD version 5 container: header, metadata chain and the hunk map (flat or Huffman-coded), and reading one
// hunk through its codec. Every size and offset read from the file is checked against the file before use.
#include "disc/chd_file.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "disc/chd_codecs.h"
#include "disc/disc_image_internal.h"

namespace PS1 {
namespace {

// Opens a compressed hunk container and hands out single hunks on request. chd_open checks the
// fixed header, expands one of two map layouts into one ChdMapEntry per hunk, and collects the
// positions of the metadata entries; only then are the codecs created. By the time a handle is
// returned, self references are resolved, so chd_read just looks up an entry, reads its bytes,
// decodes them if needed and compares the CRC. The handle owns the descriptor, the codecs and a
// scratch buffer that successive reads share, and chd_close releases them.
constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxMetadataEntries = 4096;

// Hunk kinds after the map is expanded.
enum : uint8_t {
    // Values 0 to 6 equal the symbols of a Huffman-coded map, so read_compressed_map can store
    // those symbols directly as the type.
    kHunkCodec0 = 0,  // 0..3: compressed with the codec of that slot
    kHunkStored = 4,
    kHunkSelf = 5,
    kHunkParent = 6,
    kHunkZero = 0xFF,  // not stored in a flat map: all zeros
};

// Big-endian integer of n bytes: 01 02 gives 0x0102 = 258. n may be at most 8, or the leading
// bytes are shifted out.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// The file record's entries share its linkage.
struct ChdMapEntry {
    // The default has a meaning: read_flat_map leaves an entry untouched to say that the hunk
    // reads as zeros.
    uint8_t type = kHunkZero;
    // Bytes the hunk takes up in the file, which for a compressed hunk is not the hunk size.
    uint32_t length = 0;
    uint64_t offset = 0;  // file offset, or the hunk a self reference names
    // Taken over the decoded hunk, not over the bytes in the file.
    uint16_t crc = 0;
    bool has_crc = false;
};

// Only the position of an entry is kept; chd_get_metadata reads the payload from the file when
// asked.
struct ChdMetaEntry {
    uint32_t tag;
    uint32_t length;
    uint64_t data_offset;
};

namespace {

// Bits most significant first; any read past the end marks the stream broken.
class BitReader {
public:
    // Borrows data, so the buffer has to outlive the reader.
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t read(int count) {
        uint32_t v = peek(count);
        consume(count);
        return v;
    }
    // Bits past the end read as 0 without marking the stream broken. Huffman::decode relies on
    // this: it peeks the full table width even when the last code is shorter than that. count may
    // be at most 32.
    uint32_t peek(int count) const {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            uint64_t bit = pos_ + uint64_t(i);
            // Bit 10, for example, is in byte 1 and is brought down by 7 - 2 = 5 places.
            uint32_t b = bit / 8 < size_ ? (data_[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
            v = v << 1 | b;
        }
        return v;
    }
    void consume(int count) {
        pos_ += uint64_t(count);
        // Ending exactly on the last bit is still fine. The flag is never cleared, so a caller may
        // check once after several reads.
        if (pos_ > uint64_t(size_) * 8) overflow_ = true;
    }
    bool overflow() const { return overflow_; }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t pos_ = 0;
    bool overflow_ = false;
};

// Canonical Huffman codes assigned from the longest length down, decoded through a full lookup table.
class Huffman {
public:
    Huffman(int symbols, int max_bits) : lengths_(size_t(symbols), 0), max_bits_(max_bits) {}

    // The run-length coded list of code lengths.
    bool read_rle_lengths(BitReader& bits) {
        // With max_bits 8, as the hunk map uses, each value is 4 bits wide.
        const int width = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
        size_t i = 0;
        while (i < lengths_.size()) {
            uint32_t v = bits.read(width);
            // The value 1 is an escape. 1, 1 stands for a single length of 1, and 1, v2, n for v2
            // repeated n + 3 times: 1, 0, 5 gives eight symbols without a code.
            if (v != 1) {
                lengths_[i++] = uint8_t(v);
                continue;
            }
            uint32_t v2 = bits.read(width);
            if (v2 == 1) {
                lengths_[i++] = 1;
                continue;
            }
            uint32_t repeat = bits.read(width) + 3;
            // Checked before writing, because a run may not go past the last symbol.
            if (i + repeat > lengths_.size()) return false;
            for (uint32_t r = 0; r < repeat; ++r) lengths_[i++] = uint8_t(v2);
            if (bits.overflow()) return false;
        }
        return !bits.overflow() && build();
    }

    // Looks up the next max_bits_ bits at once but consumes only the length of the code found. An
    // entry of length 0 belongs to a bit pattern that no code covers.
    bool decode(BitReader& bits, uint32_t* symbol) const {
        const Entry& e = table_[bits.peek(max_bits_)];
        if (e.length == 0) return false;
        bits.consume(e.length);
        *symbol = e.symbol;
        return !bits.overflow();
    }

private:
    struct Entry {
        uint16_t symbol = 0;
        uint8_t length = 0;
    };

    // Turns lengths_ into codes and fills the table; false when the lengths form no valid code
    // set.
    bool build() {
        uint32_t count[33] = {};
        for (uint8_t l : lengths_) {
            if (l > max_bits_) return false;
            count[l]++;
        }
        uint32_t first[33] = {};
        uint32_t start = 0;
        // Lengths 1, 2, 2 trace as follows: the two-bit codes start at 0 and take 00 and 01, then
        // (0 + 2) >> 1 = 1 is the first one-bit code, so the first symbol gets 1.
        for (int l = 32; l >= 1; --l) {
            first[l] = start;
            // Codes of one length must pair up to form prefixes one bit shorter; an odd total
            // leaves half a pair. Length 1 is exempt, which permits a lone one-bit code.
            if (l > 1 && ((start + count[l]) & 1)) return false;
            start = (start + count[l]) >> 1;
        }
        table_.assign(size_t(1) << max_bits_, Entry{});
        for (size_t s = 0; s < lengths_.size(); ++s) {
            const int l = lengths_[s];
            if (l == 0) continue;
            // Symbols of equal length get consecutive codes in symbol order.
            const uint32_t code = first[l]++;
            const uint32_t shift = uint32_t(max_bits_ - l);
            // Every table index that begins with the code maps to the symbol: code 01 in a table
            // of 8 bits fills 64 to 127.
            const uint64_t lo = uint64_t(code) << shift, hi = uint64_t(code + 1) << shift;
            // Too many codes for the available bits would run past the table, as the third of
            // three one-bit codes does.
            if (hi > table_.size()) return false;
            for (uint64_t k = lo; k < hi; ++k) table_[size_t(k)] = Entry{uint16_t(s), uint8_t(l)};
        }
        return true;
    }

    std::vector<uint8_t> lengths_;
    std::vector<Entry> table_;
    int max_bits_;
};

}  // namespace

// Owns the descriptor and the codecs. Its destructor also cleans up after a failed open, when fd
// may still be -1.
struct ChdFile {
    int fd = -1;
    uint64_t file_size = 0;
    ChdHeader header;
    std::vector<ChdMapEntry> map;
    std::vector<ChdMetaEntry> metadata;
    // Scratch for compressed input, kept between chd_read calls to avoid a new allocation for each
    // hunk.
    std::vector<uint8_t> compressed;
    ChdCodecs* codecs = nullptr;

    ~ChdFile() {
        if (fd >= 0) ::close(fd);
        chd_codecs_destroy(codecs);
    }
};

namespace {

bool in_file(const ChdFile& f, uint64_t offset, uint64_t length) {
    // Comparing with the remaining size avoids offset + length, which could wrap around in 64
    // bits. The first test keeps the subtraction from going below zero.
    return offset <= f.file_size && length <= f.file_size - offset;
}

// A flat map is one 4-byte number per hunk. It carries no CRCs, so has_crc stays false and
// chd_read skips that check.
ChdError read_flat_map(ChdFile& f) {
    const uint64_t bytes = uint64_t(f.header.hunk_count) * 4;
    if (!in_file(f, f.header.map_offset, bytes)) return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (disc_read_at(f.fd, f.header.map_offset, raw.data(), raw.size()) != raw.size()) return CHDERR_READ_ERROR;
    f.map.resize(f.header.hunk_count);
    for (uint32_t h = 0; h < f.header.hunk_count; ++h) {
        const uint64_t entry = be(&raw[size_t(h) * 4], 4);
        ChdMapEntry& m = f.map[h];
        if (entry == 0) continue;  // not stored and no parent: zeros
        m.type = kHunkStored;
        // Entries count in hunks, not bytes: 3 with hunks of 19584 bytes means offset 58752.
        m.offset = entry * f.header.hunk_bytes;
        m.length = f.header.hunk_bytes;
        if (!in_file(f, m.offset, m.length)) return CHDERR_INVALID_FILE;
    }
    return CHDERR_NONE;
}

// The map is a 16-byte head followed by one bit stream: the code lengths, then the types of all
// hunks, then the lengths, CRCs and references. The parts must be read in that order, since each
// starts where the one before ends.
ChdError read_compressed_map(ChdFile& f) {
    uint8_t head[16];
    if (!in_file(f, f.header.map_offset, sizeof head)) return CHDERR_INVALID_FILE;
    if (disc_read_at(f.fd, f.header.map_offset, head, sizeof head) != sizeof head) return CHDERR_READ_ERROR;
    const uint64_t map_bytes = be(head, 4);
    // Where the first hunk's data starts. The map stores no other offsets; each follows by adding
    // up the lengths.
    uint64_t offset = be(head + 4, 6);
    const uint16_t map_crc = uint16_t(be(head + 10, 2));
    const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
    // BitReader returns at most 32 bits per read.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHDERR_INVALID_FILE;
    if (!in_file(f, f.header.map_offset + sizeof head, map_bytes)) return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(static_cast<size_t>(map_bytes));
    if (disc_read_at(f.fd, f.header.map_offset + sizeof head, raw.data(), raw.size()) != raw.size())
        return CHDERR_READ_ERROR;

    BitReader bits(raw.data(), raw.size());
    Huffman tree(16, 8);
    if (!tree.read_rle_lengths(bits)) return CHDERR_INVALID_FILE;

    const uint32_t hunks = f.header.hunk_count;
    f.map.assign(hunks, ChdMapEntry{});
    uint32_t last = 0, repeat = 0;
    for (uint32_t h = 0; h < hunks; ++h) {
        // Hunks covered by a run take the last type without using any bits.
        if (repeat > 0) {
            f.map[h].type = uint8_t(last);
            --repeat;
            continue;
        }
        uint32_t s = 0;
        if (!tree.decode(bits, &s)) return CHDERR_INVALID_FILE;
        if (s == 7) {
            uint32_t n = 0;
            if (!tree.decode(bits, &n)) return CHDERR_INVALID_FILE;
            f.map[h].type = uint8_t(last);
            // Counts the hunks after this one: n = 4 makes a run of 7 in all.
            repeat = 2 + n;
        } else if (s == 8) {
            uint32_t hi = 0, lo = 0;
            if (!tree.decode(bits, &hi) || !tree.decode(bits, &lo)) return CHDERR_INVALID_FILE;
            f.map[h].type = uint8_t(last);
            // Long runs begin where short ones end, at 19 hunks. hi = 1 and lo = 2 give 36 more
            // hunks, 37 in all.
            repeat = 18 + 16 * hi + lo;
        } else {
            f.map[h].type = uint8_t(s);
            // Only an explicit type updates last, so a run that follows a run repeats the same
            // type.
            last = s;
        }
    }

    uint64_t last_self = 0;
    uint16_t crc = 0xFFFF;
    for (uint32_t h = 0; h < hunks; ++h) {
        ChdMapEntry& m = f.map[h];
        switch (m.type) {
        case 0:
        case 1:
        case 2:
        case 3:
            m.length = bits.read(length_bits);
            m.crc = uint16_t(bits.read(16));
            m.offset = offset;
            offset += m.length;
            break;
        case kHunkStored:
            // The stream holds no length for a stored hunk, as it is the hunk size.
            m.length = f.header.hunk_bytes;
            m.crc = uint16_t(bits.read(16));
            m.offset = offset;
            offset += m.length;
            break;
        case kHunkSelf:
            last_self = bits.read(self_bits);
            m.offset = last_self;
            break;
        case 9:
        case 10:
            // 9 repeats the last reference and 10 names the hunk after it: a reference to 40
            // followed by 10, 10 yields 41 and 42.
            if (m.type == 10) ++last_self;
            // Rewritten before the record below is built, because the map CRC covers the plain
            // type.
            m.type = kHunkSelf;
            m.offset = last_self;
            break;
        case kHunkParent:
        case 11:
        case 12:
        case 13: return CHDERR_REQUIRES_PARENT;
        default: return CHDERR_INVALID_FILE;
        }
        if (bits.overflow()) return CHDERR_INVALID_FILE;
        // The map CRC runs over expanded 12-byte records, big-endian: type (1), length (3), offset
        // (6), CRC (2). For a self reference the offset is the hunk number, so references may be
        // resolved only after this loop.
        uint8_t rec[12];
        rec[0] = m.type;
        for (int i = 0; i < 3; ++i) rec[1 + i] = uint8_t(m.length >> (16 - 8 * i));
        for (int i = 0; i < 6; ++i) rec[4 + i] = uint8_t(m.offset >> (40 - 8 * i));
        rec[10] = uint8_t(m.crc >> 8);
        rec[11] = uint8_t(m.crc);
        crc = disc_crc16_ccitt(crc, rec, sizeof rec);
        m.has_crc = m.type <= kHunkStored;
    }
    if (crc != map_crc) return CHDERR_INVALID_FILE;

    // Check every entry now so that reads never go outside the file and self references never loop:
    // a reference must name an earlier hunk, and it is resolved here to that hunk's own data.
    for (uint32_t h = 0; h < hunks; ++h) {
        ChdMapEntry& m = f.map[h];
        if (m.type == kHunkSelf) {
            if (m.offset >= h) return CHDERR_INVALID_FILE;
            // The earlier entry is already resolved and checked, so one copy settles a chain such
            // as 5 to 3 to 1. Length and CRC come along, and chd_read never meets a self
            // reference.
            m = f.map[size_t(m.offset)];
            continue;
        }
        if (m.type < kHunkStored) {
            if (f.header.compression[m.type] == 0) return CHDERR_INVALID_FILE;
            // Limits the scratch buffer: hunks of 19584 bytes allow at most 43264 compressed
            // bytes.
            if (m.length == 0 || m.length > 2 * uint64_t(f.header.hunk_bytes) + 4096) return CHDERR_INVALID_FILE;
        }
        if (!in_file(f, m.offset, m.length)) return CHDERR_INVALID_FILE;
    }
    return CHDERR_NONE;
}

ChdError read_metadata_chain(ChdFile& f) {
    std::unordered_set<uint64_t> seen;
    uint64_t next = f.header.meta_offset;
    while (next != 0) {
        // An offset met twice means the chain loops and would never reach its terminating 0.
        if (!seen.insert(next).second || seen.size() > kMaxMetadataEntries) return CHDERR_INVALID_FILE;
        uint8_t head[16];
        if (!in_file(f, next, sizeof head)) return CHDERR_INVALID_FILE;
        if (disc_read_at(f.fd, next, head, sizeof head) != sizeof head) return CHDERR_READ_ERROR;
        // Tag in bytes 0 to 3, length in 5 to 7, next offset in 8 to 15; byte 4 is not used. The
        // payload follows the head directly.
        ChdMetaEntry e{uint32_t(be(head, 4)), uint32_t(be(head + 5, 3)), next + sizeof head};
        if (!in_file(f, e.data_offset, e.length)) return CHDERR_INVALID_FILE;
        f.metadata.push_back(e);
        next = be(head + 8, 8);
    }
    return CHDERR_NONE;
}

ChdError open_file(const std::string& path, ChdFile& f) {
    f.fd = disc_open_regular_file(path, &f.file_size);
    if (f.fd < 0) return CHDERR_FILE_NOT_FOUND;
    uint8_t raw[kHeaderBytes];
    // Reads just magic, length and version first, so that a file of another version is reported as
    // such and not as a bad header.
    if (f.file_size < 16 || disc_read_at(f.fd, 0, raw, 16) != 16) return CHDERR_INVALID_FILE;
    if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
    ChdHeader& h = f.header;
    h.length = uint32_t(be(raw + 8, 4));
    h.version = uint32_t(be(raw + 12, 4));
    if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
    if (h.length != kHeaderBytes || f.file_size < kHeaderBytes) return CHDERR_INVALID_FILE;
    if (disc_read_at(f.fd, 0, raw, kHeaderBytes) != kHeaderBytes) return CHDERR_READ_ERROR;
    for (int i = 0; i < 4; ++i) h.compression[i] = uint32_t(be(raw + 16 + 4 * i, 4));
    h.logical_bytes = be(raw + 32, 8);
    h.map_offset = be(raw + 40, 8);
    h.meta_offset = be(raw + 48, 8);
    h.hunk_bytes = uint32_t(be(raw + 56, 4));
    h.unit_bytes = uint32_t(be(raw + 60, 4));
    // A nonzero parent hash means that hunks depend on another file.
    for (int i = 0; i < 20; ++i)
        if (raw[104 + i] != 0) return CHDERR_REQUIRES_PARENT;
    if (h.hunk_bytes == 0 || h.hunk_bytes > kChdMaxHunkBytes) return CHDERR_INVALID_FILE;
    if (h.unit_bytes == 0 || h.hunk_bytes % h.unit_bytes != 0) return CHDERR_INVALID_FILE;
    // Rounds up so that a partial last hunk counts: 50000 bytes in hunks of 19584 make 3.
    const uint64_t hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
    if (hunks == 0 || hunks > kChdMaxHunks) return CHDERR_INVALID_FILE;
    h.hunk_count = uint32_t(hunks);
    h.unit_count = h.logical_bytes / h.unit_bytes;
    for (uint32_t c : h.compression)
        if (c != 0 && !chd_codec_known(c)) return CHDERR_UNSUPPORTED_FORMAT;

    // An empty first codec slot marks the file as uncompressed, which is when the map is flat.
    ChdError err = h.compression[0] == 0 ? read_flat_map(f) : read_compressed_map(f);
    if (err != CHDERR_NONE) return err;
    err = read_metadata_chain(f);
    if (err != CHDERR_NONE) return err;
    f.codecs = chd_codecs_create();
    return f.codecs ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

}  // namespace

// *out is null after any failure, and the partly filled record is destroyed with its descriptor.
ChdError chd_open(const std::string& path, ChdFile** out) {
    if (!out) return CHDERR_INVALID_PARAMETER;
    *out = nullptr;
    auto f = std::make_unique<ChdFile>();
    ChdError err = open_file(path, *f);
    if (err != CHDERR_NONE) return err;
    *out = f.release();
    return CHDERR_NONE;
}

const ChdHeader* chd_get_header(const ChdFile* file) { return file ? &file->header : nullptr; }

ChdError chd_get_metadata(ChdFile* file, uint32_t tag, uint32_t index, void* out, uint32_t out_bytes,
                          uint32_t* result_bytes) {
    if (!file) return CHDERR_INVALID_PARAMETER;
    uint32_t seen = 0;
    for (const ChdMetaEntry& e : file->metadata) {
        // seen advances only on a matching tag, so index counts among entries of that tag alone.
        if (e.tag != tag || seen++ != index) continue;
        // Set before the payload is read: a call with out_bytes 0 just asks for the size, and out
        // may then be null.
        if (result_bytes) *result_bytes = e.length;
        const uint32_t n = e.length < out_bytes ? e.length : out_bytes;
        if (n > 0 && (!out || disc_read_at(file->fd, e.data_offset, out, n) != n)) return CHDERR_READ_ERROR;
        return CHDERR_NONE;
    }
    return CHDERR_METADATA_NOT_FOUND;
}

ChdError chd_read(ChdFile* file, uint32_t hunk, void* buffer) {
    if (!file || !buffer) return CHDERR_INVALID_PARAMETER;
    if (hunk >= file->header.hunk_count) return CHDERR_HUNK_OUT_OF_RANGE;
    const ChdMapEntry& m = file->map[hunk];
    const uint32_t hunk_bytes = file->header.hunk_bytes;
    auto* dst = static_cast<uint8_t*>(buffer);
    if (m.type == kHunkZero) {
        std::memset(dst, 0, hunk_bytes);
        return CHDERR_NONE;
    }
    if (m.type == kHunkStored) {
        if (disc_read_at(file->fd, m.offset, dst, hunk_bytes) != hunk_bytes) return CHDERR_READ_ERROR;
    } else {
        // Only types 0 to 3 get here, so m.type is a valid index into the codec slots.
        file->compressed.resize(m.length);
        if (disc_read_at(file->fd, m.offset, file->compressed.data(), m.length) != m.length) return CHDERR_READ_ERROR;
        if (!chd_codecs_decode(file->codecs, file->header.compression[m.type], file->compressed.data(), m.length, dst,
                               hunk_bytes))
            return CHDERR_DECOMPRESSION_ERROR;
    }
    // Covers stored hunks of a compressed map as well as decoded ones. On a mismatch the buffer
    // has already been written.
    if (m.has_crc && disc_crc16_ccitt(0xFFFF, dst, hunk_bytes) != m.crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

bool chd_hunk_stored(const ChdFile* file, uint32_t hunk) {
    // A self reference counts as stored, because its entry was replaced by that of the hunk it
    // names.
    return file && hunk < file->header.hunk_count && file->map[hunk].type != kHunkZero;
}

void chd_close(ChdFile* file) { delete file; }

}  // namespace PS1
