// Derived discs: a VCDIFF patch turned into a whole image by the external decoder, cached per plan under the
// mods root. The decoder's output is trusted only after its size and SHA-256 are checked; a published image is
// trusted again while the record written beside it at publish time still describes it.
#include "mods/mod_derived_disc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "diag/diag.h"
#include "diag/hash.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_runtime_state.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

uint64_t s_time_limit_for_tests = 0;

// A cue sheet is a few lines of text; anything far larger is not one.
constexpr size_t kCueSheetMax = 1u << 20;
// The check record beside a published image is one short line.
constexpr size_t kCheckRecordMax = 4096;

std::string system_text(int err) { return std::generic_category().message(err); }

// What the check record remembers of a published image.
struct ImageFacts {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

// The SHA-256 of everything readable from the file's current position, as lowercase hex; false when a read fails.
bool hash_rest(const PlatformRegularFile& file, std::string& hex) {
    constexpr size_t kPiece = 1u << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
    if (!buffer) return false;
    PsxSha256State state;
    psx_sha256_init(&state);
    for (;;) {
        const long n = file.read_some(buffer.get(), kPiece);
        if (n < 0) return false;
        if (n == 0) break;
        psx_sha256_update(&state, buffer.get(), size_t(n));
    }
    uint8_t digest[32];
    psx_sha256_final(&state, digest);
    hex = psx_hex_lower(digest, sizeof digest);
    return true;
}

// Files of the cache and of packages are opened without following a link.
bool open_regular(const fs::path& path, PlatformRegularFile& file, ImageFacts& facts) {
    if (!file.open(path, false)) return false;
    facts.size = file.size();
    facts.mtime_ns = file.mtime_ns();
    return true;
}

bool hash_regular_file(const fs::path& path, std::string& hex) {
    PlatformRegularFile file;
    ImageFacts facts;
    return open_regular(path, file, facts) && hash_rest(file, hex);
}

fs::path check_record_of(const fs::path& published) {
    fs::path record = published;
    record += ".check";
    return record;
}

std::string check_record_text(const ImageFacts& facts, const std::string& sha256) {
    return "size=" + std::to_string(facts.size) + " mtime_ns=" + std::to_string(facts.mtime_ns) + " sha256=" + sha256 +
           "\n";
}

// Without the record the image is still good; the next run only hashes it again.
void record_check(const fs::path& published, const ImageFacts& facts, const std::string& sha256) {
    const std::string text = check_record_text(facts, sha256);
    std::string why;
    if (!platform_write_file_atomic(check_record_of(published), text.data(), text.size(), &why))
        std::fprintf(stderr, "kelvardin: cannot record the check of derived disc %s: %s\n", published.c_str(),
                     why.c_str());
}

// The published image may serve again: the right size, and either its check record still describes it or its
// bytes hash to the output's SHA-256 (the record is then written anew).
bool reusable_published_image(const fs::path& published, const ModResolution::DerivedDisc& derived) {
    PlatformRegularFile file;
    ImageFacts facts;
    if (!open_regular(published, file, facts) || facts.size != uint64_t(derived.output_size)) return false;
    std::string record;
    if (platform_read_regular_file(check_record_of(published), kCheckRecordMax, record) &&
        record == check_record_text(facts, derived.output_sha256))
        return true;
    std::string hex;
    if (!hash_rest(file, hex) || hex != derived.output_sha256) return false;
    record_check(published, facts, derived.output_sha256);
    return true;
}

fs::path decoder_path(const fs::path& mods_root) {
    const char* chosen = platform_env_string("KELVARDIN_XDELTA3");
    if (chosen && *chosen) return fs::path(chosen);
    fs::path root = mods_root;
    if (!root.has_filename()) root = root.parent_path();
    return root.parent_path() / "xdelta3";
}

std::string describe_limit(uint64_t ms) {
    auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (ms % 60000 == 0) return count(ms / 60000, "minute", "minutes");
    if (ms % 1000 == 0) return count(ms / 1000, "second", "seconds");
    return count(ms, "millisecond", "milliseconds");
}

int stop_at_shutdown(void*) { return psx_crash_trace_soft_exit_requested(); }

// Runs the decoder on an argument vector, within the output size, the time limit and the program's shutdown.
bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       uint64_t output_size, std::string& error) {
    const std::vector<std::string> args = {decoder.string(), "-f",           "-n",           "-d", "-s",
                                           source.string(),  patch.string(), output.string()};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const uint64_t limit_ms = s_time_limit_for_tests ? s_time_limit_for_tests : kDecoderTimeLimitMs;
    const std::string watched = output.string();
    const PlatformRunLimits limits{watched.c_str(), output_size, limit_ms, stop_at_shutdown, nullptr};
    PlatformRunResult result{};
    switch (platform_run_limited(argv.data(), &limits, &result)) {
    case PLATFORM_RUN_NOT_STARTED:
        error = "cannot start trusted xdelta3 decoder (" + system_text(result.start_errno) + ")";
        break;
    case PLATFORM_RUN_FILE_LIMIT:
        error = "trusted xdelta3 decoder stopped: its output passed " + std::to_string(output_size) + " bytes";
        break;
    case PLATFORM_RUN_TIME_LIMIT:
        error = "trusted xdelta3 decoder stopped after its time limit of " + describe_limit(limit_ms);
        break;
    case PLATFORM_RUN_STOPPED: error = "trusted xdelta3 decoder stopped: the program is shutting down"; break;
    default:
        if (result.exit_code == 0) return true;
        error = "trusted xdelta3 decoder failed with exit code " +
                std::to_string(result.exit_code < 0 ? 1u : uint32_t(result.exit_code));
        break;
    }
    // The command as the decoder's own documentation writes it, so that the user can run it by hand.
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + quote_windows_argument(a);
    std::fprintf(stderr, "kelvardin: trusted xdelta3 decoder command: %s\n", line.c_str());
    return false;
}

bool lower_ascii_equals(const std::string& text, const char* lower) {
    size_t i = 0;
    for (; i < text.size() && lower[i]; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return i == text.size() && lower[i] == '\0';
}

// The name a cue sheet line gives after FILE; false for any other line.
bool cue_file_name(const std::string& line, std::string& name) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    size_t word_end = i;
    while (word_end < line.size() && !blank(line[word_end])) ++word_end;
    if (!lower_ascii_equals(line.substr(i, word_end - i), "file")) return false;
    i = word_end;
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return false;
    if (line[i] == '"') {
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) return false;
        name = line.substr(i + 1, close - i - 1);
        return true;
    }
    size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    name = line.substr(i, end - i);
    return true;
}

}  // namespace

std::string quote_windows_argument(const std::string& argument) {
    if (argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

void mod_set_decoder_time_limit_for_test(uint64_t milliseconds) { s_time_limit_for_tests = milliseconds; }

fs::path mod_raw_image_path(const fs::path& disc, std::string& error) {
    if (!lower_ascii_equals(disc.extension().string(), ".cue")) return disc;
    std::string text;
    if (!platform_read_regular_file(disc, kCueSheetMax, text)) {
        error = "cannot open disc CUE: " + disc.string();
        return {};
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A sheet written on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name;
        if (cue_file_name(line, name)) return (disc.parent_path() / name).lexically_normal();
        start = end + 1;
    }
    error = "disc CUE has no source file: " + disc.string();
    return {};
}

bool mod_build_derived_disc(const ModResolution::DerivedDisc& derived, const std::string& plan_fingerprint,
                            fs::path& image, std::string& error) {
    const RuntimeMods& state = mod_runtime_state();
    const std::string& provider = derived.package;
    // The fingerprint names files in the cache: nothing in it may reach outside.
    if (plan_fingerprint.empty() || plan_fingerprint.find_first_not_of("0123456789abcdef") != std::string::npos ||
        derived.output_size <= 0) {
        error = provider + ": derived disc has no valid plan fingerprint or output size";
        return false;
    }
    const uint64_t output_size = uint64_t(derived.output_size);

    std::string patch_hex;
    if (!hash_regular_file(derived.patch, patch_hex) || patch_hex != derived.patch_sha256) {
        error = provider + ": derived-disc patch checksum failed";
        return false;
    }

    const fs::path cache = state.manager.root() / "cache";
    const fs::path published = cache / (plan_fingerprint + ".bin");
    if (reusable_published_image(published, derived)) {
        image = published;
        return true;
    }

    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) {
        error = "cannot create derived-disc cache: " + ec.message();
        return false;
    }
    const fs::path decoder = decoder_path(state.manager.root());
    if (!fs::is_regular_file(decoder, ec)) {
        error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        return false;
    }
    std::string source_error;
    const fs::path source = mod_raw_image_path(state.disc_path, source_error);
    if (source.empty()) {
        error = source_error;
        return false;
    }

    const fs::path build = cache / (plan_fingerprint + ".tmp." + std::to_string(::getpid()));
    fs::remove(build, ec);
    std::printf("kelvardin: building derived disc for %s...\n", provider.c_str());
    std::fflush(stdout);
    auto fail = [&](std::string sentence) {
        fs::remove(build, ec);
        error = std::move(sentence);
        return false;
    };
    std::string decode_error;
    if (!run_xdelta_decode(decoder, source, derived.patch, build, output_size, decode_error)) return fail(decode_error);

    ImageFacts facts;
    std::string build_hex;
    {
        PlatformRegularFile file;
        if (!open_regular(build, file, facts) || facts.size != output_size)
            return fail(provider + ": derived disc has the wrong output size");
        if (!hash_rest(file, build_hex) || build_hex != derived.output_sha256)
            return fail(provider + ": derived disc checksum failed");
    }

    // The old record goes first: until the new one is written, the image is hashed again rather than trusted.
    // A failed rename leaves the published image as it was (it is checked again on the next run).
    fs::remove(check_record_of(published), ec);
    int err = mod_take_failing_rename();
    if (err == 0) err = platform_publish_file(build, published);
    if (err != 0) return fail("cannot publish derived-disc cache: " + system_text(err));
    record_check(published, facts, derived.output_sha256);

    std::printf("kelvardin: cached derived disc %s\n", published.c_str());
    std::fflush(stdout);
    image = published;
    return true;
}

}  // namespace KelvardinV4
