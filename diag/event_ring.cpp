// The event ring: an always-on log of interrupt and device-scheduling events, each with the guest cycle, the
// code position and the interrupt registers, so the order of device events can be reconstructed after a hang.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "platform/atomic_file.h"

namespace {

EventRingEntry s_ring[kEventRingSize];
// Events recorded since the last clear, and the number the next one gets. Event s sits in slot s &
// 65,535, which equals a modulo because the ring size is a power of two.
uint64_t s_seq = 0;

// The table is indexed by EventRingKind, so a new kind needs its name at the matching position and
// a higher upper bound here.
const char* kind_name(uint16_t kind) {
    static const char* const kNames[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                         "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                                         "DMA_SCHED",    "ENQ",         "DEQ"};
    return kind >= 1 && kind <= 10 ? kNames[kind] : "NONE";
}

const char* mode_name(uint8_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

int format_event(char* out, size_t size, const EventRingEntry& e) {
    return std::snprintf(out, size,
                         "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                         ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ovl\":\"0x%08X\","
                         "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         e.seq, e.cycle, kind_name(e.kind), mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask,
                         unsigned(e.detail), e.aux);
}

}  // namespace

extern "C" {

void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux) {
    // The slot is taken before the hook runs, so an event recorded from inside that call would go
    // to the next slot, not this one.
    const uint64_t seq = s_seq;
    s_seq = seq + 1;
    EventRingEntry& e = s_ring[seq & (kEventRingSize - 1)];
    const auto inprogress = g_overlay_hooks.get_inprogress;
    const uint32_t ovl = inprogress ? inprogress() : 0;
    e.seq = seq;
    const DiagSources& sources = g_diag_sources;
    e.cycle = psx_cycle_count_now();
    // This is the address noted for the latest store, not a live program counter, so it places the
    // event only roughly.
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = ovl;
    e.istat = sources.irq_stat ? *sources.irq_stat : 0;
    e.imask = sources.irq_mask ? *sources.irq_mask : 0;
    e.aux = aux;
    e.kind = kind;
    // A non-zero overlay value wins over the interpreter flag; with neither, the event counts as
    // static code.
    e.mode = ovl ? 2 : (g_dirty_interp_active ? 3 : 1);
    e.detail = detail;
}

void event_ring_record(uint16_t kind, uint8_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) {
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

// The file is written whole under a temporary name beside its target and then renamed, so a failed write
// leaves no file (and an existing one as it was).
int event_ring_dump_file(const char* path) {
    // The range is fixed before the writer runs: with 70,000 events recorded it covers 4,464 to
    // 69,999, oldest first.
    struct Job {
        uint64_t first, total;
    } job{s_seq > kEventRingSize ? s_seq - kEventRingSize : 0, s_seq};
    auto writer = [](std::FILE* f, void* user) {
        const Job& j = *static_cast<const Job*>(user);
        std::fputs("[", f);
        char buffer[512];
        for (uint64_t s = j.first; s < j.total; ++s) {
            if (s != j.first) std::fputs(",\n", f);
            format_event(buffer, sizeof buffer, s_ring[s & (kEventRingSize - 1)]);
            std::fputs(buffer, f);
        }
        std::fputs("]\n", f);
        return true;
    };
    if (!platform_write_file_atomic_with(path ? path : "event_ring.json", writer, &job, nullptr)) return -1;
    // An empty ring is a success that returns 0, and the file then holds an empty array.
    return int(job.total - job.first);
}

int event_ring_dump_json(char* buffer, int size, int n) {
    if (!buffer || size <= 0) return 0;
    if (n <= 0) n = 256;
    const uint64_t total = s_seq;
    int len = std::snprintf(buffer, size_t(size), "{\"total\":%" PRIu64 ",\"events\":[", total);
    const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
    char event[512];
    // The 600 spare bytes have room for one more event (under 240 characters), its comma and the
    // closing brackets, so the JSON stays whole. When space runs out the newest events are the
    // ones left out, though total still counts them.
    for (uint64_t s = first; s < total && len < size - 600; ++s) {
        const int m = format_event(event, sizeof event, s_ring[s & (kEventRingSize - 1)]);
        len += std::snprintf(buffer + len, size_t(size - len), "%s%s", s != first ? "," : "", event);
        (void)m;
    }
    if (len < size) len += std::snprintf(buffer + len, size_t(size - len), "]}");
    // snprintf returns the length it wanted, so len can pass size when even the header does not
    // fit; the result is then capped to the text actually stored.
    return len < size ? len : size - 1;
}

}  // extern "C"
