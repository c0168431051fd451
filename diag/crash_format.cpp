// Signal-safe formatting and file writing for crash reports, freeze dumps and the heartbeat.
#include "diag/crash_format.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Formats text and writes files with fixed buffers and plain system calls. The printf-style
// formatter sends its output through a bounded sink that keeps counting once the buffer is full,
// which is how callers notice a cut. A file goes through open, writes and then either commit or
// discard; a CrashFile remembers its first failure, after which writes do nothing and commit
// removes the temporary. The timestamp and the path building use the same formatter.
struct Out {
    char* buffer;
    size_t size;
    size_t length;
    // The test adds to length rather than subtracting from size, so size 0 stores nothing; one
    // byte stays free for the NUL.
    void put(char c) {
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
};

// Blanks go before the sign and zeros after it: -42 in width 6 becomes "   -42" or "-00042", and
// "-42   " when left-aligned.
void put_padded(Out& out, const char* digits, size_t n, int width, bool left, char pad, bool negative) {
    size_t total = n + (negative ? 1 : 0);
    size_t fill = width > 0 && size_t(width) > total ? size_t(width) - total : 0;
    if (!left && pad == ' ')
        while (fill) out.put(' '), --fill;
    if (negative) out.put('-');
    if (!left && pad == '0')
        while (fill) out.put('0'), --fill;
    for (size_t i = 0; i < n; ++i) out.put(digits[i]);
    while (fill) out.put(' '), --fill;
}

size_t to_digits(unsigned long long value, unsigned base, bool upper, char* tmp) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[32];
    size_t n = 0;
    // Runs at least once so that 0 gives "0". Digits come out lowest first and are turned round
    // below; 64 bits need at most 20 decimal digits, well within 32.
    do {
        rev[n++] = set[value % base];
        value /= base;
    } while (value);
    for (size_t i = 0; i < n; ++i) tmp[i] = rev[n - 1 - i];
    return n;
}

}  // namespace

int crash_vformat(char* buffer, size_t size, const char* format, va_list args) {
    Out out{buffer, size, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        ++p;
        bool left = false;
        char pad = ' ';
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                pad = '0';
            else
                break;
        }
        int width = 0;
        if (*p == '*') {
            width = va_arg(args, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
            }
        }
        int longs = 0;
        bool size_t_arg = false;
        for (;; ++p) {
            if (*p == 'l')
                ++longs;
            else if (*p == 'z')
                size_t_arg = true;
            else if (*p == 'h')
                continue;
            else
                break;
        }
        if (left) pad = ' ';
        char tmp[32];
        switch (*p) {
        case '%': out.put('%'); break;
        case 'c': out.put(char(va_arg(args, int))); break;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            // With a precision the scan stops there, so the text needs no NUL within that many
            // bytes.
            size_t n = 0;
            while (s[n] && (precision < 0 || n < size_t(precision))) ++n;
            put_padded(out, s, n, width, left, ' ', false);
            break;
        }
        case 'd':
        case 'i': {
            long long v = size_t_arg   ? (long long)va_arg(args, ptrdiff_t)
                          : longs >= 2 ? va_arg(args, long long)
                          : longs == 1 ? va_arg(args, long)
                                       : va_arg(args, int);
            const bool negative = v < 0;
            // Negated as unsigned because the lowest long long has no positive counterpart.
            const unsigned long long magnitude = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
            put_padded(out, tmp, to_digits(magnitude, 10, false, tmp), width, left, pad, negative);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = size_t_arg   ? (unsigned long long)va_arg(args, size_t)
                                   : longs >= 2 ? va_arg(args, unsigned long long)
                                   : longs == 1 ? va_arg(args, unsigned long)
                                                : va_arg(args, unsigned);
            const unsigned base = *p == 'u' ? 10 : 16;
            put_padded(out, tmp, to_digits(v, base, *p == 'X', tmp), width, left, pad, false);
            break;
        }
        case 'p': {
            // The C library's pointer form on this platform: 16 upper-case digits, no prefix.
            const unsigned long long v = (unsigned long long)(uintptr_t)va_arg(args, void*);
            size_t n = to_digits(v, 16, true, tmp);
            put_padded(out, tmp, n, 16, false, '0', false);
            break;
        }
        // The format ended inside a conversion: stepping back lets the loop's own ++p land on the
        // NUL and stop instead of running past it.
        case '\0': --p; break;
        default:
            out.put('%');
            out.put(*p);
            break;
        }
    }
    if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
    return int(out.length);
}

int crash_format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = crash_vformat(buffer, size, format, args);
    va_end(args);
    return n;
}

int64_t crash_wall_seconds(void) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return int64_t(ts.tv_sec);
}

void crash_utc_timestamp(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return;
    // Civil date from days since 1970 (proleptic Gregorian), without the C library's time-zone machinery.
    const int64_t secs = ts.tv_sec;
    int64_t days = secs / 86400;
    const int64_t rem = secs % 86400;
    // Shifts day 0 to 1 March of year 0, so a leap day is the last day of its year, then splits
    // into eras of 400 years or 146097 days. 2000-03-01 is day 11017: the sum 730485 is exactly 5
    // eras, so doe, yoe and doy are 0 and the result is year 2000, mp 0, day 1.
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Months count from March, so mp 10 and 11 are January and February of the next civil year:
    // 2000-02-29 comes out as year 1999, mp 11, day 29 before this step.
    if (month <= 2) ++year;
    crash_format(buffer, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year, (long long)month,
                 (long long)day, (long long)(rem / 3600), (long long)(rem / 60 % 60), (long long)(rem % 60));
}

bool crash_file_open(CrashFile* file, const char* path, char* buffer, size_t capacity) {
    file->fd = -1;
    file->buffer = buffer;
    file->capacity = capacity;
    file->used = 0;
    file->failed = false;
    const int n = crash_format(file->temp_path, sizeof file->temp_path, "%s.tmp", path);
    // A length of at least the array size means the path was cut. fd stays -1 then, which turns
    // later writes, commit and discard into no-ops. The final path is four characters shorter and
    // so fits too.
    if (n <= 0 || size_t(n) >= sizeof file->temp_path) return false;
    crash_format(file->final_path, sizeof file->final_path, "%s", path);
    file->fd = open(file->temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file->fd >= 0;
}

// Repeats after short writes and interrupted calls. A failure drops the buffered bytes and sets
// failed, which commit later turns into a removed temporary.
static void flush_buffer(CrashFile* file) {
    size_t done = 0;
    while (done < file->used) {
        const ssize_t n = write(file->fd, file->buffer + done, file->used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file->failed = true;
            break;
        }
        done += size_t(n);
    }
    file->used = 0;
}

// capacity must be above 0, or the loop makes no progress. The buffer is flushed only when it is
// full and more bytes wait, so the last part stays in it until commit.
void crash_file_write(CrashFile* file, const char* data, size_t length) {
    if (file->fd < 0 || file->failed) return;
    while (length > 0) {
        if (file->used == file->capacity) flush_buffer(file);
        if (file->failed) return;
        size_t room = file->capacity - file->used;
        size_t n = length < room ? length : room;
        std::memcpy(file->buffer + file->used, data, n);
        file->used += n;
        data += n;
        length -= n;
    }
}

void crash_file_puts(CrashFile* file, const char* text) { crash_file_write(file, text, std::strlen(text)); }

void crash_file_printf(CrashFile* file, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = crash_vformat(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    crash_file_write(file, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

bool crash_file_commit(CrashFile* file) {
    if (file->fd < 0) return false;
    if (!file->failed) flush_buffer(file);
    // Synced before the rename, so the final name does not come to stand for data that has not
    // reached the disk.
    bool ok = !file->failed && fsync(file->fd) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // failure.
    ok = close(file->fd) == 0 && ok;
    file->fd = -1;
    if (ok && rename(file->temp_path, file->final_path) == 0) return true;
    unlink(file->temp_path);
    return false;
}

void crash_file_discard(CrashFile* file) {
    if (file->fd < 0) return;
    close(file->fd);
    file->fd = -1;
    unlink(file->temp_path);
}

// No NUL is appended. With max_bytes 2, a"b gives only the a, since the escaped quote would need
// two more bytes.
size_t crash_json_escape(char* out, size_t max_bytes, const char* text, bool blank_below_0x21) {
    size_t n = 0;
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        // Must precede the drop below, which would otherwise remove control characters that are to
        // become blanks.
        if (blank_below_0x21 && c < 0x21) c = ' ';
        if (c < 0x20) continue;
        const bool escape = c == '"' || c == '\\';
        if (n + (escape ? 2 : 1) > max_bytes) break;
        if (escape) out[n++] = '\\';
        out[n++] = char(c);
    }
    return n;
}
