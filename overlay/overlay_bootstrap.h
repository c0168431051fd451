// The overlay start-up: where captures are stored, the loader's start, the toolchain beside the executable,
// the compiler command and the compile driver's configuration. Also the choice between the gcc and tcc tiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
// Backend codes: 1 "gcc", 2 "auto", 3 "tcc", 4 "auto-no-gcc"; a resolution is always 1 or 3.
int overlay_backend_resolve(const char* want, int gcc_toolchain);
const char* overlay_backend_name(int code);
// The last resolution's line (nothing prints it).
const char* overlay_backend_last_message_for_test(void);
int code_provider_init(const char* requested_backend, int gcc_available);
}

struct OverlayBootstrapInputs {
    std::filesystem::path exe_dir;       // E
    std::filesystem::path project_root;  // base of relative paths and the compiler's working folder
    std::string game_id;
    bool history = false;
    std::string persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::string gcc_cmd, tcc_cmd;
    std::string game_config_path;     // empty: none known
    std::filesystem::path cache_dir;  // empty: E / "cache" (a test tool names its own)
};

// The toolchain's pieces the built command names.
struct OverlayToolchain {
    std::filesystem::path folder;  // T
    std::string python;            // bundled interpreter, else "python3" from PATH
    bool python_present = false;
    std::string gcc;  // G: from compiler.txt, or empty
};

OverlayToolchain overlay_toolchain_discover(const std::filesystem::path& exe_dir);
// The built compile command for "gcc" or "tcc", as an argument vector.
std::vector<std::string> overlay_build_compile_argv(const char* compiler, const OverlayToolchain& t,
                                                    const std::string& captures, const std::string& game_config,
                                                    const std::string& cache_dir);
// The capture file the bootstrap would use (environment, then ".kelvardin.env"/".env" files), before any folder
// is created.
std::filesystem::path overlay_capture_location(const std::filesystem::path& exe_dir,
                                               const std::filesystem::path& project_root, const std::string& game_id);
// Runs the whole start-up; may throw std::runtime_error("overlay capture path exceeds runtime limit").
void overlay_bootstrap(const OverlayBootstrapInputs& in);
