// The range manifest beside each overlay object: which guest functions it holds, the CRC-32 of the code each
// was compiled from and the RAM ranges that CRC covers. A manifest is refused whole on any fault.
#include "overlay/overlay_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Turns a text file of S, P, F and R lines into an array of records, and supplies the hash and the
// soundness check for such records. The parser takes one line at a time into a fixed buffer, lets
// a one-letter directive select the fields, and hangs each R range on the latest F record. A fault
// in a line only sets a flag; reading goes on, and the flag and checks on the finished array
// decide between array and null. The P value is handed out without being compared with the hash,
// which is left to the caller.
bool white(int c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to max_digits hexadecimal digits at *p, followed by white space or the end; advances past them.
bool field(const char*& p, const char* end, int max_digits, uint64_t* out) {
    while (p < end && white(*p)) ++p;
    int n = 0;
    uint64_t v = 0;
    while (p < end && !white(*p)) {
        const int d = hex_digit(*p);
        // Leading zeros count as digits and a 0x prefix is refused at the x. The limit of 8 or 16
        // digits keeps the shift below from losing bits of a 32-bit or 64-bit value.
        if (d < 0 || ++n > max_digits) return false;
        v = v << 4 | uint64_t(d);
        ++p;
    }
    if (n == 0) return false;
    *out = v;
    return true;
}

bool only_white(const char* p, const char* end) {
    while (p < end && white(*p)) ++p;
    return p == end;
}

constexpr char kProvenance[] = "# kelvardin overlay provenance ";

// A full candidate table's worth of records with sixteen ranges each stays well below this.
constexpr off_t kManifestMax = 32 << 20;

// The manifest is opened without blocking (a FIFO in its place must not stall start-up) and read only when it
// is a regular file of sane size (a link to a device such as /dev/zero would be read for ever).
FILE* open_manifest(const char* path) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* f = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kManifestMax) f = ::fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds; otherwise it is still ours to close.
    if (!f) ::close(fd);
    return f;
}

}  // namespace

extern "C" {

uint64_t overlay_manifest_pair_id(uint32_t region, uint32_t name_crc, const OverlayManifestEntry* records, int count) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            // Bytes go in from the lowest up, whatever the host's byte order: 0x80010000 is fed as
            // 00, 00, 01, 80.
            h ^= (v >> (8 * k)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    };
    mix(region);
    mix(name_crc);
    for (int i = 0; i < count; ++i) {
        const OverlayManifestEntry& r = records[i];
        mix(r.entry);
        mix(r.crc);
        mix(uint32_t(r.nranges));
        // The count is hashed as it stands above, but the ranges stop at the 16 the arrays can
        // hold.
        for (int k = 0; k < r.nranges && k < 16; ++k) {
            mix(r.range_start[k]);
            mix(r.range_len[k]);
        }
    }
    return h;
}

// Stricter than the parser's own pass over the records: it also demands word alignment, range
// starts in the 0x80000000 segment and ranges that do not overlap. The range count is tested first
// because it bounds the array accesses below.
int man_structurally_valid(const OverlayManifestEntry* m) {
    if (!m || !m->valid || m->nranges < 1 || m->nranges > 16) return 0;
    const uint32_t seg = m->entry & 0xE0000000u;
    if ((seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) || (m->entry & 0x1F800000u) || (m->entry & 3u)) return 0;
    const uint32_t e = m->entry & 0x7FFFFFu;
    bool entry_inside = false;
    for (int i = 0; i < m->nranges; ++i) {
        const uint32_t start = m->range_start[i], len = m->range_len[i];
        if (start < 0x80000000u || start > 0x807FFFFFu || (start & 3u) || len < 4 || (len & 3u)) return 0;
        const uint32_t s = start & 0x7FFFFFu;
        // Comparing with the room left avoids a sum that could wrap. A range starting at
        // 0x807FFFF0 may be at most 0x10 bytes long.
        if (len > 0x800000u - s) return 0;
        for (int j = 0; j < i; ++j) {
            const uint32_t t = m->range_start[j] & 0x1FFFFFFFu;
            // Half-open intervals, so ranges that merely touch are accepted: 0x10000 to 0x10040
            // may be followed by one starting at 0x10040.
            if (s < t + m->range_len[j] && t < s + len) return 0;
        }
        // The whole four-byte instruction at the entry must fit: a range at 0x80010000 of length
        // 0x10 accepts entries up to 0x8001000C.
        if (s <= e && e <= s + len - 4) entry_inside = true;
    }
    return entry_inside ? 1 : 0;
}

OverlayManifestEntry* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair, int* provenance,
                                     uint32_t* segment) {
    // Count, segment and provenance leave these defaults only on success. The pair id and its flag
    // are written as soon as a P line is read, so they may be set even when null is returned.
    if (count) *count = 0;
    if (segment) *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (has_pair) *has_pair = 0;
    if (provenance) *provenance = 0;
    FILE* f = open_manifest(path);
    if (!f) return nullptr;
    // A file that grows while it is read is cut at the cap: it is refused like any other oversized one.
    long budget = long(kManifestMax);
    int cap = 1024, n = 0;
    auto* recs = static_cast<OverlayManifestEntry*>(std::malloc(sizeof(OverlayManifestEntry) * size_t(cap)));
    if (!recs) {
        std::fclose(f);
        return nullptr;
    }
    bool invalid = false, seen_s = false, seen_p = false, seen_prov = false;
    int prov = 0;
    uint32_t seg = 0x80000000u;
    char line[160];
    for (;;) {
        int len = 0, c = 0;
        bool truncated = false, nul = false, high = false, any = false;
        // Bytes beyond the buffer are still consumed up to the newline, so the next pass starts on
        // a real line. Running out of budget looks like the end of the file here and is told apart
        // after the loop.
        while ((c = --budget < 0 ? EOF : std::fgetc(f)) != EOF && c != '\n') {
            any = true;
            if (c == 0) nul = true;
            if (c >= 0x80) high = true;
            if (len < 159)
                line[len++] = char(c);
            else
                truncated = true;
        }
        // A last line without a newline still has to be processed; only an end with nothing before
        // it stops here.
        if (c == EOF && !any) break;
        line[len] = '\0';
        const char* end = line + len;
        // Provenance: one trailing CR aside.
        int plen = len;
        if (plen > 0 && line[plen - 1] == '\r') --plen;
        if (plen >= 31 && std::memcmp(line, kProvenance, 31) == 0) {
            int v = -1;
            if (plen == 40 && std::memcmp(line + 31, "hosted-v1", 9) == 0) v = 1;
            if (plen == 40 && std::memcmp(line + 31, "orphan-v1", 9) == 0) v = 2;
            // A malformed or repeated provenance line yields -1 but does not refuse the manifest.
            prov = seen_prov ? -1 : v;
            seen_prov = true;
        }
        const char* cr = static_cast<const char*>(std::memchr(line, '\r', size_t(len)));
        const int before_cr = cr ? int(cr - line) : len;
        // These limits hold for every line, comments and unknown text included. The 128 characters
        // are counted up to the first CR, so a CRLF ending does not use any of them.
        if (high || nul || truncated || before_cr > 128) invalid = true;
        const char* p = line;
        while (p < end && white(*p)) ++p;
        const char letter = p < end ? *p : 0;
        // The letter must stand alone: "F 80010000 1234ABCD" is a record, while "F80010000" is
        // passed over like a comment.
        const bool directive =
            (letter == 'S' || letter == 'P' || letter == 'F' || letter == 'R') && (p + 1 == end || white(p[1]));
        if (!directive || invalid) {
            if (c == EOF) break;
            continue;
        }
        ++p;
        uint64_t a = 0, b = 0;
        switch (letter) {
        case 'S':
            // The segment must be settled before the first F line, because each record is compared
            // with it as it is read.
            if (!field(p, end, 8, &a) || !only_white(p, end) || n > 0 || seen_s ||
                (a != 0 && a != 0x80000000u && a != 0xA0000000u))
                invalid = true;
            else
                seg = uint32_t(a);
            seen_s = true;
            break;
        case 'P':
            if (!field(p, end, 16, &a) || !only_white(p, end) || seen_p) {
                invalid = true;
            } else {
                if (pair_id) *pair_id = a;
                if (has_pair) *has_pair = 1;
            }
            seen_p = true;
            break;
        case 'F':
            if (!field(p, end, 8, &a) || !field(p, end, 8, &b) || !only_white(p, end)) {
                invalid = true;
                break;
            }
            if (n == cap) {
                auto* grown = static_cast<OverlayManifestEntry*>(
                    std::realloc(recs, sizeof(OverlayManifestEntry) * size_t(cap) * 2));
                // A failed realloc leaves the old array allocated, so it must be freed here.
                if (!grown) {
                    std::free(recs);
                    std::fclose(f);
                    return nullptr;
                }
                recs = grown;
                cap *= 2;
            }
            // Clearing the record sets its range count to 0, which the R lines that follow use as
            // their write index.
            std::memset(&recs[n], 0, sizeof recs[n]);
            recs[n].entry = uint32_t(a);
            recs[n].crc = uint32_t(b);
            recs[n].valid = 1;
            if ((uint32_t(a) & 0xE0000000u) != seg) invalid = true;
            ++n;
            break;
        case 'R':
            if (!field(p, end, 8, &a) || !field(p, end, 8, &b) || !only_white(p, end)) {
                invalid = true;
                break;
            }
            // A well-formed R line before the first F line has no record to join and is ignored.
            if (n == 0) break;
            if (recs[n - 1].nranges >= 16 || b == 0) {
                invalid = true;
                break;
            }
            recs[n - 1].range_start[recs[n - 1].nranges] = uint32_t(a);
            recs[n - 1].range_len[recs[n - 1].nranges] = uint32_t(b);
            ++recs[n - 1].nranges;
            break;
        }
        if (c == EOF) break;
    }
    std::fclose(f);
    if (budget < 0) invalid = true;
    if (invalid || n == 0 || !man_structurally_valid(&recs[n - 1])) {
        std::free(recs);
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        const OverlayManifestEntry& r = recs[i];
        bool inside = false;
        // A record that never received an R line is refused here.
        bool bad = r.nranges < 1;
        for (int k = 0; k < r.nranges && !bad; ++k) {
            const uint32_t s = r.range_start[k] & 0x1FFFFFFFu;
            if (s >= 0x800000u || r.range_len[k] > 0x800000u - s) bad = true;
            const uint32_t pe = r.entry & 0x1FFFFFFFu;
            if (s <= pe && pe < s + r.range_len[k]) inside = true;
        }
        // Entries are compared without their segment bits, so two records cannot claim the same
        // physical address.
        for (int j = 0; j < i && !bad; ++j)
            if ((recs[j].entry & 0x1FFFFFFFu) == (r.entry & 0x1FFFFFFFu)) bad = true;
        if (bad || !inside) {
            std::free(recs);
            return nullptr;
        }
    }
    if (provenance) *provenance = prov;
    if (segment) *segment = seg;
    if (count) *count = n;
    return recs;
}

}  // extern "C"
