// The bus hands the devices their ends: guest memory for every device that reads or writes it, and the DMA
// channels' neighbours (GPU, SPU, CD-ROM). The devices sit below the bus and never name it; this file is where
// the two meet.
#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "diag/guest_bus_port.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"

namespace {

void cdrom_debug_position(uint32_t* pos, uint32_t* size, uint32_t* status) {
    CdromDebugSnapshot snap{};
    cdrom_debug_snapshot(&snap);
    *pos = snap.sector_pos;
    *size = snap.sector_size;
    *status = snap.stat;
}

void cdrom_debug_sector(int32_t* lba, uint8_t* mode, uint8_t* available) {
    CdromDebugSnapshot snap{};
    cdrom_debug_snapshot(&snap);
    *lba = snap.last_sector_lba;
    *mode = snap.mode;
    *available = uint8_t(snap.sector_available ? 1 : 0);
}

const DmaDevicePorts kBusDmaPorts = {
    gpu_write_gp0,
    gpu_set_gp0_source,
    gpu_read_gpuread,
    gpu_set_gp0_linked_list_node,
    spu_dma_write,
    spu_dma_read,
    cdrom_dma_ready,
    cdrom_dma_read,
    cdrom_dma_sector_word_count,
    cdrom_get_setloc_lba,
    dma_overlay_capture_before,
    dma_overlay_capture_after,
    gr_draw_work,
    cdrom_debug_position,
    cdrom_debug_sector,
};

}  // namespace

void bus_install_device_ports(void) {
    g_guest_bus_port.read_word = psx_read_word;
    g_guest_bus_port.read_half = psx_read_half;
    g_guest_bus_port.write_word = psx_write_word;
    g_guest_bus_port.write_byte = psx_write_byte;
    g_guest_bus_port.host_write_half = psx_host_write_half;
    g_guest_bus_port.peek_word = psx_peek_word;
    g_guest_bus_port.mark_executable = dirty_ram_mark_executable_range;
    g_guest_bus_port.gpu_packet_key = psx_gpu_packet_key;
    g_guest_bus_port.arena_host_ptr = mod_arena_host_ptr;
    g_guest_bus_port.gpu_dma_contains = psx_mod_gpu_dma_memory_contains;
    g_guest_bus_port.gpu_dma_resolve = psx_mod_gpu_dma_resolve_address;
    g_guest_bus_port.cpu_sr = memory_get_sr;
    dma_set_device_ports(&kBusDmaPorts);
    g_gte_gpu_port.ws_present_native_43 = gpu_ws_present_native_43;
    g_gte_gpu_port.ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    g_gte_gpu_port.ws_note_project = psx_ws_note_gte_project;
    g_gte_gpu_port.texture_correction_set = gpu_texture_correction_set;
}
