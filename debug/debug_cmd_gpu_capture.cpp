// What the GPU front end counted and captured (GP0 opcodes, the GP0 capture ring, the VRAM copy histories, one
// frame's shaded quads) and the geometry coprocessor's registers and diagnostic rings.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "debug/debug_cmd_gpu_text.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "gte/gte.h"

namespace {

// One entry of the GP0 capture ring as the front end writes it (104 bytes).
struct Gp0RingEntry {
    // Holds the first four bytes so that seq falls at offset 4; the replies do not print it.
    uint32_t unused;
    uint32_t seq, src, pc, func, ra;
    uint8_t op, n;
    uint16_t ot;
    // Room for 12 words, whatever n says, so readers must bound n before they index.
    uint32_t words[12];
    uint32_t bld[6];
    uint32_t csp;
};
// The dump function fills these entries through a char pointer, so the compiler cannot notice a
// layout that differs. The sum is 4 + 20 + 4 + 48 + 24 + 4.
static_assert(sizeof(Gp0RingEntry) == 104, "GP0 ring entries are 104 bytes");

// Overlays the memory that gpu_get_shaded_quad_capture hands back as an untyped pointer, so field
// order and size must match what is stored there.
struct ShadedQuad {
    int32_t x[4];
    int32_t y[4];
    uint32_t colour[4];
};
static_assert(sizeof(ShadedQuad) == 48, "shaded quads are 48 bytes");

using ull = unsigned long long;

}  // namespace

// Lists only the opcodes that have been counted; one that is missing from the reply has a count of
// 0.
void cmd_gpu_opcodes(int id, const char*) {
    DebugText text(4096);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // The comma cannot depend on op, because the low opcodes may be skipped and the first one
    // printed can be any of the 256.
    bool first = true;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n) continue;
        text.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    text.add("}}");
    text.send();
}

// The frame span tells a caller which frame numbers are worth passing to cmd_gpu_frame_dump.
void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

// The entries of one frame (the dump fills the entry buffer, the text lists them).
void gpu_frame_dump_reply(int id, uint32_t frame, const Gp0RingEntry* entries, int a) {
    DebugText text(size_t(a) * 400 + 256);
    if (!text.data) return send_error(id, "alloc failed");
    // Leaves the last 256 bytes as a margin. An entry may start only below the limit, and its word
    // lists may run on to limit + 224. For one entry the buffer is 656 bytes, the limit 400, and
    // no word is begun from 624 on.
    const size_t limit = size_t(a) * 400;
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id, frame, a,
             gpu_gp0_ring_max_words());
    for (int i = 0; i < a && text.length < limit; ++i) {
        const Gp0RingEntry& e = entries[i];
        text.add("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                 i ? "," : "", e.seq, unsigned(e.op), unsigned(e.n), e.src, unsigned(e.ot), e.pc, e.func, e.ra);
        // n is printed as recorded, but at most 12 words were kept: an entry with n of 20 shows
        // 12.
        const int words = e.n < 12 ? e.n : 12;
        for (int k = 0; k < words && text.length < limit + 224; ++k) text.add("%s\"0x%08X\"", k ? "," : "", e.words[k]);
        text.add("]");
        // The keys csp and bld appear only on entries with op 0x80, so a reader must treat them as
        // optional.
        if (e.op == 0x80) {
            text.add(",\"csp\":\"0x%08X\",\"bld\":[", e.csp);
            // A zero ends the list early; values stored after it are not shown.
            for (int k = 0; k < 6 && e.bld[k] && text.length < limit + 224; ++k)
                text.add("%s\"0x%08X\"", k ? "," : "", e.bld[k]);
            text.add("]");
        }
        text.add("}");
    }
    text.add("]}");
    text.send();
}

// Copies one frame's entries out of the ring first and formats them afterwards in
// gpu_frame_dump_reply.
void cmd_gpu_frame_dump(int id, const char* line) {
    bool present = false;
    const long frame = debug_field_long(line, "frame", -1, &present);
    if (!present || frame < 0) return send_error(id, "missing frame");
    const long count = debug_clamp_count(debug_field_long(line, "count", 8192), 65536);
    // The trailing parentheses zero the entries, and nothrow turns a failed allocation into a null
    // that can be answered. At the limit of 65536 entries this is 6,815,744 bytes, far too much
    // for the stack.
    std::unique_ptr<Gp0RingEntry[]> entries(new (std::nothrow) Gp0RingEntry[size_t(count)]());
    if (!entries) return send_error(id, "alloc failed");
    // The capacity is passed in bytes, while the result is used as a number of entries.
    int a = gpu_gp0_ring_dump_frame(uint32_t(frame), reinterpret_cast<char*>(entries.get()),
                                    int(count * long(sizeof(Gp0RingEntry))));
    // A negative result becomes an empty list, and one above count is cut, so the reply never
    // reads beyond the array.
    if (a < 0) a = 0;
    if (a > count) a = int(count);
    gpu_frame_dump_reply(id, uint32_t(frame), entries.get(), a);
}

void cmd_a0_history(int id, const char*) {
    DebugText text(65536);
    if (!text.data) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int count = gpu_get_a0_count();
    text.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // Stops while at least 500 bytes are free. The longest entry takes 425 characters, so the last
    // one and the closing brackets still fit.
    for (int i = 0; i < count && text.length < 65036; ++i) {
        // Declared inside the loop so that each entry starts from zeros; a value that a getter
        // does not fill cannot carry over from the entry before.
        int x = 0, y = 0, w = 0, h = 0, words = 0;
        uint32_t fw0 = 0, fw1 = 0, func = 0, stk[10] = {}, frame = 0;
        int32_t sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0;
        // Three getters each supply part of the same upload, so all of them must be given the same
        // index.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        text.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                 "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\","
                 "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                 i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, uint32_t(sp), uint32_t(ra), uint32_t(s1),
                 uint32_t(s2), uint32_t(a0), uint32_t(a1), frame, stk[0], stk[1], stk[2], stk[3], stk[4], stk[5],
                 stk[6], stk[7], stk[8], stk[9]);
    }
    text.add("]}");
    text.send();
}

// Same shape as cmd_a0_history, for the reads in the other direction, with one getter for the
// entry and another for its frame.
void cmd_c0_history(int id, const char*) {
    DebugText text(65536);
    if (!text.data) return send_error(id, "alloc failed");
    const int count = gpu_get_c0_count();
    text.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count, ull(gpu_get_c0_total()));
    // At least 300 bytes stay free, and an entry needs no more than 215.
    for (int i = 0; i < count && text.length < 65236; ++i) {
        int x = 0, y = 0, w = 0, h = 0, reads = 0;
        uint32_t func = 0, fw0 = 0, fw1 = 0;
        int32_t sp = 0, s1 = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        text.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                 i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, uint32_t(sp), uint32_t(s1), fw0, fw1, reads);
    }
    text.add("]}");
    text.send();
}

// Only arms the capture and answers at once. The ok says nothing about quads being there yet; a
// later cmd_get_quads fetches them.
void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void cmd_get_quads(int id, const char*) {
    DebugText text(8192);
    if (!text.data) return send_error(id, "alloc failed");
    const void* raw = nullptr;
    // Both the count and the pointer come from this call; with a null pointer the loop below lists
    // nothing.
    const int n = gpu_get_shaded_quad_capture(&raw);
    const ShadedQuad* quads = static_cast<const ShadedQuad*>(raw);
    text.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    for (int i = 0; i < n && quads && text.length < 7936; ++i) {
        // Colours are masked to 24 bits because %06X sets a minimum width and would print a set
        // top byte too: 0x38FF8040 goes out as 0xFF8040.
        const ShadedQuad& q = quads[i];
        // Corners as points: x0, y0, x1, y1, ... (the record keeps four x, then four y).
        text.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                 i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0] & 0xFFFFFFu,
                 q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu, q.colour[3] & 0xFFFFFFu);
    }
    text.add("]}");
    text.send();
}

void cmd_gte_state(int id, const char*) {
    // The acquire load makes what was written before the pointer was published visible here. It
    // orders the pointer only and does not hold the registers still while they are listed.
    const CPUState* cpu = __atomic_load_n(&debug_cpu_ptr, __ATOMIC_ACQUIRE);
    if (!cpu) return send_error(id, "no cpu");
    // Enough for both lists: 64 registers at 13 characters each, comma included, take 832.
    DebugText text(2048);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, ull(gte_get_exec_count()));
    for (int i = 0; i < 32; ++i) text.add("%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
    text.add("],\"gte_data\":[");
    for (int i = 0; i < 32; ++i) text.add("%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
    text.add("]}");
    text.send();
}

namespace {

// One GTE ring dump: the entries text from the dump function inside the reply's frame.
template <typename Dump, typename Reply>
void gte_dump(int id, size_t size, Dump dump, Reply reply) {
    // Two buffers are needed because the dump writes plain text of its own, which reply then
    // places inside the JSON object. The second is 256 bytes larger for that frame.
    std::unique_ptr<char[]> entries(new (std::nothrow) char[size]);
    DebugText text(size + 256);
    if (!entries || !text.data) return send_error(id, "oom");
    // If the dump writes nothing, the text is still a valid empty string and the reply shows an
    // empty list.
    entries[0] = '\0';
    const int emitted = dump(entries.get(), int(size));
    // The entries reach the reply as a %s argument, not as a format, so a percent sign in them
    // does no harm. They must stay allocated until this call returns.
    reply(text, emitted, entries.get());
    text.send();
}

// Keeps the counts below positive and bounded before a buffer size is computed from them: -5
// becomes 1.
long clamp_between(long value, long lo, long hi) { return value < lo ? lo : (value > hi ? hi : value); }

}  // namespace

void cmd_gte_ring_dump(int id, const char* line) {
    // At 720 bytes for each entry, the upper limit of 4096 gives 2,949,376 bytes, which still fits
    // the int that gte_dump passes on.
    const long count = clamp_between(debug_field_long(line, "count", 64), 1, 4096);
    // newest, frame, offset and render are the request's keys; the ring this build keeps selects by count only.
    gte_dump(
        id, size_t(count) * 720 + 256, [&](char* b, int n) { return gte_rtp_ring_dump_json(b, n, int(count)); },
        [&](DebugText& t, int emitted, const char* e) {
            t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                  ull(gte_rtp_ring_total()), emitted, e);
        });
}

void cmd_gte_intpl_dump(int id, const char* line) {
    // The default of 64 entries at 420 bytes each gives a buffer of 27136.
    const long count = clamp_between(debug_field_long(line, "count", 64), 1, 512);
    long offset = debug_field_long(line, "offset", 0);
    if (offset < 0) offset = 0;
    gte_dump(
        id, size_t(count) * 420 + 256, [&](char* b, int n) { return gte_intpl_ring_dump_json(b, n, int(count)); },
        [&](DebugText& t, int emitted, const char* e) {
            t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                  ull(gte_intpl_ring_total()), emitted, int(offset), e);
        });
}

void cmd_gte_frame_stats(int id, const char* line) {
    // The number of frames reaches the dump only through the buffer size: 120 frames give 120 * 96
    // + 256 = 11776 bytes.
    const long frames = clamp_between(debug_field_long(line, "frames", 120), 1, 512);
    gte_dump(
        id, size_t(frames) * 96 + 256, [&](char* b, int n) { return gte_fstat_dump_json(b, n); },
        [&](DebugText& t, int emitted, const char* e) {
            t.add("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, e);
        });
}

void cmd_gte_latch_dump(int id, const char* line) {
    // Bounded to 256 entries, each with the same 720 bytes as in cmd_gte_ring_dump.
    const long count = clamp_between(debug_field_long(line, "count", 64), 1, 256);
    gte_dump(
        id, size_t(count) * 720 + 256, [&](char* b, int n) { return gte_latch_dump_json(b, n, int(count)); },
        [&](DebugText& t, int emitted, const char* e) {
            t.add("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                  ull(gte_latch_total()), emitted, e);
        });
}
