// BIOS modules: the toolchain probe, the module cache, the build through the external toolchain and the
// loader that checks a module's identity, hands it the runtime's callbacks and registers its backend.
// A cached module is loaded only when its file's SHA-256 matches the digest recorded when it was built: a
// module replaced or damaged on disk is rebuilt rather than run.
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "timing/timing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "diag/debug_hooks.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "platform/abi.h"
#include "platform/atomic_file.h"
#include "platform/dynlib.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Progress sink for the build; null means no one is listening. The text it gets sits in a string
// literal or a caller's stack buffer, so a callback that needs it after returning must copy it.
void (*s_progress_fn)(void*, float, const char*) = nullptr;
void* s_progress_ctx = nullptr;
char s_last_msg[512];

// One accepted image. The CRC alone does not identify it: psx_bios_module_known_id also demands
// the exact ROM size. The name goes to the builder as --stem and becomes part of the cached file's
// name.
struct KnownImage {
    uint32_t crc;
    const char* name;
};
constexpr KnownImage kKnownImages[] = {
    {0x37157331u, "SCPH-1001"},
    {0x8D8CB7E4u, "SCPH-5501"},
    {0xD786F0B9u, "SCPH-5552"},
    {0xFF3EEB8Cu, "SCPH-5500"},
};

// Messages are cut to 511 bytes, in the log as well, because printf prints the truncated buffer.
// The flush makes the line visible before a long build starts.
__attribute__((format(printf, 1, 2))) void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, args);
    va_end(args);
    std::printf("psx_bios_module: %s\n", s_last_msg);
    std::fflush(stdout);
}

void report_progress(float fraction, const char* text) {
    if (s_progress_fn) s_progress_fn(s_progress_ctx, fraction, text);
}

// Always returns null, so pointer functions can return its result directly and bool functions get
// false from `fail(...) != nullptr`. The text is formatted locally first; a null or zero-sized
// message buffer just drops it.
__attribute__((format(printf, 3, 4))) const PsxBiosBackend* fail(char* message, size_t size, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (message && size) std::snprintf(message, size, "%s", text);
    return nullptr;
}

// Null, empty and unreadable paths and directories all answer false; the error_code overload keeps
// a failed lookup from throwing.
bool file_exists(const char* path) {
    std::error_code ec;
    return path && path[0] && fs::is_regular_file(path, ec);
}

// Gets the size and CRC that select a profile. Empty files and files above 8 MiB are refused
// before any memory is allocated, and the outputs are written only when the whole file was read.
bool read_identity(const char* path, uint32_t* size, uint32_t* crc) {
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    if (ec || length < 1 || length > 8u * 1024u * 1024u) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    const bool whole = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!whole) return false;
    *size = uint32_t(length);
    *crc = crc32_compute(data.data(), data.size());
    return true;
}

// Errors are dropped here: if the directory could not be made, the builder cannot leave a module
// in it and build_module reports that.
void mkdirs_for(const char* file_path) {
    if (std::strlen(file_path) >= 1200) return;
    std::error_code ec;
    fs::create_directories(fs::path(file_path).parent_path(), ec);
}

// The digest record beside a module: the lowercase hex SHA-256 of the module file as it was built.
std::string digest_path(const char* module_path) { return std::string(module_path) + ".sha256"; }

// Produces 64 hex digits, high nibble first, so a byte 0xA7 becomes "a7". On failure the string is
// left as it was.
bool file_digest(const char* path, std::string* hex) {
    unsigned char digest[32];
    if (psx_sha256_file(path, digest) != 0) return false;  // 0 = read whole
    static const char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned char b : digest) hex->push_back(kDigits[b >> 4]), hex->push_back(kDigits[b & 15]);
    return true;
}

// Hashes the file as it now lies on disk, so it has to run after the builder has finished and
// before anything else touches the module.
bool record_digest(const char* module_path, std::string* error) {
    std::string hex;
    if (!file_digest(module_path, &hex)) {
        if (error) *error = "cannot read the module to record its digest";
        return false;
    }
    // The newline is only for readers of the file; digest_matches compares the first 64 bytes and
    // ignores what follows.
    hex.push_back('\n');
    return platform_write_file_atomic(digest_path(module_path), hex.data(), hex.size(), error);
}

// A missing, unreadable or short record counts as a mismatch, so a module without a usable record
// is rebuilt instead of loaded. The comparison is case-sensitive, which is why the writer sticks
// to lowercase.
bool digest_matches(const char* module_path) {
    std::FILE* f = std::fopen(digest_path(module_path).c_str(), "rb");
    if (!f) return false;
    char recorded[80] = {};
    const size_t n = std::fread(recorded, 1, sizeof recorded - 1, f);
    std::fclose(f);
    if (n < 64) return false;
    std::string actual;
    return file_digest(module_path, &actual) && std::memcmp(recorded, actual.data(), 64) == 0;
}

// Removes both files, since a module and its record are only meaningful together. Files that don't
// exist are no error, so this can be called before a first build.
void remove_module(const char* module_path) {
    std::error_code ec;
    fs::remove(module_path, ec);
    fs::remove(digest_path(module_path), ec);
}

// The builder's output: echoed as it arrives, cut into lines for the progress parser.
struct OutputLines {
    std::string line;
};

// Chunks arrive with no regard to line ends, so the unfinished tail waits in OutputLines for the
// next call. "emit: a\ncomp" reports "emit: a" and keeps "comp".
void on_output(void* user, const char* data, size_t length) {
    std::fwrite(data, 1, length, stdout);
    std::fflush(stdout);
    auto* lines = static_cast<OutputLines*>(user);
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\n') {
            psx_bios_module_report_line(lines->line.c_str());
            lines->line.clear();
            continue;
        }
        lines->line.push_back(data[i]);
        // Caps the buffer when output has no newline: a 2000-byte line is reported as 1023 bytes
        // and then 977. Only the first piece can match a stage prefix at its real start.
        if (lines->line.size() == 1023) {
            psx_bios_module_report_line(lines->line.c_str());
            lines->line.clear();
        }
    }
}

// The argv pointers borrow the strings in args, which must stay unchanged until the child has
// ended. Returns the child's code as platform_run_capture gives it.
int run_command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    OutputLines lines;
    const int code = platform_run_capture(argv.data(), on_output, &lines);
    // Output that ends without a newline would otherwise never reach the progress parser.
    if (!lines.line.empty()) psx_bios_module_report_line(lines.line.c_str());
    return code;
}

// The command line as the log shows it; the child gets the argument vector itself.
std::string quoted_command(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty()) text.push_back(' ');
        // Empty arguments are quoted too, or they would vanish from the logged line.
        const bool quote = a.empty() || a.find_first_of(" \t\"'\\$`") != std::string::npos;
        if (!quote) {
            text += a;
            continue;
        }
        text.push_back('"');
        for (char c : a) {
            if (c == '"' || c == '\\') text.push_back('\\');
            text.push_back(c);
        }
        text.push_back('"');
    }
    return text;
}

// Runs the builder for the dump; false with the reason in message when no module came out of it.
bool build_module(const PsxBiosToolchain& tc, const char* dump, const char* name, const char* module_path,
                  char* message, size_t size) {
    std::vector<std::string> args = {tc.python,     tc.script,       "--dump",     dump,
                                     "--toolchain", tc.root,         "--stem",     name,
                                     "--out",       module_path,     "--flavor",   "2",
                                     "--arch-abi",  kPlatformAbiTag, "--compiler", tc.has_gcc ? "gcc" : "tcc"};
    // With gcc chosen but no path in tc.gcc, which happens when only the overlay hook vouched for
    // it, no --gcc is passed and the builder has to find the compiler itself.
    if (!tc.has_gcc) {
        args.push_back("--tcc");
        args.push_back(tc.tcc);
    } else if (tc.gcc[0]) {
        args.push_back("--gcc");
        args.push_back(tc.gcc);
    }
    const std::string command = quoted_command(args);
    // The limit is measured on the quoted text, which is at least as long as the arguments joined
    // by spaces.
    if (command.size() > 6143) return fail(message, size, "build command too long") != nullptr;
    note("building %s backend from %s with %s (one-time; this can take a while)", name, dump,
         tc.has_gcc ? "gcc" : "tcc");
    report_progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", command.c_str());
    std::fflush(stdout);
    const int code = run_command(args);
    if (code != 0) return fail(message, size, "bios_module_build.py exited %d (see log above)", code) != nullptr;
    // Exit code 0 is not taken as proof. psx_bios_module_acquire deletes the old module before
    // building, so a file found here was written by this run.
    if (!file_exists(module_path))
        return fail(message, size, "builder reported success but wrote no module") != nullptr;
    return true;
}

// The module's way to a plugin's guest function: 1 when one ran at the address (never without the mod runtime).
int mod_dispatch_guest_function(CPUState* ctx, uint32_t address) {
    const auto run = g_mod_hooks.dispatch_guest_function;
    return run ? run(ctx, address) : 0;
}

}  // namespace

extern "C" {

void psx_bios_module_set_progress(void (*fn)(void*, float, const char*), void* user) {
    s_progress_fn = fn;
    s_progress_ctx = user;
}

int psx_bios_module_supported(const char* exe_dir) {
    PsxBiosToolchain tc;
    return probe_toolchain(exe_dir, &tc);
}

// Fills in paths under exe_dir/overlay_toolchain, then picks compilers. Python, the build script
// and the recompiler are all required; beyond them either gcc or tcc is enough. After a 0 return
// some paths may be filled in, so the result has to be checked before the struct is used.
int probe_toolchain(const char* exe_dir, PsxBiosToolchain* out) {
    std::memset(out, 0, sizeof *out);
    if (!exe_dir || !exe_dir[0]) return 0;
    std::snprintf(out->root, sizeof out->root, "%s/overlay_toolchain", exe_dir);
    std::snprintf(out->python, sizeof out->python, "%s/python/python%s", out->root, kPlatformExecutableSuffix);
    std::snprintf(out->script, sizeof out->script, "%s/bios_module_build.py", out->root);
    std::snprintf(out->recompiler, sizeof out->recompiler, "%s/kelvardin-bios%s", out->root, kPlatformExecutableSuffix);
    std::snprintf(out->tcc, sizeof out->tcc, "%s/tcc/tcc%s", out->root, kPlatformExecutableSuffix);
    char compiler_txt[1100];
    std::snprintf(compiler_txt, sizeof compiler_txt, "%s/compiler.txt", out->root);
    if (!file_exists(out->python) || !file_exists(out->script) || !file_exists(out->recompiler)) return 0;
    out->has_tcc = file_exists(out->tcc) ? 1 : 0;
    // The first line of compiler.txt may name a gcc. Trailing line ends and spaces are trimmed
    // because they would make the existence check fail; a path that doesn't exist leaves gcc empty
    // and the hook below decides.
    if (std::FILE* f = std::fopen(compiler_txt, "rb")) {
        char line[1100] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
            if (file_exists(line)) std::snprintf(out->gcc, sizeof out->gcc, "%s", line);
        }
        std::fclose(f);
    }
    if (out->gcc[0]) {
        out->has_gcc = 1;
        return 1;
    }
    // The hook is empty when no overlay runtime installed it, which counts as no gcc. Then tcc
    // alone can still make the toolchain usable.
    const auto toolchain_available = g_overlay_hooks.autocompile_toolchain_available;
    out->has_gcc = toolchain_available && toolchain_available() ? 1 : 0;
    return out->has_gcc || out->has_tcc;
}

const char* psx_bios_module_known_id(uint32_t crc, uint32_t size) {
    // The size must be exactly 0x80000 (524,288 bytes), so a file of another length is refused
    // even if its CRC is in the table.
    if (size != kPsxBiosSize) return nullptr;
    for (const KnownImage& k : kKnownImages)
        if (k.crc == crc) return k.name;
    return nullptr;
}

// Platform tag, module format, codegen hash and flavor are all part of the path, so changing one
// leads to a new file instead of reusing an old one. The CRC ends the name, as in
// SCPH-1001_37157331 plus the library extension. The host ABI number is not in the path;
// psx_bios_module_load checks it.
int psx_bios_module_cache_path(const char* exe_dir, const char* name, uint32_t crc, char* buffer, size_t size) {
    if (!exe_dir || !name || !buffer || size == 0) return 0;
    const int n = std::snprintf(buffer, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X%s", exe_dir, kPlatformAbiTag,
                                kPsxBiosModuleFormat, kPsxBiosModuleCodegenHash, kPsxBiosModuleFlavor, name, crc,
                                kPlatformSharedLibExtension);
    // snprintf returns the length it wanted, so n >= size means truncation, and a cut path could
    // name the wrong file. The 1400 matches the path buffers of the callers here.
    return n > 0 && size_t(n) < size && n < 1400 ? 1 : 0;
}

// Tests only that the file is there. The digest and the module's own identity are checked in
// psx_bios_module_acquire, which may still reject it and build again.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir) {
    uint32_t size = 0, crc = 0;
    if (!bios_path || !read_identity(bios_path, &size, &crc)) return 0;
    const char* name = psx_bios_module_known_id(crc, size);
    char path[1400];
    return name && psx_bios_module_cache_path(exe_dir, name, crc, path, sizeof path) && file_exists(path) ? 1 : 0;
}

// Clears the table first, so an entry added to the struct but not set here reads as null instead
// of garbage.
void psx_bios_module_fill_callbacks(PsxBiosHostCallbacks* c) {
    std::memset(c, 0, sizeof *c);
    c->size = sizeof *c;
    c->arith_overflow = psx_arith_overflow;
    c->break_trap = psx_break;
    c->unaligned_access = psx_unaligned_access;
    c->rfe_escape_check = psx_rfe_escape_check;
    c->dirty_ram_dispatch = dirty_ram_dispatch;
    c->dirty_ram_is_dirty = dirty_ram_is_dirty;
    c->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    c->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    c->game_address_in_text = psx_game_address_in_text;
    c->fntrace_is_game_started = fntrace_is_game_started;
    c->fntrace_record = fntrace_record;
    c->debug_server_trace_dispatch = debug_hook_trace_dispatch;
    c->debug_server_log_probe = debug_hook_log_probe;
    c->segment_miss_record_kind = psx_segment_miss_record_kind;
    c->bios_hle_hook = &g_psx_bios_hle_hook;
    // These entries are addresses of live globals, not snapshots: the module sees later changes
    // and can write to the host's own counters.
    c->dispatch_depth = &g_psx_dispatch_depth;
    c->dispatch_static_hits = &g_dispatch_static_hits;
    c->debug_current_func_addr = &g_debug_current_func_addr;
    c->bail_flattened = &g_psx_bail_flattened;
    c->ram_mask = &g_psx_ram_mask;
    c->frame_count = &s_frame_count;
    c->mod_guest_functions = &g_psx_mod_guest_function_plugins;
    c->mod_dispatch_guest_function = mod_dispatch_guest_function;
}

// Opens the library, checks its identity, initialises it and registers its backend, in that order.
// It does not look at the digest; psx_bios_module_acquire compares it beforehand, because opening
// a library can already run code in it.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* message, size_t size) {
    if (!file_exists(module_path)) return fail(message, size, "module file missing");
    char error[256];
    PlatformDynlib* library = platform_dynlib_open(module_path, error, sizeof error);
    if (!library) return fail(message, size, "dlopen failed (%s)", error);
    using AbiFn = uint32_t (*)();
    using InitFn = int (*)(const void*, const PsxBiosHostCallbacks*);
    using BackendFn = const PsxBiosBackend* (*)();
    auto abi = reinterpret_cast<AbiFn>(platform_dynlib_symbol(library, "psx_bios_module_abi"));
    auto codegen = reinterpret_cast<AbiFn>(platform_dynlib_symbol(library, "psx_bios_module_codegen_hash"));
    auto init = reinterpret_cast<InitFn>(platform_dynlib_symbol(library, "psx_bios_module_init"));
    auto backend_fn = reinterpret_cast<BackendFn>(platform_dynlib_symbol(library, "psx_bios_module_backend"));
    const PsxBiosBackend* result = nullptr;
    // All four exports are needed before any is called. ABI comes next, then codegen hash, so init
    // never receives a callback table laid out for a different ABI.
    if (!abi || !codegen || !init || !backend_fn) {
        fail(message, size, "not a BIOS module (exports missing)");
    } else if (abi() != kPsxBiosModuleAbi) {
        fail(message, size, "ABI tag %08x != host %08x", abi(), kPsxBiosModuleAbi);
    } else if (codegen() != kPsxBiosModuleCodegenHash) {
        fail(message, size, "codegen hash %08x != host %08x", codegen(), kPsxBiosModuleCodegenHash);
    } else {
        // The table lives on this stack frame, so a module that uses it after init must copy it
        // during the call.
        PsxBiosHostCallbacks callbacks;
        psx_bios_module_fill_callbacks(&callbacks);
        const auto overlay_callbacks = g_overlay_hooks.callbacks;
        // Without an overlay runtime the first argument is null; the module either copes with that
        // or refuses by returning 0.
        if (!init(overlay_callbacks ? overlay_callbacks() : nullptr, &callbacks)) {
            fail(message, size, "module init refused the callback tables");
        } else {
            const PsxBiosBackend* backend = backend_fn();
            // Only the image record and the two dispatch entries are required. Kernel bodies and
            // patch ranges are not checked, so they may be absent.
            if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call) {
                fail(message, size, "module descriptor incomplete");
            } else if (!psx_bios_register(backend)) {
                fail(message, size, "backend registry full");
            } else {
                result = backend;
            }
        }
    }
    // Every rejection above ends here with result still null, so the library is closed in one
    // place. After success it must stay open, since the registered backend's functions and data
    // belong to it.
    if (!result) {
        platform_dynlib_close(library);
        return nullptr;
    }
    note("loaded %s (%s, CRC %08X)", module_path, result->image->id ? result->image->id : "?", result->image->crc32);
    return result;  // the library stays loaded for the rest of the run
}

// Tries the cheapest source first: a backend already registered, then the cached module, then a
// build. Each failure puts its reason in message, and a null result means no backend was
// registered for this image.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* message, size_t size) {
    if (!psx_bios_bundled()) return fail(message, size, "no bundled backend (setup host)");
    uint32_t image_size = 0, crc = 0;
    if (!bios_path || !read_identity(bios_path, &image_size, &crc))
        return fail(message, size, "cannot read the BIOS file");
    const char* name = psx_bios_module_known_id(crc, image_size);
    if (!name) return fail(message, size, "no shipped profile matches this image (size/CRC)");
    // The registry ends at the first null entry. Finding the image here keeps a second request
    // from loading the same module and registering it twice.
    for (uint32_t i = 0;; ++i) {
        const PsxBiosBackend* b = psx_bios_registry_get(i);
        if (!b) break;
        if (b->image && b->image->crc32 == crc && b->image->size == kPsxBiosSize) return b;
    }
    char module_path[1400];
    if (!psx_bios_module_cache_path(exe_dir, name, crc, module_path, sizeof module_path))
        return fail(message, size, "cache path too long");
    if (file_exists(module_path)) {
        char why[256] = {};
        const PsxBiosBackend* b = nullptr;
        // The digest comes first so that a file that fails it is never opened as a library.
        // Whichever check fails, its reason ends up in why.
        if (!digest_matches(module_path))
            std::snprintf(why, sizeof why, "file digest does not match its build record");
        else
            b = psx_bios_module_load(module_path, why, sizeof why);
        if (b) return b;
        note("cached module %s rejected: %s (rebuilding)", module_path, why);
        // The rejected file goes even when building is not allowed; such a call then ends with
        // "not built yet".
        remove_module(module_path);
    }
    if (!allow_build) return fail(message, size, "not built yet");
    PsxBiosToolchain tc;
    if (!probe_toolchain(exe_dir, &tc))
        return fail(message, size, "no overlay toolchain beside the executable (or no compiler)");
    mkdirs_for(module_path);
    // A leftover digest record must not vouch for whatever the builder writes next.
    remove_module(module_path);
    if (!build_module(tc, bios_path, name, module_path, message, size)) return nullptr;
    std::string error;
    // The record is made before the first load, and without one the module is removed, because the
    // next run would reject it anyway.
    if (!record_digest(module_path, &error)) {
        remove_module(module_path);
        return fail(message, size, "cannot record the built module's digest: %s", error.c_str());
    }
    char why[256] = {};
    const PsxBiosBackend* b = psx_bios_module_load(module_path, why, sizeof why);
    // A fresh module passes the same identity checks as a cached one. There is no second attempt:
    // a builder that doesn't match this host would only produce the same result again.
    if (!b) return fail(message, size, "freshly built module rejected: %s", why);
    return b;
}

// Turns a line of builder output into a fraction, or -1 when it marks no stage. Works without a
// callback too, returning just the fraction.
float psx_bios_module_report_line(const char* line) {
    while (*line == ' ') ++line;
    // Blank lines and lines with this text stay in the echoed log but never reach the progress
    // callback.
    if (!*line || std::strstr(line, "opcode 0x2F")) return -1.0f;
    struct Prefix {
        const char* prefix;
        float fraction;
        const char* text;
    };
    // The first matching prefix wins. A null text shows the builder's own line, as for "dump:".
    // The 1.0 stage is reported while the builder is still being read, before the digest is
    // recorded and the module loaded.
    static const Prefix kPrefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    float fraction = -1.0f;
    const char* fixed = nullptr;
    for (const Prefix& p : kPrefixes)
        if (std::strncmp(line, p.prefix, std::strlen(p.prefix)) == 0) {
            fraction = p.fraction;
            fixed = p.text;
            break;
        }
    if (!s_progress_fn) return fraction;
    char text[200];
    if (fixed) {
        std::snprintf(text, sizeof text, "%s", fixed);
    } else {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
        // Cuts the line to 199 bytes to leave room for the terminator.
        if (n > sizeof text - 1) n = sizeof text - 1;
        std::memcpy(text, line, n);
        text[n] = '\0';
    }
    // Unrecognised lines are passed on with fraction -1, so the callback must accept a negative
    // value and not treat it as a position.
    report_progress(fraction, text);
    return fraction;
}

}  // extern "C"
