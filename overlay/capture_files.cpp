// The capture files: the latest capture, its content-addressed history folder, the durable history (addendum
// lines and persisted copies), and the commit that writes one snapshot into them. Every file is written under
// a temporary name beside its target, forced to disk and renamed over it, and the folder is forced after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <algorithm>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "overlay/overlay_capture.h"
#include "platform/text.h"

namespace {

// Turns a snapshot of RAM into a JSON array of windows, hashes the finished bytes and files the
// result under that hash. The JSON first goes to a temporary file, which is read back for the
// signature. Under the commit lock it is copied into the history folder and then renamed over the
// latest capture, unless a snapshot with a higher sequence got there first. The durable step runs
// last, under its own lock, and appends one line per new signature. Its settings must be
// configured before the first snapshot that should be recorded, because the durable history starts
// disabled.
constexpr size_t kChunk = 65536;

// Settings and progress of the durable history, guarded by s_history_mutex. An empty persist_dir
// means no separate copies, so each addendum line carries the capture itself. last_sig counts only
// once written is true.
struct History {
    bool enabled = false;
    std::string persist_dir;
    std::string game_id = "UNKNOWN";
    std::string session;
    std::string addendum;
    uint32_t sequence = 0;
    uint64_t last_sig = 0;
    bool written = false;
} s_history;

// Highest sequence renamed over the latest capture so far. The commit reads and changes it under
// the commit mutex.
uint64_t s_latest_commit_seq = 0;
std::mutex s_history_mutex;  // the durable-history step, after the commit lock is released

// The upper bits pick the 32-bit element and the low five the bit in it: index 37 is bit 5 of
// bitmap[1]. The same lookup serves word bitmaps and page bitmaps.
bool bit(const uint32_t* bitmap, uint32_t word_index) { return (bitmap[word_index >> 5] >> (word_index & 31)) & 1u; }

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit characters, so the top shift needs
// no mask. A remainder of one or two bytes is padded with '=' to a full quad; zero bytes write
// nothing.
void base64(FILE* f, const uint8_t* p, size_t n) {
    char quad[4];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        quad[0] = kB64[v >> 18];
        quad[1] = kB64[(v >> 12) & 63];
        quad[2] = kB64[(v >> 6) & 63];
        quad[3] = kB64[v & 63];
        std::fwrite(quad, 1, 4, f);
    }
    if (n - i == 1) {
        // One byte fills two characters: 0x4D becomes 0x4D0000, whose top groups are 19 and 16,
        // giving "TQ==".
        const uint32_t v = uint32_t(p[i]) << 16;
        quad[0] = kB64[v >> 18];
        quad[1] = kB64[(v >> 12) & 63];
        quad[2] = quad[3] = '=';
        std::fwrite(quad, 1, 4, f);
    } else if (n - i == 2) {
        // Two bytes are 16 bits, so the third character carries four data bits and two zero bits.
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        quad[0] = kB64[v >> 18];
        quad[1] = kB64[(v >> 12) & 63];
        quad[2] = kB64[(v >> 6) & 63];
        quad[3] = '=';
        std::fwrite(quad, 1, 4, f);
    }
}

// Words of [start, end) whose bit is set, as "0x%08X" strings with the segment bits given.
void address_list(FILE* f, const uint32_t* bitmap, const uint32_t* also, uint32_t start, uint32_t end, uint32_t seg) {
    bool first = true;
    for (uint32_t o = start; o < end; o += 4) {
        // Bitmaps hold one bit per 4-byte word, hence the shift. A null second bitmap means no
        // further filter.
        const uint32_t w = o >> 2;
        if (!bit(bitmap, w) || (also && !bit(also, w))) continue;
        // The offset stays below the segment bits, so OR joins them: offset 0x10000 with
        // 0x80000000 prints "0x80010000".
        std::fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", seg | o);
        first = false;
    }
}

// "a/b.json" gives "a", and a bare file name gives "." so that the result can still be opened as a
// folder. The result is cut at 511 characters.
std::string folder_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return path.substr(0, std::min<size_t>(cut, 511));
}

// Best effort: a folder that can't be opened or synced is not reported, and the rename before it
// still counts as done.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Flushes, forces to disk and closes; false on any failure (the file is closed either way).
bool finish(FILE* f) {
    // The order matters: fflush hands the stdio buffer to the kernel, and only then can fsync
    // force it to disk. ferror catches earlier write errors, which is why callers need not check
    // each fwrite.
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// Rename with the folder forced afterwards, so the new name survives a crash.
bool move_over(const std::string& from, const std::string& to) {
    // Rename replaces an existing target in one step, so a reader sees the old file or the new one
    // and not a half-written mix. On failure the source is left for the caller to remove.
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    sync_folder(folder_of(to));
    return true;
}

// On failure a partial target may remain, so callers copy to a temporary name and remove it
// themselves.
bool copy_file(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<uint8_t> buf(kChunk);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, kChunk, in);
        // A failed write spoils the result but doesn't leave the loop; both files are closed on
        // the common path below.
        if (n && std::fwrite(buf.data(), 1, n, out) != n) ok = false;
        if (n < kChunk) {
            if (std::ferror(in)) ok = false;
            break;
        }
    }
    std::fclose(in);
    // finish comes first in the condition so that the output is closed even when ok is already
    // false.
    return finish(out) && ok;
}

// 1 identical, 0 different (a read error counts as different).
bool same_content(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    // A file that can't be opened makes the pair count as different.
    bool same = fa && fb;
    std::vector<uint8_t> ba(kChunk), bb(kChunk);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, kChunk, fa), nb = std::fread(bb.data(), 1, kChunk, fb);
        // The length test comes first, so memcmp sees two chunks of equal length.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0 || std::ferror(fa) || std::ferror(fb)) same = false;
        // A short chunk is the end of both files. If the size is an exact multiple of kChunk, one
        // more pass reads zero bytes from each and ends here.
        if (na < kChunk) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// A stat failure for whatever reason counts as absent.
bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The history file's content with the white space outside strings removed.
bool compact_json(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool in_string = false, escape = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (in_string) {
            out->push_back(char(c));
            // The byte after a backslash is taken literally, so an escaped quote doesn't end the
            // string.
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out->push_back(char(c));
        } else if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
            out->push_back(char(c));
        }
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Adds one record to a line-based file, creating it if absent. If the last byte is not a newline,
// as after an interrupted append, one is added first so that the new record doesn't join the
// broken one.
bool append_line(const std::string& path, const std::string& line) {
    struct stat st;
    bool need_newline = false;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        FILE* r = std::fopen(path.c_str(), "rb");
        if (!r) return false;
        // Seeking one byte back from the end needs a non-empty file, which the size check above
        // ensures.
        std::fseek(r, -1, SEEK_END);
        need_newline = std::fgetc(r) != '\n';
        std::fclose(r);
    }
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    if (need_newline) std::fputc('\n', f);
    std::fwrite(line.data(), 1, line.size(), f);
    return finish(f);
}

// Records a committed snapshot: with a persist folder it copies the file there and logs the copy's
// name, otherwise it logs the content inline. Failures go to stderr and don't reach the caller.
void durable_history(const std::string& history_file, const char* reason, uint64_t sig) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    // Only a repeat of the last recorded signature is skipped: contents A, B, A give three
    // records, while A, A gives one.
    if (!s_history.enabled || (s_history.written && s_history.last_sig == sig)) return;
    // Counted before the work is done, so a failed attempt uses up its number and the recorded
    // sequence can have gaps.
    ++s_history.sequence;
    char head[512];
    bool persisted = false, persist_failed = false;
    std::string persisted_name;
    if (!s_history.persist_dir.empty()) {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s_history.persist_dir.c_str(),
                      s_history.game_id.c_str(), s_history.session.c_str(), s_history.sequence,
                      (unsigned long long)sig);
        persisted_name = name;
        const std::string tmp = persisted_name + ".tmp-p" + std::to_string(int(::getpid()));
        if (copy_file(history_file, tmp) && move_over(tmp, persisted_name)) {
            persisted = true;
        } else {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "kelvardin: failed to persist overlay capture snapshot %s\n", persisted_name.c_str());
            persist_failed = true;
        }
    }
    std::string line;
    // A v2 line points to the persisted copy. A v1 line embeds the capture and also serves as the
    // fallback when the copy failed.
    if (persisted) {
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"kelvardin overlay capture addendum v2\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"snapshot\":",
                      s_history.game_id.c_str(), s_history.session.c_str(), s_history.sequence, reason,
                      (unsigned long long)sig);
        line = head + json_quoted(persisted_name) + "}\n";
    } else {
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"kelvardin overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"captures\":",
                      s_history.game_id.c_str(), s_history.session.c_str(), s_history.sequence, reason,
                      (unsigned long long)sig);
        std::string body;
        if (!compact_json(history_file, &body)) {
            std::fprintf(stderr, "kelvardin: failed to append overlay capture history %s\n",
                         s_history.addendum.c_str());
            // Leaving here keeps last_sig as it was, so the same content is tried again when it
            // next comes.
            return;
        }
        line = head + body + "}\n";
    }
    if (!append_line(s_history.addendum, line)) {
        std::fprintf(stderr, "kelvardin: failed to append overlay capture history %s\n", s_history.addendum.c_str());
        return;
    }
    // After a failed copy the inline line is already in the addendum, but the signature stays
    // unrecorded. The next snapshot with the same content therefore tries the copy again, at the
    // price of a second line.
    if (!persist_failed) {
        s_history.last_sig = sig;
        s_history.written = true;
    }
}

}  // namespace

extern "C" {

// Takes the running hash as input, so hashing a file chunk by chunk gives the same value as
// hashing it in one go. The XOR comes before the multiply, as in FNV-1a, and zero bytes return the
// hash unchanged.
uint64_t overlay_capture_signature(const uint8_t* bytes, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Writes one JSON object per run of adjacent marked pages in [first_page, end_page). first_window
// is shared between calls and controls the comma, so several page ranges can form one array.
void write_json_window(FILE* f, uint32_t first_page, uint32_t end_page, int* first_window, const uint32_t* page_bitmap,
                       const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                       const uint8_t* ram) {
    const uint32_t ram_size = g_psx_ram_size;
    uint32_t p = first_page;
    while (p < end_page) {
        if (!bit(page_bitmap, p)) {
            ++p;
            continue;
        }
        const uint32_t b = p;
        while (p < end_page && bit(page_bitmap, p)) ++p;
        // With pages 3 and 4 marked, b is 3 and p is 5, so the window covers 0x3000 to 0x5000.
        const uint32_t start = b * 4096u, end = p * 4096u;
        // One word past the run is added as a guard, unless it would lie beyond RAM. With 0x200000
        // bytes of RAM, a run ending at 0x200000 gets none.
        const bool guard = end <= ram_size - 4;
        const uint32_t size = end - start + (guard ? 4u : 0u);
        bool any = false;
        // A marked page alone is not enough: a window without an executed or dispatched word,
        // guard word included, is left out.
        for (uint32_t o = start; o < start + size && !any; o += 4) any = bit(executed, o >> 2) || bit(dispatch, o >> 2);
        if (!any) continue;
        if (!*first_window) std::fputs(",\n", f);
        *first_window = 0;
        const uint32_t load_addr = (start & g_psx_ram_mask & 0x7FF000u) | 0x80000000u;
        std::fprintf(f,
                     "  {\n    \"schema\": \"kelvardin overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                     "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                     load_addr, size, guard ? 4u : 0u);
        base64(f, ram + start, size);
        std::fputs("\",\n    \"executed_pcs\": [", f);
        address_list(f, executed, nullptr, start, start + size, 0x80000000u);
        std::fputs("],\n    \"dispatch_entry_pcs\": [", f);
        address_list(f, dispatch, nullptr, start, start + size, 0x80000000u);
        std::fputs("],\n    \"dispatch_entry_segments\": {", f);
        static const char* const kNames[3] = {"kuseg", "kseg0", "kseg1"};
        static const uint32_t kSegs[3] = {0, 0x80000000u, 0xA0000000u};
        for (int s = 0; s < 3; ++s) {
            std::fprintf(f, "%s\"%s\": [", s ? ", " : "", kNames[s]);
            // segments holds three bitmaps of 65536 elements back to back, in the order of kNames.
            // An entry is listed under each segment whose bit is set for it.
            address_list(f, dispatch, segments + size_t(s) * 65536u, start, start + size, kSegs[s]);
            std::fputs("]", f);
        }
        std::fputs("},\n    \"function_entry_pcs\": [],\n    \"seeds\": [", f);
        address_list(f, dispatch, nullptr, start, start + size, 0x80000000u);
        std::fputs("]\n  }", f);
    }
}

// Returns the signature of the written capture, or 0 if the temporary file could not be written
// and read back or the history copy failed. Failing to replace the latest capture is logged but
// still returns the signature.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_bitmap, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   const char* reason, uint64_t sequence) {
    const std::string path = overlay_capture_path();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu.%llu.tmp", (unsigned long)::getpid(), (unsigned long long)sequence);
    const std::string tmp = path + suffix;
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 0;
    std::fputs("[\n", f);
    int first = 1;
    // Each page bitmap element covers 32 pages, so a word_count of 16 means 512 pages.
    const uint32_t floor_page = g_overlay_region_floor / 4096u, all = 32u * word_count;
    // Three calls split the pages at 16 (address 0x10000) and at the region floor, so a run
    // crossing either border becomes separate windows.
    write_json_window(f, 0, 16, &first, page_bitmap, dispatch, segments, executed, ram);
    write_json_window(f, 16, floor_page, &first, page_bitmap, dispatch, segments, executed, ram);
    write_json_window(f, floor_page, all, &first, page_bitmap, dispatch, segments, executed, ram);
    std::fputs("\n]\n", f);
    if (!finish(f)) {
        std::remove(tmp.c_str());
        return 0;
    }
    // The start value decides the history file names. Changing it would file content already
    // stored once more under a new name.
    uint64_t sig = 0x14650FB0739D0383ull;
    {
        FILE* r = std::fopen(tmp.c_str(), "rb");
        bool ok = r != nullptr;
        std::vector<uint8_t> buf(kChunk);
        while (ok) {
            const size_t n = std::fread(buf.data(), 1, kChunk, r);
            sig = overlay_capture_signature(buf.data(), n, sig);
            if (n < kChunk) {
                ok = !std::ferror(r);
                break;
            }
        }
        if (r) std::fclose(r);
        // Zero is the failure result of this function, so a signature of zero has to count as a
        // failure too.
        if (!ok || sig == 0) {
            std::remove(tmp.c_str());
            return 0;
        }
    }
    bool history_failed = false;
    std::string history_file;
    {
        // Choosing the name, writing the history copy and replacing the latest file form one step
        // under this lock, so two writers can't pick the same free name.
        std::unique_lock<std::mutex> lock(overlay_capture_commit_mutex());
        const std::string folder = path + ".d";
        ::mkdir(folder.c_str(), 0755);
        char name[64];
        std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)sig);
        history_file = folder + name;
        // Different content under the same hash moves on to a "-1", "-2" and so on suffix. The
        // loop stops at a free name or at a file with identical content.
        for (unsigned k = 1; file_exists(history_file) && !same_content(history_file, tmp); ++k) {
            std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)sig, k);
            history_file = folder + name;
        }
        // Identical content already in the folder is kept and not written again.
        if (!file_exists(history_file)) {
            const std::string htmp = history_file + suffix;
            if (!copy_file(tmp, htmp) || !move_over(htmp, history_file)) {
                std::remove(htmp.c_str());
                std::fprintf(stderr, "kelvardin: ERROR: additive capture history write failed: %s\n",
                             history_file.c_str());
                // The latest capture is still updated below; the failure is returned after that.
                history_failed = true;
            }
        }
        // A slow older snapshot must not replace a newer one: if 7 is committed and 6 arrives, 6
        // stays in the history folder but its temporary file is dropped.
        if (sequence < s_latest_commit_seq) {
            std::remove(tmp.c_str());
        } else if (move_over(tmp, path)) {
            s_latest_commit_seq = sequence;
        } else {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "kelvardin: ERROR: latest capture write failed: %s\n", path.c_str());
        }
    }
    if (history_failed) return 0;
    durable_history(history_file, reason ? reason : "snapshot", sig);
    return sig;
}

// Starts a new history session. Null or empty persist_dir turns the separate copies off, and a
// null or empty game id becomes "UNKNOWN".
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history.enabled = enabled != 0;
    s_history.persist_dir = persist_dir ? std::string(persist_dir).substr(0, 599) : std::string();
    std::string id = game_id && *game_id ? std::string(game_id).substr(0, 63) : std::string("UNKNOWN");
    // The id goes into file names and, unescaped, into JSON, so other characters become '_': "AB
    // 01.2" turns into "AB_01_2".
    for (char& c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
    s_history.game_id = id;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    // The start second in UTC plus the process id keeps sessions of concurrent processes apart.
    s_history.session = std::string(when) + "-p" + std::to_string(int(::getpid()));
    s_history.addendum = folder_of(overlay_capture_path()) + "/overlay_captures.addendum.jsonl";
    // Clearing these makes the new session record its first snapshot even if the content equals
    // the last one of the session before.
    s_history.sequence = 0;
    s_history.last_sig = 0;
    s_history.written = false;
    if (s_history.enabled)
        std::printf("kelvardin: durable overlay capture history enabled (%s%s%s)\n", s_history.addendum.c_str(),
                    s_history.persist_dir.empty() ? "" : "; immutable dir=", s_history.persist_dir.c_str());
}

// Forgets the settings and the committed sequence, so a test can commit from a low sequence again.
// Files on disk stay.
void overlay_capture_files_reset_for_test(void) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history = History{};
    s_latest_commit_seq = 0;
}

}  // extern "C"
