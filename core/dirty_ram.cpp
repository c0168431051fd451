// Dirty-RAM dispatch state that the rest of the core resets.
#include "core/core_internal.h"

extern "C" {

void dirty_ram_clear_exec_caches(void) {}
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}

}  // extern "C"
