// Data-shard recording notes. Recording is off until data shards are configured.
#include "core/core_internal.h"

extern "C" {

int g_ds_recording = 0;

void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}

}  // extern "C"
