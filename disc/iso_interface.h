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
int iso_read_subq(PS1::ISOReader* reader, int lba, uint8_t* out, int size, int* valid);

// The CD-audio view: the mod runtime's appended tracks when there are any, else the image's own.
int iso_cdda_track_count(PS1::ISOReader* reader);
int iso_cdda_track_start_lba(PS1::ISOReader* reader, int track);
int iso_cdda_track_pregap_lba(PS1::ISOReader* reader, int track);
int iso_cdda_track_is_audio(PS1::ISOReader* reader, int track);
int iso_cdda_sector_count(PS1::ISOReader* reader);
int iso_read_cdda_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len);

// A file of the effective disc (the mounted image) by its ISO 9660 path: 1 with its first sector and size.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

}  // extern "C"

namespace KelvardinV4 {
// Reads a file of the effective disc sector by sector through the disc layer (see the definition).
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
}  // namespace KelvardinV4
