// The selection state file, root/"state.toml": the shared source bindings, one [[package]] per selection and
// one [[feature]] per feature selection. Written whole through a temporary of this process's own
// ("state.toml.<pid>.tmp", so that two programs saving at once never take each other's), which is renamed over
// the old file only once it is complete on disk; the old file is never removed first. Programs that change the
// selections take turns through the lock file "state.toml.lock" beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "config/config_internal.h"
#include "mods/mod_package_internal.h"
#include "platform/atomic_file.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

std::string quote_toml(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            // TOML allows no other control character in a string: escaped, so the file reads back.
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

using namespace modtoml;

// A boolean, integer or string value as its text; false for any other type.
bool scalar_text(const toml::value& v, std::string& out) {
    if (v.is_boolean()) {
        out = v.as_boolean() ? "true" : "false";
    } else if (v.is_integer()) {
        out = std::to_string(v.as_integer());
    } else if (v.is_string()) {
        out = v.as_string().str;
    } else {
        return false;
    }
    return true;
}

void read_values(const toml::value& entry, ModValues& out, const char* message) {
    if (!entry.contains("values")) return;
    const toml::value& values = toml::find(entry, "values");
    for (const std::string& key : sorted_keys(values)) {
        std::string text;
        if (!scalar_text(toml::find(values, key), text)) mod_fail(message);
        out[key] = std::move(text);
    }
}

void write_values(std::string& out, const char* header, const ModValues& values) {
    if (values.empty()) return;
    out += header;
    for (const auto& [key, value] : values) out += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

// Writes the bytes to a temporary made fresh: whatever a stranger left at its name (a link, a FIFO, an old
// temporary) is unlinked first, never followed or opened, and O_EXCL with O_NOFOLLOW refuses anything that
// appears in between. Returns 0 or the errno of the failing step; *created tells whether the file was made.
// The temporary takes the given permissions (those of the file it will replace), or 0644 less the umask.
int write_fresh_temporary(const fs::path& temp, const std::string& text, bool& created, int mode) {
    created = false;
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return errno;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    created = true;
    int err = mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0 ? errno : 0;
    for (size_t done = 0; done < text.size() && err == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

// The three-way merge of one map of texts: what changed between base and mine (added, changed or removed)
// is done to out; keys this program left alone keep out's value.
template <typename Map, typename Apply>
void merge_changes(const Map& base, const Map& mine, Map& out, Apply apply) {
    using Value = typename Map::mapped_type;
    std::vector<typename Map::key_type> keys;
    for (const auto& entry : base) keys.push_back(entry.first);
    for (const auto& entry : mine)
        if (!base.count(entry.first)) keys.push_back(entry.first);
    static const Value absent{};
    for (const auto& key : keys) {
        const auto b = base.find(key), m = mine.find(key);
        if (m == mine.end()) {
            out.erase(key);
            continue;
        }
        if (b != base.end() && b->second == m->second) continue;
        apply(b == base.end() ? absent : b->second, m->second, out[key]);
    }
}

template <typename T>
void take_if_changed(const T& base, const T& mine, T& out) {
    if (!(base == mine)) out = mine;
}

void merge_values(const ModValues& base, const ModValues& mine, ModValues& out) {
    merge_changes(base, mine, out, take_if_changed<std::string>);
}

void merge_feature(const ModFeatureSelection& base, const ModFeatureSelection& mine, ModFeatureSelection& out) {
    if (base.enabled != mine.enabled || base.enabled_explicit != mine.enabled_explicit) {
        out.enabled = mine.enabled;
        out.enabled_explicit = mine.enabled_explicit;
    }
    merge_values(base.option_values, mine.option_values, out.option_values);
    merge_values(base.resource_paths, mine.resource_paths, out.resource_paths);
}

void merge_selection(const ModSelection& base, const ModSelection& mine, ModSelection& out) {
    take_if_changed(base.enabled, mine.enabled, out.enabled);
    take_if_changed(base.selected_version, mine.selected_version, out.selected_version);
    merge_values(base.option_values, mine.option_values, out.option_values);
    merge_changes(base.feature_selections, mine.feature_selections, out.feature_selections, merge_feature);
}

// The package version folders (those holding a manifest) under bundled and installed are exactly the
// catalog's versions: nothing was installed, removed or broken since the catalog was read.
bool catalog_matches_folders(const ModCatalog& catalog, const fs::path& root) {
    std::set<std::pair<std::string, std::string>> folders, listed;
    for (const auto& [id, versions] : catalog)
        for (const auto& entry : versions) listed.insert({id, entry.first});
    for (const char* where : {"bundled", "installed"}) {
        std::error_code ec;
        const fs::path base = root / where;
        if (!fs::exists(base, ec)) continue;
        for (fs::directory_iterator id(base, ec); !ec && id != fs::directory_iterator(); id.increment(ec)) {
            std::error_code step;
            if (!id->is_directory(step)) continue;
            for (fs::directory_iterator v(id->path(), step); !step && v != fs::directory_iterator();
                 v.increment(step)) {
                std::error_code exists_ec;
                if (fs::exists(fs::symlink_status(v->path() / "manifest.toml", exists_ec)))
                    folders.insert({id->path().filename().string(), v->path().filename().string()});
            }
            if (step) return false;
        }
        if (ec) return false;
    }
    return folders == listed;
}

}  // namespace

bool ModPackageManager::lock_state(PlatformFileLock& lock, std::string* error) const {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + root_.string() + ": " + ec.message();
        return false;
    }
    return lock.lock(root_ / "state.toml.lock", error);
}

bool ModPackageManager::save_state_changes(ModStateSnapshot& base, std::string* error) {
    PlatformFileLock lock;
    if (!lock_state(lock, error)) return false;
    // The catalog decides how a selection is written (a legacy package's switch), so a package installed or
    // removed meanwhile is read afresh: its whole entry must survive. Without such a change this catalog serves.
    ModPackageManager disk(*this);
    if (!catalog_matches_folders(catalog_, root_) && !disk.scan(error)) return false;
    if (!disk.load_state(error)) return false;
    merge_changes(base.selections, selections_, disk.selections_, merge_selection);
    merge_changes(base.source_bindings, source_bindings_, disk.source_bindings_, take_if_changed<fs::path>);
    if (!disk.save_state(error)) return false;
    selections_ = disk.selections_;
    source_bindings_ = disk.source_bindings_;
    base = state_snapshot();
    return true;
}

bool ModPackageManager::load_state(std::string* error) {
    selections_.clear();
    source_bindings_.clear();
    const fs::path path = root_ / "state.toml";
    try {
        if (!fs::exists(fs::symlink_status(path))) return true;
        const toml::value root = cfg::parse_toml_file(path);
        const int64_t format = required<int64_t>(root, "format_version");
        if (format != 1 && format != 2) mod_fail("unsupported state format_version");
        if (root.contains("sources")) {
            const toml::value& sources = toml::find(root, "sources");
            for (const std::string& key : sorted_keys(sources)) {
                const toml::value& v = toml::find(sources, key);
                if (!valid_mod_id(key) || !v.is_string()) mod_fail("invalid shared source binding");
                source_bindings_[key] = fs::path(v.as_string().str);
            }
        }
        if (const toml::array* packages = array_at(root, "package")) {
            for (const toml::value& entry : *packages) {
                const std::string id = required<std::string>(entry, "id");
                if (!valid_mod_id(id)) mod_fail("invalid state package id");
                ModSelection selection;
                selection.enabled = defaulted<bool>(entry, "enabled", false);
                selection.selected_version = defaulted<std::string>(entry, "version", "");
                read_values(entry, selection.option_values, "state option values must be scalar");
                selections_[id] = std::move(selection);
            }
        }
        const toml::array* features = format == 2 ? array_at(root, "feature") : nullptr;
        for (size_t i = 0; features && i < features->size(); ++i) {
            const toml::value& entry = (*features)[i];
            const std::string package_id = required<std::string>(entry, "package_id");
            const std::string id = required<std::string>(entry, "id");
            if (!valid_mod_id(package_id) || !valid_mod_id(id)) mod_fail("invalid state feature identity");
            ModFeatureSelection feature;
            feature.enabled = required<bool>(entry, "enabled");
            feature.enabled_explicit = true;
            read_values(entry, feature.option_values, "state feature option values must be scalar");
            if (entry.contains("resources")) {
                const toml::value& resources = toml::find(entry, "resources");
                for (const std::string& key : sorted_keys(resources)) {
                    if (!valid_mod_id(key)) mod_fail("invalid state feature resource id");
                    const toml::value& v = toml::find(resources, key);
                    if (!v.is_string()) mod_fail("state feature resource paths must be strings");
                    feature.resource_paths[key] = v.as_string().str;
                }
            }
            selections_[package_id].feature_selections[id] = std::move(feature);
        }
        return true;
    } catch (const std::exception& e) {
        return fail_naming_file(path, e, error);
    }
}

std::string ModPackageManager::state_text() const {
    std::string out = "format_version = 2\n";
    if (!source_bindings_.empty()) {
        out += "\n[sources]\n";
        for (const auto& [id, path] : source_bindings_)
            out += quote_toml(id) + " = " + quote_toml(path.string()) + "\n";
    }
    for (const auto& [id, selection] : selections_) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.selected_version.empty()) out += "version = " + quote_toml(selection.selected_version) + "\n";
        const ModPackage* package = find_selected(catalog_, id, selection);
        if (package && legacy_package(*package)) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            write_values(out, "[package.values]\n", selection.option_values);
        }
    }
    for (const auto& [id, selection] : selections_) {
        const ModPackage* package = find_selected(catalog_, id, selection);
        for (const auto& [feature_id, feature] : selection.feature_selections) {
            // A state that was never chosen is recorded as the one in effect: the feature's default.
            bool enabled = feature.enabled;
            if (!feature.enabled_explicit && package)
                if (const ModFeature* f = find_feature(*package, feature_id)) enabled = f->default_enabled;
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            write_values(out, "[feature.values]\n", feature.option_values);
            write_values(out, "[feature.resources]\n", feature.resource_paths);
        }
    }
    return out;
}

bool ModPackageManager::save_state(std::string* error) const {
    const auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    const std::string text = state_text();
    // A state file kept behind a link is written where the link points (its temporary beside it): the link
    // stays a link, and the file keeps its permissions.
    fs::path target = root_ / "state.toml";
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::weakly_canonical(target, ec);
        if (ec) return fail("cannot follow the link " + (root_ / "state.toml").string() + ": " + ec.message());
    }
    struct stat old_st {};
    const int mode = ::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode) ? int(old_st.st_mode & 07777) : -1;
    const fs::path temp = fs::path(target.string() + "." + std::to_string(::getpid()) + ".tmp");
    bool created = false;
    if (const int err = write_fresh_temporary(temp, text, created, mode); err != 0)
        return fail((created ? "cannot finish " : "cannot write ") + temp.string() + ": " +
                    std::generic_category().message(err));
    // A failed rename leaves the previous state.toml in place and the new text in the temporary.
    int err = mod_take_failing_rename();
    if (err == 0) err = platform_publish_file(temp, target);
    if (err != 0) return fail("cannot publish state: " + std::generic_category().message(err));
    return true;
}

}  // namespace KelvardinV4
