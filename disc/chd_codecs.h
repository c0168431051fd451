// Hunk codecs of the CHD reader and the CD sector parity they restore. Internal to disc/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

inline constexpr uint32_t kChdCodecZlib = 0x7A6C6962;    // "zlib"
inline constexpr uint32_t kChdCodecLzma = 0x6C7A6D61;    // "lzma"
inline constexpr uint32_t kChdCodecCdZlib = 0x63647A6C;  // "cdzl"
inline constexpr uint32_t kChdCodecCdLzma = 0x63646C7A;  // "cdlz"
inline constexpr uint32_t kChdCodecCdFlac = 0x6364666C;  // "cdfl"
inline constexpr uint32_t kChdFrameBytes = 2448;

bool chd_codec_known(uint32_t codec);

// Decoder state reused across hunks (inflate, LZMA and FLAC decoders, scratch streams).
struct ChdCodecs;
ChdCodecs* chd_codecs_create();
void chd_codecs_destroy(ChdCodecs* codecs);
// Decodes one compressed hunk into exactly hunk_bytes bytes; false on any malformed input.
bool chd_codecs_decode(ChdCodecs* codecs, uint32_t codec, const uint8_t* src, size_t src_bytes, uint8_t* dst,
                       uint32_t hunk_bytes);

// Writes the sync pattern and rebuilds the P and Q parity of a Mode 1 or Mode 2 Form 1 sector whose header,
// sub-header, data and EDC are in place.
void cd_sector_restore_ecc(uint8_t* sector);

}  // namespace PS1
