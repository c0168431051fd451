// Root counters: three 16-bit timers with selectable clocks, targets and interrupts.
#pragma once

#include <cstdint>

extern "C" {

// Interrupts requested per counter since start-up (statistics).
extern uint64_t g_timer_irq_fired[3];

void timers_init(void);
uint32_t timers_read(uint32_t address);
// A counter's value (as last brought up to date, nothing counted now) or target; 0 for the mode register, whose
// read acknowledges its flags, and for addresses that are no counter register.
int timers_peek(uint32_t address, uint32_t* out);
void timers_write(uint32_t address, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_advance(uint32_t cycles);
void timers_tick(uint32_t ticks);

void timers_get_snapshot(uint16_t values[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]);
// Checks the whole state first; returns 0 and changes nothing when any field is impossible.
int timers_set_snapshot(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                        const uint32_t toggles[3], const uint32_t fractions[3]);
// Whether those fields describe a state the counters can continue from (what timers_set_snapshot checks).
int timers_snapshot_fields_sound(const uint32_t modes[3], const uint32_t toggles[3], const uint32_t fractions[3]);

// The 48-byte savestate section, filled from and restored through the snapshot pair above.
constexpr uint32_t kTimersSnapshotBytes = 48;
void timers_snapshot_write(uint8_t* buffer);
int timers_snapshot_read(const uint8_t* buffer, uint32_t size);
// Whether timers_snapshot_read would accept the section; changes nothing.
int timers_snapshot_validate(const uint8_t* buffer, uint32_t size);

// Test hook: a restored section leaves this counter's count as it was (-1: every counter restored).
void timers_leave_unrestored_for_test(int counter);

void timers_get_debug(uint32_t counter, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* irq_count);

}  // extern "C"
