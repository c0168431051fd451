// The executable as the demo tests run it: a private copy beside its ROM in dir/bin, started from dir/work on
// SDL's dummy drivers with a clean environment.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scene_support.h"

namespace demo_port {

struct PortRun {
    int status = -1;
    std::string out, err;
};

// dir/bin holds the executable and its ROM (made on the first call) and, when `settings` is not empty, it as the
// settings.toml beside them. The run has the environment `env` (assignments separated by blanks) and the
// arguments `args`; what it printed is in the result.
inline PortRun run_port_with(const std::filesystem::path& dir, const std::string& env, const std::string& args,
                             const std::string& settings = "") {
    namespace fs = std::filesystem;
    using scenes::quoted;
    if (!fs::exists(dir / "bin" / "zorvane-port")) {
        fs::create_directories(dir / "bin" / "bios");
        fs::create_directories(dir / "work");
        fs::copy_file(fs::path(ZP_BINARY_DIR) / "zorvane-port", dir / "bin" / "zorvane-port");
        fs::copy_file(fs::path(ZP_BINARY_DIR) / "bios" / "zidizedo.bin", dir / "bin" / "bios" / "zidizedo.bin");
    }
    if (!settings.empty()) std::ofstream(dir / "bin" / "settings.toml") << settings;
    std::string command = "cd ";
    command.append(quoted((dir / "work").string()))
        .append(" && exec timeout 300 env -u PSX_HEADLESS -u DISPLAY PATH=/nonexistent SDL_VIDEODRIVER=dummy "
                "SDL_AUDIODRIVER=dummy HOME=")
        .append(quoted(dir.string()))
        .append(" " + env + " ")
        .append(quoted((dir / "bin" / "zorvane-port").string()))
        .append(" " + args + " >")
        .append(quoted((dir / "out.txt").string()))
        .append(" 2>")
        .append(quoted((dir / "err.txt").string()));
    const int raw = std::system(command.c_str());
    PortRun r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = scenes::read_text(dir / "out.txt");
    r.err = scenes::read_text(dir / "err.txt");
    return r;
}

}  // namespace demo_port
