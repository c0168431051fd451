// Serial ports (pads and memory cards) as the execution core reaches them.
#pragma once

#include <cstdint>

extern "C" {

int card_data_writes_check(uint32_t physical, uint32_t value, uint8_t width);
void sio_advance(uint32_t cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
int sio_card_protocol_active(void);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
int sio_get_mc_max_state(void);
uint32_t sio_get_seq(void);
int sio_get_tx_writes(void);
uint32_t sio_read(uint32_t address);
int sio_tick(int n);
void sio_write(uint32_t address, uint32_t value);

// Power-on state of both serial ports (start-up).
void sio_init(void);

// 1 while a memory-card exchange must hold the present back.
int sio_hold_present_for_card(void);

}  // extern "C"
