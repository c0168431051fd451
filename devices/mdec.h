// MDEC macroblock decoder: command and data port, decode pipeline, the DMA word interface, activity hints
// for video-playback detection, and its savestate section.
#pragma once

#include <cstdint>

#include "diag/mdec_activity.h"

extern "C" {

// Declares the decoder's port, DMA, debug and snapshot interface. Call mdec_init before feeding
// data, since it sets the default tables and checks the kernels. DMA callers test the ready
// functions before moving single words, while the bulk calls return how many words they moved.
extern uint32_t g_mdec_decode_count;

struct MdecDebugState {
    uint32_t command;
    uint32_t expected;
    uint32_t received;
    uint32_t output_length;
    uint32_t output_position;
    uint8_t depth;
    uint8_t bit15;
    uint8_t is_signed;
    uint8_t current_block;
    uint8_t busy;
    uint8_t spare;
    uint8_t data_in_request_enable;
    uint8_t data_out_request_enable;
    // Reads as zero, since mdec_debug_get_state clears the whole structure first.
    uint8_t reserved;
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t result;
    uint32_t consumed;
    uint32_t decode_input;
    uint32_t dma_input_words;
    uint32_t output_reads;
    uint32_t reads_past_end;
};

void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

bool mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t total_words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address);

uint32_t mdec_get_decode_count(void);
// Cycles since the last colour decode, or -1 if there is none.
int64_t mdec_color_age_cycles(void);

void mdec_debug_get_state(MdecDebugState* out);
uint32_t mdec_debug_get_event_total(void);
void mdec_debug_clear(void);

uint32_t mdec_snapshot_bytes(void);
// The buffer must hold mdec_snapshot_bytes() bytes, with no decoder access between the two calls.
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* buffer, uint32_t size);
// The longest section mdec_snapshot_validate accepts.
uint32_t mdec_snapshot_max_bytes(void);
// Returns 1 on success; on 0 the decoder's state is unchanged.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t size);

}  // extern "C"
