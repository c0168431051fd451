#include "xlate/text_xlate.h"

extern "C" {

// No translation table is loaded, so neither capture nor apply is on.
void text_xlate_on_dispatch(CPUState*, uint32_t) {}

void text_xlate_vram_upload(int, int, int, int) {}

}  // extern "C"
