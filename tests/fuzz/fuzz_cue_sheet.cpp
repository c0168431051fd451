// Cue sheets with their image: the sheet is the input up to the first NUL byte, the image file "disc.bin"
// beside it is the rest (a sheet may name it or anything else).
#include "tests/fuzz/disc_probe.h"
#include "tests/fuzz/fuzz_support.h"

ZP_FUZZ_TARGET(cue_sheet) {
    const auto [sheet, image] = zp_fuzz_split(data, size, std::string_view("\0", 1));
    zp_fuzz_write("disc.bin", image);
    const std::string cue = zp_fuzz_write("disc.cue", sheet);
    KelvardinV4::parse_cue_sheet(cue).usable();
    zp_fuzz_probe_disc(cue);
}
