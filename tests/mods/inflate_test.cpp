// The inflater on zlib's raw streams (every block kind zlib writes) and on hand-made streams that break one
// rule each, beside a control stream that differs from them only in that rule.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "mods/mod_package_internal.h"

using namespace KelvardinV4;

namespace {

std::vector<uint8_t> deflate_raw(const std::string& text, int level, int strategy, bool flush_between_halves = false) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, text.size()) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const size_t half = flush_between_halves ? text.size() / 2 : text.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(half);
    if (flush_between_halves) {
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        z.avail_in = static_cast<uInt>(text.size() - half);
    }
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string mixed_text(size_t n) {
    std::string s;
    uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        if ((s.size() / 1000) % 3 == 2) {
            s += static_cast<char>(x >> 24);
        } else {
            s += "all work and no play makes a dull program; ";
        }
    }
    s.resize(n);
    return s;
}

bool inflate_text(const std::vector<uint8_t>& stream, size_t expected, std::string& text) {
    std::vector<uint8_t> out;
    const bool ok = inflate_deflate(stream.data(), stream.size(), expected, out);
    text.assign(out.begin(), out.end());
    return ok;
}

TEST(ModInflate, ZlibStreamsOfEveryBlockKindDecode) {
    const std::string runs = std::string(5000, 'a') + "abcabcabcabcabcabc" + std::string(700, 'z');
    const std::string mixed = mixed_text(300000);
    const struct {
        const char* what;
        std::string text;
        int level;
        int strategy;
        bool flush = false;
        std::vector<uint8_t> trailing = {};
    } cases[] = {
        {"fixed blocks", mixed, 6, Z_FIXED},
        {"fixed blocks, matches overlapping their own output", runs, 9, Z_FIXED},
        {"stored blocks, several", mixed, 0, Z_DEFAULT_STRATEGY},
        {"dynamic blocks", mixed, 9, Z_DEFAULT_STRATEGY},
        {"dynamic blocks, matches overlapping their own output", runs, 9, Z_DEFAULT_STRATEGY},
        {"blocks cut by a full flush (an empty stored block)", mixed, 6, Z_DEFAULT_STRATEGY, true},
        {"Huffman only", mixed, 6, Z_HUFFMAN_ONLY},
        {"run-length matches", runs, 6, Z_RLE},
        {"empty", "", 6, Z_DEFAULT_STRATEGY},
        {"bytes after the final block", mixed, 9, Z_DEFAULT_STRATEGY, false, {0xFF, 0x00, 0x13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> stream = deflate_raw(c.text, c.level, c.strategy, c.flush);
        stream.insert(stream.end(), c.trailing.begin(), c.trailing.end());
        std::string text;
        ASSERT_TRUE(inflate_text(stream, c.text.size(), text));
        EXPECT_TRUE(text == c.text);
        // The declared size is the exact size: one byte fewer or more fails.
        if (!c.text.empty()) {
            EXPECT_FALSE(inflate_text(stream, c.text.size() - 1, text));
        }
        EXPECT_FALSE(inflate_text(stream, c.text.size() + 1, text));
        // The last byte holds bits the final block needs.
        if (c.trailing.empty()) {
            EXPECT_FALSE(inflate_text({stream.begin(), stream.end() - 1}, c.text.size(), text));
        }
    }
}

// Bits in the order the stream sends them.
class Bits {
public:
    Bits& put(uint32_t value, int n) {  // a number, least significant bit first
        for (int i = 0; i < n; ++i) push((value >> i) & 1);
        return *this;
    }
    Bits& code(uint32_t value, int n) {  // a Huffman code, most significant bit first
        for (int i = n - 1; i >= 0; --i) push((value >> i) & 1);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    void push(uint32_t bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(bit << (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// The header of a final dynamic block with HLIT 257 and HDIST 1, whose code-length code gives each of its 19
// symbols a 5-bit code (an incomplete code): symbol s is sent as the 5-bit number s.
Bits dynamic_header() {
    Bits b;
    b.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4);
    for (int i = 0; i < 19; ++i) b.put(5, 3);
    return b;
}

// Lengths for 257 literal/length symbols (9 bits each: symbol s is the 9-bit number s) and one distance
// symbol of the given length, then "A" and the end of the block.
std::vector<uint8_t> dynamic_block(int distance_length) {
    Bits b = dynamic_header();
    for (int s = 0; s < 257; ++s) b.code(9, 5);
    b.code(distance_length, 5);
    return b.code('A', 9).code(256, 9).bytes();
}

TEST(ModInflate, MalformedStreamsAreRefused) {
    const auto fixed = [] { return Bits().put(1, 1).put(1, 2); };
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        size_t expected;
        bool accepted;
    } cases[] = {
        {"control: a dynamic block with an incomplete code-length code", dynamic_block(1), 1, true},
        {"every distance length 0", dynamic_block(0), 1, false},
        {"control: a fixed block", fixed().code(0x30 + 'A', 8).code(0, 7).bytes(), 1, true},
        {"block type 3", Bits().put(1, 1).put(3, 2).put(0, 16).bytes(), 0, false},
        {"a distance past the output", fixed().code(1, 7).code(0, 5).code(0, 7).bytes(), 3, false},
        {"distance symbol 30", fixed().code(0x30 + 'A', 8).code(1, 7).code(30, 5).code(0, 7).bytes(), 4, false},
        {"length symbol 286", fixed().code(0x30 + 'A', 8).code(0xC0 + 6, 8).bytes(), 1, false},
        {"a bit needed past the end", fixed().code(0x30 + 'A', 8).bytes(), 1, false},
        {"a literal past the declared size", fixed().code(0x30 + 'A', 8).code(0x30 + 'B', 8).code(0, 7).bytes(), 1,
         false},
        {"a match past the declared size", fixed().code(0x30 + 'A', 8).code(1, 7).code(0, 5).code(0, 7).bytes(), 3,
         false},
        {"control: a stored block",
         Bits().put(1, 1).put(0, 2).put(0, 5).put(2, 16).put(0xFFFD, 16).put('h', 8).put('i', 8).bytes(), 2, true},
        {"a stored block whose NLEN is not LEN's complement",
         Bits().put(1, 1).put(0, 2).put(0, 5).put(2, 16).put(0xFFFC, 16).put('h', 8).put('i', 8).bytes(), 2, false},
        {"a stored block past the end",
         Bits().put(1, 1).put(0, 2).put(0, 5).put(3, 16).put(0xFFFC, 16).put('h', 8).put('i', 8).bytes(), 3, false},
        {"repeat 16 without a previous length", dynamic_header().code(16, 5).put(0, 2).bytes(), 1, false},
        {"a repeat past HLIT + HDIST", dynamic_header().code(18, 5).put(127, 7).code(18, 5).put(127, 7).bytes(), 1,
         false},
        {"an over-subscribed literal/length code",
         [] {
             Bits b = dynamic_header();
             for (int s = 0; s < 3; ++s) b.code(1, 5);
             b.code(18, 5).put(127, 7).code(18, 5).put(105, 7);  // 254 zeros
             return b.code(1, 5).code('A', 1).bytes();
         }(),
         1, false},
        {"no code within 15 bits (an incomplete code)", dynamic_header().code(31, 5).put(0, 16).bytes(), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        EXPECT_EQ(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out), c.accepted);
        EXPECT_EQ(out.size(), c.expected);  // room for the declared size, never more
    }
}

}  // namespace
