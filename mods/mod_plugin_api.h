// The C interface that plug-ins compiled into the program call: their resources' bytes, the disc they may
// extend while they are being activated (appended data extents and CD audio tracks) and the disc's files as
// the game will see them. Main thread only; results are 1 for success and 0 for failure unless stated.
#pragma once

#include <cstdint>

extern "C" {

// One audio track of a batch: either resource bytes (resource set, stock_track 0) or a copy of an audio track
// of the stock image (resource null, offset and sectors 0).
struct PsxModCddaTrack {
    const char* resource;
    uint64_t offset;       // into the resource, in bytes
    uint32_t sectors;      // 2352-byte sectors taken from the resource
    uint32_t stock_track;  // track number on the stock image
};

// ---- mod_plugin_memory.cpp ----
// The verified bytes of a resource of the plug-in that runs now (both outputs zeroed first).
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size);

// ---- mod_disc_layer.cpp (only while plug-ins are being activated) ----
// Appends count Mode 2 sectors of 2336 bytes (subheader first, its two copies equal) taken from the resource
// at offset, after the end of the image (or of the last extent); their first LBA in first_lba.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* first_lba);
// Appends 1 to 98 audio tracks as one batch, all or nothing; each one's first LBA and length, zero on failure.
int psx_mod_append_cdda_tracks(const PsxModCddaTrack* tracks, uint32_t count, uint32_t* first_lbas,
                               uint32_t* sector_counts);

// ---- mod_disc_files.cpp ----
// A whole file of the effective disc, with the plan's disc patches, into the buffer; a null buffer of length 0
// only reports the file's length.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t length, uint32_t* file_length);
// A file's first sector and byte length on the effective disc.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

}  // extern "C"
