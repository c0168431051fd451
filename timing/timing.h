// Guest time: the cycle clock and device deadlines, the interrupt controller, scheduled events, cycle
// freeze, the speed factor and idle skip. Devices raise their interrupts and schedule their events here.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/diag_state.h"
#include "platform/clock.h"
#include "psx_runtime.h"

extern "C" {

// ---- clock.cpp: what the machine is running now -----------------------------------------------------------
// What the machine is executing, published for the phase sampler, the guest-time sampler and the checkpoints
// of the mods. The values are the ones the guest-time trace prints.
enum class ExecPhase : int {
    Native = 0,         // the recompiled program, entered from the dispatcher
    Interpreter = 1,    // the interpreter, running code the recompiler did not cover or that was rewritten
    OverlayNative = 2,  // an overlay's recompiled code
    StaticCall = 3,     // a recompiled routine called from the interpreter, an exception or the kernel
    GpuPort = 4,        // the GPU handling a word written to its command port
};
extern ExecPhase g_exec_phase;
ExecPhase psx_exec_phase(void);

// ---- cycle_freeze.cpp: frozen guest time ---------------------------------------------------------------
// Guest time is frozen: no device moves and holds (such as a GPU list walk's) must not advance the clock.
extern int g_psx_guest_time_frozen;

// ---- clock.cpp: guest cycle clock and device deadlines --------------------------------------------------
extern uint64_t s_devices_synced_cycle;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods);
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

uint64_t psx_get_cycle_count(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
// The switch word's reasons as the switches now stand (without its change count): what g_psx_switches must hold.
uint32_t psx_switches_from_sources(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
const char* psx_event_step_conservative_env_init(void);
void psx_cycles_watchdog_fire(void);
// A device the clock steps. cycles_to_event: cycles to the nearest point at which the device must be stepped
// exactly (its own events, and the interrupts among `mask` it will raise); cycles_to_irq: cycles to the nearest
// interrupt among `mask` the guest could take (idle skip's horizon); 0xFFFFFFFF when there is none.
struct TimedDevice {
    uint32_t (*cycles_to_event)(uint32_t mask);
    uint32_t (*cycles_to_irq)(uint32_t mask);
    void (*advance)(uint32_t cycles);
};
constexpr uint32_t kMaxTimedDevices = 4;
// Said by a timed device while it answers the clock's every-source question, when that answer counts down one
// for one with the device's steps until it is reached ("no event" counts when it stays so): nothing but the
// steps moves it. After a step that falls short of its horizon, the clock then takes the horizon minus the step
// as the next one instead of asking every device again; one device that does not say so makes the clock ask.
extern uint32_t g_clock_answers_counting_down;
inline void psx_clock_answer_counts_down(void) { ++g_clock_answers_counting_down; }
// Counts the changes of device state that may move a device's next event other than by the passing of time: every
// remembered answer forgotten, every device register write, every register read that reached a device, a change
// of the video timing. The deadline remembers the count it was set at; while the count stays, the deadline still
// lies at or before every device's next event (answers that count down only come nearer the deadline, still ones
// stay), so a register read that depends on no device's progress needs no service.
extern uint32_t g_psx_device_changes;
inline void psx_devices_note_change(void) { ++g_psx_device_changes; }
// The deadline as the devices' answers last set it, and the change count it was set at.
struct PsxDeadlineSet {
    uint64_t at;
    uint32_t changes;
};
extern PsxDeadlineSet g_psx_deadline_set;
// Whether the deadline was set by the devices' answers with no change since, lies ahead of the current cycle, and
// nothing asks for exact stepping (frozen time, replay, conservative stepping).
inline int psx_devices_deadline_holds(void) {
    const uint64_t deadline = psx_next_service_cycle;
    return deadline != 0 && deadline == g_psx_deadline_set.at && g_psx_device_changes == g_psx_deadline_set.changes &&
           !psx_in_device_service && !g_psx_guest_time_frozen && !g_ls_replay_active && !g_event_step_conservative &&
           psx_cycle_count_now() < deadline;
}
// Test hook: while on, every horizon the clock takes as "the last one minus the step" is compared with the
// devices' fresh answers; the counts say how often it was taken and how often it differed.
void psx_clock_set_horizon_check_for_test(int on);
void psx_clock_horizon_check_counts_for_test(uint64_t* taken, uint64_t* differed);
// A timed device's remembered answer to the clock's question (every source: the mask 0xFFFFFFFF), so that the
// horizon taken at each sync asks only the devices that changed. The answer holds at the cycle it was taken,
// and at any later cycle when the device was still then (an answer that does not count down with time, such
// as "no event" of an idle device). The device forgets it whenever its own state changes: its register
// accesses, its steps that do work, and calls into it from other devices or the host.
// It also keeps whether the answer was said to count down.
struct NextEventMemo {
    uint64_t cycle = 0;
    uint32_t answer = 0;
    bool known = false;
    bool still = false;
    bool counts_down = false;

    bool holds(uint64_t now) const { return known && (still || cycle == now); }
    // The remembered answer, said again as it was first said (counting down or not).
    uint32_t told() const {
        if (counts_down) psx_clock_answer_counts_down();
        return answer;
    }
    uint32_t keep(uint32_t a, uint64_t now, bool is_still, bool is_counting_down) {
        cycle = now;
        answer = a;
        still = is_still;
        counts_down = is_counting_down;
        known = true;
        return told();
    }
    void forget() {
        known = false;
        psx_devices_note_change();
    }
};
// The devices in the order they are stepped (the bus installs them at every machine reset); at most
// kMaxTimedDevices are taken. Slots left over, and null functions, are no device: no event, no interrupt,
// nothing to step.
void psx_clock_set_devices(const TimedDevice* devices, uint32_t count);
// Test hook: one more timed device, stepped after the real ones. Null pointers remove it.
void psx_clock_install_device_for_test(uint32_t (*cycles_to_event)(void), void (*advance)(uint32_t));
void psx_cycles_pc_sample_fire(void);

// ---- interrupts.cpp: interrupt controller --------------------------------------------------------------------
enum IrqLine : uint32_t {
    IRQ_VBLANK = 0,
    IRQ_GPU = 1,
    IRQ_CDROM = 2,
    IRQ_DMA = 3,
    IRQ_TIMER0 = 4,
    IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6,
    IRQ_SIO0 = 7,
    IRQ_SIO1 = 8,
    IRQ_SPU = 9,
    IRQ_PIO = 10,
};

// The interrupt controller's two registers: I_STAT (11 lines, acknowledged by writing 0) and I_MASK.
struct IrqController {
    uint32_t i_stat;
    uint32_t i_mask;
};
extern IrqController g_irq;

// Kept by the CPU's safe-point check (cpu/exceptions.cpp), read here and by the devices: where compiled code
// resumes when an interrupt is taken, where the last check ran, and the checks since the last VBlank.
extern uint32_t g_irq_compiled_resume_pc;
extern uint32_t g_irq_last_check_pc;
extern uint32_t g_irq_dispatch_count;

void psx_irq_raise(uint32_t line, uint32_t detail);
uint32_t psx_irq_get_stat(void);
uint32_t psx_irq_get_mask(void);
void psx_irq_set_stat_bits_for_test(uint32_t bits);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_register_cause(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
int psx_get_in_exception(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);

// ---- scheduled_events.cpp: VBlank and SPU sample events, video timing ----------------------------------
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_spu_sample_service_pumps;

int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t cycles_to_next_event(void);
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
// Boot reset of the VBlank counter and the serial-port progress (part of interrupts_init).
void scheduled_events_reset(void);
void scheduled_events_rebase_sio_progress(void);
// Test hook: forget the cached PSX_SPU_SAMPLE_EVENTS value.
void scheduled_events_reload_env_switches_for_test(void);
// What the scheduled events ask of the devices, filled by the bus at every machine reset. A null entry is an
// absent device: no VBlank tick, SPU control 0 (no sample events), serial progress unchanged, no card exchange.
struct ScheduledEventServices {
    void (*vblank_tick)(void);
    uint16_t (*spu_control)(void);
    uint32_t (*sio_seq)(void);
    int (*sio_card_active)(void);
};
extern ScheduledEventServices g_scheduled_event_services;

// ---- idle_skip.cpp: idle skip and the vsync-query shortcut -----------------------------------------------------
// What idle skip watches, written by their owners: guest stores and device-register accesses (the bus), a
// native call unwinding (call bridging) and precise mode (the CPU).
extern uint64_t g_guest_store_count;
extern uint64_t g_mmio_access_count;
// The device-register reads the bus answered without a service while the deadline held and whose only effects
// are their counts: such a read gives the same value at every cycle until the devices' next event, so a polling
// loop made of them may be forwarded like one that reads memory. `gpustat` counts the GPUSTAT reads among them
// (each moves the GPU's poll count).
struct PsxQuietReads {
    uint64_t reads;
    uint64_t gpustat;
};
extern PsxQuietReads g_psx_quiet_reads;
// Filled by the bus: how many iterations of `reads` such reads (`gpustat` of them GPUSTAT) stay answered so, and
// the effects of `gpustat` GPUSTAT reads made at once.
struct PsxQuietReadHooks {
    uint64_t (*iterations_left)(uint64_t reads, uint64_t gpustat);
    void (*gpustat_made)(uint64_t gpustat);
};
extern PsxQuietReadHooks g_psx_quiet_read_hooks;
extern uint32_t g_psx_call_bail;
extern int g_precise_mode;
extern int g_idle_skip_enabled;
extern int g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
int psx_idle_skip_is_enabled(void);
// The host shell's start-up decision (PSX_IDLE_SKIP or the game configuration's idle_skip).
void psx_idle_skip_set_enabled(int on);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t target);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
int psx_vsync_query_hle_stats_json(char* buffer, int size);

// ---- idle_forward.cpp: the exact forward of idle polling loops ---------------------------------------------------
// On unless a test compares with the iterations run one by one; how many forwards were made and their cycles.
extern int g_idle_forward_enabled;
extern uint64_t g_idle_forward_count;
extern uint64_t g_idle_forward_cycles;
extern uint64_t g_idle_forward_reads;  // the device-register reads among the forwarded iterations'
// Called by the interpreter where a block starts at ctx->pc (to run up to stop_pc and at most max_steps steps).
// Where the code since this block start last began has twice run the same clean iteration (it only read memory,
// and came back to the same context), makes every whole iteration that ends before the devices' service deadline
// at once, as running them would; returns the steps made (0 when nothing was forwarded). The caller runs on from
// ctx->pc as before.
uint64_t psx_idle_forward_block(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps);
// The same for the RAM code the dirty-RAM dispatch runs, called at a control transfer's target after its quiet
// check: `steps` is the run's own count, which must stay below `guard` and is also the unit returned.
uint64_t psx_idle_forward_ram(CPUState* ctx, uint32_t stop_pc, uint64_t steps, uint64_t guard);

// ---- speed_factor.cpp: guest CPU speed factor and its gates -------------------------------------------------------
struct GuestCycleScaleSnapshot {
    uint32_t fraction;
    uint32_t gate_open;
    uint32_t ram_open;
};
void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t size));
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(GuestCycleScaleSnapshot* out);
void psx_guest_cycle_scale_restore(const GuestCycleScaleSnapshot* in);
// Test hook: factor 1, no gates, no conditions.
void psx_guest_cycle_scale_reset_for_test(void);

// ---- cycle_freeze.cpp: cycle freeze, uncharged windows, cycle replay, guest cycle profile --------------------------
struct CycleClockSnapshot {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_service;
    int32_t native_nesting;
    uint32_t gcs_fraction;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_open;
};
struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame, block, function, ra, native, dispatch, weight;
    uint8_t phase;
    uint8_t flags;
};
int psx_cycle_freeze_begin(CycleClockSnapshot* s, uint64_t limit, void (*overrun)(uint64_t));
void psx_cycle_freeze_end(CycleClockSnapshot* s);
int psx_cycle_uncharged_begin(CycleClockSnapshot* s, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(CycleClockSnapshot* s);
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end(void);
uint32_t guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_write_csv(const char* path, uint64_t first_frame, uint64_t last_frame, uint64_t* count,
                                  uint64_t* weight_sum);
void starvation_ring_record(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void starvation_watchdog_heartbeat(void);
void starvation_ring_reset(void);
uint64_t starvation_ring_total(void);

// The guest address of the block running now, for the profile samples.
extern uint32_t g_psx_last_block;

}  // extern "C"
