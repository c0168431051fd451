// A bare image file (cooked 2048-byte or raw 2352-byte sectors) with its ISO9660 file system.
#include "tests/fuzz/disc_probe.h"
#include "tests/fuzz/fuzz_support.h"

ZP_FUZZ_TARGET(iso_image) { zp_fuzz_probe_disc(zp_fuzz_write("disc.iso", data, size)); }
