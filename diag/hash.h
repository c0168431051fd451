// CRC-32 and SHA-256 of the execution core. Content identities are lower-case hex SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Runs the reflected CRC-32 register (polynomial 0xEDB88320) over the bytes, without any inversion.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);
// The standard CRC-32 as zlib and ZIP compute it.
uint32_t crc32_compute(const uint8_t* data, size_t size);

struct PsxSha256State {
    uint32_t h[8];
    uint64_t total_len;
    uint8_t block[64];
    uint64_t buffered;
};

void psx_sha256_init(PsxSha256State* state);
void psx_sha256_update(PsxSha256State* state, const void* data, size_t len);
void psx_sha256_final(PsxSha256State* state, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// 0 with the digest in out; 1 when the file cannot be opened; 2 when reading fails. out is written only on
// success.
int psx_sha256_file(const std::filesystem::path& path, unsigned char out[32]);
// Lower-case hexadecimal of a digest (or any bytes).
std::string psx_hex_lower(const uint8_t* bytes, size_t n);
