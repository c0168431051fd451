// The text rules every reader of the mod package manager rests on: ids, channels, versions and ranges, safe
// package-relative paths, web addresses, canonical integers, whole-file reads and text fingerprints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "diag/hash.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {
namespace {
// The "C" locale's classification, whatever locale the process runs in.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// The default case covers stable and also a value outside the enumeration, so the caller gets a
// usable name for either.
const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
    }
}

// Reads back what mod_channel_name writes. The match is exact and case-sensitive, and an unknown
// name leaves out as it was.
bool mod_channel_from_name(const std::string& name, ModChannel& out) {
    if (name == "stable") {
        out = ModChannel::stable;
    } else if (name == "experimental") {
        out = ModChannel::experimental;
    } else if (name == "developer") {
        out = ModChannel::developer;
    } else {
        return false;
    }
    return true;
}

bool valid_mod_id(const std::string& text) {
    if (text.empty() || text.size() > kModIdMax) return false;
    // Refusing a dot at either end rules out "." and "..", which matters because ids are also
    // compared with folder names; a dot inside, as in "a.b", is fine.
    if (text.front() == '.' || text.back() == '.') return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}

// Upper-case digits are refused, so one digest has one spelling and can be compared as plain text.
bool valid_sha256_hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// rfind with position 0 can match only at the start, so this is a prefix test that does not scan
// the rest of the text.
bool valid_web_url(const std::string& text) { return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0; }

std::optional<SemVer> parse_semver(const std::string& text) {
    SemVer v;
    std::string core = text;
    // Splits at the first dash, so the prerelease may hold further dashes and dots: "1.2.3-rc.1"
    // gives core "1.2.3" and prerelease "rc.1".
    if (const size_t dash = text.find('-'); dash != std::string::npos) {
        core = text.substr(0, dash);
        v.prerelease = text.substr(dash + 1);
    }
    int64_t* const numbers[3] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t dot = core.find('.', pos);
        const size_t end = dot == std::string::npos ? core.size() : dot;
        // An empty part, as in "1..2", is no number.
        if (end == pos) return std::nullopt;
        int64_t value = 0;
        for (size_t k = pos; k < end; ++k) {
            const char c = core[k];
            if (c < '0' || c > '9') return std::nullopt;
            const int digit = c - '0';
            // Tested before the multiplication, because signed overflow is undefined. With value
            // 922337203685477580 a next digit 7 still fits and gives INT64_MAX, while 8 is
            // refused.
            if (value > (INT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        *numbers[i] = value;
        // The first two numbers must be followed by a dot, so "1.2" is refused.
        if (i < 2 && dot == std::string::npos) return std::nullopt;
        pos = dot == std::string::npos ? core.size() : dot + 1;
    }
    if (pos != core.size()) return std::nullopt;
    return v;
}

// Returns exactly -1, 0 or 1. If either text does not parse, both are compared as plain text, so
// "1.10" sorts before "1.9", whereas "1.10.0" sorts after "1.9.0".
int compare_semver(const std::string& a, const std::string& b) {
    const std::optional<SemVer> va = parse_semver(a);
    const std::optional<SemVer> vb = parse_semver(b);
    if (!va || !vb) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const int64_t na[3] = {va->major, va->minor, va->patch};
    const int64_t nb[3] = {vb->major, vb->minor, vb->patch};
    for (int i = 0; i < 3; ++i)
        if (na[i] != nb[i]) return na[i] < nb[i] ? -1 : 1;
    if (va->prerelease.empty() && vb->prerelease.empty()) return 0;
    // With equal numbers a release ranks above its prereleases: 1.0.0 is newer than 1.0.0-rc.
    if (va->prerelease.empty()) return 1;
    if (vb->prerelease.empty()) return -1;
    const int c = va->prerelease.compare(vb->prerelease);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool version_satisfies(const std::string& version, const std::string& range) {
    if (range.empty() || range == "*") return true;
    // The two-character operators must be tried before ">" and "<"; otherwise ">=1.0.0" would be
    // read as ">" with the version "=1.0.0", which does not parse.
    if (range.rfind(">=", 0) == 0) return compare_semver(version, range.substr(2)) >= 0;
    if (range.rfind("<=", 0) == 0) return compare_semver(version, range.substr(2)) <= 0;
    if (range[0] == '>') return compare_semver(version, range.substr(1)) > 0;
    if (range[0] == '<') return compare_semver(version, range.substr(1)) < 0;
    if (range[0] == '^') {
        const std::string rest = range.substr(1);
        const std::optional<SemVer> base = parse_semver(rest);
        const std::optional<SemVer> have = parse_semver(version);
        // Here both sides must parse, with no fallback to text order. "^1.2.0" accepts 1.5.0 but
        // refuses 1.1.9 and 2.0.0.
        return base && have && base->major == have->major && compare_semver(version, rest) >= 0;
    }
    return version == range;
}

bool safe_archive_name(const std::string& text) {
    if (text.empty() || text.size() > kModPathMax) return false;
    // Joining an absolute path to a directory discards the directory, so a leading slash is
    // refused, as is a backslash, which package_path turns into one.
    if (text[0] == '/' || text[0] == '\\') return false;
    if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return false;
    // The file system would see the name only up to a NUL, not the text checked here.
    if (text.find('\0') != std::string::npos) return false;
    // Works on the text alone, so the file need not exist. Normalizing first folds "a/../b" to
    // "b", which passes, while "a/../../b" becomes "../b" and fails on its first part. A trailing
    // slash yields an empty last part and is refused too.
    for (const std::filesystem::path& part : package_path({}, text).lexically_normal()) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

bool parse_canonical_int64(const std::string& text, int64_t& out) {
    long long value = 0;
    size_t used = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        return false;
    }
    out = value;
    // std::stoll also takes leading spaces, a plus sign and leading zeros. Printing the value back
    // must give the same text, so "+7", "007" and "-0" are refused. By then out is already set, so
    // use it only on true.
    return used == text.size() && std::to_string(value) == text;
}

// Returns fewer bytes than asked at end of file or on an error, without telling which; the caller
// compares the count with size.
size_t read_from_fd(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* message) {
    const auto fail = [&](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    // Non-blocking, so that a FIFO named by a manifest does not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    // The open descriptor is examined rather than the path, so the file checked is the very one
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return fail("cannot open " + path.string() + ": not a regular file");
    }
    // Checked before the resize, so an oversized file never costs its size in memory.
    if (static_cast<uint64_t>(st.st_size) > kModFileMax) {
        ::close(fd);
        return fail("archive is too large: " + path.string() + " holds " + std::to_string(st.st_size) +
                    " bytes, more than " + std::to_string(kModFileMax));
    }
    const size_t size = static_cast<size_t>(st.st_size);
    out.resize(size);
    const size_t done = read_from_fd(fd, out.data(), size);
    ::close(fd);
    // A file that shrank after fstat ends up here; out then keeps its full size with an unfilled
    // tail, so its contents count only on true.
    if (done != size) return fail("cannot read " + path.string());
    return true;
}

namespace {
std::atomic<uint64_t> s_overlay_payload_reads{0};
}  // namespace

bool read_overlay_payload(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* message) {
    // Counts attempts, failed ones included. Relaxed order is enough because no other data is
    // published through the counter.
    s_overlay_payload_reads.fetch_add(1, std::memory_order_relaxed);
    return read_file(path, out, message);
}

uint64_t mod_overlay_payload_reads_for_test() { return s_overlay_payload_reads.load(std::memory_order_relaxed); }

// Backslashes become slashes so that names written either way split into the same parts. Nothing
// is validated here; safe_archive_name itself calls this with an empty directory.
std::filesystem::path package_path(const std::filesystem::path& directory, const std::string& relative) {
    std::string generic = relative;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    return directory / std::filesystem::path(generic);
}

// The 32-byte digest becomes 64 hex digits, the length valid_sha256_hex asks for.
std::string fingerprint_bytes(const uint8_t* data, size_t size) {
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    return psx_hex_lower(digest, sizeof digest);
}

std::string fingerprint_text(const std::string& text) {
    return fingerprint_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace KelvardinV4
