// Helpers of the shell tests: a private temporary folder and a file writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "zp-shell-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path = std::filesystem::weakly_canonical(templ);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path / p; }
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

#include <sys/wait.h>

#include <map>

#include "platform/file_read.h"

// What a run of the executable printed and how it ended.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// A private copy of the executable in t/bin beside the built-in BIOS image, and the trusted decoder when asked
// (so the launcher settings, remembered choices and mods beside it are the test's own), run from t/work.
struct ExecutableCopy {
    std::filesystem::path exe;

    explicit ExecutableCopy(const TempFolder& t, bool with_decoder = false) {
        namespace fs = std::filesystem;
        fs::create_directories(t / "bin" / "bios");
        exe = t / "bin" / "zorvane-port";
        std::error_code ec;
        fs::create_hard_link(fs::path(ZP_BINARY_DIR) / "zorvane-port", exe, ec);
        if (ec) fs::copy_file(fs::path(ZP_BINARY_DIR) / "zorvane-port", exe);
        const fs::path rom = fs::path(ZP_BINARY_DIR) / "bios" / "zidizedo.bin";
        if (fs::exists(rom)) fs::copy_file(rom, t / "bin" / "bios" / "zidizedo.bin");
        const fs::path decoder = fs::path(ZP_BINARY_DIR) / "xdelta3";
        if (with_decoder && fs::is_symlink(decoder)) fs::copy_symlink(decoder, t / "bin" / "xdelta3", ec);
        fs::create_directories(t / "work");
    }

    // Runs the copy from t/work with a clean set of the variables the start-up reads. No desktop picker is on
    // PATH, and SDL uses its dummy drivers. A run that reaches the guest ends after `frames` frames unless env
    // says otherwise; the timeout only guards against a hang (a run that must end at start-up gives a short one,
    // so a hang fails the test well within its time).
    ProgramRun run(const TempFolder& t, const std::string& args, const std::map<std::string, std::string>& env,
                   const char* frames, int timeout_s = 120) const {
        const std::string cmd = command(t, args, env, frames, t / "out.txt", t / "err.txt", timeout_s);
        ProgramRun r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = captured(t / "out.txt");
        r.err = captured(t / "err.txt");
        return r;
    }

    // The shell command of such a run (in a sub-shell, so that several can run at once), its output in the files.
    std::string command(const TempFolder& t, const std::string& args, const std::map<std::string, std::string>& env,
                        const char* frames, const std::filesystem::path& out, const std::filesystem::path& err,
                        int timeout_s = 120) const {
        std::map<std::string, std::string> all = {{"ZORVANE_EXIT_AFTER_FRAMES", frames}};
        for (const auto& [k, v] : env) all[k] = v;
        std::string cmd = "(cd '" + (t / "work").string() + "' && exec timeout " + std::to_string(timeout_s) +
                          " env -u PSX_HEADLESS -u DISPLAY "
                          "-u ZORVANE_PICKER_ANSWER -u PS1_ZORVANE_FILL_SCREEN -u PSX_NETPLAY -u KELVARDIN_XDELTA3 "
                          "PATH=/nonexistent SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";
        for (const auto& [k, v] : all) cmd += " " + k + "='" + v + "'";
        return cmd + " '" + exe.string() + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "')";
    }

    static std::string captured(const std::filesystem::path& p) {
        std::string bytes;
        if (!platform_read_regular_file(p, size_t(64) << 20, bytes)) ADD_FAILURE() << "cannot read " << p;
        return bytes;
    }
};
