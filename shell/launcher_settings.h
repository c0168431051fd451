// Launcher settings file ("zorvane-port.ini" beside the executable): the record the external launcher and
// the in-game menus write, and its export to the environment at start-up.
#pragma once

#include <filesystem>
#include <map>
#include <string>

inline constexpr size_t kLauncherSettingsMaxBytes = size_t(1) << 20;

struct ZorvanePortConfig {
    std::filesystem::path path;
    std::map<std::string, std::string> values;

    // Replaces path, empties values and reads the file; a file that cannot be read leaves values empty (a file
    // that is there but is no regular file or is larger than kLauncherSettingsMaxBytes is named on stderr).
    void load(const std::filesystem::path& file);
    // The key's value (an empty value too), or def when the key is absent.
    std::string get(const std::string& key, const std::string& def) const;
    // The value as a whole base-10 number in -1..32767, else def.
    int number(const std::string& key, int def) const;
    // Writes through "<path>.tmp", keeps the old file as "<path>.bak"; true on success. On failure the
    // settings file keeps its old contents (or is restored from the backup).
    bool save() const;
};

// The process's one instance.
extern ZorvanePortConfig zorvane_port;

// Exports the known keys of zorvane_port. Before zorvane_port_environment_freeze the values go into the
// process environment (start-up calls it before any thread starts); afterwards the environment is never
// written again (setenv is not safe while other threads run) and the values go to the runtime's own copy,
// which zorvane_env answers from.
void zorvane_port_environment();
// Called once before the first thread starts.
void zorvane_port_environment_freeze();
// An exported variable: the runtime's own copy when a later export set it, else the process environment.
std::string zorvane_env(const char* name, const char* def = "");
bool zorvane_env_set(const char* name);

// Test hook: the rename used by save (null restores std::rename).
void zorvane_port_set_rename_for_test(int (*rename_fn)(const char* from, const char* to));
// Test hook: back to start-up, exporting into the process environment with an empty runtime copy.
void zorvane_port_environment_reset_for_test();
