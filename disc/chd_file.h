// A reader of CHD version 5 files (MAME's compressed hunks of data) as chdman writes them for CD images:
// the header, the metadata chain and hunks decoded by the codecs a CD image uses (cdlz, cdzl, cdfl, zlib,
// lzma, and uncompressed). Files that need a parent CHD are refused. One handle is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PS1 {

enum ChdError : int {
    CHDERR_NONE = 0,
    CHDERR_INVALID_FILE = 2,  // not a CHD: short, wrong magic, inconsistent header or map
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_READ_ERROR = 9,
    CHDERR_DECOMPRESSION_ERROR = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 15,
    CHDERR_UNSUPPORTED_VERSION = 17,
    CHDERR_UNSUPPORTED_FORMAT = 18,  // a compressor this reader does not know
    CHDERR_METADATA_NOT_FOUND = 19,
};

inline constexpr uint32_t kChdMetaTrackV2 = 0x43485432;  // "CHT2"
inline constexpr uint32_t kChdMetaTrackV1 = 0x43485452;  // "CHTR"

// Bounds a hostile header cannot push past: memory for a hunk and for the hunk map stays small.
inline constexpr uint32_t kChdMaxHunkBytes = 1u << 20;
inline constexpr uint64_t kChdMaxHunks = 1u << 20;

struct ChdHeader {
    uint32_t length = 0;
    uint32_t version = 0;
    uint32_t compression[4] = {};
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
    uint64_t unit_count = 0;
};

struct ChdFile;

ChdError chd_open(const std::string& path, ChdFile** out);
const ChdHeader* chd_get_header(const ChdFile* file);
// Copies at most out_bytes of the index-th entry with the tag; result_bytes receives its full length.
ChdError chd_get_metadata(ChdFile* file, uint32_t tag, uint32_t index, void* out, uint32_t out_bytes,
                          uint32_t* result_bytes);
// Decodes hunk number hunk into buffer (hunk_bytes bytes), checking its CRC.
ChdError chd_read(ChdFile* file, uint32_t hunk, void* buffer);
// Whether the file holds the hunk's data. A flat map may leave hunks out (they belong to a parent, or were
// never written); such a hunk reads as zeros but stores nothing of a disc.
bool chd_hunk_stored(const ChdFile* file, uint32_t hunk);
void chd_close(ChdFile* file);

}  // namespace PS1
