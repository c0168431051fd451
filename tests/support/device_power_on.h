// Powers on the devices that raise interrupt lines (GPU in its power-on video mode, DMA, MDEC, timers, the
// interrupt controller, SPU) with the guest clock where the test left it.
#pragma once

#include "cpu/exceptions.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "timing/timing.h"

inline void zp_test_power_on_devices() {
    gpu_set_power_on_video_mode(0);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    spu_init();
}
