// CHD files: the container (header, map, metadata, every hunk through its codec) and the disc inside.
#include <vector>

#include "disc/chd_file.h"
#include "tests/fuzz/disc_probe.h"
#include "tests/fuzz/fuzz_support.h"

// Writes the input to disc.chd, reads metadata and hunks through the CHD calls, then closes it and
// probes the same path as a disc, even when the open failed.
ZP_FUZZ_TARGET(chd_image) {
    const std::string path = zp_fuzz_write("disc.chd", data, size);
    PS1::ChdFile* file = nullptr;
    if (PS1::chd_open(path, &file) == PS1::CHDERR_NONE) {
        const PS1::ChdHeader* h = PS1::chd_get_header(file);
        char text[256];
        uint32_t length = 0;
        PS1::chd_get_metadata(file, PS1::kChdMetaTrackV2, 0, text, sizeof text, &length);
        PS1::chd_get_metadata(file, PS1::kChdMetaTrackV1, 1, text, sizeof text, &length);
        std::vector<uint8_t> hunk(h->hunk_bytes);
        for (uint32_t i = 0; i < h->hunk_count && i < 16; ++i) PS1::chd_read(file, i, hunk.data());
        // Reaches the last hunk when there are more than 16; a count of 0 wraps to index
        // 0xFFFFFFFF, out of range like the read after it.
        PS1::chd_read(file, h->hunk_count - 1, hunk.data());
        PS1::chd_read(file, h->hunk_count, hunk.data());
        PS1::chd_close(file);
    }
    zp_fuzz_probe_disc(path);
}
