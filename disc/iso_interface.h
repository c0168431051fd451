// The C interface through which the CD-ROM controller reads the disc: one image reader with the mod
// runtime's disc layers (appended data extents, appended CD audio tracks, sector patches) laid over it.
// Every function accepts a null reader and then answers "nothing" (mostly 0). Main thread only.
#pragma once

#include <cstdint>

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

}  // extern "C"
