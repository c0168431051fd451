// The resident packs' status records with their JSON report, and the fixed ring of pack events.
#include <cstdio>
#include <cstring>

#include "diag/diag_state.h"
#include "disc/resident_pack_internal.h"
#include "platform/text.h"
#include "timing/timing.h"

namespace resident {

namespace {

// Keeps two things and reports each as JSON: a list of pack records, and a ring of the latest
// events. Recording an event overwrites the oldest slot once the ring is full, and the running
// total gives both the next sequence number and the slot. Both reports build their whole text
// first and hand it over through one shared copy step, which answers 1 or 0.
constexpr uint32_t kEventSlots = 8192;

struct Event {
    uint64_t seq, frame, cycle;
    // Only the pointer is stored, so the text must outlive the event's stay in the ring.
    const char* op;
    int32_t file;
    uint32_t lba, bytes, served;
};

Event g_events[kEventSlots];
uint64_t g_event_total = 0;

int finish(const std::string& text, char* buf, uint32_t cap) {
    // The terminator needs room too: 10 characters need a cap of at least 11. On failure the
    // buffer is left untouched, never cut short.
    if (!buf || text.size() >= cap) return 0;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

std::vector<std::unique_ptr<Record>>& records() {
    static std::vector<std::unique_ptr<Record>> list;
    return list;
}

}  // namespace resident

using namespace resident;

extern "C" {

int psx_resident_status_json(char* buf, uint32_t cap) {
    std::string out = "[";
    bool first = true;
    for (const auto& r : records()) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        out += json_quoted(r->title);
        out += ",\"format\":";
        out += json_quoted(r->format);
        out += ",\"state\":";
        out += json_quoted(r->state);
        out += ",\"error\":";
        out += json_quoted(r->error);
        out += ",\"path\":";
        out += json_quoted(r->path);
        const PSXResidentPack* p = r->pack.get();
        char tail[256];
        // A record without a pack still gets every member, with zero counts; only ms comes from
        // the record itself.
        std::snprintf(tail, sizeof tail,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      p ? unsigned(p->files.size()) : 0u, p ? p->modified_files : 0u,
                      p ? unsigned(p->derived.size()) : 0u, p ? unsigned(p->blobs.size()) : 0u,
                      p ? (unsigned long long)p->bytes.size() : 0ull, r->ms);
        out += tail;
    }
    out += "]";
    return finish(out, buf, cap);
}

int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
    const uint64_t seq = g_event_total;
    g_event_total = seq + 1;
    // Event 8192 lands in slot 0 again, replacing event 0.
    Event& e = g_events[seq % kEventSlots];
    e.seq = seq;
    e.frame = s_frame_count;
    e.cycle = psx_get_cycle_count();
    e.op = (op && *op) ? op : "?";
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served != 0 ? 1 : 0;
    return served != 0 ? 1 : 0;
}

int psx_resident_events_json(char* buf, uint32_t cap, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries) {
    std::vector<const Event*> picked;
    const uint64_t n = g_event_total < kEventSlots ? g_event_total : kEventSlots;
    // Walks from newest to oldest, so max_entries keeps the latest matches. With a total of 8195,
    // it starts at slot 2 (event 8194) and ends at slot 3 (event 3).
    for (uint64_t i = 0; i < n && picked.size() < max_entries; ++i) {
        const Event& e = g_events[(g_event_total - 1 - i) % kEventSlots];
        if (frame_lo <= e.frame && e.frame <= frame_hi) picked.push_back(&e);
    }
    char head[96];
    std::snprintf(head, sizeof head, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)g_event_total,
                  kEventSlots);
    std::string out = head;
    // Reversing the picked list writes the oldest event first; k reaches 0 on the last one, which
    // therefore gets no comma.
    for (size_t k = picked.size(); k-- > 0;) {
        const Event& e = *picked[k];
        // Three 20-digit numbers make the first piece 91 characters, so it fits; op is appended
        // separately because its length is unbounded.
        char part[96];
        std::snprintf(part, sizeof part,
                      "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                      (unsigned long long)e.frame, (unsigned long long)e.cycle);
        out += part;
        out += json_quoted(e.op);
        std::snprintf(part, sizeof part, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba,
                      e.bytes, e.served, k ? "," : "");
        out += part;
    }
    out += "]}";
    return finish(out, buf, cap);
}

}  // extern "C"
