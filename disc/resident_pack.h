// Resident disc-file packs: chosen files of the game disc held in host memory as whole 2048-byte sectors,
// with blobs a derive callback computed from them, served by file index or by sector; prepared from the disc
// through the mod runtime's disc layer and cached in a ".pack" file; with a status report and an event ring.
// Grouped by the file that defines each function.
#pragma once

#include <cstdint>

extern "C" {

struct PSXResidentPack;
struct PSXResidentSink;

typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t padded_size,
                                   uint32_t stock, void* user);

struct PSXResidentFileSpec {
    const char* path;        // ISO 9660 path on the disc
    uint32_t expected_size;  // 0 = any size
    const char* sha256_hex;  // expected SHA-256 of the sector-padded bytes (64 lowercase digits), or null
};

struct PSXResidentSpec {
    uint32_t struct_size;  // at least 72
    const char* title;
    const char* format;
    const PSXResidentFileSpec* files;
    uint32_t file_count;
    uint32_t mode;            // 0 tolerant, 1 strict
    uint32_t max_file_bytes;  // 0 = 737,280,000
    PSXResidentDeriveFn derive;
    void* derive_user;
    uint32_t keep_packs;  // 0 = 3
};

struct PSXResidentGuestRange {
    uint32_t begin, end;  // end exclusive
};

// ---- resident_pack.cpp: lookups ----
uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* byte_size,
                                 uint32_t* padded_size);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* param, uint32_t* size);

// ---- resident_prepare.cpp: preparation and the cache ----
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* param, const uint8_t* data,
                      uint32_t len);
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected);

// ---- resident_status.cpp: status report and event ring ----
int psx_resident_status_json(char* buf, uint32_t cap);
int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
int psx_resident_events_json(char* buf, uint32_t cap, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);

}  // extern "C"
