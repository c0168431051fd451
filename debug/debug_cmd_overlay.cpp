// The overlay pipeline as the debugger inspects and steers it: the loader's status, candidates, shadow and
// native controls, the capture store and the external compiler; the core's event ring and event-step
// granularity; and a dump of the dirty guest RAM regions to files named by their CRC.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "diag/overlay_hooks.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/atomic_file.h"

namespace {

// The reply buffers the Part keeps static: reused by every call on the emulation thread.
char s_candidates_text[65536];
char s_shadow_text[262144];
char s_shadow_detail_text[8192];

// Doubles every backslash (nothing else), at most `most` characters.
void double_backslashes(char* out, size_t size, const char* text, size_t most) {
    // The condition keeps room for a doubled pair and the terminator: with size 768 the last pass
    // can start at n = 765, fill 765 and 766, and leave 767 for the zero. The limit `most` is
    // compared with the output count before each pass, so a pair begun just below it ends one
    // character beyond it. The path C:\a becomes C:\\a.
    size_t n = 0;
    for (const char* p = text; *p && n + 2 < size && n < most; ++p) {
        if (*p == '\\') out[n++] = '\\';
        out[n++] = *p;
    }
    out[n] = 0;
}

// The format must take an int and then a string, in that order. The inner text is inserted without
// escaping or quotes of its own, so a dump passed here has to be a complete JSON value already.
void send_text(const char* format, int id, const char* inner) { debug_server_send_fmt(format, id, inner); }

}  // namespace

// Walks the dirty bitmap upwards from a start page, joins neighbouring dirty pages into one
// region, and handles each region in turn: bounds check, CRC, file, then its entry in the reply.
void cmd_overlay_dump(int id, const char* line) {
    char lo_text[32];
    // The field is a byte offset into RAM, which the shift turns into a 4096-byte page number:
    // 0x98123 gives page 152, the same as the default. Base 0 accepts hexadecimal with 0x as well
    // as decimal, and text that starts with no number gives 0, so the scan begins at the first
    // page.
    const uint32_t first =
        json_get_str(line, "lo", lo_text, sizeof lo_text) ? uint32_t(std::strtoul(lo_text, nullptr, 0)) >> 12 : 152u;
    char dir[512] = "overlays";
    json_get_str(line, "dir", dir, sizeof dir);
    std::error_code ec;
    // The overload with an error code reports a failure there instead of throwing out of the
    // command; an existing folder is not an error.
    std::filesystem::create_directories(dir, ec);
    // Each bitmap word covers 32 pages, which is 128 KiB of RAM.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32u;
    const uint8_t* ram = memory_get_ram_ptr();
    DebugText text(65536);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int shown = 0;
    // The upper bits of the page number pick the word and the low five pick the bit: page 152 is
    // bit 24 of word 4.
    auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; };
    // The header has no step because both paths through the body advance the page themselves. A
    // null RAM pointer skips the loop and yields an empty region list.
    for (uint32_t page = first; ram && page < pages;) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        // The end is exclusive. If pages 152 to 154 are dirty and 155 is clean, end becomes 155,
        // the offset 0x98000 and the size 12288 bytes.
        uint32_t end = page;
        while (end < pages && dirty(end)) ++end;
        const uint32_t offset = page * 4096u, size = (end - page) * 4096u;
        page = end;
        // The bitmap may describe more pages than RAM holds, so this check must come before the
        // CRC reads the bytes. The sum is made in 64 bits so that it cannot wrap, and a region
        // ending exactly at the end of RAM passes. Later regions lie higher still, hence the
        // break.
        if (uint64_t(offset) + size > memory_get_ram_bytes()) break;
        // The name depends on the content alone: dumping unchanged memory again targets the same
        // file, and two regions with equal bytes share one, although each has its own entry with
        // its own address.
        const uint32_t crc = crc32_compute(ram + offset, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        char entry[160];
        const int n = std::snprintf(entry, sizeof entry,
                                    "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                    shown ? "," : "", offset, size, crc, name);
        // The spare 8 bytes hold the closing brackets, the newline and the terminator. The test
        // stands before the write, so a region that no longer fits in the reply gets no file
        // either, and the scan ends there.
        if (text.length + size_t(n) + 8 > text.capacity) break;
        // The bytes go whole under a temporary name inside dir, then to their CRC name; nothing else is written.
        // A file that cannot be written is skipped without a message; its region is still listed.
        platform_write_file_atomic(std::filesystem::path(dir) / name, ram + offset, size, nullptr);
        text.add("%s", entry);
        ++shown;
    }
    text.add("]}\n");
    text.send();
}

// Builds one JSON object in pieces: every add continues the text of the one before, and the brace
// opened in the first is closed only by the last, after the warm counts. A new field therefore
// belongs between them and starts with a comma.
void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, registered = 0, checked_count = 0, file_found = 0;
    unsigned regions_checked = 0;
    char cache_dir[512] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &checked_count, &last_crc, &file_found);
    char dir_text[768], msg_text[512];
    // For a 768-byte buffer the limit of 766 coincides with the helper's own bound. A folder of up
    // to 383 characters fits even if all of them are backslashes; a longer result may be cut.
    double_backslashes(dir_text, sizeof dir_text, cache_dir, 766);
    json_escape_string(msg_text, sizeof msg_text, overlay_loader_last_msg() ? overlay_loader_last_msg() : "");
    char game_text[160];
    json_escape_string(game_text, sizeof game_text, game_id);
    DebugText text(4096);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
             "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
             id, active, registered, int(regions_checked), last_crc, file_found, dir_text, game_text, msg_text);
    // The key is left out when nothing was checked. The second loop bound protects the array of 8
    // should the reported count be larger than the room offered.
    if (checked_count > 0) {
        text.add(",\"checked\":[");
        for (int i = 0; i < checked_count && i < 8; ++i) text.add("%s\"0x%08X\"", i ? "," : "", checked[i]);
        text.add("]");
    }
    // The last write's address and PC arrive as signed ints and are cast back to unsigned for
    // printing. The bits survive: 0x80098000 is held as -2146861056 and still prints as 80098000.
    int loads = 0, invalidations = 0, unregistered = 0, last_pc = 0, last_addr = 0, last_size = 0, revalidations = 0;
    uint64_t native = 0, fallback = 0, stale = 0;
    uint32_t regions = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &fallback, &stale, &last_pc, &last_addr,
                                &last_size, &regions, &revalidations);
    // Variadic arguments are not converted to fit the format, so each cast makes its argument
    // match its specifier. A 64-bit counter may be an unsigned long on some platforms, while %llu
    // demands unsigned long long.
    text.add(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
             "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
             "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
             int(regions), unsigned(loads), unsigned(invalidations), unsigned(revalidations), unsigned(unregistered),
             (unsigned long long)native, (unsigned long long)fallback, (unsigned long long)stale, uint32_t(last_pc),
             uint32_t(last_addr), unsigned(last_size));
    int r0_valid = 0, r0_writes = 0, r0_lo = 0, r0_hi = 0, attempts = 0, misses = 0;
    uint32_t r0_crc = 0, last_reval = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &attempts, &misses, &last_reval);
    text.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
             "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
             "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
             "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
             "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
             r0_valid, unsigned(r0_writes), uint32_t(r0_lo), uint32_t(r0_hi), r0_crc, unsigned(attempts),
             unsigned(misses), last_reval, (unsigned long long)overlay_loader_gen_fastpath(),
             overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
             overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
             (unsigned long long)overlay_loader_candidate_overflow(), (unsigned long long)overlay_loader_pair_aliases(),
             (unsigned long long)overlay_loader_segment_alias_interp(),
             (unsigned long long)overlay_loader_segment_native());
    // The six counters are told apart by position only: the order of the outputs in the call and
    // of the keys in the text below must stay the same.
    uint64_t d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    text.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
             "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
             (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
             (unsigned long long)d[4], (unsigned long long)d[5]);
    long warm_loaded = 0, warm_pending = 0;
    overlay_loader_image_warm_counts(&warm_loaded, &warm_pending);
    text.add(",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n", warm_loaded, warm_pending);
    text.send();
}

// An address narrows the dump to one place, and the lazy flag then chooses the other dump for that
// place. Without an address the flag has no effect and the full list is sent.
void cmd_overlay_candidates(int id, const char* line) {
    uint32_t pc = 0;
    const bool at = debug_field_hex(line, "pc", &pc);
    const bool lazy = debug_field_long(line, "lazy", 0) != 0;
    // The buffer is static and still holds the previous reply, so it is emptied first; a dump that
    // writes nothing cannot then pass old text off as new.
    s_candidates_text[0] = 0;
    if (at && lazy)
        overlay_loader_dump_lazy_at(pc, s_candidates_text, sizeof s_candidates_text);
    else if (at)
        overlay_loader_dump_candidates_at(pc, s_candidates_text, sizeof s_candidates_text);
    else
        overlay_loader_dump_candidates(s_candidates_text, sizeof s_candidates_text);
    send_text("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, s_candidates_text);
}

// Answers every request with this error, whatever the line holds.
void cmd_overlay_static_entries(int id, const char*) {
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_native_ring(int id, const char*) {
    // The 2 MiB scratch buffer lives on the heap, and the non-throwing new turns a failed
    // allocation into a null that can be answered with an error. The smart pointer frees it on
    // each return path.
    std::unique_ptr<char[]> ring(new (std::nothrow) char[2097152]);
    if (!ring) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    ring[0] = 0;
    const int n = overlay_loader_dump_native_ring(ring.get(), 2097152);
    // The reply is sized from what the dump returned, with 128 bytes more for the text around it;
    // a negative result counts as zero, since it would otherwise turn into a huge size.
    DebugText text(size_t(n > 0 ? n : 0) + 128);
    if (!text.data) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    text.add("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, n > 0 ? ring.get() : "");
    text.send();
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    // The second argument is the value that the rate limit command fills with its n; here it is 0.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // The count is read before the switch goes off, so the reply holds the figure from while the
    // setting was in force, whatever switching does to it. The getter also needs the other two
    // outputs, which go unused.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          (unsigned long long)suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* line) {
    // The upper bound is the largest int, so the casts to uint32_t and, for the reply, to int both
    // keep the value. Without the field n is 1.
    const long n = debug_clamp_count(debug_field_long(line, "n", 1), 0x7FFFFFFF);
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, int(n));
}

// Only the exact lower-case word "conservative" selects that mode; any other text, such as
// "Conservative", selects normal. The reply names the mode that was set, so a misspelling shows
// there.
void cmd_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) return send_error(id, "missing mode (conservative|normal)");
    const bool conservative = std::strcmp(mode, "conservative") == 0;
    g_event_step_conservative = conservative ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          conservative ? "conservative" : "normal");
}

void cmd_event_ring_dump(int id, const char* line) {
    char path[256] = "event_ring.json";
    json_get_str(line, "path", path, sizeof path);
    const int entries = event_ring_dump_file(path);
    // Only a negative result is a failure; zero entries is a valid dump of an empty ring.
    if (entries < 0) return send_error(id, "event_ring file open failed");
    // The path has at most 255 characters, so 512 bytes suffice even if each of them needs a
    // backslash: 510 and the terminator.
    char escaped[512];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void cmd_event_ring_tail(int id, const char* line) {
    const long n = debug_clamp_count(debug_field_long(line, "n", 64), 4000);
    // Allows 256 bytes per entry and 512 for the rest: the default of 64 entries asks for 16896
    // bytes, the maximum of 4000 for 1024512.
    DebugText text(size_t(n) * 256 + 512);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The ring is written straight into the unused tail of the reply, which saves a second buffer.
    // The add method knows nothing of these bytes, so the length must be advanced by hand, or the
    // closing brace would overwrite the start of the ring.
    const int written = event_ring_dump_json(text.data + text.length, int(text.capacity - text.length), int(n));
    if (written > 0) text.length += size_t(written);
    text.add("}");
    text.send();
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void cmd_overlay_diff_on(int id, const char*) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void cmd_overlay_diff_off(int id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void cmd_overlay_shadow_dump(int id, const char*) {
    s_shadow_text[0] = 0;
    overlay_loader_dump_shadow(s_shadow_text, sizeof s_shadow_text);
    send_text("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, s_shadow_text);
}

void cmd_overlay_shadow_detail(int id, const char*) {
    s_shadow_detail_text[0] = 0;
    overlay_loader_dump_shadow_detail(s_shadow_detail_text, sizeof s_shadow_detail_text);
    send_text("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, s_shadow_detail_text);
}

void cmd_overlay_fp_dump(int id, const char* line) {
    char path[512] = "overlay_fp.json";
    json_get_str(line, "path", path, sizeof path);
    const int entries = overlay_loader_write_fp_file(path);
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void cmd_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

// The order is clear, add, report. A request with both fields thus leaves a list of just the new
// address, and one with neither only reads the list and the hit count.
void cmd_overlay_native_block(int id, const char* line) {
    if (debug_field_long(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t address = 0;
    if (debug_field_hex(line, "addr", &address)) overlay_loader_native_block_add(address);
    uint32_t list[64];
    const int n = overlay_loader_native_block_list(list, 64);
    // Sized for a full list: 64 quoted addresses with their commas take 831 characters, which
    // leaves ample room for the head and the closing brackets.
    char buf[1200];
    size_t len =
        size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                             (unsigned long long)overlay_loader_native_block_hits()));
    // The formatter returns the length it wanted, not the length it wrote, so len could pass the
    // end of the buffer. Testing it before every write keeps the remaining size from wrapping to a
    // huge unsigned number.
    for (int i = 0; i < n && i < 64 && len < sizeof buf; ++i)
        len += size_t(std::snprintf(buf + len, sizeof buf - len, "%s\"0x%08X\"", i ? "," : "", list[i]));
    if (len < sizeof buf) std::snprintf(buf + len, sizeof buf - len, "]}\n");
    debug_server_send_fmt("%s", buf);
}

void cmd_overlay_cps_probe(int id, const char* line) {
    uint32_t address = 0;
    // The address is optional: a client can set the probe once and then poll with empty requests,
    // which read the record without setting the probe again.
    if (debug_field_hex(line, "addr", &address)) overlay_loader_cps_probe_set(address);
    uint32_t pc = 0, chosen = 0, in_range = 0;
    uint64_t count = 0;
    int32_t ci = 0, nranges = 0, matched = 0, outcome = 0;
    overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, (unsigned long long)count, chosen, ci, nranges, int(in_range), matched, outcome);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    // The number is the store's own count, asked for after the write; it is not a result of the
    // write.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, int(overlay_capture_count()));
}

void cmd_autocompile_status(int id, const char*) {
    int enabled = 0, capture_active = 0, write_state = 0, job_pending = 0;
    uint64_t triggers = 0, last_pressure = 0, futile = 0, provider_pending = 0;
    uint32_t backoff = 0, job_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&capture_active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    // Feeds the wedged flag below, which needs capture enabled and more than 30000 ms since the
    // last sample: 30000 still gives 0, 30001 gives 1, and a disabled capture is never reported as
    // wedged.
    const uint64_t since = overlay_autocapture_ms_since_sample();
    const char* gate = overlay_autocapture_gate_name();
    std::unique_ptr<char[]> compile(new (std::nothrow) char[4096]);
    if (!compile) return send_error(id, "oom");
    compile[0] = 0;
    // The compiler's status is inserted unquoted, so a result of zero or less is replaced by an
    // empty object; blank text there would break the whole reply.
    if (autocompile_status_json(compile.get(), 4096) <= 0) std::snprintf(compile.get(), 4096, "{}");
    // The trigger and skip counters are 64-bit but sent as their low 32 bits, so they start again
    // from 0 after 4294967295.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, uint32_t(triggers), uint32_t(futile), backoff, (unsigned long long)last_pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0, gate ? gate : "",
        (unsigned long long)since, capture_active, write_state, job_pending, job_attempts, int(provider_pending),
        provider_attempts, compile.get());
}

void cmd_autocompile_run(int id, const char*) {
    const CodeProvider* provider = code_provider_active();
    // With no active provider, or one without a request function, nothing is called and started is
    // 0. The reply says ok in either case, so a client has to look at started.
    const int started = provider && provider->request ? provider->request() : 0;
    char name[128];
    json_escape_string(name, sizeof name, provider && provider->name ? provider->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, name);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}
