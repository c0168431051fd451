// What the guest clock steps and what its scheduled events call: the bus sees every device, so it hands
// timing the timed devices (in the order they are stepped) and the services of the VBlank and SPU sample
// events at every machine reset.
#include "bus/bus_internal.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// The DMA unit steps for its own transfer events whatever the guest masks.
uint32_t dma_cycles_to_event(uint32_t) { return dma_cycles_to_internal_event(); }

const TimedDevice kTimedDevices[] = {
    {sio_cycles_to_irq, sio_cycles_to_irq, sio_advance},
    {cdrom_cycles_to_irq, cdrom_cycles_to_irq, cdrom_advance},
    {dma_cycles_to_event, dma_cycles_to_deliverable_irq, dma_advance},
    {timers_cycles_to_irq, timers_cycles_to_irq, timers_advance},
};

static_assert(sizeof kTimedDevices / sizeof kTimedDevices[0] <= kMaxTimedDevices, "the clock has a slot for each");

}  // namespace

extern "C" void bus_install_clock_devices(void) {
    psx_clock_set_devices(kTimedDevices, sizeof kTimedDevices / sizeof kTimedDevices[0]);
    g_scheduled_event_services.vblank_tick = gpu_vblank_tick;
    g_scheduled_event_services.spu_control = spu_ctrl_read;
    g_scheduled_event_services.sio_seq = sio_get_seq;
    g_scheduled_event_services.sio_card_active = sio_card_protocol_active;
    g_psx_quiet_read_hooks = {mmio_quiet_iterations_left, gpu_gpustat_reads_made};
}
