// The last-run report: one JSON object built in a static buffer and written twice, first without the native
// stack (so a death during the stack scan still leaves a complete file), then whole.
#include <csignal>
#include <cstring>

#include "diag/crash_format.h"
#include "diag/crash_internal.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "diag/present_hooks.h"
#include "platform/signals.h"
#include "platform/stack_walk.h"

extern "C" {

// Collects the state of the emulated machine and of the host process into one JSON text and writes
// it to a file. psx_crash_trace_dump runs the sections in order, each adding to s_report at a
// shared position; the text helpers add a piece whole or not at all. Sections end with a comma,
// apart from the last, so their order matters. Guest memory is read through crash_guest_peek, host
// stack memory page by page with a readability test. The buffers are static and unlocked, so one
// dump must finish before another starts.
uint32_t g_psx_recent_fn[64];
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
// One record, not a ring, so the dirty_block_tail section lists at most one entry.
PsxDirtyBlockLogRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq = 0;

}  // extern "C"

volatile int g_crash_in_signal = 0;

namespace {

constexpr size_t kReportSize = 8u * 1024u * 1024u;
// Static because a signal handler has neither a heap it may use nor a stack sure to hold this
// much.
char s_report[kReportSize];
char s_scratch_reentry[8 * 1024];
char s_scratch_stack_profile[24 * 1024];
char s_scratch_xprobe[1024 * 1024];
char s_scratch_ce_profile[48 * 1024];
char s_file_buffer[64 * 1024];
constexpr const char* kReportPath = "psx_last_run_report.json";

// Rule of the append helpers: the position stays below kReportSize and s_report has a NUL there.
// crash_vformat returns the full length even when it had to cut, so n >= room marks a piece that
// did not fit; it is wiped and the position kept.
__attribute__((format(printf, 2, 3))) int append_fmt(size_t* position, const char* format, ...) {
    const size_t room = kReportSize - *position;
    va_list args;
    va_start(args, format);
    const int n = crash_vformat(s_report + *position, room, format, args);
    va_end(args);
    // A piece that does not fit whole is left for the next one to overwrite.
    if (n >= 0 && size_t(n) < room)
        *position += size_t(n);
    else
        s_report[*position] = '\0';
    return n;
}

void append_lit(size_t* position, const char* text) {
    const size_t n = std::strlen(text);
    if (*position + n > kReportSize - 1) return;
    std::memcpy(s_report + *position, text, n);
    *position += n;
    s_report[*position] = '\0';
}

// max_bytes limits the escaped form, not the source text, and is itself capped at 1024; a quote
// uses up two bytes of it.
void append_escaped(size_t* position, const char* text, size_t max_bytes, bool blank_below_0x21) {
    char tmp[1024];
    if (max_bytes > sizeof tmp) max_bytes = sizeof tmp;
    const size_t n = crash_json_escape(tmp, max_bytes, text, blank_below_0x21);
    if (*position + n > kReportSize - 1) return;
    std::memcpy(s_report + *position, tmp, n);
    *position += n;
    s_report[*position] = '\0';
}

// len is the number of bytes the peek delivered, so a range cut at the end of memory shows a
// smaller len and a shorter hex. Each byte gives two digits, high half first: 0x1F 0x80 becomes
// 1f80. comma is 0 for the first entry of the object.
void append_ram_peek(size_t* position, const char* name, uint32_t address, uint32_t length, int comma) {
    static uint8_t bytes[1024];
    const uint32_t n = crash_guest_peek(address, length < sizeof bytes ? length : sizeof bytes, bytes);
    append_fmt(position, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", comma ? "," : "", name, address, n);
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && *position + 2 < kReportSize; ++i) {
        s_report[(*position)++] = kDigits[bytes[i] >> 4];
        s_report[(*position)++] = kDigits[bytes[i] & 15];
    }
    s_report[*position < kReportSize ? *position : kReportSize - 1] = '\0';
    append_lit(position, "\"}");
}

// If anything fails, the earlier file at kReportPath stays, since only a successful commit renames
// over it.
void write_report_file(const char* text, size_t length) {
    CrashFile file;
    if (!crash_file_open(&file, kReportPath, s_file_buffer, sizeof s_file_buffer)) return;
    crash_file_write(&file, text, length);
    crash_file_commit(&file);
}

// If writer returns more than the scratch buffer holds, scratch_size - 1 bytes are taken; 0 or
// less leaves the key out as well. With a null key the text goes in as it is, so the writer has to
// supply its own key and trailing comma.
void append_fragment(size_t* position, const char* key, char* scratch, int scratch_size, int (*writer)(char*, int)) {
    const int n = writer(scratch, scratch_size);
    if (n <= 0) return;
    const size_t length = size_t(n) < size_t(scratch_size) ? size_t(n) : size_t(scratch_size) - 1;
    // Eight bytes besides the key: six for the indent, quotes, colon and blank, two for the comma
    // and newline. Checked up front so that a key is not written without its value.
    const size_t framing = key ? std::strlen(key) + 8 : 0;
    if (*position + length + framing > kReportSize - 1) return;
    if (key) append_fmt(position, "  \"%s\": ", key);
    std::memcpy(s_report + *position, scratch, length);
    *position += length;
    s_report[*position] = '\0';
    if (key) append_lit(position, ",\n");
}

// Needs a non-null fault. The dump calls it just for synchronous ones, so otherwise the report has
// no seh key.
void append_seh(size_t* p, const PlatformFaultContext* fault) {
    PlatformModuleInfo module{};
    const bool known = platform_module_of(fault->pc, &module) != 0;
    static const char* const kAccess[] = {"read", "write", "execute"};
    // Only these two signals are taken to carry a data address; for others access becomes "?" and
    // fault_addr 0. An access value outside 0 to 2 also gives "?".
    const bool memory_fault = fault->signal == SIGSEGV || fault->signal == SIGBUS;
    const char* access = memory_fault && fault->access >= 0 && fault->access <= 2 ? kAccess[fault->access] : "?";
    uintptr_t limit = 0, base = 0;
    platform_stack_bounds(&limit, &base);
    append_lit(p, "  \"seh\": {\n");
    // The signal number in hex: SIGSEGV, 11, appears as 0x0000000B.
    append_fmt(p, "    \"code\": \"0x%08lX\",\n", (unsigned long)fault->signal);
    append_fmt(p, "    \"address\": \"%p\",\n", reinterpret_cast<void*>(fault->pc));
    append_fmt(p, "    \"access\": \"%s\",\n", access);
    append_fmt(p, "    \"fault_addr\": \"0x%p\",\n", reinterpret_cast<void*>(memory_fault ? fault->fault_address : 0));
    append_fmt(p, "    \"rip\": \"0x%llX\",\n", (unsigned long long)fault->pc);
    append_fmt(p, "    \"rsp\": \"0x%llX\",\n", (unsigned long long)fault->sp);
    append_fmt(p, "    \"stack_base\": \"0x%llX\",\n", (unsigned long long)base);
    append_fmt(p, "    \"stack_limit\": \"0x%llX\",\n", (unsigned long long)limit);
    append_fmt(p, "    \"thread_id\": %lu,\n", platform_thread_id());
    append_fmt(p,
               "    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\",\"r8\":\"0x%llX\","
               "\"r9\":\"0x%llX\"},\n",
               (unsigned long long)fault->regs[0], (unsigned long long)fault->regs[1],
               (unsigned long long)fault->regs[2], (unsigned long long)fault->regs[3],
               (unsigned long long)fault->regs[4]);
    append_lit(p, "    \"module\": \"");
    append_escaped(p, known ? module.path : "?", 519, false);
    append_lit(p, "\",\n");
    append_fmt(p, "    \"module_base\": \"%p\",\n", reinterpret_cast<void*>(known ? module.base : 0));
    append_fmt(p, "    \"module_offset\": \"0x%llX\",\n",
               (unsigned long long)(known ? fault->pc - module.base : fault->pc));
    // Return addresses into known code among the first 512 stack slots, at most 24.
    append_lit(p, "    \"stack_scan\": [");
    int written = 0;
    const uintptr_t sp = fault->sp & ~uintptr_t(7);
    uintptr_t checked_page = 0;
    for (int j = 0; j < 512 && written < 24 && sp != 0; ++j) {
        const uintptr_t slot = sp + uintptr_t(j) * 8;
        const uintptr_t page = slot & ~uintptr_t(4095);
        // Readability is asked once per page. Slots are aligned to 8 bytes, so none straddles two
        // pages, and 512 of them touch at most two. An unreadable page ends the scan, as reading
        // on would fault inside the report.
        if (page != checked_page) {
            if (!platform_memory_readable(slot)) break;
            checked_page = page;
        }
        const uintptr_t value = *reinterpret_cast<const uintptr_t*>(slot);
        PlatformModuleInfo m{};
        // A stack word is kept if it points into code of a known module; that makes it a likely
        // return address, not a proven one.
        if (value < 0x10000 || !platform_address_is_code(value) || !platform_module_of(value, &m)) continue;
        const char* leaf = m.path;
        for (const char* c = m.path; *c; ++c)
            if (*c == '/' || *c == '\\') leaf = c + 1;
        append_lit(p, written ? ",\n      {\"module\": \"" : "\n      {\"module\": \"");
        append_escaped(p, leaf, 255, false);
        append_fmt(p, "\", \"offset\": \"0x%llX\"}", (unsigned long long)(value - m.base));
        ++written;
    }
    append_lit(p, "\n    ]\n  },\n");
}

// Judges by the bytes just before v whether a call instruction ends there. It reads back to v - 6,
// so the caller must ensure that this much is mapped. Bytes may match by chance, so a true result
// is a hint, not proof.
bool is_call_site(uintptr_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
    // Call with a 32-bit relative target: opcode E8 and four offset bytes, five in all.
    if (b[-5] == 0xE8) return true;
    if (b[-3] == 0xFF && ((b[-2] & 0xF8) == 0x10 || (b[-2] & 0xF8) == 0xD0)) return true;
    // Call through a rip-relative pointer: FF 15 and four offset bytes, six in all.
    if (b[-6] == 0xFF && b[-5] == 0x15) return true;
    if (b[-4] == 0xFF && (b[-3] & 0xF8) == 0x50) return true;
    return false;
}

// Scans upward from start for return addresses into the main module and lists them as runs of
// equal neighbours plus a histogram. Found addresses A A A B A give the runs A 3, B 1, A 1 and the
// histogram A 4, B 1, so simple deep recursion stays short. Without the module's text range or a
// start, the section appears with empty lists.
void append_native_stack(size_t* p, uintptr_t start) {
    PlatformModuleInfo main_module{};
    const bool have_text = platform_main_module(&main_module) && main_module.text_hi > main_module.text_lo;
    const uintptr_t image_base = have_text ? main_module.base : 0;
    append_lit(p, "  \"native_stack\": {\n");
    append_fmt(p, "    \"module_base\": \"0x%llX\",\n", (unsigned long long)image_base);
    append_fmt(p, "    \"text_lo_rva\": \"0x%llX\",\n",
               (unsigned long long)(have_text ? main_module.text_lo - image_base : 0));
    append_fmt(p, "    \"text_hi_rva\": \"0x%llX\",\n",
               (unsigned long long)(have_text ? main_module.text_hi - image_base : 0));
    append_lit(p, "    \"frames\": [");

    // The first 24 different addresses get a slot; later ones count in total_frames but not here.
    // hist_count starts at 0 and a slot is set when taken, so leftovers from an earlier dump do no
    // harm.
    static uint32_t hist_rva[24];
    static uint64_t hist_n[24];
    uint32_t hist_count = 0;
    uint64_t total = 0;
    uint32_t runs = 0;
    uint32_t run_rva = 0;
    uint64_t run_n = 0;
    auto emit_run = [&]() {
        // Past 256 runs nothing more is listed, while the totals and the histogram go on.
        if (run_n == 0 || runs >= 256) return;
        append_fmt(p, "%s{\"rva\":\"0x%X\",\"n\":%llu}", runs ? "," : "", run_rva, (unsigned long long)run_n);
        ++runs;
    };
    if (have_text && start != 0) {
        uintptr_t limit = 0, base = 0;
        const bool bounded = platform_stack_bounds(&limit, &base) && start >= limit && start < base;
        // Without known bounds (a thread or fiber stack that was never noted) the scan stays within 1 MiB.
        const uintptr_t end = bounded ? base : start + 1024 * 1024;
        uintptr_t checked_page = 0;
        for (uintptr_t slot = start & ~uintptr_t(7); slot + 8 <= end && total < 300000; slot += 8) {
            const uintptr_t page = slot & ~uintptr_t(4095);
            if (page != checked_page) {
                if (!platform_memory_readable(slot)) break;
                checked_page = page;
            }
            const uintptr_t v = *reinterpret_cast<const uintptr_t*>(slot);
            // The seven bytes of margin keep is_call_site's look back within the module's text.
            if (v < main_module.text_lo + 7 || v >= main_module.text_hi || !is_call_site(v)) continue;
            const uint32_t rva = uint32_t(v - image_base);
            ++total;
            if (run_n != 0 && rva != run_rva) {
                emit_run();
                run_n = 0;
            }
            run_rva = rva;
            ++run_n;
            uint32_t h = 0;
            while (h < hist_count && hist_rva[h] != rva) ++h;
            if (h < hist_count)
                ++hist_n[h];
            else if (hist_count < 24)
                hist_rva[hist_count] = rva, hist_n[hist_count++] = 1;
        }
        emit_run();
    }
    append_lit(p, "],\n");
    append_fmt(p, "    \"total_frames\": %llu,\n", (unsigned long long)total);
    append_fmt(p, "    \"runs_emitted\": %u,\n", runs);
    append_lit(p, "    \"histogram\": [");
    for (uint32_t h = 0; h < hist_count; ++h)
        append_fmt(p, "%s{\"rva\":\"0x%X\",\"n\":%llu}", h ? "," : "", hist_rva[h], (unsigned long long)hist_n[h]);
    append_lit(p, "]\n  },\n");
}

int empty_json(char* buffer, int size) { return crash_format(buffer, size_t(size), "{}"); }

// Writes the closing sections. The last one ends without a comma, so nothing but the final brace
// may follow. The two dispatch lists ask for their entries in rising sequence order.
void append_tails(size_t* p) {
    const uint64_t dtotal = debug_hook_crash_trace_dispatch_seq_get();
    // With a total of 300 the window is 256 and the entries asked for are 44 to 299.
    const uint64_t dcount = dtotal < 256 ? dtotal : 256;
    append_lit(p, "  \"dispatch_tail\": {\n");
    append_fmt(p, "    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [", (unsigned long long)dtotal,
               (unsigned long long)dcount);
    // The hook takes a 16-bit index, so only the low 16 bits of the sequence number are passed:
    // 70000 becomes 4464.
    for (uint64_t i = 0; i < dcount; ++i)
        append_fmt(p, "%s\"0x%08X\"", i ? "," : "",
                   debug_hook_crash_trace_dispatch_ring_get(uint16_t(dtotal - dcount + i)));
    append_lit(p, "]\n  },\n");

    const uint64_t utotal = crash_trace_unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    append_lit(p, "  \"unknown_dispatch_tail\": {\n");
    append_fmt(p, "    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [", (unsigned long long)utotal,
               (unsigned long long)ucount);
    for (uint64_t i = 0; i < ucount; ++i) {
        CrashTraceUnknownRecord r{};
        crash_trace_unknown_get(&r, uint32_t(utotal - ucount + i));
        append_fmt(p,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"frame\":%u}",
                   i ? "," : "", (unsigned long long)r.seq, r.target, r.lookup, r.ra, r.a0, r.a1, r.frame);
    }
    append_lit(p, "]\n  },\n");

    static uint32_t targets[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const uint32_t top = psx_segment_miss_summary(targets, homes, counts, kinds, 50);
    append_lit(p, "  \"segment_misses\": {\n");
    append_fmt(p, "    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
               (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
    for (uint32_t i = 0; i < top; ++i)
        append_fmt(p, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                   targets[i], homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    append_lit(p, "]\n  },\n");

    const uint64_t btotal = g_dirty_ram_block_log_seq;
    append_lit(p, "  \"dirty_block_tail\": {\n");
    append_fmt(p, "    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [", (unsigned long long)btotal,
               btotal ? 1 : 0);
    if (btotal) {
        const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
        append_fmt(
            p,
            "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
            (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.frame);
    }
    append_lit(p, "]\n  }\n");
}

}  // namespace

uint32_t crash_guest_peek(uint32_t address, uint32_t length, uint8_t* out) {
    // The mask drops the top three address bits and the offset, so 0x1F800000 and 0x9F800000 both
    // reach the scratchpad. RAM aliases work alike: 0x80165000 becomes physical 0x00165000.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        const uint32_t offset = address & 0x3FFu;
        const uint32_t n = length < kDiagScratchpadSize - offset ? length : kDiagScratchpadSize - offset;
        // Without a scratchpad source the bytes read as zero, yet n is still returned, so the
        // caller sees a full-length result.
        if (const uint8_t* pad = g_diag_sources.scratchpad)
            std::memcpy(out, pad + offset, n);
        else
            std::memset(out, 0, n);
        return n;
    }
    // The RAM size is a power of two: its mask plus one.
    const uint32_t ram_size = g_psx_ram_mask + 1u;
    const uint32_t physical = address & 0x1FFFFFFFu;
    // A mask of all ones makes ram_size wrap to 0, which also copies nothing. Below 8 MiB the mask
    // folds mirrors: with 2 MiB of RAM, 0x00365000 reads offset 0x165000.
    if (physical >= 0x800000u || ram_size == 0) return 0;
    const uint32_t offset = physical & g_psx_ram_mask;
    if (offset >= ram_size) return 0;
    const uint32_t n = length < ram_size - offset ? length : ram_size - offset;
    std::memcpy(out, g_psx_ram + offset, n);
    return n;
}

uint32_t crash_jal_target(uint32_t ra) {
    if (ra < 8) return 0;
    // A MIPS JAL has a delay slot, so ra is its address plus 8. For ra 0x80010008 the site is
    // 0x80010000; the word 0x0C005000 there has opcode 3 and gives 0x80000000 | 0x14000 =
    // 0x80014000.
    const uint32_t site = (ra & ~3u) - 8;
    uint8_t b[4];
    if (crash_guest_peek(site, 4, b) != 4) return 0;
    const uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint32_t op = word >> 26;
    // 2 is J and 3 is JAL; a call through a register has no target in the word and yields 0.
    if (op != 2 && op != 3) return 0;
    return (site & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
}

// Builds the report in one pass and saves it twice. fault, debug_cpu_ptr and the overlay hooks may
// be null; their fields then get zeros, null or placeholder text or are left out. The host refresh
// comes first because the module lookups and stack bounds below use what it updates.
extern "C" void psx_crash_trace_dump(const char* reason, const PlatformFaultContext* fault) {
    size_t pos = 0;
    size_t* p = &pos;
    s_report[0] = '\0';
    const bool in_signal = g_crash_in_signal != 0;
    if (!in_signal) {
        // Outside a signal handler the module list and this thread's stack bounds can be brought up to date.
        platform_modules_refresh();
        platform_stack_note_current_thread();
    }

    append_lit(p, "{\n  \"reason\": \"");
    append_escaped(p, reason && reason[0] ? reason : "(unknown)", 383, false);
    append_fmt(p, "\",\n  \"exit_origin\": \"%s\",\n", psx_crash_trace_exit_origin());
    const OverlayHooks& overlay = g_overlay_hooks;
    const char* degraded = overlay.autocompile_degraded_reason ? overlay.autocompile_degraded_reason() : nullptr;
    append_fmt(p, "  \"autocompile_degraded\": %d,\n  \"autocompile_degraded_reason\": \"",
               degraded && degraded[0] ? 1 : 0);
    append_escaped(p, degraded ? degraded : "", 639, true);
    char stamp[40];
    crash_utc_timestamp(stamp, sizeof stamp);
    append_fmt(p, "\",\n  \"build\": \"unknown (%s %s)\",\n  \"timestamp\": \"%s\",\n", __DATE__, __TIME__, stamp);
    append_fmt(p, "  \"frame\": %llu,\n  \"dispatch_depth\": %u,\n", (unsigned long long)s_frame_count,
               g_psx_dispatch_depth);
    append_fmt(p, "  \"last_func_addr\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n", g_debug_current_func_addr,
               g_debug_last_store_pc);
    append_lit(p, "  \"interp_unsupported\": {\n");
    append_fmt(p,
               "    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n"
               "    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n"
               "    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
               (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
               g_dirty_ram_last_unsupported_insn,
               g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)",
               g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
               g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);

    if (fault && fault->synchronous) append_seh(p, fault);

    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        // Status register: bit 0 goes out as iec and bit 10 as im2, so 0x40000401 shows 1 for
        // both.
        const uint32_t sr = cpu->cop0[12];
        append_lit(p, "  \"cpu\": {\n");
        append_fmt(
            p,
            "    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n    \"sr\": \"0x%08X\",\n"
            "    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
            cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[13], cpu->cop0[14], sr & 1u, (sr >> 10) & 1u);
        for (int i = 0; i < 32; ++i) append_fmt(p, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
        append_lit(p, "]\n  },\n");
    } else {
        append_lit(p, "  \"cpu\": null,\n");
    }

    // Without a CPU both are 0, which makes the peeks start at guest address 0 and leaves
    // jal_target empty.
    const uint32_t ra = cpu ? cpu->gpr[31] : 0, s0 = cpu ? cpu->gpr[16] : 0;
    append_lit(p, "  \"ram_peeks\": {");
    // The windows straddle their pointers: ra 0x80010008 gives 64 bytes from 0x8000FFE8, half
    // before it and half from it on.
    append_ram_peek(p, "ra", crash_peek_start(ra, 32), 64, 0);
    append_ram_peek(p, "s0", crash_peek_start(s0, 16), 48, 1);
    const uint32_t jal = crash_jal_target(ra);
    if (jal)
        append_ram_peek(p, "jal_target", jal, 64, 1);
    else
        append_lit(p, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    append_ram_peek(p, "overlay_80165000", 0x80165000u, 64, 1);
    append_ram_peek(p, "scratchpad", 0x1F800000u, 1024, 1);
    append_lit(p, "},\n");

    int loads = 0, invalidations = 0, missing = 0, last_pc = 0, last_addr = 0, last_size = 0, revalidations = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    uint32_t load_copy = 0, last_crc = 0;
    if (overlay.get_counters)
        overlay.get_counters(&loads, &invalidations, &missing, &native, &interp, &stale, &last_pc, &last_addr,
                             &last_size, &load_copy, &revalidations);
    int active = 0, valid = 0, regions_count = 0, last_found = 0;
    unsigned regions_checked = 0;
    if (overlay.get_status)
        overlay.get_status(&active, &valid, &regions_checked, nullptr, 0, nullptr, 0, nullptr, 0, &regions_count,
                           &last_crc, &last_found);
    const int frozen = overlay.load_frozen ? overlay.load_frozen() : 0;
    const uint32_t inprogress = overlay.get_inprogress ? overlay.get_inprogress() : 0;
    const int registered = overlay.registered_count ? overlay.registered_count() : 0;
    const int resim = netplay_hooks_resimulating();
    append_lit(p, "  \"overlay_loader\": {\n");
    // loads_allowed is derived here: 1 only when loading is not frozen and no resimulation runs.
    append_fmt(p,
               "    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n    \"resimulating\": %d,\n"
               "    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n    \"registered\": %d,\n"
               "    \"regions_checked\": %u,\n    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n"
               "    \"loads\": %u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n"
               "    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
               inprogress, frozen, resim, !frozen && !resim ? 1 : 0, active, valid, registered, regions_checked,
               last_crc, last_found, unsigned(loads), unsigned(invalidations), unsigned(revalidations),
               (unsigned long long)stale, (unsigned long long)native, (unsigned long long)interp);
    append_fmt(p, "  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);
    // With a total of 70 the count is 64 and the walk starts at slot 70 - 64 = 6, the oldest,
    // passes 63 and ends at slot 5.
    const uint32_t total = g_psx_recent_fn_i, count = total < 64 ? total : 64;
    append_fmt(p, "  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %u,\n    \"addrs\": [", total, count);
    for (uint32_t i = 0; i < count; ++i)
        append_fmt(p, "%s\"0x%08X\"", i ? "," : "", g_psx_recent_fn[(total - count + i) & 63u]);
    append_lit(p, "]\n  },\n");

    // The other subsystems' writers format with the C library; inside a signal handler they are left out.
    if (!in_signal) {
        if (const auto reentry = g_diag_sources.reentry_json)
            append_fragment(p, nullptr, s_scratch_reentry, int(sizeof s_scratch_reentry), reentry);
        if (const auto stack_profile = g_present_hooks.stack_profile_json)
            append_fragment(p, "stack_profile", s_scratch_stack_profile, int(sizeof s_scratch_stack_profile),
                            stack_profile);
        const auto xprobe = g_diag_sources.xprobe_json;
        append_fragment(p, "xprobe", s_scratch_xprobe, int(sizeof s_scratch_xprobe), xprobe ? xprobe : empty_json);
        append_fragment(p, "ce_profile", s_scratch_ce_profile, int(sizeof s_scratch_ce_profile),
                        debug_hook_ce_profile_json);
    }

    // First write: complete, with the native stack still null.
    static const char kProvisional[] = "  \"native_stack\": null\n}\n";
    // sizeof includes the NUL: it is copied to keep s_report terminated, but left out of the
    // length written to the file.
    if (pos + sizeof kProvisional <= kReportSize) {
        std::memcpy(s_report + pos, kProvisional, sizeof kProvisional);
        write_report_file(s_report, pos + sizeof kProvisional - 1);
        // pos did not move, so cutting the text here lets the real native_stack section take the
        // place of the provisional one.
        s_report[pos] = '\0';
    }

    // The fault's stack pointer goes first, so the scan begins at the interrupted code and not at
    // the reporting frames.
    append_native_stack(p, fault && fault->sp ? fault->sp : platform_stack_position());
    append_tails(p);
    append_lit(p, "}\n");
    write_report_file(s_report, pos);
}
