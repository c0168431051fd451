#include "sio/sio.h"

// No pad or memory card is connected yet: the port is idle with its transmitter ready and an empty
// receive FIFO, and it never raises an interrupt.

extern "C" {

}  // extern "C"

namespace {
constexpr uint16_t kStatIdle = 0x0005;  // TX ready, TX finished
uint16_t s_ctrl = 0;
uint16_t s_mode = 0;
uint16_t s_baud = 0;
int s_tx_writes = 0;
}

extern "C" {

int card_data_writes_check(uint32_t, uint32_t, uint8_t) { return 0; }
void sio_advance(uint32_t) {}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
int sio_card_protocol_active(void) { return 0; }
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (irq_pending) *irq_pending = 0;
    if (irq_countdown) *irq_countdown = 0;
    if (stat) *stat = kStatIdle;
    if (ctrl) *ctrl = s_ctrl;
    if (card_active) *card_active = 0;
}

int sio_get_mc_max_state(void) { return 0; }
uint32_t sio_get_seq(void) { return 0; }
int sio_get_tx_writes(void) { return s_tx_writes; }

uint32_t sio_read(uint32_t address) {
    switch (address & 0x1Fu) {
    case 0x00: return 0xFF;  // nothing answers: the line floats high
    case 0x04: return kStatIdle;
    case 0x08: return s_mode;
    case 0x0A: return s_ctrl;
    case 0x0E: return s_baud;
    default: return 0;
    }
}

int sio_tick(int) { return 0; }

void sio_write(uint32_t address, uint32_t value) {
    switch (address & 0x1Fu) {
    case 0x00: ++s_tx_writes; break;
    case 0x08: s_mode = uint16_t(value); break;
    case 0x0A: s_ctrl = uint16_t(value); break;
    case 0x0E: s_baud = uint16_t(value); break;
    default: break;
    }
}

int sio_hold_present_for_card(void) { return 0; }

void sio_init(void) {
    s_ctrl = 0;
    s_mode = 0;
    s_baud = 0;
    s_tx_writes = 0;
}

}  // extern "C"
