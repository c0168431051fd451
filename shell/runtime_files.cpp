/*
 * Locates the program's run-time files, remembers the user's choices and asks for what is missing.
 * Lookups start from the executable's folder, which is also where a choice is stored and against
 * which it is resolved when read back. Questions go through SDL message boxes or a zenity or
 * kdialog child process whose output holds the chosen path. In headless or hidden-window runs no
 * window opens: messages go to standard error, button dialogs take scripted answers and the file
 * picker refuses.
 */
#include "shell/runtime_files.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/host_paths.h"
#include "platform/process.h"

// Passed to the spawned picker, which needs this process's environment, for example to find the
// display.
extern char** environ;

bool g_headless = false;
bool g_headless_opengl = false;
bool g_hidden_window = false;

namespace fs = std::filesystem;
using KelvardinV4::host_path_is_absolute;

namespace {

// When set, replaces the /proc/self/exe lookup but obeys the same length limit.
std::optional<std::string> s_module_path_for_test;

constexpr size_t kModuleNameUnits = 1040;

// The running module's file name; empty when unavailable or too long to be whole.
std::string module_file_name() {
    if (s_module_path_for_test) return s_module_path_for_test->size() < kModuleNameUnits ? *s_module_path_for_test : "";
    char buf[kModuleNameUnits];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long name without an error and adds no NUL. A result that fills all 1040
    // bytes may therefore be cut and is refused; 1039 bytes are accepted.
    if (n <= 0 || size_t(n) >= kModuleNameUnits) return {};
    return std::string(buf, size_t(n));
}

// Absolute without throwing; empty when the platform cannot make it absolute.
fs::path absolute_or_empty(const fs::path& p) {
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

// Does not follow links, so a dangling symbolic link still exists here. A path that cannot be
// examined counts as missing.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool headless_or_hidden() { return g_headless || g_hidden_window; }

// Runs program with argv (no shell) and returns its first output line; nullopt when it failed or the user
// cancelled (non-zero status).
std::optional<std::string> run_and_read_line(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; its standard error stays that of
    // this process.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn is
    // done.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed right after this; if it stayed open, the read loop below
    // would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns its error number directly instead of through errno.
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    // A shutdown signal while the picker is open ends it with the program.
    platform_process_note_waited_child(pid, 0);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    // The output is read to its end before this wait, since a child blocked on a full pipe would
    // never exit. A signal that interrupts the wait only restarts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once the child is reaped, the system may give its number to another process, so the note
    // must not outlive it.
    platform_process_note_waited_child(0, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const size_t nl = out.find('\n');
    if (nl != std::string::npos) out.resize(nl);
    // Success with an empty first line counts as no answer, like a cancelled picker.
    if (out.empty()) return std::nullopt;
    return out;
}

bool on_path(const char* program) {
    const char* path = platform_env_string("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(start, end - start);
        // Empty entries are skipped: "/usr/bin::/bin" is searched as two folders, not as two and
        // the current one.
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Tries the running module, then APPIMAGE, then argv[0]. The result is never empty; the last
// resort is the current folder.
fs::path exe_dir_from_argv(const char* argv0) {
    const std::string module = module_file_name();
    if (!module.empty()) {
        fs::path dir = fs::path(module).parent_path();
        if (!dir.empty()) return dir;
    }
    // A bare file name has no folder part and says nothing about where the executable is.
    auto folder_of = [](const char* text) -> fs::path {
        if (!text || !*text || fs::path(text).parent_path().empty()) return {};
        return absolute_or_empty(text).parent_path();
    };
    if (fs::path dir = folder_of(platform_env_string("APPIMAGE")); !dir.empty()) return dir;
    if (fs::path dir = folder_of(argv0); !dir.empty()) return dir;
    return ".";
}

fs::path anchor_on_exe_dir(const fs::path& exe_dir, const fs::path& path) {
    // An empty path means nothing was chosen and must not turn into the executable's folder.
    if (path.empty()) return path;
    return KelvardinV4::host_resolve(exe_dir, path);
}

// Returns the folder that contains name, not the path of name itself. Starting at /a/b/c with the
// file in /a, it checks /a/b/c and /a/b, then returns /a. A start that is not a folder is replaced
// by its parent.
fs::path find_upward(const fs::path& start, const fs::path& name) {
    fs::path folder = absolute_or_empty(start);
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::current_path(ec);
        if (ec) return {};
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    while (!folder.empty()) {
        if (exists_any(folder / name)) return folder;
        fs::path parent = folder.parent_path();
        // The root is its own parent, so without this test the loop would not end there.
        if (parent.empty() || parent == folder) return {};
        folder = parent;
    }
    return {};
}

// Looks first at the name as given, which for a relative one means the current folder, then beside
// the executable, then in the folders above it. The result is absolute, or empty when nothing was
// found.
fs::path resolve_existing_runtime_path(const char* name, const fs::path& exe_dir) {
    if (!name || !*name) return {};
    const fs::path p = name;
    if (exists_any(p)) return absolute_or_empty(p);
    // A missing absolute path is not searched for elsewhere.
    if (host_path_is_absolute(p)) return {};
    const fs::path& dir = exe_dir;
    if (exists_any(dir / p)) return absolute_or_empty(dir / p);
    const fs::path found = find_upward(dir, p);
    if (found.empty()) return {};
    return absolute_or_empty(found / p);
}

fs::path sidecar_cfg_path(const fs::path& exe_dir, const char* file_name) { return exe_dir / file_name; }

fs::path read_cached_path(const fs::path& exe_dir, const char* file_name) {
    // One path on its first line; a remembered choice that is not a small regular file is no choice.
    constexpr size_t kCachedPathMax = 64 * 1024;
    std::string text;
    FileReadError error;
    if (!platform_read_regular_file(sidecar_cfg_path(exe_dir, file_name), kCachedPathMax, text, &error)) {
        // Nothing remembered yet is the normal first run; anything else there is named.
        if (error.fault != FileReadFault::cannot_open || error.os_error != ENOENT)
            std::fprintf(stderr, "kelvardin: %s %s; the remembered choice is not used\n",
                         sidecar_cfg_path(exe_dir, file_name).string().c_str(),
                         platform_file_read_problem(error).c_str());
        return {};
    }
    // Without a newline the whole text is the line. The loop below strips a carriage return, so
    // "a.cue\r\n" yields "a.cue".
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    // No file name holds a NUL byte: the system would take the part before it, another file than remembered.
    if (line.find('\0') != std::string::npos) {
        std::fprintf(stderr, "kelvardin: %s holds a path with a NUL byte in it; the remembered choice is not used\n",
                     sidecar_cfg_path(exe_dir, file_name).string().c_str());
        return {};
    }
    // Resolved against the same folder that write_cached_path made it relative to.
    return anchor_on_exe_dir(exe_dir, fs::path(line));
}

void write_cached_path(const fs::path& exe_dir, const char* file_name, const fs::path& chosen) {
    // Stored relative to the executable's folder, so a choice inside that folder survives moving
    // the whole folder.
    std::string text = KelvardinV4::relative_to_folder(chosen, exe_dir).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    text += '\n';
    platform_write_file_atomic(sidecar_cfg_path(exe_dir, file_name), text.data(), text.size(), nullptr);
}

void show_dialog(DialogIcon icon, const char* title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title, text.c_str());
    if (headless_or_hidden()) return;
    const Uint32 flags = icon == DialogIcon::Information ? SDL_MESSAGEBOX_INFORMATION
                         : icon == DialogIcon::Warning   ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_ERROR;
    // Without a display SDL refuses the box at once; the text is already on stderr.
    SDL_ShowSimpleMessageBox(flags, title, text.c_str(), nullptr);
}

namespace {

// Scripted button answers: ZORVANE_DIALOG_BUTTON holds comma-separated button indexes, one per dialog in
// order; when they run out every further dialog counts as closed.
std::vector<int> s_dialog_script;
size_t s_dialog_script_next = 0;
// Set before the variable is read, so that happens once; the test hook sets it too, which keeps
// the environment from replacing its answers.
bool s_dialog_script_loaded = false;

// "0,,2" answers 0, then -1 for the empty item, then 2, and -1 from then on. Text that is not a
// number reads as 0.
int next_scripted_button() {
    if (!s_dialog_script_loaded) {
        s_dialog_script_loaded = true;
        if (const char* v = platform_env_string("ZORVANE_DIALOG_BUTTON")) {
            std::string all = v;
            size_t start = 0;
            while (start <= all.size() && !all.empty()) {
                size_t end = all.find(',', start);
                if (end == std::string::npos) end = all.size();
                const std::string item = all.substr(start, end - start);
                s_dialog_script.push_back(item.empty() ? -1 : std::atoi(item.c_str()));
                start = end + 1;
            }
        }
    }
    return s_dialog_script_next < s_dialog_script.size() ? s_dialog_script[s_dialog_script_next++] : -1;
}

}  // namespace

void dialog_script_set_for_test(const std::vector<int>& answers) {
    s_dialog_script = answers;
    s_dialog_script_next = 0;
    s_dialog_script_loaded = true;
}

// Returns the index of the pressed button, or -1 when the dialog was closed or could not be shown.
int show_button_dialog(const char* title, const std::string& text, const std::vector<std::string>& buttons) {
    if (headless_or_hidden()) {
        std::fprintf(stderr, "%s: %s\n", title, text.c_str());
        const int i = next_scripted_button();
        // A scripted index outside this dialog's buttons counts as closing it, but the answer is
        // used up all the same.
        return i >= 0 && size_t(i) < buttons.size() ? i : -1;
    }
    std::vector<SDL_MessageBoxButtonData> data;
    // Each button's id is its index, so the value SDL reports can be returned directly. The texts
    // are borrowed from buttons, which outlives the box.
    for (size_t i = 0; i < buttons.size(); ++i) data.push_back({0, int(i), buttons[i].c_str()});
    SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr,     title,  text.c_str(),
                           int(data.size()),           data.data(), nullptr};
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0) return chosen;
    // No box came up (SDL draws them with zenity where it can find no other way): the player learns what the
    // menu holds and why it did not open, instead of nothing.
    std::string choices;
    for (const std::string& b : buttons) choices += (choices.empty() ? "" : ", ") + b;
    std::fprintf(stderr,
                 "%s: %s\n  [%s]\nkelvardin: the menu \"%s\" could not be shown (SDL: %s); the menus are "
                 "message boxes: install zenity to see them\n",
                 title, text.c_str(), choices.c_str(), title, SDL_GetError());
    return -1;
}

// The order sets the precedence: a headless or hidden run refuses even when a scripted answer is
// set, and zenity is preferred when both programs are installed.
PickerKind picker_kind() {
    if (headless_or_hidden()) return PickerKind::Refused;
    if (platform_env_string("ZORVANE_PICKER_ANSWER")) return PickerKind::Scripted;
    if (on_path("zenity")) return PickerKind::Zenity;
    if (on_path("kdialog")) return PickerKind::Kdialog;
    return PickerKind::Unavailable;
}

// out is written only when the function returns true; after a refusal, a cancel or an unusable
// answer it keeps its old value.
bool pick_runtime_file(const char* title, const char* filter, fs::path& out, const char* option) {
    std::optional<std::string> answer;
    switch (picker_kind()) {
    case PickerKind::Refused:
        std::fprintf(stderr,
                     "kelvardin: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     title, option);
        return false;
    case PickerKind::Scripted: {
        const std::string v = platform_env_string("ZORVANE_PICKER_ANSWER");
        // An empty scripted answer leaves answer unset and so plays a cancelled picker.
        if (!v.empty()) answer = v;
        break;
    }
    case PickerKind::Zenity: {
        std::vector<std::string> args = {"zenity", "--file-selection", std::string("--title=") + title};
        if (filter && *filter) {
            // The pickers expect patterns separated by spaces, so "*.cue;*.bin" becomes "*.cue
            // *.bin".
            std::string patterns = filter;
            for (char& c : patterns)
                if (c == ';') c = ' ';
            args.push_back(std::string("--file-filter=") + patterns);
        }
        answer = run_and_read_line(args);
        break;
    }
    case PickerKind::Kdialog: {
        std::string patterns = filter && *filter ? filter : "*";
        for (char& c : patterns)
            if (c == ';') c = ' ';
        answer = run_and_read_line({"kdialog", "--title", title, "--getopenfilename", ".", patterns});
        break;
    }
    case PickerKind::Unavailable:
        std::fprintf(stderr,
                     "kelvardin: no file picker is installed (zenity or kdialog) to ask for '%s'.\n  Supply it on the "
                     "command line:  %s <path>\n",
                     title, option);
        return false;
    }
    if (!answer) return false;
    // The overload with an error code returns false for a path that cannot be examined instead of
    // throwing. Scripted answers pass the same test.
    std::error_code ec;
    if (!fs::is_regular_file(*answer, ec)) return false;  // the picker only offers existing files
    out = *answer;
    return true;
}

// Null brings back the real lookup, while an empty string makes the module name count as
// unavailable.
void runtime_files_set_module_path_for_test(const char* path) {
    if (path)
        s_module_path_for_test = path;
    else
        s_module_path_for_test.reset();
}
