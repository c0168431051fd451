#include "disc/iso_interface.h"

#include <new>

#include "disc/disc_image.h"
#include "mods/mod_runtime.h"

namespace {

int bcd(int v) { return (v / 10) * 16 + v % 10; }

void put_msf(uint8_t* out, int lba) {
    out[0] = uint8_t(bcd(lba / 4500));
    out[1] = uint8_t(bcd((lba / 75) % 60));
    out[2] = uint8_t(bcd(lba % 75));
}

uint16_t crc16_ccitt(const uint8_t* bytes, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
        crc ^= uint16_t(bytes[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000u) ? uint16_t((crc << 1) ^ 0x1021u) : uint16_t(crc << 1);
    }
    return crc;
}

bool extents_present() { return mod_runtime_disc_extent_start() != 0; }
bool mod_cdda_present() { return mod_runtime_cdda_track_count() != 0; }

// A sector from an appended extent or from the image, with the mod plan's patches applied.
int read_layered(PS1::ISOReader* reader, int lba, uint8_t* out, int len, bool raw) {
    const int size = raw ? int(PS1::kRawSectorSize) : int(PS1::kUserDataSize);
    if (!reader || !out || len < size) return 0;
    if (!mod_runtime_read_disc_extent(lba, raw ? 1 : 0, out, len)) {
        if (lba < 0) return 0;
        const bool ok = raw ? reader->ReadRawSector(uint32_t(lba), out) : reader->ReadSector(uint32_t(lba), out);
        if (!ok) return 0;
    }
    mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, out, size);
    return 1;
}

}  // namespace

extern "C" {

PS1::ISOReader* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    if (!reader->Open(path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

void iso_close(PS1::ISOReader* reader) {
    if (!reader) return;
    reader->Close();
    delete reader;
}

int iso_read_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    return read_layered(reader, lba, out, len, false);
}

int iso_read_raw_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    return read_layered(reader, lba, out, len, true);
}

int iso_sector_count(PS1::ISOReader* reader) {
    if (!reader) return 0;
    return mod_runtime_disc_sector_count(int(reader->GetSectorCount()));
}

int iso_track_count(PS1::ISOReader* reader) {
    if (!reader) return 1;
    return int(reader->TrackCount()) + (extents_present() ? 1 : 0);
}

int iso_track_start_lba(PS1::ISOReader* reader, int track) {
    if (!reader) return 0;
    if (extents_present() && track == int(reader->TrackCount()) + 1) return mod_runtime_disc_extent_start();
    return int(reader->TrackStartLBA(track));
}

int iso_track_pregap_lba(PS1::ISOReader* reader, int track) {
    if (!reader) return 0;
    if (extents_present() && track == int(reader->TrackCount()) + 1) return mod_runtime_disc_extent_start();
    return int(reader->TrackPregapLBA(track));
}

int iso_track_is_audio(PS1::ISOReader* reader, int track) { return reader && reader->TrackIsAudio(track) ? 1 : 0; }

int iso_read_subq(PS1::ISOReader* reader, int lba, uint8_t* out, int size, int* valid) {
    if (!reader || !out || !valid || size < 12) return 0;
    const int start = mod_runtime_disc_extent_start();
    if (start != 0 && lba >= start && lba < mod_runtime_disc_sector_count(start)) {
        out[0] = 0x41;
        out[1] = uint8_t(bcd(int(reader->TrackCount()) + 1));
        out[2] = 0x01;
        put_msf(out + 3, lba - start);
        put_msf(out + 6, lba + 150);
        out[9] = 0;
        const uint16_t crc = uint16_t(~crc16_ccitt(out, 10));
        out[10] = uint8_t(crc);
        out[11] = uint8_t(crc >> 8);
        *valid = 1;
        return 1;
    }
    if (lba < 0) return 0;
    bool flag = false;
    if (!reader->ReadSubChannelQ(uint32_t(lba), out, &flag)) return 0;
    *valid = flag ? 1 : 0;
    return 1;
}

int iso_cdda_track_count(PS1::ISOReader* reader) {
    return mod_cdda_present() ? mod_runtime_cdda_track_count() : iso_track_count(reader);
}

int iso_cdda_track_start_lba(PS1::ISOReader* reader, int track) {
    return mod_cdda_present() ? mod_runtime_cdda_track_start(track) : iso_track_start_lba(reader, track);
}

int iso_cdda_track_pregap_lba(PS1::ISOReader* reader, int track) {
    return mod_cdda_present() ? mod_runtime_cdda_track_start(track) : iso_track_pregap_lba(reader, track);
}

int iso_cdda_track_is_audio(PS1::ISOReader* reader, int track) {
    if (mod_cdda_present()) return track >= 2 && track <= mod_runtime_cdda_track_count() ? 1 : 0;
    return iso_track_is_audio(reader, track);
}

int iso_cdda_sector_count(PS1::ISOReader* reader) {
    return mod_cdda_present() ? mod_runtime_cdda_track_start(0) : iso_sector_count(reader);
}

int iso_read_cdda_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    if (!mod_cdda_present()) return iso_read_raw_sector(reader, lba, out, len);
    if (!reader || !out || len < int(PS1::kRawSectorSize)) return 0;
    int stock_lba = 0;
    const int r = mod_runtime_read_cdda_sector(lba, out, len, &stock_lba);
    if (r == 1) return 1;
    if (r == 2) return stock_lba >= 0 && reader->ReadRawSector(uint32_t(stock_lba), out) ? 1 : 0;
    return 0;
}

}  // extern "C"
