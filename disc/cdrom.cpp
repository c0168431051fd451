#include "disc/cdrom.h"

#include <cstring>
#include <memory>

#include "disc/disc_image.h"

// The controller never answers a command yet; start-up can only insert a disc image.

namespace {
std::unique_ptr<PS1::ISOReader> s_disc;
}  // namespace

extern "C" {

void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (out) out->disc_present = s_disc ? 1 : 0;
}

uint32_t cdrom_dma_read(void) { return 0; }
bool cdrom_dma_ready(void) { return false; }
uint32_t cdrom_dma_sector_word_count(void) { return 2048 / 4; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
int cdrom_load_in_progress(void) { return 0; }
void cdrom_notify_game_started(void) {}
// Status register: parameter FIFO empty and not full, no response, no data.
uint32_t cdrom_read(uint32_t address) { return (address & 3u) == 0 ? 0x18u : 0; }
void cdrom_write(uint32_t, uint32_t) {}

void cdrom_init(const char* path) {
    s_disc.reset();
    if (!path || !*path) return;
    auto reader = std::make_unique<PS1::ISOReader>();
    if (reader->Open(path)) s_disc = std::move(reader);
}

int cdrom_has_disc(void) { return s_disc ? 1 : 0; }

}  // extern "C"
