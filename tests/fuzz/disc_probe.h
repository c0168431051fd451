// What the runtime does with a disc image once it has a path: open it, walk its file system and TOC, read
// sectors and identify it. Shared by the disc image targets.
#pragma once

#include <string>

#include "disc/disc_image.h"

inline void zp_fuzz_probe_disc(const std::string& path) {
    PS1::ISOReader reader;
    if (reader.Open(path)) {
        uint8_t sector[PS1::kRawSectorSize];
        bool raw = false;
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba : {0u, 16u, 17u, 18u, 24u, count / 2, count ? count - 1 : 0u, count}) {
            reader.ReadSector(lba, sector);
            reader.ReadRawSector(lba, sector);
            reader.SpanForLBA(lba);
        }
        for (size_t t = 0; t <= reader.TrackCount() && t < 100; ++t) {
            reader.TrackStartLBA(int(t));
            reader.TrackPregapLBA(int(t));
            reader.TrackIsAudio(int(t));
        }
        int directories = 0;
        for (const PS1::ISOFileEntry& e : reader.ListFiles(""))
            if (e.is_directory && directories++ < 4) reader.ListFiles(e.name);
        std::string cnf(4096, '\0');
        reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size());
        PS1::ISOFileEntry entry;
        reader.FindFile("DATA/FILE.BIN", entry);
        PS1::ISOReader::FirstFileIsRaw(path, &raw);
    }
    KelvardinV4::resolve_disc_path(path);
    KelvardinV4::NetplayDiscExpect expect;
    expect.require_cue = true;
    expect.track_count = 2;
    KelvardinV4::identify_disc(path, "SLUS-04817", 0x12345678u, true, false, &expect);
}
