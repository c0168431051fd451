// The archive installer: a package archive is checked, extracted into a staging folder of its own under the
// mods root and published with one rename as installed/<id>/<version>, all or nothing. Archives come from
// strangers: nothing is written outside the staging folder and the destination, every entry becomes a
// plain file (0644) or folder (0755) whatever the archive says about it, and the catalog changes only once
// the version is in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "diag/hash.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// Folders from base along a relative path, each created 0755 when missing; base must exist. Only folders
// inside base are made: the installer's paths are checked names joined to a fresh staging folder.
bool make_folders(const fs::path& base, const fs::path& relative, std::string& message) {
    fs::path at = base;
    for (const fs::path& part : relative) {
        at /= part;
        if (::mkdir(at.c_str(), 0755) == 0) {
            if (::chmod(at.c_str(), 0755) != 0) {
                message = system_message(errno);
                return false;
            }
            continue;
        }
        const int why = errno;
        struct stat st {};
        if (why == EEXIST && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        message = system_message(why == EEXIST ? ENOTDIR : why);
        return false;
    }
    return true;
}

// A plain 0644 file holding the bytes, replacing an earlier entry of the same name.
bool write_plain_file(const fs::path& path, const uint8_t* bytes, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// Whether anything (a link counts, dangling or not) is at the path; an error other than "not found" is
// reported, not taken for either answer.
bool something_at(const fs::path& path, bool& exists, std::string& message) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        message = ec.message();
        return false;
    }
    exists = !ec && status.type() != fs::file_type::not_found;
    return true;
}

// The folder, with its links resolved, lies inside the root (links resolved too).
bool inside_root(const fs::path& root, const fs::path& folder, bool& inside, std::string& message) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(folder, ec);
    if (ec) {
        message = ec.message();
        return false;
    }
    const fs::path relative = real.lexically_relative(real_root);
    inside = !relative.empty() && *relative.begin() != "..";
    return true;
}

// A path read with the manifest from the staging folder, moved to the published folder.
void rebase(fs::path& path, const fs::path& from, const fs::path& to) {
    const fs::path relative = path.lexically_relative(from);
    if (!relative.empty() && *relative.begin() != "..") path = to / relative;
}

// The manifest reader names the files it read by their staging paths, which are gone once the installation
// ends: the message names them inside the archive instead ("pkg.zip:manifest.toml").
std::string name_archive_entries(std::string message, const fs::path& staging, const fs::path& archive) {
    const std::string from = staging.string() + "/", to = archive.string() + ":";
    for (size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
        message.replace(at, from.size(), to);
    return message;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
    bool already = false;
    std::string id, version;
    if (!install_archive(archive_path, &id, &version, &already, error)) return false;
    if (already) {
        if (error) *error = "package version is already installed";
        return false;
    }
    if (installed_id) *installed_id = id;
    if (installed_version) *installed_version = version;
    return true;
}

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* installed_id,
                                        std::string* installed_version, bool* already_installed, std::string* error) {
    if (already_installed) *already_installed = false;
    const auto fail = [&](std::string sentence) {
        if (error) *error = std::move(sentence);
        return false;
    };
    std::vector<uint8_t> archive;
    std::string message;
    if (!read_file(archive_path, archive, &message)) return fail(message);
    std::vector<ZipEntry> entries;
    if (!zip_read_entries(archive, entries, &message)) return fail(message);

    const fs::path staging_root = root_ / ".staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) return fail("cannot create install staging root: " + ec.message());
    bool inside = false;
    if (!inside_root(root_, staging_root, inside, message))
        return fail("cannot create install staging root: " + message);
    if (!inside) return fail("install staging root lies outside the mods root: " + staging_root.string());
    const fs::path staging =
        staging_root / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    bool exists = false;
    if (!something_at(staging, exists, message)) return fail("cannot check install staging path: " + message);
    if (exists) return fail("install staging path already exists; remove " + staging.string());
    if (::mkdir(staging.c_str(), 0755) != 0) return fail("cannot create staging directory: " + system_message(errno));

    // From here on a failure takes the staging folder away with it.
    const auto fail_staged = [&](std::string sentence) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(std::move(sentence));
    };
    if (::chmod(staging.c_str(), 0755) != 0)
        return fail_staged("cannot create staging directory: " + system_message(errno));
    std::vector<uint8_t> inflated;
    for (const ZipEntry& entry : entries) {
        const fs::path relative = fs::path(entry.name);
        if (entry.directory) {
            if (!make_folders(staging, relative, message))
                return fail_staged("cannot create archive directory: " + printable_name(entry.name) + ": " + message);
            continue;
        }
        const uint8_t* bytes = nullptr;
        if (!zip_entry_bytes(archive, entry, inflated, bytes, &message)) return fail_staged(message);
        if (!make_folders(staging, relative.parent_path(), message))
            return fail_staged("cannot create archive parent directory: " +
                               printable_name(relative.parent_path().generic_string()) + ": " + message);
        if (!write_plain_file(staging / relative, bytes, entry.uncompressed_size))
            return fail_staged("cannot extract archive entry: " + entry.name);
        inflated = {};
    }

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &message))
        return fail_staged(name_archive_entries(message, staging, archive_path));
    if (!developer_features_ && !strip_developer_features(package))
        return fail_staged(
            "this package contains only developer-channel features, which are not available in this build");
    // A NUL would end the folder name early, at a version other than the manifest's.
    if (package.version.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return fail_staged("package version cannot be a folder name: " + package.version);
    const fs::path parent = installed_root() / package.id;
    const fs::path destination = parent / package.version;
    if (!inside_root(root_, parent, inside, message))
        return fail_staged("cannot check package destination: " + message);
    if (!inside) return fail_staged("package directory lies outside the mods root: " + parent.string());
    if (!something_at(destination, exists, message)) return fail_staged("cannot check package destination: " + message);
    if (exists) {
        // Installed before: that copy stays, the staging folder goes, and the caller learns which version it is.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        if (!already_installed) return fail("package version is already installed");
        *already_installed = true;
        if (installed_id) *installed_id = package.id;
        if (installed_version) *installed_version = package.version;
        return true;
    }
    fs::create_directories(parent, ec);
    if (ec) return fail_staged("cannot create package directory: " + ec.message());
    fs::rename(staging, destination, ec);
    if (ec) return fail_staged("cannot publish installed package: " + ec.message());

    for (ModOverlay& overlay : package.overlays) rebase(overlay.file, staging, destination);
    for (ModDerivedDisc& disc : package.derived_discs) rebase(disc.patch, staging, destination);
    package.directory = destination;
    package.origin = ModPackageOrigin::installed;
    const std::string id = package.id, version = package.version;
    catalog_[id][version] = std::move(package);
    if (installed_id) *installed_id = id;
    if (installed_version) *installed_version = version;
    return true;
}

}  // namespace KelvardinV4
