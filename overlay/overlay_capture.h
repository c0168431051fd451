// Capture of code the game loads at run time: the DMA window table, snapshots of RAM and the execution core's
// code bitmaps, the capture files they are written to, and the preserve writer that saves code about to be
// overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {

// One snapshot handed to a writer; owned by whoever holds it.
struct OverlayCaptureSnapshot {
    uint8_t* ram = nullptr;           // RAM size bytes
    uint32_t* dispatch = nullptr;     // 65,536 words
    uint32_t* segments = nullptr;     // 3 x 65,536 words: KUSEG, KSEG0, KSEG1
    uint32_t* executed = nullptr;     // 65,536 words
    uint32_t* page_bitmap = nullptr;  // word_count words
    uint32_t word_count = 0;
    uint64_t result = 0;
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t write_attempts = 0;
    OverlayCaptureSnapshot* next = nullptr;
    uint32_t preserve_failures = 0;
};

int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int on);
void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t* bytes);
void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length);
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen);
uint64_t overlay_capture_write_json(void);
uint32_t overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size);
int overlay_capture_started(void);
void capture_executed_pages(uint32_t* out, uint32_t word_count, const uint32_t* executed, uint32_t start, uint32_t end,
                            int widen);
OverlayCaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(OverlayCaptureSnapshot* snapshot);

// The preserve writer ("overlay-preserve-write"): at most kPreserveQueueLimit snapshots wait while the program
// runs; beyond that the oldest unwritten one is dropped with an error line and counted.
constexpr uint32_t kPreserveQueueLimit = 4;
int preserve_writer_start(void);
int preserve_enqueue(OverlayCaptureSnapshot* snapshot);
void overlay_capture_wait_pending(void);

// The capture files.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_bitmap, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   const char* reason, uint64_t sequence);
void write_json_window(FILE* f, uint32_t first_page, uint32_t end_page, int* first_window, const uint32_t* page_bitmap,
                       const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                       const uint8_t* ram);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// FNV-1a over the bytes with the capture signature's constants, continuing from `hash`.
uint64_t overlay_capture_signature(const uint8_t* bytes, size_t size, uint64_t hash);

// Tests: the store, the writer and the files' process state back to their start (the writer is drained).
void overlay_capture_reset_for_test(void);
void overlay_capture_files_reset_for_test(void);

}  // extern "C"

// The path of the latest capture file ("overlay_captures.json" until one is set), and the commit lock.
std::string overlay_capture_path();
std::mutex& overlay_capture_commit_mutex();
