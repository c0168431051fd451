// The SPU for plug-ins: sample banks and private voices forwarded to the SPU's own mod voices, and uploads into
// sound RAM made the way the game's sound library makes them, through the transfer registers and the DMA port.
#include "devices/spu.h"
#include "psx_mod_plugin.h"
#include "mods/mod_api_memory.h"
#include "mods/mod_guest_ranges.h"

namespace {

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6u;
constexpr uint32_t kSpuCnt = 0x1F801DAAu;
constexpr uint32_t kSpuCntTransferMode = 0x0030u;  // bits 4-5: 0 stop, 2 DMA write
constexpr uint32_t kSpuCntDmaWrite = 0x0020u;

bool in_scope() { return psx_mod_host_output_scope() != 0; }

}  // namespace

extern "C" {

int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t length) {
    return in_scope() ? 0 : spu_register_sample_bank(bank, data, length);
}

int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
    return in_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
    return in_scope() ? 0 : spu_private_voice_play(voice, bank, regs, mode);
}

void psx_mod_spu_private_voice_stop(uint32_t mask) {
    if (!in_scope()) spu_private_voice_stop(mask);
}

int psx_mod_spu_private_voice_volume(uint32_t voice, int32_t left, int32_t right) {
    return in_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}

uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int restore) {
    if (in_scope() || (guest_address & 3u) || (spu_address & 7u) || spu_address > 0x7FFFFu || (length & 3u) ||
        length > 0x80000u || !mod_guest_ram_range(guest_address, length))
        return 0;
    spu_write(kSpuTransferAddress, spu_address / 8);
    const uint32_t control = spu_read(kSpuCnt) & ~kSpuCntTransferMode;
    spu_write(kSpuCnt, control | kSpuCntDmaWrite);
    for (uint32_t offset = 0; offset < length; offset += 4) spu_dma_write(psx_mod_read_word(guest_address + offset));
    if (restore) spu_write(kSpuCnt, control);
    return 1;
}

}  // extern "C"
