// Interrupt controller. Devices raise lines into I_STAT; the CPU's cause register shows IP2 while a raised line
// is unmasked. The CPU delivers pending interrupts at its safe points (cpu/exceptions.cpp); the state that the
// check shares with the quiet check generated code makes in line, and that lower rooms read, lives here.
#include "diag/diag.h"
#include "timing/timing_internal.h"

extern "C" {

IrqController g_irq = {0, 0};
PsxIrqQuick g_psx_irq_quick = {0, 0, 0, &g_irq.i_stat, &g_irq.i_mask, 0, 0, 0};
uint32_t g_irq_compiled_resume_pc = 0;
uint32_t g_irq_last_check_pc = 0;
uint32_t g_irq_dispatch_count = 0;

}  // extern "C"

namespace {

uint32_t* s_cause_ptr = nullptr;

}  // namespace

extern "C" {

void psx_irq_raise(uint32_t line, uint32_t detail) {
    g_irq.i_stat |= 1u << (line & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line & 31u, detail);
}

uint32_t psx_irq_get_stat(void) { return g_irq.i_stat; }
uint32_t psx_irq_get_mask(void) { return g_irq.i_mask; }

void psx_irq_set_stat_bits_for_test(uint32_t bits) {
    g_irq.i_stat |= bits & 0x7FFu;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr) return;
    if (g_irq.i_stat & g_irq.i_mask & 0x7FFu)
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

void psx_irq_set_cause_ptr(uint32_t* cause_word) {
    s_cause_ptr = cause_word;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_register_cause(uint32_t* cause_word) { psx_irq_set_cause_ptr(cause_word); }

int psx_get_in_exception(void) { return g_psx_irq_quick.in_exception; }

void interrupts_reset_dispatch_count(void) { g_irq_dispatch_count = 0; }

uint32_t psx_last_irq_check_pc(void) { return g_irq_last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return g_irq_compiled_resume_pc; }

}  // extern "C"
