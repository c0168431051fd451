// GPU ordering-table walker of DMA channel 2 (linked-list mode): the step machine and its timing, the CPU
// hold around a walk, and its statistics.
#pragma once

#include <cstdint>

extern "C" {

struct GpuListWalker {
    uint8_t active;
    uint8_t phase;  // 1 read header, 2 begin node, 3 emit word; 0 idle
    uint8_t emit;
    uint8_t error;
    uint32_t start;
    uint32_t node;
    uint32_t next;
    uint32_t count;
    uint32_t index;
    uint32_t wait;
    uint32_t visited;
    uint32_t limit;
    uint32_t steps;
    int32_t rank;
};

// Every operation takes the opaque context first; absent slots other than read_word are allowed.
struct GpuListWalkerOps {
    uint32_t (*resolve_address)(void* context, uint32_t address);
    uint32_t (*read_word)(void* context, uint32_t address);
    void (*observe_header)(void* context, uint32_t node_address, uint32_t header);
    bool (*begin_node)(void* context, uint32_t node_address, uint32_t word_count);
    void (*emit_word)(void* context, uint32_t word_address, uint32_t word);
    void (*complete)(void* context, bool aborted);
    // Guest cycles the GPU stays busy with the drawing that the word just emitted started; the next step waits
    // for them on top of the word's own cycle.
    uint32_t (*gpu_busy_cycles)(void* context);
};

constexpr uint32_t kGpuListNodeLimit = 0x40000;

void dma_gpu_ll_start(GpuListWalker* walker, uint32_t start_address, uint32_t node_limit);
void dma_gpu_ll_cancel(GpuListWalker* walker);
uint32_t dma_gpu_ll_cycles_to_event(const GpuListWalker* walker);
void dma_gpu_ll_advance(GpuListWalker* walker, uint32_t cycles, const GpuListWalkerOps* ops, void* context);
void gpu_ll_complete(void* context, bool aborted);

struct DmaGpuCancelRecord {
    uint32_t store_pc;
    uint32_t chcr;
    uint32_t nodes;
    uint32_t steps;
    uint32_t cycles;
    uint32_t chcr_reads;
};

struct DmaGpuOtStats {
    uint64_t walks_started;
    uint64_t starts_during_walk;
    uint64_t walks_completed;
    uint64_t walks_cancelled;
    uint32_t last_nodes, max_nodes;
    uint32_t last_steps, max_steps;
    uint64_t last_cycles, max_cycles;
    uint8_t walk_active;
    uint64_t chcr_reads;
    uint64_t chcr_reads_during_walk;
    uint32_t initiator_pc;
    uint32_t cancel_index;
    DmaGpuCancelRecord cancels[8];
};

struct DmaHoldRecord {
    uint64_t sequence;
    uint64_t start_cycle;
    uint32_t cycles;
    uint32_t steps;
    uint32_t iterations;
    uint32_t host_us;
    uint32_t frame;
    uint32_t store_pc;
    uint32_t madr;
    uint8_t in_exception;
    uint8_t still_active;
};
constexpr uint32_t kDmaHoldRingSize = 4096;

struct DmaHoldTotals {
    uint64_t holds, cycles, host_us, steps, iterations;
    uint64_t exception_holds, exception_cycles, exception_host_us;
};

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);
void dma_debug_get_gpu_hold(DmaHoldTotals* totals, const DmaHoldRecord** ring);

}  // extern "C"
