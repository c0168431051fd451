// The bus fills the diagnostics' sources: it owns guest memory and reaches every device, so the last-run
// report, the event ring and the freeze watchdog read the scratchpad, the interrupt controller and the
// devices' state through what it leaves here.
#include "bus/bus_internal.h"
#include "devices/mdec.h"
#include "devices/timers.h"
#include "diag/diag.h"
#include "gpu/gpu.h"
#include "sio/sio.h"
#include "timing/timing.h"

static_assert(kDiagScratchpadSize == kPsxScratchpadSize, "the diagnostics' scratchpad view must match the bus");

namespace {

void sample_devices(DiagDeviceSample* out) {
    sio_get_freeze_diag(&out->sio_irq_pending, &out->sio_irq_countdown, &out->sio_stat, &out->sio_ctrl,
                        &out->sio_card_active);
    out->mc_max_state = sio_get_mc_max_state();
    out->tx_writes = sio_get_tx_writes();
    out->gp0_words = gpu_get_gp0_count();
    timers_get_debug(1, &out->t1_count, &out->t1_target, &out->t1_mode, &out->t1_irq_fired);
}

}  // namespace

extern "C" void bus_fill_diag_sources(void) {
    DiagSources& sources = g_diag_sources;
    sources.scratchpad = guest_scratchpad();
    sources.irq_stat = &g_irq.i_stat;
    sources.irq_mask = &g_irq.i_mask;
    sources.device_sample = sample_devices;
    sources.mdec_recently_active = mdec_recently_active;
}
