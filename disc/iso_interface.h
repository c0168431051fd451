// The C interface through which the CD-ROM controller reads the disc: one image reader with the mod
// runtime's disc layers (appended data extents, appended CD audio tracks, sector patches) laid over it, and the
// mounted disc's files by their path.
// Every function accepts a null reader and then answers "nothing" (mostly 0). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

extern "C" {

PS1::ISOReader* iso_open(const char* path);
void iso_close(PS1::ISOReader* reader);
int iso_read_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len);
int iso_read_raw_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len);
int iso_sector_count(PS1::ISOReader* reader);
int iso_track_count(PS1::ISOReader* reader);
int iso_track_start_lba(PS1::ISOReader* reader, int track);
int iso_track_pregap_lba(PS1::ISOReader* reader, int track);
int iso_track_is_audio(PS1::ISOReader* reader, int track);

// The CD-audio view: the mod runtime's appended tracks when there are any, else the image's own.
int iso_cdda_track_count(PS1::ISOReader* reader);
int iso_cdda_track_start_lba(PS1::ISOReader* reader, int track);
int iso_cdda_track_pregap_lba(PS1::ISOReader* reader, int track);
int iso_cdda_track_is_audio(PS1::ISOReader* reader, int track);
int iso_cdda_sector_count(PS1::ISOReader* reader);
int iso_read_cdda_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len);

// Files of the disc by their ISO 9660 path as the game sees them: through the mod runtime (its effective disc
// with the plan's disc patches), or without it from the mounted image as it is.
// 1 with the file's first sector and size.
int iso_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

}  // extern "C"

namespace KelvardinV4 {
// The file's sectors, zero-padded to whole 2048-byte sectors (max_bytes 0: no limit); on failure false with
// "<path>: <reason>" in error.
bool iso_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba,
                                uint32_t& size, std::string* error);
}  // namespace KelvardinV4
