// Data shards: memoised guest calls. A capture records the bytes a call read (with their values at first
// read), the bytes it wrote and the registers it left; a later call with the same arguments whose inputs still
// hold is replayed instead of run. Shards live in memory and in ".dss" files of the overlay cache. In this
// build nothing calls the entry and return hooks, so only the folder set-up and the bus notes run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "diag/diag.h"
#include "diag/guest_bus_port.h"
#include "diag/hash.h"
#include "platform/atomic_file.h"

extern "C" {
// Goes to 1 when psx_datashard_enter arms a capture and back to 0 at the matching
// psx_datashard_ret or a reset; note and poison do nothing while it is 0.
int g_ds_recording = 0;
}

namespace {

constexpr uint32_t kIndexSpace = 0x800400;  // RAM (8 MiB of indices) then the 1 KiB scratchpad
// Rounded up so that the scratchpad gets a page of its own: 0x800400 + 4095 over 4096 gives 0x801
// pages, the last being kScratchpadPage.
constexpr uint32_t kPageCount = (kIndexSpace + 4095) / 4096;
constexpr uint32_t kScratchpadPage = 0x800;
constexpr uint32_t kTouchBudget = 4u * 1024u * 1024u;
constexpr uint32_t kMaxLoadedKeys = 256;
constexpr uint32_t kMagic = 0x31534450;  // "PDS1"
// Eight words from magic to byte counts (32 bytes), four arguments (16) and 19 outputs (76).
constexpr size_t kHeaderBytes = 124;

struct Range {
    uint32_t start, length;
};

// read_bytes and write_bytes are packed without gaps: their sizes equal the summed lengths of
// their ranges, and inputs_hold and apply rely on that instead of checking bounds. Once inserted,
// a shard belongs to its bucket list until ds_reset_for_test deletes it.
struct DataShard {
    DataShard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t read_crc;
    std::vector<Range> read_ranges;
    std::vector<uint8_t> read_bytes;
    std::vector<Range> write_ranges;
    std::vector<uint8_t> write_bytes;
    uint32_t outputs[19];
    uint64_t cycles;
    uint32_t hits;
};

struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

int s_ds_enabled = 0;
bool s_poisoned = false;
uint32_t s_arm_key = 0;
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_sp = 0, s_arm_ra = 0;
uint32_t s_arm_args[4];
uint64_t s_arm_cyc0 = 0;
uint8_t* s_rd_flag = nullptr;
uint8_t* s_wr_flag = nullptr;
uint8_t* s_rd_orig = nullptr;
uint8_t s_page_touched[kPageCount];
// Page numbers in order of first touch; s_page_touched admits a page once, so the list can't
// outgrow kPageCount.
uint32_t s_pages[kPageCount];
uint32_t s_npages = 0;
uint32_t s_bytes_touched = 0;
DataShard* s_buckets[64];
uint32_t s_loaded_keys[kMaxLoadedKeys];
uint32_t s_loaded_n = 0;
char s_cache_dir_buffer[1024];
const char* s_cache_dir = nullptr;
Stats s_st;

// Output registers in file order: r1..r15, r24, r25, HI, LO.
uint32_t& output_reg(CPUState* ctx, int i) {
    if (i < 15) return ctx->gpr[1 + i];
    if (i < 17) return ctx->gpr[24 + (i - 15)];
    return i == 17 ? ctx->hi : ctx->lo;
}

uint32_t bucket_of(uint32_t key) { return (key >> 2) & 63u; }

uint8_t* index_memory() { return g_psx_ram; }  // the scratchpad lies right behind RAM's capacity

// The scratchpad page is only 1 KiB long; ending it at a full 4096 bytes would run past the
// arrays, which hold kIndexSpace bytes.
uint32_t page_end(uint32_t page) { return page == kScratchpadPage ? kIndexSpace : (page + 1) * 4096; }

// Marks the current capture as unusable. Only the first reason is counted, and recording stays on
// until the matching return, which then throws the capture away.
void poison(uint32_t* counter) {
    if (!g_ds_recording || s_poisoned) return;
    s_poisoned = true;
    ++s_st.captures_poisoned;
    s_st.last_poison_key = s_arm_key;
    ++*counter;
}

// Clears only the touched pages, so a small call doesn't pay for wiping two arrays of 8 MiB. A
// page missing from the list would carry its flags into the next capture. s_rd_orig needs no
// clearing, as it is read only where s_rd_flag is set.
void clear_touched() {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i];
        const uint32_t start = page * 4096, length = page_end(page) - start;
        std::memset(s_rd_flag + start, 0, length);
        std::memset(s_wr_flag + start, 0, length);
        s_page_touched[page] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = false;
}

// Records one guest access byte by byte. A read counts as an input only if the capture hasn't
// written that byte before, and its value is saved at once, before a later write can replace it.
void note(uint32_t address, uint32_t length, bool write) {
    if (!g_ds_recording || s_poisoned) return;
    const uint32_t physical = address & 0x1FFFFFFFu;
    uint32_t index;
    if (physical <= 0x7FFFFFu) {
        index = physical & g_psx_ram_mask;
    } else if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        index = physical - 0x1F000000u;
    } else {
        if (physical < 0x1FC00000u) poison(&s_st.poison_mmio);
        return;  // the BIOS ROM never changes: not an input
    }
    for (uint32_t i = 0; i < length && index + i < kIndexSpace; ++i) {
        const uint32_t b = index + i;
        if (s_wr_flag[b]) continue;
        if (write) {
            s_wr_flag[b] = 1;
        } else {
            if (s_rd_flag[b]) continue;
            s_rd_flag[b] = 1;
            s_rd_orig[b] = index_memory()[b];
        }
        const uint32_t page = b >> 12;
        if (!s_page_touched[page]) {
            s_page_touched[page] = 1;
            s_pages[s_npages++] = page;
        }
        // A byte that is read and later written costs two counts, one for each flag.
        if (++s_bytes_touched > kTouchBudget) {
            poison(&s_st.poison_budget);
            return;
        }
    }
}

// Subtracting avoids a 32-bit wrap: start 0xFFFFFFFF plus length 2 would add up to 1 and pass.
bool range_inside(const Range& r) { return r.length <= kIndexSpace && r.start <= kIndexSpace - r.length; }

// Compares memory as it is now with the values the capture first read. A shard that read nothing
// holds at once, so its key and arguments alone decide.
bool inputs_hold(const DataShard& s) {
    size_t at = 0;
    for (const Range& r : s.read_ranges) {
        if (std::memcmp(index_memory() + r.start, s.read_bytes.data() + at, r.length) != 0) return false;
        at += r.length;
    }
    return true;
}

void insert(DataShard* shard) {
    DataShard*& head = s_buckets[bucket_of(shard->key)];
    shard->next = head;
    head = shard;
    ++s_st.shards;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Parses one file; anything short, foreign or outside the index space is refused.
DataShard* parse_file(const std::vector<uint8_t>& data, uint32_t key) {
    if (data.size() < kHeaderBytes || le32(data.data()) != kMagic || le32(data.data() + 4) != key) return nullptr;
    const uint8_t* p = data.data();
    const uint64_t r = le32(p + 16), w = le32(p + 20), rb = le32(p + 24), wb = le32(p + 28);
    // Summed in 64 bits so that large counts can't wrap; once the total equals the file size, the
    // offsets below stay inside the data.
    if (kHeaderBytes + 8 * r + rb + 8 * w + wb != data.size()) return nullptr;
    auto* s = new DataShard{};
    s->key = key;
    s->cycles = uint64_t(le32(p + 8)) | uint64_t(le32(p + 12)) << 32;
    for (int i = 0; i < 4; ++i) s->args[i] = le32(p + 32 + 4 * i);
    for (int i = 0; i < 19; ++i) s->outputs[i] = le32(p + 48 + 4 * i);
    size_t at = kHeaderBytes;
    // Reads the pairs from `at` and moves it on. The lengths must add up to the stated byte count,
    // since later walks step through the bytes by range length.
    auto read_ranges = [&](uint64_t count, uint64_t bytes, std::vector<Range>& out) {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < count; ++i, at += 8) {
            Range range{le32(p + at), le32(p + at + 4)};
            if (!range_inside(range)) return false;
            sum += range.length;
            out.push_back(range);
        }
        return sum == bytes;
    };
    bool ok = read_ranges(r, rb, s->read_ranges);
    if (ok) {
        s->read_bytes.assign(p + at, p + at + rb);
        at += rb;
        ok = read_ranges(w, wb, s->write_ranges);
    }
    if (!ok) {
        delete s;
        return nullptr;
    }
    s->write_bytes.assign(p + at, p + at + wb);
    s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    return s;
}

void load_key_files(uint32_t key) {
    for (uint32_t i = 0; i < s_loaded_n; ++i)
        if (s_loaded_keys[i] == key) return;
    // Once the list is full, keys not on it load no files: they would otherwise be loaded again on every entry.
    if (s_loaded_n >= kMaxLoadedKeys) return;
    // The key is listed before the folder is searched, so a key without files, or one met while
    // there is no folder, isn't looked up again until a reset.
    s_loaded_keys[s_loaded_n++] = key;
    if (!s_cache_dir) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(s_cache_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".dss") != 0) continue;
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (!f) continue;
        std::vector<uint8_t> data;
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
        if (DataShard* s = parse_file(data, key)) insert(s);
    }
}

// Turns flagged bytes into runs and appends their values in the same order. Flags at 0xFFF and
// 0x1000, in pages 0 and 1, give one range with start 0xFFF and length 2. The sort is needed
// because pages listed out of order would split such a run.
void build_ranges(const uint8_t* flags, const uint8_t* values, std::vector<Range>* ranges,
                  std::vector<uint8_t>* bytes) {
    std::sort(s_pages, s_pages + s_npages);
    bool open = false;
    uint32_t previous_end = 0;
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t start = s_pages[i] * 4096, end = page_end(s_pages[i]);
        if (open && start != previous_end) open = false;  // a run continues only into the adjacent page
        for (uint32_t b = start; b < end; ++b) {
            if (!flags[b]) {
                open = false;
                continue;
            }
            if (open)
                ++ranges->back().length;
            else
                ranges->push_back(Range{b, 1});
            open = true;
            bytes->push_back(values[b]);
        }
        previous_end = end;
    }
}

// The field order must match what parse_file reads; hits and read_crc are left out.
std::vector<uint8_t> serialise(const DataShard& s) {
    std::vector<uint8_t> out;
    put32(out, kMagic);
    put32(out, s.key);
    put32(out, uint32_t(s.cycles));
    put32(out, uint32_t(s.cycles >> 32));
    put32(out, uint32_t(s.read_ranges.size()));
    put32(out, uint32_t(s.write_ranges.size()));
    put32(out, uint32_t(s.read_bytes.size()));
    put32(out, uint32_t(s.write_bytes.size()));
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t o : s.outputs) put32(out, o);
    for (const Range& r : s.read_ranges) put32(out, r.start), put32(out, r.length);
    out.insert(out.end(), s.read_bytes.begin(), s.read_bytes.end());
    for (const Range& r : s.write_ranges) put32(out, r.start), put32(out, r.length);
    out.insert(out.end(), s.write_bytes.begin(), s.write_bytes.end());
    return out;
}

// Puts back memory first, then registers, then time, so that the interrupt checks between the
// cycle steps find the call's results in place. The caller must have checked inputs_hold.
void apply(CPUState* ctx, DataShard* s) {
    size_t at = 0;
    for (const Range& r : s->write_ranges) {
        const bool ram = r.start < 0x800000u;
        for (uint32_t i = 0; i < r.length; ++i) {
            const uint32_t index = r.start + i;
            // Undoes the mapping in note: index 0x1000 goes to 0x80001000, scratchpad index
            // 0x800010 to 0x1F800010.
            guest_bus_write_byte(ram ? 0x80000000u + index : 0x1F000000u + index, s->write_bytes[at++]);
        }
        if (ram) guest_bus_mark_executable(0x80000000u | r.start, r.length);
    }
    for (int i = 0; i < 19; ++i) output_reg(ctx, i) = s->outputs[i];
    s_st.bytes_replayed += s->write_bytes.size();
    // Time passes in steps with an interrupt check after each: 5000 cycles run as 2048, 2048 and
    // 904. ra isn't an output register, so loading the outputs leaves the return address
    // untouched.
    for (uint64_t left = s->cycles; left > 0;) {
        const uint32_t chunk = uint32_t(left < 2048 ? left : 2048);
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(ctx, ctx->gpr[31]);
        left -= chunk;
    }
    s_st.cyc_credited += s->cycles;
}

// Zeroed memory is needed because the flags must start clear. Arrays already obtained are kept
// when another fails, and the next call tries only the missing ones.
bool allocate_arrays() {
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    if (!s_rd_flag) s_rd_flag = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    if (!s_wr_flag) s_wr_flag = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    if (!s_rd_orig) s_rd_orig = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    return s_rd_flag && s_wr_flag && s_rd_orig;
}

}  // namespace

extern "C" {

void ds_sanitize_game_id(const char* game_id, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    // The bound keeps room for the terminator, so long names are cut. A slash becomes an
    // underscore: "a/b" gives "a_b" and can't add a folder level.
    for (const char* c = game_id ? game_id : ""; *c && n + 1 < size; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        const bool safe = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                          ch == '-' || ch == '_' || ch == '.';
        out[n++] = safe ? char(ch) : '_';
    }
    out[n] = '\0';
    // "." and ".." (or nothing at all) would name a folder other than the game's own.
    if (n == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) std::snprintf(out, size, "_");
}

void ds_init(const char* cache_dir, const char* game_id) {
    if (!cache_dir || !game_id) return;
    char safe_id[256];
    ds_sanitize_game_id(game_id, safe_id, sizeof safe_id);
    const int n = std::snprintf(s_cache_dir_buffer, sizeof s_cache_dir_buffer, "%s/%s/datashards", cache_dir, safe_id);
    if (n <= 0 || size_t(n) >= sizeof s_cache_dir_buffer) {
        std::fprintf(stderr, "kelvardin: data shard folder name too long; shards stay in memory\n");
        s_cache_dir = nullptr;
        return;
    }
    s_cache_dir = s_cache_dir_buffer;
    std::error_code ec;
    std::filesystem::create_directories(s_cache_dir, ec);
}

// Turning this off stops lookups and new captures only; one already recording can still finish at
// its return.
void ds_set_enabled(int enabled) { s_ds_enabled = enabled ? 1 : 0; }

void ds_note_read(uint32_t address, uint32_t width) { note(address, width, false); }
void ds_note_write(uint32_t address, uint32_t width) { note(address, width, true); }
void ds_note_dma_write(void) { poison(&s_st.poison_dma); }
void ds_note_thread_switch(void) { poison(&s_st.poison_thread); }

// Returns 1 when the call was replayed and the guest code must be skipped, 0 when it has to run,
// whether or not a capture was armed.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
    if (!s_ds_enabled) return 0;
    ++s_st.enters;
    s_st.last_key = key;
    // Captures don't nest: an inner call runs as part of the outer capture. Entering the armed key
    // again, or entering with another CPU state, spoils it.
    if (g_ds_recording) {
        if (ctx != s_arm_cpu || key == s_arm_key) poison(&s_st.poison_stale);
        return 0;
    }
    load_key_files(key);
    for (DataShard* s = s_buckets[bucket_of(key)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &ctx->gpr[4], sizeof s->args) != 0) continue;
        // Several shards can share key and arguments but differ in inputs, so a mismatch moves on
        // to the next; verify_fail counts shards tried, not calls.
        if (!inputs_hold(*s)) {
            ++s_st.verify_fail;
            continue;
        }
        ++s->hits;
        ++s_st.replays;
        apply(ctx, s);
        ctx->pc = ctx->gpr[31];
        return 1;
    }
    if (!allocate_arrays()) return 0;
    // Must come before recording starts: leftover flags would hide the new capture's first reads
    // and writes.
    clear_touched();
    s_arm_key = key;
    s_arm_cpu = ctx;
    s_arm_sp = ctx->gpr[29];
    s_arm_ra = ctx->gpr[31];
    std::memcpy(s_arm_args, &ctx->gpr[4], sizeof s_arm_args);
    s_arm_cyc0 = psx_cycle_count_now();
    g_ds_recording = 1;
    psx_switches_changed();
    ++s_st.captures_armed;
    return 0;
}

// Ends the capture only when CPU state, sp and ra equal those at entry, so a nested call returning
// with a different sp or ra has no effect here.
void psx_datashard_ret(CPUState* ctx) {
    if (!g_ds_recording || ctx != s_arm_cpu || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    psx_switches_changed();
    if (!s_poisoned) {
        auto* s = new DataShard{};
        s->key = s_arm_key;
        std::memcpy(s->args, s_arm_args, sizeof s->args);
        // Inputs take the values saved at first read, outputs the memory as it stands now, so the
        // last write to a byte wins.
        build_ranges(s_rd_flag, s_rd_orig, &s->read_ranges, &s->read_bytes);
        build_ranges(s_wr_flag, index_memory(), &s->write_ranges, &s->write_bytes);
        s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
        for (int i = 0; i < 19; ++i) s->outputs[i] = output_reg(ctx, i);
        s->cycles = psx_cycle_count_now() - s_arm_cyc0;
        ++s_st.captures_ok;
        insert(s);
        if (s_cache_dir) {
            char path[1200];
            // At most 1023 characters of folder plus 22 of name, which fits. The shard is already
            // in memory, so a failed save loses only the file.
            std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s->key, s->read_crc);
            const std::vector<uint8_t> bytes = serialise(*s);
            std::string error;
            if (!platform_write_file_atomic(path, bytes.data(), bytes.size(), &error))
                std::fprintf(stderr, "kelvardin: data shard not saved: %s\n", error.c_str());
        }
    }
    clear_touched();
}

// Writes members without surrounding braces, which the caller must add. The result is the length
// stored: a longer text in a buffer of 100 gives 99.
int ds_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const int n = std::snprintf(
        buffer, size_t(size),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_ds_enabled, (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
        (unsigned long long)s_st.captures_armed, (unsigned long long)s_st.captures_ok,
        (unsigned long long)s_st.captures_poisoned, (unsigned long long)s_st.verify_fail, s_st.shards,
        (unsigned long long)s_st.bytes_replayed, (unsigned long long)s_st.cyc_credited, g_ds_recording, s_st.last_key,
        s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread, s_st.poison_budget,
        s_st.poison_stale);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// The flag arrays stay allocated, only cleared. The folder is forgotten, so ds_init must run again
// before shard files are read or written.
void ds_reset_for_test(void) {
    if (s_rd_flag) clear_touched();
    g_ds_recording = 0;
    psx_switches_changed();
    s_ds_enabled = 0;
    for (DataShard*& head : s_buckets) {
        while (head) {
            DataShard* next = head->next;
            delete head;
            head = next;
        }
    }
    s_loaded_n = 0;
    s_cache_dir = nullptr;
    s_st = Stats{};
}

}  // extern "C"
