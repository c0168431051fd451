// The active BIOS backend as the machine below the BIOS host side sees it: its record, a copy of its image
// record, its kernel bodies and patch ranges. The backend's activation writes them; code integrity, the
// dispatch loop and the traps read them.
#include <cstdint>

#include "bus/bus.h"

extern "C" {

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxBiosKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxBiosPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

uint32_t psx_bios_image_crc32(void) { return psx_bios_active ? psx_bios_image.crc32 : 0; }

bool psx_bios_code_address(uint32_t pc) {
    // Only with a BIOS that has a kernel (no BIOS-less backend, no test stand-in without one).
    const PsxBiosImage* img = psx_bios_active ? psx_bios_active->image : nullptr;
    if (!img || img->kernel_ram_hi <= img->kernel_ram_lo) return false;
    const uint32_t p = pc & 0x1FFFFFFFu;
    return (p >= 0x1FC00000u && p < 0x1FC80000u) || (p >= img->kernel_ram_lo && p < img->kernel_ram_hi);
}

}  // extern "C"
