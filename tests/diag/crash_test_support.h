// Running a child program in a folder of its own and reading JSON fields back through Python's parser.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct ChildResult {
    int exit_code = -1;   // when it exited
    int term_signal = 0;  // when a signal ended it
    std::string output;
};

// A fresh, empty folder in the test program's own temporary working folder (removed with it when the program
// ends), unique to this process and name.
inline std::filesystem::path crash_test_folder(const std::string& name) {
    const auto dir = std::filesystem::current_path() / ("zp_crash_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs program with args in folder, stdout and stderr captured. With signal_after_ready, the signal is sent
// each time the child prints a line "ready", at most signal_count times.
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, int signal_after_ready = 0, int signal_count = 1) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0) _exit(120);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    close(fds[1]);
    char buffer[4096];
    int signalled = 0;
    size_t seen = 0;
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, size_t(n));
        for (size_t at; signal_after_ready && signalled < signal_count &&
                        (at = result.output.find("ready\n", seen)) != std::string::npos;) {
            seen = at + 6;
            kill(pid, signal_after_ready);
            ++signalled;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

// The fields at the dotted paths of a JSON file, each as compact JSON ("<missing>" when absent). Element 0 is
// "valid" when the whole file parses, else the parser's complaint.
inline std::vector<std::string> json_fields(const std::filesystem::path& file, const std::vector<std::string>& paths) {
    std::string command =
        std::string(ZP_PYTHON) + " '" + ZP_SOURCE_DIR + "/tests/diag/json_fields.py' '" + file.string() + "'";
    for (const std::string& p : paths) command += " '" + p + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(char(c));
        }
    }
    pclose(pipe);
    return lines;
}

// The files in folder whose names start with prefix.
inline std::vector<std::filesystem::path> files_starting_with(const std::filesystem::path& folder,
                                                              const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0 && e.path().extension() == ".json")
            found.push_back(e.path());
    return found;
}
