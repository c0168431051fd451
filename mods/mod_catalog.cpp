// The package catalog: the manager's roots, the scan of "bundled" and "installed", the migration of the
// older "packages" layout, and the removal of developer-channel features.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {

fs::path s_failing_listing;
int s_failing_renames = 0;

// Opens a folder for listing; the test hook makes it fail as an unreadable folder would.
fs::directory_iterator open_listing(const fs::path& folder, std::error_code& ec) {
    if (!s_failing_listing.empty() && folder == s_failing_listing) {
        s_failing_listing.clear();
        ec = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    return fs::directory_iterator(folder, ec);
}

bool is_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);  // links followed
}

// The sub-folders of a folder in listing order; an error opening the listing lands in ec, an error while
// advancing ends the list.
std::vector<fs::path> sub_folders(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::path> out;
    fs::directory_iterator it = open_listing(folder, ec);
    std::error_code step;
    for (; !ec && !step && it != fs::directory_iterator(); it.increment(step))
        if (is_folder(*it)) out.push_back(it->path());
    return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// The relative paths of everything under a folder (links not followed), or nullopt when it cannot be walked.
std::optional<std::set<fs::path>> tree_of(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(it->path().lexically_relative(folder));
    if (ec) return std::nullopt;
    return out;
}

// Two folders hold the same names, the same kinds and byte-for-byte equal files.
bool same_tree(const fs::path& a, const fs::path& b) {
    const auto ta = tree_of(a), tb = tree_of(b);
    if (!ta || !tb || *ta != *tb) return false;
    for (const fs::path& rel : *ta) {
        std::error_code ea, eb;
        const fs::file_status sa = fs::symlink_status(a / rel, ea), sb = fs::symlink_status(b / rel, eb);
        if (ea || eb || sa.type() != sb.type()) return false;
        if (fs::is_regular_file(sa) && !same_bytes(a / rel, b / rel)) return false;
        if (fs::is_symlink(sa) && fs::read_symlink(a / rel, ea) != fs::read_symlink(b / rel, eb)) return false;
    }
    return true;
}

// True when the folder was moved.
bool rename_folder(const fs::path& from, const fs::path& to) {
    if (mod_take_failing_rename() != 0) return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Whether the legacy version folder is reached through a link (the legacy root, its id folder or the version
// folder itself): what lies behind a link belongs to someone else, so nothing there is removed or moved away.
bool reached_through_link(const fs::path& legacy, const fs::path& version_folder) {
    return is_link(legacy) || is_link(version_folder.parent_path()) || is_link(version_folder);
}

// Copies a legacy version folder to its installed place, all or nothing: the copy is made in a work folder of
// its own under the staging root and renamed into place only when complete, so a failed copy leaves no partial
// package for the next scan to take as installed. Links inside the package are copied as links, never followed
// (a link to a home folder must not copy the home folder).
bool copy_whole(const fs::path& from, const fs::path& to, const fs::path& staging_root) {
    std::error_code ec;
    // The version folder itself may be a link: its folder is what is copied.
    const fs::path source = is_link(from) ? fs::canonical(from, ec) : from;
    if (ec) return false;
    fs::create_directories(staging_root, ec);
    if (ec) return false;
    std::string work_name = (staging_root / "migrate-XXXXXX").string();
    if (!::mkdtemp(work_name.data())) return false;
    const fs::path work = work_name;
    const fs::path copy = work / "version";
    fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::rename(copy, to, ec);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return !ec;
}

}  // namespace

void mod_fail_listing_for_test(const fs::path& folder) { s_failing_listing = folder; }
void mod_fail_renames_for_test(int count) { s_failing_renames = count; }
int mod_take_failing_rename() {
    if (s_failing_renames <= 0) return 0;
    --s_failing_renames;
    return EXDEV;
}

ModPackageManager::ModPackageManager(fs::path root) : root_(std::move(root)) {}

ModPackageManager::ModPackageManager(ModPackageManager&& other) noexcept
    : root_(std::move(other.root_)),
      developer_features_(other.developer_features_),
      warnings_(std::move(other.warnings_)),
      catalog_(std::move(other.catalog_)),
      selections_(std::move(other.selections_)),
      source_bindings_(std::move(other.source_bindings_)) {
    other.root_.clear();
    other.warnings_.clear();
    other.catalog_.clear();
    other.selections_.clear();
    other.source_bindings_.clear();
}

ModPackageManager& ModPackageManager::operator=(ModPackageManager&& other) noexcept {
    if (this == &other) return *this;
    root_ = std::move(other.root_);
    developer_features_ = other.developer_features_;
    warnings_ = std::move(other.warnings_);
    catalog_ = std::move(other.catalog_);
    selections_ = std::move(other.selections_);
    source_bindings_ = std::move(other.source_bindings_);
    other.root_.clear();
    other.warnings_.clear();
    other.catalog_.clear();
    other.selections_.clear();
    other.source_bindings_.clear();
    return *this;
}

void ModPackageManager::set_root(fs::path root) {
    root_ = std::move(root);
    catalog_.clear();
    selections_.clear();
    source_bindings_.clear();
}

bool ModPackageManager::scan(std::string* error) {
    catalog_.clear();
    warnings_.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& root, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) return true;  // a missing root is an empty root
    fs::path listing = root;                     // the folder whose listing failed, named in the message
    for (const fs::path& id_folder : sub_folders(root, ec)) {
        if (ec) break;
        listing = id_folder;
        for (const fs::path& version_folder : sub_folders(id_folder, ec)) {
            if (ec) break;
            const fs::path manifest = version_folder / "manifest.toml";
            std::error_code exists_ec;
            if (!fs::exists(fs::symlink_status(manifest, exists_ec))) continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                warnings_.push_back(message);
                continue;
            }
            if (id_folder.filename().string() != package.id || version_folder.filename().string() != package.version) {
                warnings_.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!developer_features_ && !strip_developer_features(package)) continue;
            package.origin = origin;
            catalog_[package.id][package.version] = std::move(package);
        }
    }
    if (ec) {
        if (error) *error = "cannot scan packages: " + listing.string() + ": " + ec.message();
        return false;
    }
    return true;
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root_ / "packages";
    std::error_code ec;
    const fs::file_status status = fs::status(legacy, ec);
    if (ec || !fs::exists(status)) return;
    const fs::path installed = installed_root();
    const fs::path bundled = bundled_root();
    int failures = 0;
    for (const fs::path& id_folder : sub_folders(legacy, ec)) {
        if (ec) break;
        for (const fs::path& version_folder : sub_folders(id_folder, ec)) {
            if (ec) break;
            const fs::path rel = version_folder.lexically_relative(legacy);
            std::error_code ignored;
            // A version kept under bundled or installed is dropped here only when it is the same copy: a
            // differing one may be the only copy of the user's files.
            fs::path kept;
            if (fs::exists(bundled / rel, ignored)) {
                kept = bundled / rel;
            } else if (fs::exists(installed / rel, ignored)) {
                kept = installed / rel;
            }
            const bool linked = reached_through_link(legacy, version_folder);
            if (!kept.empty()) {
                // The same folder seen twice (a link between the layouts): comparing it with itself would
                // pass, and removing the "duplicate" would remove the kept copy.
                std::error_code same_ec;
                if (fs::equivalent(version_folder, kept, same_ec)) {
                    warnings_.push_back(version_folder.string() + ": is the same folder as " + kept.string() +
                                        "; skipped");
                } else if (same_tree(version_folder, kept)) {
                    if (linked)
                        warnings_.push_back(version_folder.string() +
                                            ": reached through a link; the old copy was left in place");
                    else
                        fs::remove_all(version_folder, ignored);
                } else {
                    warnings_.push_back(version_folder.string() + ": differs from " + kept.string() +
                                        "; the old copy was left in place");
                }
                continue;
            }
            const fs::path target = installed / rel;
            std::error_code make_ec;
            fs::create_directories(target.parent_path(), make_ec);
            if (make_ec) {
                ++failures;
                continue;
            }
            if (!linked && rename_folder(version_folder, target)) continue;
            if (!copy_whole(version_folder, target, root_ / ".staging")) {
                std::error_code ignored_remove;
                fs::remove(target.parent_path(), ignored_remove);  // the id folder made for it, when left empty
                ++failures;
                continue;
            }
            if (linked)
                warnings_.push_back(version_folder.string() +
                                    ": reached through a link; the old copy was left in place");
            else
                fs::remove_all(version_folder, ignored);
        }
    }
    if (failures > 0 || ec) {
        warnings_.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                            " package version(s) to " + installed.string() + "; the old catalog was left in place");
        return;
    }
    // Id folders emptied by the walk go; anything else stays, and so does the legacy root that holds it. Behind
    // a linked root nothing is removed.
    const bool linked_root = is_link(legacy);
    std::error_code walk;
    std::vector<std::string> left;
    for (fs::directory_iterator it = open_listing(legacy, walk); !walk && it != fs::directory_iterator();
         it.increment(walk)) {
        std::error_code ignored;
        if (!linked_root && !is_link(it->path()) && is_folder(*it) && fs::is_empty(it->path(), ignored) && !ignored &&
            fs::remove(it->path(), ignored))
            continue;
        left.push_back(it->path().filename().string());
    }
    if (walk) return;
    if (left.empty()) {
        std::error_code ignored;
        fs::remove(legacy, ignored);
        return;
    }
    std::sort(left.begin(), left.end());
    std::string names;
    for (const std::string& n : left) names += (names.empty() ? "" : ", ") + n;
    warnings_.push_back(legacy.string() + ": left in place; it still holds " + names);
}

bool strip_developer_features(ModPackage& package) {
    std::set<std::string> developer;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::developer) developer.insert(f.id);
    if (developer.empty()) return !package.features.empty();
    const auto drop = [&](auto& records, auto owner) {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const auto& r) { return developer.count(owner(r)) != 0; }),
                      records.end());
    };
    drop(package.features, [](const ModFeature& f) { return f.id; });
    const auto feature_of = [](const auto& r) { return r.feature; };
    drop(package.options, feature_of);
    drop(package.constraints, feature_of);
    drop(package.requirements, feature_of);
    drop(package.patches, feature_of);
    drop(package.overlays, feature_of);
    drop(package.plugins, feature_of);
    drop(package.resources, feature_of);
    return !package.features.empty();
}

}  // namespace KelvardinV4
