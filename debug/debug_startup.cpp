// The debug server's start-up: environment variables read before the socket opens (so that they act from the
// first guest instruction), the trace arming once it listens, the program-counter probe table, and the phase
// sampler that looks once per millisecond at what the emulation thread is doing.
#include "debug/debug_startup.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "cpu/fntrace.h"
#include "debug/debug_protocol.h"
#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "gte/pgxp.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace {

// ---- probes ----------------------------------------------------------------------------------------------

struct PcProbe {
    uint32_t address;  // physical
};

// The first `count` slots hold distinct physical addresses in the order they were added.
// sample_max is 32 until pc_probe_reset makes it 48 or pc_probe_set_armed gives another value.
struct ProbeTable {
    PcProbe slots[kPcProbeSlots];
    int count;
    bool armed;
    int sample_max;
} s_probes = {{}, 0, false, 32};

// Clearing the top three address bits makes 0x80044580, 0xA0044580 and 0x00044580 one probe. A
// duplicate or an address that finds the table full is dropped without a message.
void pc_probe_add(uint32_t address) {
    const uint32_t physical = address & 0x1FFFFFFFu;
    if (s_probes.count >= kPcProbeSlots) return;
    for (int i = 0; i < s_probes.count; ++i)
        if (s_probes.slots[i].address == physical) return;
    s_probes.slots[s_probes.count++].address = physical;
}

// Adds in list order, so when the table fills up it is the tail of the list that is lost.
void pc_probe_add_all(std::initializer_list<uint32_t> addresses) {
    for (uint32_t a : addresses) pc_probe_add(a);
}

// ---- phase sampler ---------------------------------------------------------------------------------------

struct PhaseBuckets {
    // Each column is one host second, and `sec` names the second that owns it. A column may still
    // hold a second from long ago, so its counts mean something only together with `sec`.
    uint64_t sec[64];
    uint32_t total[64], interp[64], native[64], statik[64], gpu[64], exc[64];
    // Running totals: they are not cleared when a column is taken over by a new second.
    uint64_t samples_all, interp_all;
};
PhaseBuckets s_phase;

// An open-addressed table in which address 0 marks an empty slot. `drops` counts the samples for
// which phot_add_to found no slot.
struct HotTable {
    uint32_t addresses[kHotSlots];
    uint64_t counts[kHotSlots];
    uint64_t drops;
};
HotTable s_phot_native, s_phot_static;
// These count each sample of the phase, including those whose address was 0, was dropped or could
// not be asked for, so they can exceed the sum of a table's counts.
uint64_t s_phot_native_total = 0, s_phot_static_total = 0;

// Carries no data besides itself, so the loop can read it relaxed; the join in
// debug_startup_stop_sampler orders everything else.
std::atomic<bool> s_sampler_running{false};
std::thread s_sampler;

// The steady clock does not step back when the wall clock is set, so a bucket's second cannot
// return later. The value counts from that clock's own epoch and is no time of day.
uint64_t sampler_tick_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void phase_sampler_main() {
    // Linux limits a thread name to 15 characters and refuses a longer one; this one has 13.
    pthread_setname_np(pthread_self(), "psx-dbg-phase");
    // The flag is looked at once per round, so a stop takes effect after the current sleep and one
    // last sample.
    while (s_sampler_running.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        phase_sample(sampler_tick_ms());
    }
}

// ---- host sampler ----------------------------------------------------------------------------------------

constexpr uint64_t kHostRing = 65536;
uint64_t s_host_seq = 0;
HostSample s_host_ring[kHostRing];

// ---- environment -----------------------------------------------------------------------------------------

const char* startup_env_text(const char* name) {
    // A variable that is set but empty counts as unset, which lets callers test for null alone.
    const char* v = platform_env_string(name);
    return v && *v ? v : nullptr;
}

bool startup_is_blank(char c) { return c == ' ' || c == '\t'; }
const char* startup_skip_blanks(const char* p) {
    while (startup_is_blank(*p)) ++p;
    return p;
}

int s_wtrace_env_ranges = 0;
std::string s_wtrace_env_error;

}  // namespace

// ---- probes ----------------------------------------------------------------------------------------------

void pc_probe_reset(void) {
    s_probes.count = 0;
    s_probes.armed = false;
    for (PcProbe& p : s_probes.slots) p = PcProbe{};
    s_probes.sample_max = 48;
}

// Adds to the table without clearing or arming it. Numbers use base 0: 0x44580 is hexadecimal,
// 44580 decimal, and a leading 0 means octal.
void pc_probe_parse_list(const char* text) {
    if (!text) return;
    // strtok_r writes into its text, so it works on a copy; whatever lies beyond 511 characters is
    // cut off.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    for (char* token = strtok_r(copy, ", \t\n", &save); token; token = strtok_r(nullptr, ", \t\n", &save)) {
        const uint32_t address = uint32_t(std::strtoul(token, nullptr, 0));
        // A token that is no number reads as 0 and is skipped here, as is 0x80000000, whose
        // physical part is 0.
        if ((address & 0x1FFFFFFFu) != 0) pc_probe_add(address);
    }
}

// The preset lists neither clear the table nor arm it; debug_startup_before_socket does both
// around them. Each holds 8 or 9 addresses, which leaves 8 or 7 of the 16 slots for PSX_PC_PROBE.
void pc_probe_arm_qz_intro_defaults(void) {
    pc_probe_add_all({0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8});
}
void pc_probe_arm_qz_intro_ot_defaults(void) {
    pc_probe_add_all({0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4});
}
void pc_probe_arm_qz_intro_wood_defaults(void) {
    pc_probe_add_all({0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8});
}
void pc_probe_arm_qz_intro_depth_defaults(void) {
    pc_probe_add_all({0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4});
}
void pc_probe_arm_qz_intro_wood_dl_defaults(void) {
    pc_probe_add_all({0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580});
}

int pc_probe_count(void) { return s_probes.count; }
bool pc_probe_armed(void) { return s_probes.armed; }
uint32_t pc_probe_address(int index) {
    // An index outside the filled part gives 0.
    return index >= 0 && index < s_probes.count ? s_probes.slots[index].address : 0;
}
int pc_probe_sample_max(void) { return s_probes.sample_max; }
// Leaves the addresses alone, so probing can be switched off and on again with the same table.
void pc_probe_set_armed(bool armed, int sample_max) {
    s_probes.armed = armed;
    s_probes.sample_max = sample_max;
}

// ---- environment -----------------------------------------------------------------------------------------

namespace {

// A guest address written without "0x" is read as a decimal number (80010000 is 0x04C4DB10): said once, with the
// reading it got, since it is almost never what was meant.
void cycle_watch_warn_decimal(const char* whole, const char* number, const char* end) {
    const bool hex = number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
    // No warning for a number with 0x, for a single digit, or for a leading 0, which base 0 reads
    // as octal.
    if (hex || end - number < 2 || number[0] == '0') return;
    // `end` is where the number stopped, not the end of the text: for "80010000-80010040" the
    // first call prints just 80010000.
    const std::string digits(number, size_t(end - number));
    std::fprintf(stderr,
                 "kelvardin: PSX_CYC_WATCH='%s': %s is read as the decimal number 0x%08lX; write 0x%s for a "
                 "hexadecimal address\n",
                 whole, digits.c_str(), std::strtoul(digits.c_str(), nullptr, 10), digits.c_str());
}

}  // namespace

// Reads and reports but arms nothing; debug_startup_before_socket applies the result. A field
// whose `_set` flag stays false keeps its default.
DebugStartupSettings debug_startup_read_settings(void) {
    DebugStartupSettings out;
    if (const char* v = startup_env_text("PSX_DEBUG_INITIAL_PAD_TYPE")) {
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an old error would
        // refuse a good value.
        errno = 0;
        const unsigned long type = std::strtoul(v, &end, 0);
        // The whole text must be a number: "2x" is refused because `end` stops at the x. "-1"
        // wraps to a huge unsigned value and fails the limit of 3.
        if (end != v && *end == '\0' && errno == 0 && type < 3) {
            out.pad_type_set = true;
            out.pad_type = int32_t(type);
            std::printf("kelvardin: debug cold-boot pad type=%ld\n", long(type));
        } else {
            std::fprintf(stderr, "kelvardin: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        }
    }
    if (const char* v = startup_env_text("PSX_RECORD_FRAME")) {
        out.record_frame_set = true;
        // Text that is no number gives frame 0. A negative frame is accepted and matches no frame
        // in debug_server_trace_ram_read_watch.
        out.record_frame = int64_t(std::strtoll(v, nullptr, 0));
    }
    if (const char* v = startup_env_text("PSX_READ_WATCH")) {
        // The copy lets the comma be overwritten with a terminator so that each half parses alone.
        // Without a comma the variable is ignored.
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        if (char* comma = std::strchr(text, ',')) {
            *comma = '\0';
            out.read_watch_set = true;
            out.read_watch_lo = uint32_t(std::strtoul(text, nullptr, 0));
            out.read_watch_hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
        }
    }
    if (const char* v = startup_env_text("PSX_CYC_WATCH")) {
        char* end = nullptr;
        const uint32_t start = uint32_t(std::strtoul(v, &end, 0));
        if (end == v) {
            std::fprintf(stderr, "kelvardin: PSX_CYC_WATCH='%s' holds no address; the cycle watch stays off\n", v);
        } else {
            out.cycle_watch_set = true;
            out.cycle_watch_start = start;
            cycle_watch_warn_decimal(v, v, end);
            // End 0 means that single arrivals at the start address are recorded; a nonzero end
            // measures the cycles from start to end.
            out.cycle_watch_end = 0;
            if (*end == '-') {
                const char* second = end + 1;
                // With nothing after the dash, as in "0x80010000-", the end stays 0 and the watch
                // is one for a single address.
                out.cycle_watch_end = uint32_t(std::strtoul(second, &end, 0));
                cycle_watch_warn_decimal(v, second, end);
            }
            // Trailing text is reported but does not cancel the watch: the part already parsed
            // stays in force.
            if (*end)
                std::fprintf(stderr, "kelvardin: PSX_CYC_WATCH='%s': ignoring '%s' (expected START or START-END)\n", v,
                             end);
            out.cycle_watch_max = 16;
            if (const char* n = startup_env_text("PSX_CYC_WATCH_N")) {
                const long hits = std::strtol(n, nullptr, 0);
                // Keeps the count within 1 to 1024: 0, a negative number or plain text gives 1,
                // and 5000 gives 1024.
                out.cycle_watch_max = hits < 2 ? 1 : hits > 1024 ? 1024 : uint32_t(hits);
            }
        }
    }
    return out;
}

// Takes two base-0 numbers with one separator between them and blanks allowed around it, as in
// "0x80010000 - 0x80020000". The outputs are written only on success, and text after the second
// number is not looked at.
bool debug_startup_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long first = std::strtoul(text, &end, 0);
    if (end == text) return false;
    const char* p = startup_skip_blanks(end);
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return false;
    p = startup_skip_blanks(p + 1);
    const unsigned long second = std::strtoul(p, &end, 0);
    // Rejects a missing second number as well as an empty or reversed range.
    if (end == p || second <= first) return false;
    *lo = uint32_t(first);
    *hi = uint32_t(second);
    return true;
}

// Numbers are hexadecimal with or without 0x, so "80010000-80010040" means what it seems to.
// `text` must not be null, and empty text is refused as a malformed first range. One bad range
// refuses the whole list.
int debug_startup_parse_wtrace_boot_ranges(const char* text, std::string* error) {
    constexpr int kMax = 8;
    char reason[96];
    const char* p = text;
    int count = 0;
    for (;;) {
        // Tested before a range is read, so any comma after the eighth range ends here, even with
        // nothing behind it. After fewer ranges a trailing comma is reported as malformed instead.
        if (count == kMax) {
            std::snprintf(reason, sizeof reason, "more than %d ranges", kMax);
            *error = reason;
            return -1;
        }
        // Messages count ranges from 1.
        const int number = count + 1;
        auto malformed = [&] {
            std::snprintf(reason, sizeof reason, "range %d: expected hex lo-hi", number);
            *error = reason;
            return -1;
        };
        p = startup_skip_blanks(p);
        // strtoul accepts a sign and would turn "-10" into a huge address, so signs are refused
        // before each number.
        if (*p == '-' || *p == '+') return malformed();
        char* end = nullptr;
        const unsigned long lo = std::strtoul(p, &end, 16);
        if (end == p) return malformed();
        p = startup_skip_blanks(end);
        if (*p != '-') return malformed();
        p = startup_skip_blanks(p + 1);
        if (*p == '-' || *p == '+') return malformed();
        const unsigned long hi = std::strtoul(p, &end, 16);
        if (end == p) return malformed();
        p = startup_skip_blanks(end);
        if (*p != ',' && *p != '\0') return malformed();
        // Compared without the segment bits: 80010000-00020000 passes as 0x10000 to 0x20000, while
        // 80010000-A0010000 is refused because both ends are physical 0x10000.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            std::snprintf(reason, sizeof reason, "range %d: hi must exceed lo (physical)", number);
            *error = reason;
            return -1;
        }
        ++count;
        if (*p == '\0') return count;
        ++p;
    }
}

int debug_startup_wtrace_env_ranges(void) { return s_wtrace_env_ranges; }
const char* debug_startup_wtrace_env_error(void) { return s_wtrace_env_error.c_str(); }

void debug_startup_before_socket(void) {
    const DebugStartupSettings settings = debug_startup_read_settings();
    if (settings.pad_type_set) debug_state_arm_cold_boot_pad(settings.pad_type);
    if (settings.record_frame_set) debug_state_arm_record_frame(settings.record_frame);
    if (settings.read_watch_set) debug_state_arm_read_watch(settings.read_watch_lo, settings.read_watch_hi);

    // Read without startup_env_text, so the test below handles null and empty text itself. A value
    // that begins with 0 switches the preset off, and that includes "0x2".
    const char* q = platform_env_string("PSX_QZ_INTRO_PROBE");
    const char* list = startup_env_text("PSX_PC_PROBE");
    if (q && q[0] != '\0' && q[0] != '0') {
        pc_probe_reset();
        // 1, plain text and any number without a case of its own select the default list.
        switch (std::strtol(q, nullptr, 0)) {
        case 2: pc_probe_arm_qz_intro_ot_defaults(); break;
        case 3: pc_probe_arm_qz_intro_wood_defaults(); break;
        case 4: pc_probe_arm_qz_intro_depth_defaults(); break;
        case 5: pc_probe_arm_qz_intro_wood_dl_defaults(); break;
        default: pc_probe_arm_qz_intro_defaults(); break;
        }
        // The listed addresses come after the preset, so duplicates of it cost no slot and the
        // preset is kept whole if the table fills.
        if (list) pc_probe_parse_list(list);
    } else if (list) {
        pc_probe_reset();
        pc_probe_parse_list(list);
    }
    // A list that yields no usable address leaves the probes disarmed. When neither variable is
    // set, addresses already in the table are armed as well.
    if (s_probes.count > 0) {
        s_probes.armed = true;
        std::printf("kelvardin: pc_probe armed (%d pcs)\n", s_probes.count);
    }

    if (settings.cycle_watch_set) {
        debug_state_arm_cycle_watch(settings.cycle_watch_start, settings.cycle_watch_end, settings.cycle_watch_max);
        std::printf("kelvardin: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", settings.cycle_watch_start,
                    settings.cycle_watch_end, settings.cycle_watch_max);
    }
    // When stdout is a pipe or a file it is block buffered; without the flush these lines could
    // appear long after the guest has started.
    std::fflush(stdout);
}

void debug_startup_after_socket(void) {
    // Has to come before the filter below: it switches the function trace off and widens its
    // filter to the full range, which would undo PSX_FN_FILTER.
    debug_state_allocate_rings();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    uint32_t lo = 0, hi = 0;
    // An unset variable arrives as null, which the parser answers with false.
    if (debug_startup_parse_fn_filter(startup_env_text("PSX_FN_FILTER"), &lo, &hi)) debug_state_arm_fn_filter(lo, hi);
    // The tracer reads the frame number's low word in place.
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const uint32_t*>(&s_frame_count));
    // Both results are cleared first, so a restart without the variable does not report the
    // outcome of the previous one.
    s_wtrace_env_ranges = 0;
    s_wtrace_env_error.clear();
    if (const char* v = startup_env_text("PSX_WTRACE_BOOT_RANGES")) {
        std::string error;
        const int k = debug_startup_parse_wtrace_boot_ranges(v, &error);
        if (k < 0) {
            s_wtrace_env_error = error.substr(0, 95);
            std::printf("kelvardin: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        error.c_str());
            std::fflush(stdout);
        } else {
            s_wtrace_env_ranges = k;
        }
    }
}

// ---- phase sampler ---------------------------------------------------------------------------------------

void phot_add_to(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address) {
    // 0 marks an empty slot, so it cannot be counted as an address.
    if (address == 0) return;
    // Instructions are 4 bytes apart, so the division removes bits that carry no information, and
    // the multiplier spreads neighbours. Address 0x1000 starts at slot 1024 and 0x1004 at slot
    // 3505.
    const uint32_t h = (address / 4) * 2481u;
    for (uint32_t k = 0; k < 16; ++k) {
        // The mask works because kHotSlots is a power of two; it also wraps the search from slot
        // 4095 to slot 0.
        const uint32_t slot = (h + k) & (kHotSlots - 1);
        if (addresses[slot] == address) {
            ++counts[slot];
            return;
        }
        // Entries are not removed one by one, so an empty slot proves that the address is not
        // further along the probe path.
        if (addresses[slot] == 0) {
            addresses[slot] = address;
            counts[slot] = 1;
            return;
        }
    }
    ++*drops;
}

void phase_sample(uint64_t tick_ms) {
    const uint64_t second = tick_ms / 1000;
    // At tick 130500 the second is 130 and the slot 2, last used by second 66. The `sec` test
    // below notices the change and clears the old counts.
    const int slot = int(second & 63);
    PhaseBuckets& b = s_phase;
    if (b.sec[slot] != second) {
        b.sec[slot] = second;
        b.total[slot] = b.interp[slot] = b.native[slot] = b.statik[slot] = b.gpu[slot] = b.exc[slot] = 0;
    }
    ++b.total[slot];
    ++b.samples_all;
    // Native adds to no column of its own: its share is what remains of `total` after the other
    // phases.
    switch (psx_exec_phase()) {
    case ExecPhase::Interpreter:
        ++b.interp[slot];
        ++b.interp_all;
        break;
    case ExecPhase::OverlayNative:
        ++b.native[slot];
        ++s_phot_native_total;
        // The hook may be unset. The sample then stays in the total but reaches no address.
        if (auto inprogress = g_overlay_hooks.native_inprogress)
            phot_add_to(s_phot_native.addresses, s_phot_native.counts, &s_phot_native.drops, inprogress());
        break;
    case ExecPhase::StaticCall:
        ++b.statik[slot];
        ++s_phot_static_total;
        // The sample is charged to the function entered last, not to an exact program counter.
        phot_add_to(s_phot_static.addresses, s_phot_static.counts, &s_phot_static.drops, g_psx_last_fn_entry);
        break;
    case ExecPhase::GpuPort: ++b.gpu[slot]; break;
    case ExecPhase::Native: break;
    }
    // Counted on top of the phase, so `exc` overlaps the other columns and must not be added to
    // them.
    if (psx_get_in_exception()) ++b.exc[slot];
}

// Any index is folded into 0 to 63. The caller has to compare `second` with the current one to
// tell a fresh column from a stale one.
PhaseSlot phase_slot(int index) {
    const int i = index & 63;
    const PhaseBuckets& b = s_phase;
    return PhaseSlot{b.sec[i], b.total[i], b.interp[i], b.native[i], b.statik[i], b.gpu[i], b.exc[i]};
}

uint64_t phase_samples_all(void) { return s_phase.samples_all; }
uint64_t phase_interp_all(void) { return s_phase.interp_all; }
uint64_t phase_tick_ms(void) { return sampler_tick_ms(); }

// The view points into the live tables instead of copying them, so the counts go on growing while
// a caller reads.
PhaseHotView phase_hot_view(bool statik) {
    const HotTable& t = statik ? s_phot_static : s_phot_native;
    return PhaseHotView{t.addresses, t.counts, statik ? s_phot_static_total : s_phot_native_total, t.drops};
}

void debug_startup_start_sampler(void) {
    // Still joinable means started and not yet stopped, so a second start does nothing.
    if (s_sampler.joinable()) return;
    // Set before the thread exists; otherwise its loop could find false and end at once.
    s_sampler_running.store(true);
    try {
        s_sampler = std::thread(phase_sampler_main);
    } catch (const std::system_error&) {
        // The server goes on without a sampler. The thread object stays empty, so a later start
        // can try again.
        s_sampler_running.store(false);
    }
}

// Harmless without a running thread, and start works again afterwards. It has to run before the
// program exits, since destroying a joinable std::thread calls std::terminate.
void debug_startup_stop_sampler(void) {
    s_sampler_running.store(false);
    if (s_sampler.joinable()) s_sampler.join();
}

// ---- host sampler ----------------------------------------------------------------------------------------

int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return s_host_seq; }
uint64_t host_sampler_image_base(void) { return 0; }
int host_sampler_get(uint64_t seq, HostSample* out) {
    // Only the newest 65,536 samples are still in the ring: at sequence 70000 the valid numbers
    // run from 4464 to 69999.
    if (!out || seq >= s_host_seq || s_host_seq - seq > kHostRing) return 0;
    *out = s_host_ring[seq % kHostRing];
    return 1;
}

// ---- range lists -----------------------------------------------------------------------------------------

namespace {

const char* range_skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    return p;
}

// A number with base 0 that does not begin with a sign and fits 32 bits; null when there is none.
const char* range_read_u32(const char* p, uint32_t* out) {
    // strtoull skips white space by itself, so the blanks go first; otherwise a sign behind them
    // would escape the test below.
    p = range_skip_space(p);
    if (*p == '-' || *p == '+') return nullptr;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    // A value such as 0x100000000 is refused instead of being cut down to 0.
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return nullptr;
    *out = uint32_t(v);
    return end;
}

}  // namespace

// "0x80010000,0x80010010; 0x1F801070,0x1F801074" stores {0x10000, 0x10010} and {0x1F801070,
// 0x1F801074}. Numbers use base 0. Ranges stored before an error stay in `items`, so the caller
// must go by the return value.
extern "C" int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* items, int capacity) {
    if (!text || !items || capacity < 0) return -1;
    const char* p = range_skip_space(text);
    if (*p == '\0') return 0;
    int count = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        p = range_read_u32(p, &lo);
        if (!p) return -1;
        p = range_skip_space(p);
        if (*p != ',') return -1;
        p = range_read_u32(p + 1, &hi);
        if (!p) return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        // Tested after masking: an upper end of 0x20000000 becomes 0 and the range is refused.
        if (lo >= hi) return -1;
        // Reached only by a well-formed range, so bad text in the first range too many gives -1
        // and not -2.
        if (count >= capacity) return -2;
        items[count++] = DebugTraceRange{lo, hi};
        p = range_skip_space(p);
        if (*p == '\0') return count;
        // After a semicolon another range must follow; a trailing one fails at the next number.
        if (*p != ';') return -1;
        ++p;
    }
}
