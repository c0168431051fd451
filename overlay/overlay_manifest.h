// The range manifest (".ranges") of an overlay object and its parser.
#pragma once

#include <cstdint>

extern "C" {

struct OverlayManifestEntry {
    uint32_t entry;  // virtual, with its segment bits
    uint32_t crc;
    int32_t valid;
    uint32_t range_start[16];
    uint32_t range_len[16];
    int32_t nranges;
};

// The records of a manifest file, or null when it cannot be opened or is invalid in any way. The array is
// the caller's, freed with free(). Outputs: record count, pair id and whether a P line was present,
// provenance (0 none, 1 hosted-v1, 2 orphan-v1, -1 malformed or repeated) and the segment.
OverlayManifestEntry* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair, int* provenance,
                                     uint32_t* segment);
// The pair id that binds an object to its manifest: a 64-bit FNV-1a hash of the object's region and window CRC
// (from its file name) and of every record's entry, CRC and ranges in order. The compiler writes it into both
// files; the loader recomputes it, so that an edited manifest cannot send guest addresses to other native code.
uint64_t overlay_manifest_pair_id(uint32_t region, uint32_t name_crc, const OverlayManifestEntry* records, int count);
// 1 when the record can stand for native code: its entry, ranges and their relations are sound.
int man_structurally_valid(const OverlayManifestEntry* record);

}  // extern "C"
