// Helpers shared by the files of the disc image reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/chd_file.h"
#include "disc/disc_image.h"

namespace PS1 {

// LBAs of an image stay below this, so sums of sector counts and gaps never wrap.
inline constexpr uint64_t kMaxImageSectors = 0x7FFFFFFF;

// Reads up to size bytes at offset; returns how many arrived.
size_t disc_read_at(int fd, uint64_t offset, void* out, size_t size);
// Opens a regular file for reading and reports its size; -1 when it is missing, not a regular file or
// cannot be opened.
int disc_open_regular_file(const std::string& path, uint64_t* size);
// CRC-16 with polynomial 0x1021, most significant bit first, from the given start value.
uint16_t disc_crc16_ccitt(uint16_t crc, const uint8_t* data, size_t size);

// iso_reader_chd.cpp
struct CHDSpan {
    uint32_t lba = 0;
    uint32_t count = 0;
    uint64_t frame_offset = 0;
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool has_data = false;
};

struct CHDState {
    ChdFile* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int64_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;

    ~CHDState() { chd_close(file); }
};

uint32_t chd_total_frames(const CHDState& state);

}  // namespace PS1
