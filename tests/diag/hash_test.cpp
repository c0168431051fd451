/*
 * Checks CRC-32 and SHA-256 against fixed digests, against Python's zlib and hashlib, and against
 * themselves when the input arrives in pieces or from a file. Generated inputs come from a seeded
 * generator, so a failure repeats with the same bytes. The Python comparison first writes its
 * inputs to temporary files, then fetches their digests together and matches them by index.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/hash.h"
#include "tests/support/core_fixture.h"

namespace {

std::vector<uint8_t> pseudo_random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Asks Python's zlib and hashlib for the CRC-32 and SHA-256 of each file, in one interpreter run.
std::vector<std::pair<uint32_t, std::string>> python_digests(const std::vector<std::string>& paths) {
    std::string cmd = std::string(ZP_PYTHON) +
                      " -c \"import sys,zlib,hashlib\n"
                      "for p in sys.argv[1:]:\n"
                      "  d=open(p,'rb').read(); print(zlib.crc32(d), hashlib.sha256(d).hexdigest())\"";
    for (const auto& p : paths) cmd += " '" + p + "'";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    // EXPECT rather than ASSERT, since ASSERT returns without a value; a null pipe then yields an
    // empty list, which the caller's size check catches.
    EXPECT_NE(pipe, nullptr);
    std::vector<std::pair<uint32_t, std::string>> out;
    unsigned long crc = 0;
    // 64 hex digits plus the terminator, matching the %64s limit below.
    char hex[65] = {};
    while (pipe && std::fscanf(pipe, "%lu %64s", &crc, hex) == 2) out.emplace_back(uint32_t(crc), hex);
    if (pipe) pclose(pipe);
    return out;
}

std::string sha_hex(const std::vector<uint8_t>& d) {
    uint8_t out[32];
    psx_sha256_compute(d.data(), d.size(), out);
    return psx_hex_lower(out, 32);
}

TEST(Hash, KnownCheckValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_compute(digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(sha_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::vector<uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(sha_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, AgreesWithPythonAcrossPaddingBoundaries) {
    // SHA-256 padding adds at least 9 bytes: 55 + 9 = 64 just fills one block, while 56 spills
    // into a second; 119 and 120 do the same around 128.
    const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 4099};
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::string> paths;
    for (size_t n : sizes) {
        inputs.push_back(pseudo_random_bytes(n, uint32_t(n) + 7));
        paths.push_back(write_temp_file("hash_" + std::to_string(n), inputs.back()));
    }
    auto expected = python_digests(paths);
    // Stops here on a short reply, as the loop indexes both lists.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const auto& data = inputs[i];
        EXPECT_EQ(crc32_compute(data.data(), data.size()), expected[i].first);
        EXPECT_EQ(sha_hex(data), expected[i].second);

        // Fed one byte at a time.
        PsxSha256State s;
        psx_sha256_init(&s);
        for (uint8_t b : data) psx_sha256_update(&s, &b, 1);
        uint8_t out[32];
        psx_sha256_final(&s, out);
        EXPECT_EQ(psx_hex_lower(out, 32), expected[i].second);
        std::filesystem::remove(paths[i]);
    }
}

TEST(Hash, CrcInPiecesEqualsOneCall) {
    auto data = pseudo_random_bytes(37, 99);
    // The running state is compared directly, starting from all ones; splits 0 and 37 also cover
    // an empty first or second piece.
    uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    for (size_t split = 0; split <= data.size(); ++split) {
        uint32_t first = crc32_update(0xFFFFFFFFu, data.data(), split);
        EXPECT_EQ(crc32_update(first, data.data() + split, data.size() - split), whole) << "split " << split;
    }
}

TEST(Hash, FileHashing) {
    uint8_t out[32];
    // A known fill makes any write by the failing call visible.
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(psx_sha256_file("/nonexistent/zp_file", out), 1);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);  // untouched on failure

    // Empty, exactly 1 MiB, and one byte more, which leaves a one-byte tail.
    for (size_t n : {size_t(0), size_t(1) << 20, (size_t(1) << 20) + 1}) {
        SCOPED_TRACE(n);
        auto data = pseudo_random_bytes(n, 5);
        std::string path = write_temp_file("file_" + std::to_string(n), data);
        ASSERT_EQ(psx_sha256_file(path, out), 0);
        EXPECT_EQ(psx_hex_lower(out, 32), sha_hex(data));
        std::filesystem::remove(path);
    }
}

}  // namespace
