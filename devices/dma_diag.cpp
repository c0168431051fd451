// Always-on records of DMA activity for the debug server: the register-level trace ring, the history of
// CD-ROM DMA transfers with the words they delivered, and the log of which disc sector landed where.
#include <cstring>

#include "devices/dma_internal.h"
#include "diag/diag_state.h"
#include "timing/timing.h"

namespace {

// Records DMA activity in three fixed rings held in static storage. Trace entries are written in
// one call, while a CD-ROM transfer is built up in a single active record: opened, fed word by
// word, then copied into its ring on close. The sector log only takes appended entries. Counters
// keep rising past the ring sizes, so a reader works out from the count which slots hold the
// newest data.
struct CdDmaLogEntry {
    int32_t lba;
    uint32_t address;
    uint32_t length;
};
constexpr uint32_t kCdDmaLogSize = 65536;

DmaTraceEntry s_trace[kDmaTraceSize];
uint64_t s_dma_trace_seq = 0;
DmaCdromHistoryRecord s_cdrom_dma_history[kDmaCdromHistorySize];
uint64_t s_cdrom_dma_history_seq = 0;
DmaCdromHistoryRecord s_cdrom_dma_active_entry;
bool s_cdrom_dma_history_active = false;
CdDmaLogEntry s_cd_dma_log[kCdDmaLogSize];
uint16_t s_cd_dma_log_head = 0;
uint32_t s_cd_dma_log_total = 0;

// The outputs are cleared first, so they read as zero when no position callback is installed.
// Using the installed ports keeps the record tied to the real controller even while a test has
// replaced the active ones.
void controller_snapshot(uint32_t* pos, uint32_t* size, uint32_t* status) {
    *pos = *size = *status = 0;
    if (const auto position = dma_installed_ports().cdrom_debug_position) position(pos, size, status);
}

void controller_sector(int32_t* lba, uint8_t* mode, uint8_t* available) {
    *lba = -1;
    *mode = *available = 0;
    if (const auto sector = dma_installed_ports().cdrom_debug_sector) sector(lba, mode, available);
}

}  // namespace

// Clears the trace and the transfer history and drops a record still open; the sector log and its
// counters keep their contents.
void dma_diag_reset(void) {
    std::memset(s_trace, 0, sizeof s_trace);
    s_dma_trace_seq = 0;
    std::memset(s_cdrom_dma_history, 0, sizeof s_cdrom_dma_history);
    s_cdrom_dma_history_seq = 0;
    s_cdrom_dma_active_entry = {};
    s_cdrom_dma_history_active = false;
}

void dma_trace_note(uint32_t kind, int ch, uint32_t words, uint32_t value, uint32_t mask, uint32_t dicr_before,
                    uint32_t dicr_after, uint32_t istat_before, uint32_t istat_after) {
    // The mask selects a slot only if kDmaTraceSize is a power of two; the oldest entry is
    // overwritten once the ring is full.
    DmaTraceEntry& e = s_trace[s_dma_trace_seq & (kDmaTraceSize - 1)];
    e = {};
    e.sequence = s_dma_trace_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.channel = ch;
    // A negative channel marks an access to the interrupt register, which has value and mask but
    // no channel registers; the fields of the other kind stay zero.
    if (ch >= 0) {
        const DmaChannel& c = dma_channel(ch);
        e.words = words;
        e.madr = c.madr;
        e.bcr = c.bcr;
        e.chcr = c.chcr;
    } else {
        e.address = 0x1F8010F4u;
        e.value = value;
        e.mask = mask;
    }
    e.dpcr = dma_dpcr_raw();
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_after;
    e.istat_before = istat_before;
    e.istat_after = istat_after;
    e.function = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    ++s_dma_trace_seq;
}

// Takes its sequence number now, but the record reaches the ring only on close. Until then the
// history count already includes this transfer while its slot still holds older data.
void dma_cd_history_open(uint32_t start, uint32_t expected_words) {
    DmaCdromHistoryRecord& r = s_cdrom_dma_active_entry;
    const DmaChannel& c = dma_channel(3);
    r = {};
    r.sequence = s_cdrom_dma_history_seq++;
    r.frame_start = uint32_t(s_frame_count);
    r.address_start = r.address_end = start;
    r.expected_words = expected_words;
    r.bcr = c.bcr;
    r.chcr = c.chcr;
    r.dpcr = dma_dpcr_raw();
    r.dicr_start = dma_dicr_as_read();
    r.istat_start = psx_irq_get_stat();
    r.function = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    controller_snapshot(&r.cd_sector_pos_start, &r.cd_sector_size_start, &r.cd_status_start);
    controller_sector(&r.cd_lba, &r.cd_mode, &r.cd_sector_available_start);
    s_cdrom_dma_history_active = true;
}

void dma_cd_history_word(uint32_t word) {
    if (!s_cdrom_dma_history_active) return;
    DmaCdromHistoryRecord& r = s_cdrom_dma_active_entry;
    ++r.delivered_words;
    // After 20 words, first_words holds words 0 to 15 and last_words holds words 4 to 19, oldest
    // first.
    if (r.first_count < 16) r.first_words[r.first_count++] = word;
    if (r.last_count < 16) {
        r.last_words[r.last_count++] = word;
    } else {
        std::memmove(r.last_words, r.last_words + 1, 15 * sizeof(uint32_t));
        r.last_words[15] = word;
    }
}

void dma_cd_history_close(bool completed, uint32_t address_end) {
    if (!s_cdrom_dma_history_active) return;
    DmaCdromHistoryRecord& r = s_cdrom_dma_active_entry;
    r.frame_end = uint32_t(s_frame_count);
    r.address_end = address_end;
    r.dicr_end = dma_dicr_as_read();
    r.istat_end = psx_irq_get_stat();
    controller_snapshot(&r.cd_sector_pos_end, &r.cd_sector_size_end, &r.cd_status_end);
    // The closing sector number and mode are discarded, so the record keeps those seen at the
    // start; only the availability flag is stored for both ends.
    int32_t lba_end = -1;
    uint8_t mode_end = 0;
    controller_sector(&lba_end, &mode_end, &r.cd_sector_available_end);
    r.completed = completed;
    s_cdrom_dma_history[r.sequence & (kDmaCdromHistorySize - 1)] = r;
    s_cdrom_dma_history_active = false;
}

void dma_cd_log_append(int32_t lba, uint32_t address, uint32_t length) {
    s_cd_dma_log[s_cd_dma_log_head] = {lba, address, length};
    ++s_cd_dma_log_head;  // wraps at 65,536
    ++s_cd_dma_log_total;
}

extern "C" {

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    out->dpcr = dma_dpcr_raw();
    out->dicr = dma_dicr_as_read();
    for (int ch = 0; ch < 7; ++ch) {
        DmaDebugChannel& d = out->channels[ch];
        const DmaChannel& c = dma_channel(ch);
        d.madr = c.madr;
        d.bcr = c.bcr;
        d.chcr = c.chcr;
        dma_channel_progress(ch, &d.busy, &d.progress_a, &d.progress_b);
    }
}

// Returns the number of entries ever written, not the number held; the newest is at (count - 1)
// modulo the ring size. The pointer refers to the live ring, not a copy.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = s_trace;
    return s_dma_trace_seq;
}

void dma_debug_clear_trace(void) {
    std::memset(s_trace, 0, sizeof s_trace);
    s_dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord** ring) {
    if (ring) *ring = s_cdrom_dma_history;
    return s_cdrom_dma_history_seq;
}

uint32_t cd_dma_log_get_total(void) { return s_cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* length) {
    // With a total of 65,540, indices 0 to 3 have been overwritten and index 65,539 is found in
    // slot 3.
    const bool overwritten = s_cd_dma_log_total > kCdDmaLogSize && index < s_cd_dma_log_total - kCdDmaLogSize;
    if (index >= s_cd_dma_log_total || overwritten) {
        // Only the sector number signals a missing entry; address and length are left as the
        // caller had them.
        if (lba) *lba = -1;
        return;
    }
    const CdDmaLogEntry& e = s_cd_dma_log[index & (kCdDmaLogSize - 1)];
    if (lba) *lba = e.lba;
    if (address) *address = e.address;
    if (length) *length = e.length;
}

}  // extern "C"
