#include "shell/launcher_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>

#include "config/settings_table.h"
#include "platform/env.h"
#include "platform/file_read.h"

ZorvanePortConfig zorvane_port;

namespace {

int (*s_rename)(const char*, const char*) = std::rename;

bool test_original_switch() {
    const char* v = platform_env_string("PS1_ZORVANE_TEST_ORIGINAL");
    return v && v[0] == '1';
}

// After the freeze the exported values live here, guarded for readers on other threads.
std::mutex s_env_mutex;
bool s_env_frozen = false;
std::map<std::string, std::string> s_env_copy;

void export_value(const char* name, const std::string& value) {
    std::lock_guard<std::mutex> lock(s_env_mutex);
    if (s_env_frozen)
        s_env_copy[name] = value;
    else
        setenv(name, value.c_str(), 1);
}

}  // namespace

void ZorvanePortConfig::load(const std::filesystem::path& file) {
    path = file;
    values.clear();
    // Read like every file a user names: a FIFO or a huge file there must not hold start-up.
    std::string text;
    FileReadError error;
    if (!platform_read_regular_file(file, kLauncherSettingsMaxBytes, text, &error)) {
        if (error.fault != FileReadFault::cannot_open || error.os_error != ENOENT)
            std::fprintf(stderr, "kelvardin: %s %s; its settings are not used\n", file.string().c_str(),
                         platform_file_read_problem(error).c_str());
        return;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || line[0] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string ZorvanePortConfig::get(const std::string& key, const std::string& def) const {
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

int ZorvanePortConfig::number(const std::string& key, int def) const {
    const std::string text = get(key, "");
    if (text.empty()) return def;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return def;
    if (v < -1 || v > 32767) return def;
    return int(v);
}

bool ZorvanePortConfig::save() const {
    // A settings file kept behind a link is written where the link points: the link stays a link, and the
    // new file keeps the old one's permissions.
    std::error_code ec;
    std::filesystem::path real = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        real = std::filesystem::weakly_canonical(path, ec);
        if (ec) return false;
    }
    const std::string target = real.string();
    const std::string tmp = target + ".tmp";
    const std::string bak = target + ".bak";
    struct stat old_st {};
    const bool had_old = ::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode);
    // A fresh temporary: whatever lies at its name (a link, an old temporary) is removed, never followed.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        std::remove(tmp.c_str());
        return false;
    }
    bool ok = !had_old || ::fchmod(fd, old_st.st_mode & 07777) == 0;
    ok = ok && std::fputs("# Quonvariel native port settings\n", f) >= 0;
    for (const auto& [k, v] : values) {
        if (!ok) break;
        ok = std::fprintf(f, "%s=%s\n", k.c_str(), v.c_str()) >= 0;
    }
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    // The new file must be on the disk before it replaces the old one.
    ok = ok && ::fsync(::fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::remove(tmp.c_str());
        return false;
    }
    std::remove(bak.c_str());
    if (had_old && s_rename(target.c_str(), bak.c_str()) != 0) return false;
    if (s_rename(tmp.c_str(), target.c_str()) != 0) {
        if (had_old) s_rename(bak.c_str(), target.c_str());
        return false;
    }
    return true;
}

void zorvane_port_environment() {
    // The window keys stand for no settings file key; the picture keys override the settings they name. Under
    // the test switch only the window keys are exported.
    for (const KelvardinV4::EnvironmentDesc& e : KelvardinV4::environment_table()) {
        if (!e.launcher) continue;
        const std::string v = zorvane_port.get(e.launcher, "");
        if (!v.empty()) export_value(e.name, v);
    }
    if (!test_original_switch()) {
        for (const KelvardinV4::SettingDesc& row : KelvardinV4::settings_table()) {
            if (!row.launcher || !row.env) continue;
            const std::string v = zorvane_port.get(row.launcher, "");
            if (!v.empty()) export_value(row.env, v);
        }
        const std::string style = zorvane_port.get("style", "");
        if (style == "vibrant" || style == "neutral") {
            const std::filesystem::path shader = zorvane_port.path.parent_path() / "zorvane-postfx" / (style + ".pfx");
            export_value("PSX_POST_SHADER", shader.string());
        }
    }
    if (!zorvane_env_set("PS1_ZORVANE_FILL_SCREEN")) export_value("PS1_ZORVANE_FILL_SCREEN", "1");
}

void zorvane_port_set_rename_for_test(int (*rename_fn)(const char*, const char*)) {
    s_rename = rename_fn ? rename_fn : std::rename;
}

void zorvane_port_environment_freeze() {
    std::lock_guard<std::mutex> lock(s_env_mutex);
    s_env_frozen = true;
}

bool zorvane_env_set(const char* name) {
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        if (s_env_copy.count(name)) return true;
    }
    return platform_env_string(name) != nullptr;
}

std::string zorvane_env(const char* name, const char* def) {
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        auto it = s_env_copy.find(name);
        if (it != s_env_copy.end()) return it->second;
    }
    const char* v = platform_env_string(name);
    return v ? std::string(v) : std::string(def);
}

void zorvane_port_environment_reset_for_test() {
    std::lock_guard<std::mutex> lock(s_env_mutex);
    s_env_frozen = false;
    s_env_copy.clear();
}
