// The frame counter, per-frame fingerprints and recorded accesses, the registers, guest memory and VRAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/bus.h"
#include "bus/bus_peek.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// The end is exclusive: 0x1F802FFC is the last aligned word treated as a device register.
constexpr uint32_t kIoFirst = 0x1F801000u, kIoEnd = 0x1F803000u;

// Joins two 16-bit registers into a word in little-endian order. With 0x1234 at p and 0x5678 at p
// + 2 the result is 0x56781234.
uint32_t halves(uint32_t (*peek)(uint32_t), uint32_t p) { return (peek(p) & 0xFFFFu) | (peek(p + 2) & 0xFFFFu) << 16; }

// A device register word as the device's own look gives it. Registers whose read would pop a FIFO (CD-ROM
// response and data, serial RX, GPUREAD, MDEC data) or acknowledge a flag (timer modes), and registers no device
// lets us look at, answer 0 with their byte lanes set in *unread.
uint32_t register_word(uint32_t p, uint32_t* unread) {
    uint32_t word = 0;
    *unread = 0;
    // The cases need an aligned word address, since a byte address such as 0x1F801071 would match
    // none of them. read_aligned_word passes on what its callers have already aligned.
    switch (p) {
    case 0x1F801044u: return sio_peek_stat();
    case 0x1F801048u: *unread = 0x3; return uint32_t(sio_peek_ctrl()) << 16;  // the mode half is not kept
    case 0x1F801070u: return g_irq.i_stat;
    case 0x1F801074u: return g_irq.i_mask;
    case 0x1F801814u: return gpu_peek_gpustat();
    // Four byte-wide registers share this word. Status goes into lane 0 and the flags into lane 3,
    // so 0x18 and 0xE0 give 0xE0000018 with the two middle lanes zero.
    case 0x1F801800u: {
        uint32_t status = 0, flags = 0;
        cdrom_peek(0x1F801800u, &status);
        cdrom_peek(0x1F801803u, &flags);
        *unread = 0x6;  // response and data FIFOs
        return (status & 0xFFu) | (flags & 0xFFu) << 24;
    }
    default: break;
    }
    // Each device reports whether it answered for the address, and the timers are asked only if
    // the DMA controller did not. An address neither answers for goes on to the sound range and
    // then to the fully unread result.
    if (dma_peek(p, &word) || timers_peek(p, &word)) return word;
    if (p >= 0x1F801C00u && p < 0x1F802000u) return halves(spu_peek, p);
    *unread = 0xF;
    return 0;
}

// The aligned word at the address without touching the machine; *unread gets the byte lanes whose value is not
// real (device registers that cannot be looked at).
uint32_t read_aligned_word(uint32_t address, uint32_t* unread) {
    // The order of the attempts matters. The bus look comes first, then the module arena, the
    // expansion region and the device registers. An address nothing claims gives 0 with no lanes
    // set, so it is not listed as unread.
    uint32_t word = 0;
    *unread = 0;
    if (psx_peek_word(address, &word)) return word;
    // This has to come before the masking below, which would otherwise fold the top segment onto
    // RAM or device addresses and return unrelated data.
    if (address >= 0xC0000000u) return 0;
    // Dropping the top three bits makes the cached and uncached views of an address equal:
    // 0x9F801070 and 0xBF801070 both become 0x1F801070.
    const uint32_t p = address & 0x1FFFFFFFu;
    if (uint8_t* arena = mod_arena_host_ptr(p, 4)) {
        std::memcpy(&word, arena, 4);
        return word;
    }
    // Nothing answers the first expansion region: the bus floats high.
    if ((p & 0x1F800000u) == 0x1F000000u) return 0xFFFFFFFFu;
    if (p >= kIoFirst && p < kIoEnd) return register_word(p, unread);
    return 0;
}

// The position in the table is the kind number stored in a record, so the order must not change.
// cmd_record_reads_dump relies on number 3 being "mmior".
const char* access_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? kNames[kind] : "?";
}

// The addresses a read could not give, as the reply's "unread" list: each register address once, in order.
struct UnreadList {
    std::string text;
    uint32_t last = 0;
    bool any = false;
    void add(uint32_t address) {
        if (any && address == last) return;
        // The longest item is a comma, two quotes and ten characters of address, 13 in all, plus
        // the terminator.
        char item[16];
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", any ? "," : "", address);
        text += item;
        last = address;
        any = true;
    }
    // The reply's closing: the list when anything was not read, then the brace.
    void close(DebugText& reply) const {
        // The fixed text around the list, the closing brace and the terminator take 14 bytes,
        // which the 16 covers.
        const size_t need = text.size() + 16;
        // Callers size the reply for their data, not for this list, where one unread byte can cost
        // 13 characters against two hex digits. The buffer is therefore enlarged here when needed.
        // Pointer and capacity change only if realloc succeeds, since a failed call leaves the old
        // block valid.
        if (any && reply.data && reply.capacity - reply.length < need) {
            if (char* grown = static_cast<char*>(std::realloc(reply.data, reply.length + need))) {
                reply.data = grown;
                reply.capacity = reply.length + need;
            }
        }
        if (any) reply.add(",\"unread\":[%s]", text.c_str());
        reply.add("}");
    }
};

}  // namespace

// Picks the byte out of its aligned word: an address ending in 2 shifts right by 16. The unread
// lanes are dropped, so a register byte that cannot be looked at comes back as 0, just like a real
// zero.
uint8_t debug_read_byte(uint32_t address) {
    uint32_t unread = 0;
    return uint8_t(read_aligned_word(address & ~3u, &unread) >> (8 * (address & 3u)));
}

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_frame_fingerprint(int id, const char* line) {
    DebugFingerprints& fps = debug_fingerprints();
    // A nonzero value only sets the flag and answers at once. No entries are sent and the ring is
    // left as it is.
    if (debug_field_long(line, "reset_on_load", 0) != 0) {
        fps.reset_on_load = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const long count = debug_clamp_count(debug_field_long(line, "count", 1024), kDebugFingerprintRingSize);
    const long frame_lo = debug_field_long(line, "frame_lo", -1);
    const long frame_hi = debug_field_long(line, "frame_hi", -1);
    DebugText text(size_t(count) * 320 + 512);
    if (!text.data) {
        send_error(id, "oom");
        return;
    }
    const uint32_t available = uint32_t(fps.total < kDebugFingerprintRingSize ? fps.total : kDebugFingerprintRingSize);
    // Until the ring has filled, the oldest entry is in slot 0. Afterwards it is at head, the slot
    // due to be replaced next. The masking in the loop needs a ring size that is a power of two.
    const uint32_t start = fps.total < kDebugFingerprintRingSize ? 0 : fps.head;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)fps.total,
             available);
    long written = 0;
    // The walk goes from old to new and count limits the entries that pass the filter. Asking for
    // 10 thus gives the ten oldest matches, and later ones are reached by raising frame_lo.
    for (uint32_t i = 0; i < available && written < count; ++i) {
        const DebugFingerprintEntry& e = fps.ring[(start + i) & (kDebugFingerprintRingSize - 1)];
        // The sign is tested before the cast, because a bound of -1 would turn into the largest
        // unsigned value and reject everything.
        if (frame_lo >= 0 && e.frame < uint64_t(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > uint64_t(frame_hi)) continue;
        text.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                 "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                 written ? "," : "", e.frame, (unsigned long long)e.fp.wr, (unsigned long long)e.fp.pc,
                 (unsigned long long)e.fp.wc, (unsigned long long)e.fp.ws, (unsigned long long)e.fp.mmio,
                 (unsigned long long)e.fp.mc, (unsigned long long)e.fp.sp, (unsigned long long)e.fp.sc,
                 (unsigned long long)e.fp.qc, (unsigned long long)e.cyc);
        ++written;
    }
    text.add("]}\n");
    text.send();
}

// Arms recording for one frame. Earlier records are given up by setting count to 0, without
// clearing the array. This happens even when the frame is absent or negative, which is stored as
// -1.
void cmd_record_frame(int id, const char* line) {
    DebugAccessRecording& rec = debug_access_record();
    long frame = debug_field_long(line, "frame", -1);
    if (frame < 0) frame = -1;
    rec.count = 0;
    rec.overflow = 0;
    rec.frame = frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)rec.frame,
                          (unsigned long long)s_frame_count);
}

// Here offset is an index into all records and is applied before the kind filter. With kinds 3, 0,
// 3, 3, a kind of 3 and a count of 2, entries 0 and 2 are printed. The next page starts at the
// last "i" plus one, which is 3.
void cmd_record_frame_dump(int id, const char* line) {
    DebugAccessRecording& rec = debug_access_record();
    long offset = debug_field_long(line, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = debug_clamp_count(debug_field_long(line, "count", 1500), 4000);
    const long kind = debug_field_long(line, "kind", -1);
    DebugText text(size_t(count) * 160 + 512);
    if (!text.data) {
        send_error(id, "oom");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
             (long long)rec.frame, rec.count, rec.overflow, int(offset));
    long written = 0;
    // An offset at or past the record count skips the loop and gives an empty list, with "total"
    // still showing how many there are.
    for (uint64_t i = uint64_t(offset); i < rec.count && written < count; ++i) {
        const DebugAccessRecord& r = rec.records[i];
        if (kind != -1 && r.kind != kind) continue;
        text.add("%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                 "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                 written ? "," : "", int(i), access_kind_name(r.kind), r.address, r.value, r.pc, r.ra,
                 (unsigned long long)r.cycle);
        ++written;
    }
    text.add("]}\n");
    text.send();
}

// Lists only the "mmior" records, and here offset counts those matches instead of raw positions.
// After a page of two reads the next offset is 2, whatever their "i" values were.
void cmd_record_reads_dump(int id, const char* line) {
    DebugAccessRecording& rec = debug_access_record();
    long offset = debug_field_long(line, "offset", 0);
    if (offset < 1) offset = 0;
    const long count = debug_clamp_count(debug_field_long(line, "count", 1500), 4000);
    DebugText text(size_t(count) * 112 + 512);
    if (!text.data) {
        send_error(id, "oom");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id, (long long)rec.frame,
             rec.count, int(offset));
    long seen = 0, written = 0;
    for (uint32_t i = 0; i < rec.count && written < count; ++i) {
        const DebugAccessRecord& r = rec.records[i];
        if (r.kind != 3) continue;
        // Skipped reads have to be counted too, so the increment belongs in the test itself. The
        // scan starts at record 0 for each page because positions of reads are not stored.
        if (seen++ < offset) continue;
        text.add("%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", written ? "," : "", int(i),
                 r.address, r.value, r.pc);
        ++written;
    }
    text.add("]}\n");
    text.send();
}

void cmd_get_registers(int id, const char*) {
    // The pointer is loaded once, so the null test and all later reads use the same CPU state.
    // Unlike cmd_irq_state, this command answers with an error when there is none.
    const CPUState* cpu = __atomic_load_n(&debug_cpu_ptr, __ATOMIC_ACQUIRE);
    if (!cpu) {
        send_error(id, "no cpu");
        return;
    }
    DebugText text(4096);
    if (!text.data) {
        send_error(id, "alloc failed");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < 32; ++i) text.add("%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    text.add("],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
             "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
             cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], g_irq.i_stat, g_irq.i_mask, cpu->pc);
    text.send();
}

void cmd_read_ram(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_field_hex(line, "addr", &addr)) {
        send_error(id, "missing addr");
        return;
    }
    long len = debug_field_long(line, "len", 1);
    if (len < 2) len = 1;
    // A length above the RAM size is cut to it, which also bounds the buffer. The "len" in the
    // reply is the length actually used.
    if (uint64_t(len) > g_psx_ram_size) len = long(g_psx_ram_size);
    DebugText text(size_t(len) * 2 + 256);
    if (!text.data) {
        send_error(id, "alloc failed");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, int(len));
    static const char kHex[] = "0123456789abcdef";
    // The digits are written straight into the buffer, past the add calls. Two characters per byte
    // are already reserved by the allocation.
    char* out = text.data + text.length;
    UnreadList unread;
    for (long i = 0; i < len; ++i) {
        const uint32_t at = addr + uint32_t(i);
        uint32_t lanes = 0;
        // Every byte fetches its own aligned word, so any start address and length work and the
        // lane bits can be tested per byte. At 0x1F801049 the lane is 1, which is among the unread
        // lanes 0x3, so that address is listed.
        const uint8_t b = uint8_t(read_aligned_word(at & ~3u, &lanes) >> (8 * (at & 3u)));
        if (lanes & (1u << (at & 3u))) unread.add(at);
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
    }
    // The direct writes did not move the length, so it is advanced here and the terminator set
    // before add continues from that point.
    text.length += size_t(len) * 2;
    text.data[text.length] = '\0';
    text.add("\"");
    unread.close(text);
    text.send();
}

// Writes a single byte per command. Higher bits of val are dropped, so 0x1234 stores 0x34.
void cmd_write_ram(int id, const char* line) {
    uint32_t addr = 0, val = 0;
    if (!debug_field_hex(line, "addr", &addr)) {
        send_error(id, "missing addr");
        return;
    }
    if (!debug_field_hex(line, "val", &val)) {
        send_error(id, "missing val");
        return;
    }
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

// The address need not be aligned, because each word is put together from four separate bytes,
// lowest first. At 0x80010002 the word takes the upper half of the word at 0x80010000 and the
// lower half of the one at 0x80010004.
void cmd_mem_words(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_field_hex(line, "addr", &addr)) {
        send_error(id, "missing addr");
        return;
    }
    const long count = debug_clamp_count(debug_field_long(line, "count", 16), 256);
    DebugText text(size_t(count) * 32 + 256);
    if (!text.data) {
        send_error(id, "oom");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    UnreadList unread;
    for (long i = 0; i < count && text.capacity - text.length >= 32; ++i) {
        const uint32_t at = addr + uint32_t(i) * 4;
        uint32_t word = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            uint32_t lanes = 0;
            const uint32_t byte_at = at + b;
            word |= ((read_aligned_word(byte_at & ~3u, &lanes) >> (8 * (byte_at & 3u))) & 0xFFu) << (8 * b);
            // The start address of the printed word is listed, not that of the byte. Up to four
            // unread lanes therefore add the same address, and the list keeps it once.
            if (lanes & (1u << (byte_at & 3u))) unread.add(at);
        }
        text.add("%s\"0x%08X\"", i ? "," : "", word);
    }
    text.add("]");
    unread.close(text);
    text.send();
}

void cmd_vram_peek(int id, const char* line) {
    const long x = debug_field_long(line, "x", 0);
    const long y = debug_field_long(line, "y", 0);
    const long w = debug_clamp_count(debug_field_long(line, "w", 8), 128);
    const long h = debug_clamp_count(debug_field_long(line, "h", 1), 128);
    // Each pixel takes four hex digits, plus one byte for the terminator. The largest block of 128
    // by 128 needs 65537 bytes.
    DebugText hex(size_t(w * h * 4 + 1));
    if (!hex.data) {
        send_error(id, "alloc failed");
        return;
    }
    // Rows follow one another without a separator, so the client splits the text by w times 4
    // digits. A negative x or y becomes a large unsigned coordinate, and gpu_vram_peek decides
    // what that means.
    for (long r = 0; r < h; ++r)
        for (long c = 0; c < w; ++c) hex.add("%04x", gpu_vram_peek(uint32_t(x + c), uint32_t(y + r)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, int(x),
                          int(y), int(w), int(h), hex.data);
}
