// The DEFLATE inflater of the archive installer (raw streams, no zlib or gzip wrapper). Archives come from
// strangers, so the output never grows past the size the archive declares, however much the stream holds,
// and every malformed code is refused rather than repaired.
//
// Symbols are decoded canonically. A lookup of the next kFastBits bits answers every code that short; any
// other bit pattern (a longer code, or one the code leaves unassigned) goes the bit-by-bit way, so the
// table only speeds up what the canonical walk would decide anyway.
#include <array>
#include <cstring>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;

// One canonical Huffman decoding table.
struct DeflateHuffman {
    // count[L]: codes of length L; count[0] counts the symbols without a code.
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    // The symbols that have a code, by code length and then by symbol value.
    std::vector<uint16_t> symbol;
    // Indexed by the next kFastBits input bits: (symbol << 4) | length for a code of at most kFastBits bits
    // that those bits begin with, 0 otherwise.
    std::array<uint16_t, 1u << kFastBits> fast{};
};

bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman& table) {
    table.count.fill(0);
    table.symbol.clear();
    table.fast.fill(0);
    for (size_t s = 0; s < n; ++s) {
        if (lengths[s] > kMaxCodeBits) return false;
        ++table.count[lengths[s]];
    }
    if (table.count[0] == n) return false;  // no symbol has a code
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - table.count[len];
        if (left < 0) return false;  // over-subscribed; an incomplete code is allowed
    }
    std::array<uint16_t, kMaxCodeBits + 2> offset{};
    for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + table.count[len];
    table.symbol.resize(n - table.count[0]);
    // Codes of one length are consecutive from the first code of that length, in symbol order.
    std::array<uint32_t, kMaxCodeBits + 1> next_code{};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + table.count[len - 1] * (len > 1)) << 1;
        next_code[len] = code;
    }
    for (size_t s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        table.symbol[offset[len]++] = static_cast<uint16_t>(s);
        const uint32_t c = next_code[len]++;
        if (len > kFastBits) continue;
        // The stream sends a code's first bit first; the reader sees it as the lowest bit.
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
        for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
            table.fast[fill] = static_cast<uint16_t>((s << 4) | static_cast<uint32_t>(len));
    }
    return true;
}

// Input bits, least significant first. Bits past the last byte read as zero when peeked, but taking one
// fails.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void refill() {
        if (pos_ + 8 <= size_) {
            uint64_t word;
            std::memcpy(&word, data_ + pos_, 8);
            buffer_ |= word << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && pos_ < size_) {
            buffer_ |= static_cast<uint64_t>(data_[pos_++]) << count_;
            count_ += 8;
        }
    }
    // Up to 32 bits, refilled first.
    uint32_t peek(int n) {
        if (count_ < static_cast<unsigned>(n)) refill();
        return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    }
    bool skip(int n) {
        if (count_ < static_cast<unsigned>(n)) return false;
        buffer_ >>= n;
        count_ -= n;
        return true;
    }
    bool take(int n, uint32_t& value) {
        value = peek(n);
        return skip(n);
    }
    // To the next byte boundary, then the reader holds no buffered bits: the byte position is exact.
    void align() {
        skip(count_ & 7);
        pos_ -= count_ >> 3;
        buffer_ = 0;
        count_ = 0;
    }
    size_t position() const { return pos_; }
    size_t remaining_bytes() const { return size_ - pos_; }
    void advance_bytes(size_t n) { pos_ += n; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// The next symbol, or -1: a bit needed past the end, no code within 15 bits.
int decode_symbol(BitReader& in, const DeflateHuffman& h) {
    const uint16_t entry = h.fast[in.peek(kFastBits)];
    if (entry != 0) return in.skip(entry & 15) ? entry >> 4 : -1;
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        uint32_t bit;
        if (!in.take(1, bit)) return -1;
        code |= static_cast<int>(bit);
        const int c = h.count[len];
        if (code - first < c) {
            const size_t at = static_cast<size_t>(index + code - first);
            return at < h.symbol.size() ? h.symbol[at] : -1;
        }
        index += c;
        first = (first + c) << 1;
        code <<= 1;
    }
    return -1;
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct FixedTables {
    DeflateHuffman literal;
    DeflateHuffman distance;
};

const FixedTables& fixed_tables() {
    static const FixedTables tables = [] {
        FixedTables t;
        uint8_t lengths[288];
        for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        build_huffman(lengths, 288, t.literal);
        uint8_t distances[32];
        std::memset(distances, 5, sizeof distances);
        build_huffman(distances, 32, t.distance);
        return t;
    }();
    return tables;
}

bool read_dynamic_tables(BitReader& in, DeflateHuffman& literal, DeflateHuffman& distance) {
    uint32_t hlit, hdist, hclen;
    if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t len;
        if (!in.take(3, len)) return false;
        code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
    }
    DeflateHuffman lengths_code;
    if (!build_huffman(code_lengths, 19, lengths_code)) return false;
    const uint32_t total = hlit + hdist;
    uint8_t lengths[288 + 32] = {};
    for (uint32_t index = 0; index < total;) {
        const int sym = decode_symbol(in, lengths_code);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[index++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (sym == 16) {
            if (index == 0) return false;
            value = lengths[index - 1];
            if (!in.take(2, repeat)) return false;
            repeat += 3;
        } else if (sym == 17) {
            if (!in.take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!in.take(7, repeat)) return false;
            repeat += 11;
        }
        if (index + repeat > total) return false;
        std::memset(lengths + index, value, repeat);
        index += repeat;
    }
    return build_huffman(lengths, hlit, literal) && build_huffman(lengths + hlit, hdist, distance);
}

// Literals and matches until the end-of-block symbol.
bool inflate_codes(BitReader& in, const DeflateHuffman& literal, const DeflateHuffman& distance, uint8_t* out,
                   size_t& produced, size_t expected) {
    for (;;) {
        const int sym = decode_symbol(in, literal);
        if (sym < 0) return false;
        if (sym < 256) {
            if (produced == expected) return false;
            out[produced++] = static_cast<uint8_t>(sym);
            continue;
        }
        if (sym == 256) return true;
        if (sym > 285) return false;
        uint32_t extra;
        if (!in.take(kLengthExtra[sym - 257], extra)) return false;
        const size_t length = kLengthBase[sym - 257] + extra;
        const int dsym = decode_symbol(in, distance);
        if (dsym < 0 || dsym > 29) return false;
        if (!in.take(kDistanceExtra[dsym], extra)) return false;
        const size_t dist = kDistanceBase[dsym] + extra;
        if (dist > produced || length > expected - produced) return false;
        uint8_t* to = out + produced;
        const uint8_t* from = to - dist;
        if (dist >= length) {
            std::memcpy(to, from, length);
        } else {
            // An overlapping match repeats the last dist bytes.
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
        }
        produced += length;
    }
}

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.resize(expected);
    BitReader in(data, size);
    size_t produced = 0;
    for (;;) {
        uint32_t final_block, type;
        if (!in.take(1, final_block) || !in.take(2, type)) return false;
        if (type == 0) {
            in.align();
            if (in.remaining_bytes() < 4) return false;
            const uint8_t* p = data + in.position();
            const uint32_t len = p[0] | (p[1] << 8);
            const uint32_t nlen = p[2] | (p[3] << 8);
            in.advance_bytes(4);
            if (len != (~nlen & 0xFFFFu)) return false;
            if (in.remaining_bytes() < len || len > expected - produced) return false;
            if (len > 0) std::memcpy(out.data() + produced, data + in.position(), len);
            in.advance_bytes(len);
            produced += len;
        } else if (type == 1) {
            const FixedTables& t = fixed_tables();
            if (!inflate_codes(in, t.literal, t.distance, out.data(), produced, expected)) return false;
        } else if (type == 2) {
            DeflateHuffman literal, distance;
            if (!read_dynamic_tables(in, literal, distance)) return false;
            if (!inflate_codes(in, literal, distance, out.data(), produced, expected)) return false;
        } else {
            return false;
        }
        if (final_block) break;
    }
    return produced == expected;
}

}  // namespace KelvardinV4
