// Interrupt lines, the Cause register's hardware-interrupt bit and the scheduled events of the guest clock.
#include "core/core_internal.h"

namespace {
uint32_t* s_cause = nullptr;
}

extern "C" {

void psx_irq_raise(uint32_t line, uint32_t) {
    if (line > IRQ_PIO) return;
    psx_irq_set_stat_bits(1u << line);
}

void psx_irq_register_cause(uint32_t* cause) {
    s_cause = cause;
    psx_irq_refresh_cause_ip2();
}

// Cause.IP2 follows (I_STAT & I_MASK) != 0.
void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause) return;
    if (psx_irq_get_stat() & psx_irq_get_mask() & 0x7FFu)
        *s_cause |= 0x400u;
    else
        *s_cause &= ~0x400u;
}

// No exception handler runs yet.
int psx_get_in_exception(void) { return 0; }

// VBlank and the SPU sample events are not scheduled yet: nothing is pending.
uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events(void) {}
uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service(void) {}

}  // extern "C"
