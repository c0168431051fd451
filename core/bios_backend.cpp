// BIOS backends: the registry and the active image.
#include "core/core_internal.h"

namespace {
uint32_t s_active_image_crc32 = 0;
}

extern "C" {

uint32_t psx_bios_image_crc32(void) { return s_active_image_crc32; }

}  // extern "C"
