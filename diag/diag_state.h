// The machine's diagnostic state: the globals every run writes as it goes (the running context, the function
// being dispatched, the host frame count, the read-watch flag) and the ring of dispatches that found no code.
// Crash reports, the freeze watchdog, the device traces and the debug server all read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_runtime.h"

extern "C" {

struct CrashTraceUnknownRecord {
    uint64_t seq;
    uint32_t target;
    uint32_t lookup;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame;
};

extern CPUState* debug_cpu_ptr;
extern uint32_t g_debug_current_func_addr;
// g_debug_last_store_pc is declared in the runtime header: generated code writes it before stores.
extern uint64_t g_dispatch_static_hits;
extern uint64_t s_frame_count;
extern int g_ram_read_watch_active;
// The game's own executable has started (set by the function trace, restored from savestates).
extern uint32_t g_psx_game_started;

// Counters and state words the last-run report and the freeze watchdog show. The rooms that own the events
// write them; they live here so the reports can read them without reaching up.
// Interrupt delivery (timing): every delivery, the VBlank ones, and VBlanks raised and acknowledged.
extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_vblank_raise_count;
extern uint64_t g_vblank_ack_count;
// Call bails (cpu, bios): the dispatch depth, the bails by outcome and the ones that fit no outcome.
extern uint32_t g_psx_dispatch_depth;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint32_t g_psx_bail_anomaly;
// The dirty-RAM interpreter (cpu): whether it runs now, its work so far, and the last instruction it could not
// run in the middle of a block.
extern int g_dirty_interp_active;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
// The transfer the DMA unit runs now (devices): depth above 0 while it moves words, the channel (-1 none) and
// that channel's address and block registers. g_dma_exec_depth is declared in the runtime header.
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;

CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index);
uint64_t crash_trace_unknown_seq_get(void);
// Distinct physical addresses of dispatches without code counted so far (at most 1,024 are counted).
int32_t crash_trace_unknown_unique_count(void);
// The distinct address counted most often (the first in slot order on a tie): 1 with its address and count, its
// count then set to 0; 0 when every count is 0.
int crash_trace_unknown_take_top(uint32_t* phys, uint64_t* count);
// Empties the distinct-address table and counts again the records the ring still holds, oldest first.
void crash_trace_unknown_rebuild_unique(void);
// The running context's return address, 0 before a context is handed over.
uint32_t debug_guest_ra(void);
void psx_unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

}  // extern "C"

// The per-frame record the debug server keeps while it runs, one per guest frame; freeze dumps list them.
struct DebugFrameRecord {
    uint32_t frame;
    int32_t verify;  // -1 not verified, 0 verification failed
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t dispatch_total;
    uint8_t cleared_head[32];
    char last_func[32];
    uint32_t snap_addr[4];
    uint8_t snap[4][128];
    uint8_t cleared_tail[128];
};
constexpr uint32_t kDebugFrameHistorySize = 36000;
// Frame f at slot f mod 36,000; null while the server does not run.
extern DebugFrameRecord* s_frame_history;
// One past the newest frame recorded.
extern uint64_t s_history_count;
// The newest min(cap, 36,000) recorded frames as a JSON array through put ("[]" without a history).
void debug_frame_history_write_json(void (*put)(void* user, const char* data, size_t length), void* user, unsigned cap);
