// Where the time goes: the phase sampler's per-second buckets and hot addresses, the guest cycle profile, the
// starvation ring, the host sampler, the stack and call-entry profiles, the present-latency ring and the Vulkan
// performance ring. All of them only read and format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_startup.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "timing/timing.h"

namespace {

// A zero whole gives 0.0 instead of dividing by zero, so an empty window still prints numbers that
// JSON accepts.
double share_of(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

// Up to `top` entries of (key, weight), largest first; an entry goes after the kept ones with an equal weight.
struct TopList {
    explicit TopList(size_t top) : limit(top) {}
    void offer(uint64_t key, uint64_t weight) {
        // A full list turns away a weight equal to its smallest, so among equals the first ones
        // offered stay. The limit has to be at least 1, because back() needs an element.
        if (items.size() == limit && weight <= items.back().weight) return;
        // Insertion from the tail keeps the list sorted at all times. With weights 9, 5, 5 an
        // offered 7 lands at index 1 and an offered 5 at index 3.
        size_t at = items.size();
        while (at > 0 && items[at - 1].weight < weight) --at;
        items.insert(items.begin() + long(at), {key, weight});
        // The list holds limit + 1 items for a moment, then loses its smallest.
        if (items.size() > limit) items.pop_back();
    }
    struct Item {
        uint64_t key, weight;
    };
    size_t limit;
    std::vector<Item> items;
};

}  // namespace

void cmd_phase_profile(int id, const char* line) {
    // The slots repeat every 64 seconds, so a window of 62 never meets the same slot twice and
    // also stays clear of the one for the second in progress.
    const long window = debug_clamp_count(debug_field_long(line, "window", 10), 62);
    // The last completed second: at 12345 ms this is 11, since second 12 is still running.
    const uint64_t last = phase_tick_ms() / 1000 - 1;
    uint64_t total = 0, interp = 0, native = 0, statik = 0, gpu = 0, exc = 0;
    for (long k = 0; k < window; ++k) {
        const uint64_t second = last - uint64_t(k);
        const PhaseSlot slot = phase_slot(int(second & 63));
        // A slot carries the second it was filled for. A different stamp means the slot belongs to
        // another lap of the ring, and adding it would mix old samples into the window.
        if (slot.second != second) continue;
        total += slot.total;
        interp += slot.interp;
        native += slot.native;
        statik += slot.statik;
        gpu += slot.gpu;
        exc += slot.exc;
    }
    // What the four classes leave over. exc is not subtracted, because it is reported beside the
    // classes and not as one of them, so the printed shares including exc_share can sum to more
    // than 1.
    const uint64_t other = total - (interp + native + statik + gpu);
    // The first counts cover the window only, while samples_total and interp_total come from
    // separate counters that the window does not limit.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
        "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
        "\"samples_total\":%llu,\"interp_total\":%llu}",
        id, int(window), uint32_t(total), uint32_t(interp), share_of(interp, total), uint32_t(native),
        share_of(native, total), uint32_t(statik), share_of(statik, total), uint32_t(gpu), share_of(gpu, total),
        uint32_t(other), share_of(other, total), uint32_t(exc), share_of(exc, total),
        (unsigned long long)phase_samples_all(), (unsigned long long)phase_interp_all());
}

// The reply keeps the shape of a ring dump with returned at 0 and an empty entries list, whatever
// the request selects.
void cmd_starv_ring(int id, const char* line) {
    debug_clamp_count(debug_field_long(line, "count", 128), 2048);
    debug_field_long(line, "kind", -1);
    // The starvation ring holds no records in this system: nothing to select.
    DebugText text(2 * 160);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
             (unsigned long long)starvation_ring_total(), 0);
    text.add("]}");
    text.send();
}

void cmd_phase_hot(int id, const char* line) {
    const long top = debug_clamp_count(debug_field_long(line, "top", 20), 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter decides: a value starting with 's' picks the static set and anything
    // else the native one. The reply names the set chosen, not the text sent.
    const bool statik = set[0] == 's';
    const PhaseHotView view = phase_hot_view(statik);
    TopList list{size_t(top)};
    // Slots with address 0 are passed over as empty; TopList then keeps the heaviest of the rest
    // in one pass.
    for (int i = 0; i < kHotSlots; ++i)
        if (view.addresses[i]) list.offer(view.addresses[i], view.counts[i]);
    char buf[4096];
    size_t n = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                                    "\"hash_drops\":%llu,\"top\":[",
                                    id, statik ? "static" : "native", (unsigned long long)view.total,
                                    (unsigned long long)view.drops));
    // Stopping at 4000 leaves 96 bytes. An entry takes about 68 characters even with a 20-digit
    // count, so the last one started and the closing brackets still fit.
    for (size_t i = 0; i < list.items.size() && n < 4000; ++i)
        n += size_t(std::snprintf(buf + n, sizeof buf - n, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                                  i ? "," : "", uint32_t(list.items[i].key), (unsigned long long)list.items[i].weight,
                                  share_of(list.items[i].weight, view.total)));
    if (n < sizeof buf) std::snprintf(buf + n, sizeof buf - n, "]}");
    debug_server_send_line(buf);
}

// One request has three possible answers: with a path the samples go to a CSV file, with neither
// path nor key only the ring's state is sent, and with a key the weights are summed by address and
// the heaviest listed. A path wins over a key.
void cmd_gcp_ring(int id, const char* line) {
    long frame_lo = debug_field_long(line, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    long frame_hi = debug_field_long(line, "frame_hi", -1);
    if (frame_hi < 0) frame_hi = -1;
    // A negative or absent frame_hi means no upper bound, expressed as all ones so that the range
    // test needs no special case.
    const uint64_t lo = uint64_t(frame_lo), hi = frame_hi < 0 ? ~0ull : uint64_t(frame_hi);
    char path[512] = "", key[16] = "";
    json_get_str(line, "path", path, sizeof path);
    json_get_str(line, "key", key, sizeof key);
    const long top = debug_clamp_count(debug_field_long(line, "top", 32), 256);

    const uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GuestCycleProfileSample first{}, newest{};
    // Valid sequence numbers run from oldest up to total - 1. The comparison comes first because
    // total - 1 would wrap on an empty ring; when it fails, the header prints zeros for the frames
    // and cycles.
    const bool held =
        total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &newest);
    // The members are formatted without the outer braces, so that each of the three replies can
    // wrap them and append its own fields.
    char header[512];
    std::snprintf(header, sizeof header,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), (unsigned long long)total, guest_cycle_profile_capacity(),
                  held ? first.frame : 0, held ? newest.frame : 0, (unsigned long long)(held ? first.cycle : 0),
                  (unsigned long long)(held ? newest.cycle : 0));
    if (path[0]) {
        uint64_t rows = 0, weight = 0;
        if (!guest_cycle_profile_write_csv(path, lo, hi, &rows, &weight)) return send_error(id, "cannot open path");
        debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", header, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    if (!key[0]) return debug_server_send_fmt("{%s}", header);

    struct Slot {
        uint32_t value;
        uint64_t weight;  // 0: empty
    };
    // Must stay a power of two: the masks below use kSlots - 1 to wrap the index.
    constexpr uint32_t kSlots = 16384;
    // The trailing parentheses zero the table, which is what marks each slot as empty. It lives on
    // the heap because of its size.
    std::unique_ptr<Slot[]> table(new (std::nothrow) Slot[kSlots]());
    DebugText text(size_t(top) * 96 + 1024);
    if (!table || !text.data) return send_error(id, "oom");
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; ++seq) {
        GuestCycleProfileSample s{};
        // A sample that can no longer be fetched is skipped like one outside the frame range, and
        // the walk goes on.
        if (!guest_cycle_profile_get(seq, &s) || s.frame < lo || s.frame > hi) continue;
        ++rows;
        // Added before the sample finds a slot, so dropped weight remains in the denominator and
        // the shares refer to all matching samples.
        weight += s.weight;
        // Only the first letter of the key counts; one that matches none of the four groups by
        // function.
        const uint32_t value = key[0] == 'b'   ? s.block
                               : key[0] == 'r' ? s.ra
                               : key[0] == 'n' ? s.native
                               : key[0] == 'd' ? s.dispatch
                                               : s.function;
        // The low two bits are dropped because instruction addresses are multiples of 4. The
        // multiplier spreads neighbours apart: 0x80010000 hashes to slot 0 and 0x80010004 to slot
        // 14769.
        const uint32_t h = ((value >> 2) * 14769u) & (kSlots - 1);
        bool placed = false;
        // Linear probing over at most 64 slots. It may stop at the first empty slot because
        // nothing is removed while the table fills; a value that finds neither itself nor a gap
        // adds to drops.
        for (uint32_t probe = 0; probe < 64 && !placed; ++probe) {
            Slot& slot = table[(h + probe) & (kSlots - 1)];
            if (slot.weight == 0) {
                slot = {value, s.weight};
                placed = true;
            } else if (slot.value == value) {
                slot.weight += s.weight;
                placed = true;
            }
        }
        if (!placed) drops += s.weight;
    }
    text.add("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", header, key,
             (unsigned long long)rows, (unsigned long long)weight, (unsigned long long)drops);
    // Selection by repeated scans, at most 256 times 16384 steps. Equal weights come out in slot
    // order, since only a strictly larger one replaces best.
    for (long i = 0; i < top; ++i) {
        Slot* best = nullptr;
        for (uint32_t k = 0; k < kSlots; ++k)
            if (table[k].weight && (!best || table[k].weight > best->weight)) best = &table[k];
        if (!best) break;
        text.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "", best->value,
                 (unsigned long long)best->weight, share_of(best->weight, weight));
        // Zeroing takes the entry out of the following scans, so the table cannot be used for
        // lookups from here on.
        best->weight = 0;
    }
    text.add("]}");
    text.send();
}

void cmd_host_profile(int id, const char* line) {
    const long since = debug_field_long(line, "since", -1);
    const long frames = debug_field_long(line, "frames", -1), pass = debug_field_long(line, "pass", -1);
    const long top = debug_clamp_count(debug_field_long(line, "top", 60), 400);
    const uint64_t seq = host_sampler_seq();
    // At most the newest 65536 samples are read. since can only move the start forward: with seq
    // at 100000 the start is 34464, a since of 90000 raises it to 90000, and one of 100 changes
    // nothing. Passing back the seq of the last reply lists just the samples taken after it.
    uint64_t start = seq > 65536 ? seq - 65536 : 0;
    if (since >= 0 && uint64_t(since) > start) start = uint64_t(since);
    struct Bin {
        uint64_t address;
        uint32_t count;
    };
    std::vector<Bin> bins;
    uint64_t counted = 0, unbinned = 0;
    const uint32_t frame_now = uint32_t(s_frame_count);
    for (uint64_t s = start; s < seq; ++s) {
        HostSample sample{};
        if (!host_sampler_get(s, &sample)) continue;
        // The signed difference keeps the test right when the 32-bit frame counter wraps. At frame
        // 1000 with frames 60, a sample of frame 940 gives 0 and stays, while 939 gives -1 and
        // goes.
        if (frames > 0 && int32_t(sample.frame + uint32_t(frames) - frame_now) < 0) continue;
        if (pass >= 0 && sample.pass != uint32_t(pass)) continue;
        ++counted;
        bool found = false;
        for (Bin& b : bins)
            if (b.address == sample.address) {
                ++b.count;
                found = true;
                break;
            }
        if (found) continue;
        // The cap bounds the linear search above. Addresses already binned go on counting after it
        // is reached; unbinned counts samples, not distinct addresses, and they are part of
        // samples too.
        if (bins.size() < 4096)
            bins.push_back({sample.address, 1});
        else
            ++unbinned;
    }
    DebugText text(size_t(top) * 40 + 512);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
             "\"unbinned\":%llu,\"top\":[",
             id, host_sampler_supported(), (unsigned long long)seq, (unsigned long long)host_sampler_image_base(),
             (unsigned long long)counted, (unsigned long long)unbinned);
    for (long i = 0; i < top; ++i) {
        Bin* best = nullptr;
        for (Bin& b : bins)
            if (b.count && (!best || b.count > best->count)) best = &b;
        if (!best) break;
        text.add("%s[\"0x%llX\",%u]", i ? "," : "", (unsigned long long)best->address, best->count);
        // A count of 0 marks the bin as already listed, the same selection as in cmd_gcp_ring.
        best->count = 0;
    }
    text.add("]}");
    text.send();
}

void cmd_stack_profile(int id, const char*) {
    std::unique_ptr<char[]> json(new (std::nothrow) char[24576]);
    if (!json) return send_error(id, "oom");
    // Terminated beforehand, so the reply below formats a proper string whatever the formatter
    // writes.
    json[0] = 0;
    stack_profile_json(json.get(), 24576);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, json.get());
}

void cmd_ce_profile(int id, const char*) {
    // A constant reply that keeps the field layout, with 4294967295 (all 32 bits set) as the
    // current frame and no frames listed.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ce\":{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,"
        "\"trip\":{\"frame\":%u,\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
        "\"frames\":[]}}",
        id, 4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
}

void cmd_latency(int id, const char* line) {
    const int window = int(debug_field_long(line, "window", 240));
    const bool raw = debug_field_long(line, "raw", 0) != 0;
    const int count = int(debug_field_long(line, "count", 120));
    std::unique_ptr<char[]> summary(new (std::nothrow) char[2048]);
    if (!summary) return send_error(id, "oom");
    summary[0] = 0;
    latency_ring_summary_json(summary.get(), 2048, window);
    // The frame dump and its larger buffer are needed only for raw. window goes to the summary
    // alone and count to the dump alone.
    if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.get());
    std::unique_ptr<char[]> frames(new (std::nothrow) char[16384]);
    if (!frames) return send_error(id, "oom");
    frames[0] = 0;
    latency_ring_dump_json(frames.get(), 16384, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary.get(), frames.get());
}

void cmd_vk_perf(int id, const char* line) {
    debug_field_long(line, "count", 60);
    // 48 KiB are taken from the heap, and a failed allocation is answered as an error instead of
    // throwing.
    std::unique_ptr<char[]> json(new (std::nothrow) char[49152]);
    if (!json) return send_error(id, "oom");
    json[0] = 0;
    vk_perf_json(json.get(), 49152);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, json.get());
}
