// Runtime files beside the executable, the remembered disc and BIOS choices, and the start-up dialogs
// (message boxes and the file picker), each with a headless answer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Start-up flags: while g_headless or g_hidden_window is set no dialog is shown (the text goes to stderr).
extern bool g_headless;
extern bool g_headless_opengl;
extern bool g_hidden_window;

// The paths the start-up works out once and hands on: the executable's folder (settings, remembered choices and
// bundled files beside it), then, as they are chosen, the disc and the BIOS. The writable-state folder is the
// settings' memcard_dir, which the start-up settles.
struct StartupPaths {
    std::filesystem::path exe_dir;
    std::filesystem::path disc;
    std::filesystem::path bios;
};

// The executable's folder: the system's name for the running image, else APPIMAGE's or argv0's folder, else ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);
std::filesystem::path anchor_on_exe_dir(const std::filesystem::path& exe_dir, const std::filesystem::path& path);
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& name);
std::filesystem::path resolve_existing_runtime_path(const char* name, const std::filesystem::path& exe_dir);
std::filesystem::path sidecar_cfg_path(const std::filesystem::path& exe_dir, const char* file_name);
std::filesystem::path read_cached_path(const std::filesystem::path& exe_dir, const char* file_name);
// Replaces the remembered choice through a temporary file; a failure is skipped silently.
void write_cached_path(const std::filesystem::path& exe_dir, const char* file_name,
                       const std::filesystem::path& chosen);

// Dialog icons.
enum class DialogIcon { Information, Warning, Error };

// Prints "title: text" to stderr, then shows a message box unless headless or hidden.
void show_dialog(DialogIcon icon, const char* title, const std::string& text);
inline void launcher_warning(const char* title, const std::string& text) {
    show_dialog(DialogIcon::Warning, title, text);
}
// A message box with buttons; returns the index of the chosen button, -1 when closed. Headless or hidden:
// the text goes to stderr and the answer is the next of ZORVANE_DIALOG_BUTTON's comma-separated button
// indexes (-1 once they run out). A box SDL cannot show puts its text, its buttons and the reason on stderr
// and answers -1.
int show_button_dialog(const char* title, const std::string& text, const std::vector<std::string>& buttons);
// Test hook: the scripted answers of the next dialogs, replacing ZORVANE_DIALOG_BUTTON.
void dialog_script_set_for_test(const std::vector<int>& answers);

// How the picker answers: the headless refusal, a scripted answer, a desktop picker, or none available.
enum class PickerKind { Refused, Scripted, Zenity, Kdialog, Unavailable };
PickerKind picker_kind();
// Asks the user for an existing file. filter is the list of patterns ("*.cue;*.bin"), "" for all files.
// True when a file was chosen (written to out); out is untouched otherwise. ZORVANE_PICKER_ANSWER, when set,
// answers instead of a desktop picker (empty = cancel), so tests never block.
bool pick_runtime_file(const char* title, const char* filter, std::filesystem::path& out, const char* option);

// Test hook: the module file name used instead of asking the system (null: ask the system again).
void runtime_files_set_module_path_for_test(const char* path);
