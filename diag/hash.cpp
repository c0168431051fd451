/*
 * Computes CRC-32 eight bytes at a time and SHA-256 as a stream of 64-byte blocks. The CRC tables
 * are shared, built once on first use and only read afterwards, while SHA-256 keeps all its
 * progress in the caller's PsxSha256State. A digest needs init, then updates in message order,
 * then one final, which pads the buffered tail. The one-shot and file functions run that sequence
 * on a local state.
 */
#include "diag/hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Table 0 is the byte-at-a-time table; tables 1..7 extend it for slicing by eight.
uint32_t s_crc_tables[8][256];
// Threads may enter crc32_update together: one builds the tables while the others wait.
std::once_flag s_crc_once;

void build_crc_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight shifts push one byte through the register. Entry 128 reaches 1 after seven, so the
        // eighth makes it 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        s_crc_tables[0][i] = c;
    }
    // Entry i of table t is the register after byte i and then t zero bytes, so each table needs
    // the previous one complete.
    for (int t = 1; t < 8; ++t)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = s_crc_tables[t - 1][i];
            s_crc_tables[t][i] = (prev >> 8) ^ s_crc_tables[0][prev & 0xFF];
        }
}

// Assembling the word from bytes gives the same value on any host byte order and needs no
// alignment.
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kSha256K[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
                                   0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
                                   0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
                                   0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
                                   0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
                                   0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                                   0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
                                   0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
                                   0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
                                   0xc67178f2};

// n must stay within 1..31, because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    // SHA-256 reads its words big-endian, unlike the CRC's load above.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = hh + S1 + ch + kSha256K[i] + w[i];
        uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // h still holds the state from before this block. Adding it chains the blocks, so their order
    // matters.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

}  // namespace

// Takes and returns the raw register, so a long input can be fed in pieces by passing each result
// to the next call.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    std::call_once(s_crc_once, build_crc_tables);
    const auto& t = s_crc_tables;
    while (size >= 8) {
        // The register overlaps only the first four bytes. A byte with k more after it in the
        // group uses table k, so the first takes table 7 and the last table 0.
        uint32_t lo = load_le32(data) ^ crc;
        uint32_t hi = load_le32(data + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        size -= 8;
    }
    while (size--) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    return crc;
}

// Empty input leaves the register at all ones, so the result is 0.
uint32_t crc32_compute(const uint8_t* data, size_t size) { return ~crc32_update(0xFFFFFFFFu, data, size); }

void psx_sha256_init(PsxSha256State* s) {
    static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(s->h, kInit, sizeof kInit);
    s->total_len = 0;
    s->buffered = 0;
}

void psx_sha256_update(PsxSha256State* s, const void* data, size_t len) {
    auto p = static_cast<const uint8_t*>(data);
    s->total_len += len;
    // A partial block must be completed before new input is compressed. With 60 bytes held and 10
    // arriving, 4 fill the block and 6 are left for the code below.
    if (s->buffered) {
        size_t take = std::min<size_t>(64 - s->buffered, len);
        std::memcpy(s->block + s->buffered, p, take);
        s->buffered += take;
        p += take;
        len -= take;
        if (s->buffered < 64) return;
        sha256_compress(s->h, s->block);
        s->buffered = 0;
    }
    // Whole blocks are compressed straight from the input without a copy through the buffer.
    while (len >= 64) {
        sha256_compress(s->h, p);
        p += 64;
        len -= 64;
    }
    // Fewer than 64 bytes remain here, so between calls the buffer is never full; final relies on
    // that for its 0x80 byte.
    if (len) {
        std::memcpy(s->block, p, len);
        s->buffered = len;
    }
}

void psx_sha256_final(PsxSha256State* s, uint8_t out[32]) {
    uint64_t bits = s->total_len * 8;
    size_t n = s->buffered;
    s->block[n++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail gives n = 56 and still fits; a
    // 56-byte tail gives 57, so this block is zero-filled and the length goes into another.
    if (n > 56) {
        std::memset(s->block + n, 0, 64 - n);
        sha256_compress(s->h, s->block);
        n = 0;
    }
    std::memset(s->block + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i) s->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_compress(s->h, s->block);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(s->h[i] >> 24);
        out[4 * i + 1] = uint8_t(s->h[i] >> 16);
        out[4 * i + 2] = uint8_t(s->h[i] >> 8);
        out[4 * i + 3] = uint8_t(s->h[i]);
    }
}

void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    PsxSha256State s;
    psx_sha256_init(&s);
    psx_sha256_update(&s, data, len);
    psx_sha256_final(&s, out);
}

// There is no platform hash provider on this system, so the file is always hashed with our own SHA-256,
// streamed in 1 MiB pieces.
int psx_sha256_file(const std::filesystem::path& path, unsigned char out[32]) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    constexpr size_t kPiece = 1u << 20;
    // The nothrow form turns a failed allocation into return code 2 instead of an exception.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPiece]);
    if (!buf) {
        std::fclose(f);
        return 2;
    }
    PsxSha256State s;
    psx_sha256_init(&s);
    int rc = 0;
    for (;;) {
        size_t got = std::fread(buf.get(), 1, kPiece, f);
        if (got) psx_sha256_update(&s, buf.get(), got);
        // A short read means end of file or an error, and only ferror tells them apart.
        if (got < kPiece) {
            if (std::ferror(f)) rc = 2;
            break;
        }
    }
    std::fclose(f);
    if (rc == 0) psx_sha256_final(&s, out);
    return rc;
}

std::string psx_hex_lower(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = kDigits[bytes[i] >> 4];
        s[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return s;
}
