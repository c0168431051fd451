// The command line's mod options. Every one holds the state file's lock from before the catalog and the
// selections are read until after they are saved, so two programs never lose each other's changes, and every
// refusal leaves state.toml as it was.
#include "mods/mod_commands.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "mods/mod_package_internal.h"
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {

// The package's features that are on under its stored selection, in manifest order.
std::vector<std::string> features_on(const ModPackageManager& m, const std::string& id) {
    std::vector<std::string> on;
    const ModPackage* package = m.selected_package(id);
    if (!package) return on;
    const ModSelection& selection = selection_in(m.selections(), id);
    for (const ModFeature& f : package->features)
        if (feature_state(selection, f)) on.push_back(f.id);
    return on;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : separator) + t;
    return out;
}

// Switches the selected version on as a user switching the package on expects: a package without features
// whole; otherwise the features it turns on by default, or every visible one when it names none.
bool switch_on(ModPackageManager& m, const std::string& id, std::string& error) {
    const ModPackage* package = m.selected_package(id);
    if (!package) {
        error = "package/version is not installed";
        return false;
    }
    if (legacy_package(*package) || package->features.empty()) return m.set_enabled(id, true, &error);
    bool any_default = false;
    for (const ModFeature& f : package->features) any_default |= f.default_enabled;
    std::vector<std::string> ids;
    for (const ModFeature& f : package->features)
        if (any_default ? f.default_enabled : !f.hidden) ids.push_back(f.id);
    for (const std::string& feature : ids)
        if (!m.set_feature_enabled(id, feature, true, &error)) return false;
    return true;
}

// The disc fingerprints that the targets of the packages in use name for this game and executable, the new
// package's first: the discs a launch could be given.
std::vector<std::string> target_discs(const ModPackageManager& m, const ModCommandGame& game,
                                      const std::string& exe_sha, const std::string& new_id) {
    std::vector<std::string> ids = {new_id};
    for (const auto& entry : m.catalog())
        if (entry.first != new_id && !features_on(m, entry.first).empty()) ids.push_back(entry.first);
    std::vector<std::string> discs;
    for (const std::string& id : ids) {
        const ModPackage* package = m.selected_package(id);
        if (!package) continue;
        for (const ModTarget& target : package->targets)
            if ((target.game_id == "*" || target.game_id == game.game_id) &&
                (target.exe_sha256.empty() || target.exe_sha256 == exe_sha) && !target.disc_sha256.empty() &&
                std::find(discs.begin(), discs.end(), target.disc_sha256) == discs.end())
                discs.push_back(target.disc_sha256);
    }
    discs.push_back(std::string());
    return discs;
}

// What the launch would refuse for these selections, as the launch says it (the plan's errors, one per line);
// empty when they resolve. Resources that a media preparer makes at the launch are left out here. With no disc
// known yet, the selections pass when they resolve for one of the discs their packages target (the new
// package's first); otherwise the errors are those for that first disc.
std::string launch_errors(const ModPackageManager& m, const ModCommandGame& game, const std::string& new_id) {
    std::string exe_sha, disc_sha, ignored;
    if (!mod_sha256_file(game.exe, exe_sha, &ignored)) exe_sha.clear();
    std::vector<std::string> discs;
    if (!game.disc.empty()) {
        if (!mod_sha256_file(game.disc, disc_sha, &ignored)) disc_sha.clear();
        discs.push_back(disc_sha);
    } else {
        discs = target_discs(m, game, exe_sha, new_id);
    }
    std::string first;
    for (size_t i = 0; i < discs.size(); ++i) {
        const ModResolution plan = m.resolve(game.game_id, exe_sha, discs[i], true);
        if (plan.ok) return std::string();
        if (i == 0) first = joined(plan.errors, "\n");
    }
    return first;
}

struct Session {
    PlatformFileLock lock;
    ModPackageManager manager;
    std::string error;

    explicit Session(const fs::path& root) : manager(root) {}
    // read_only: a missing mods folder is read as empty rather than made for the lock.
    bool open(bool read_only = false) {
        std::error_code ec;
        if (!(read_only && !fs::is_directory(manager.root(), ec)) && !manager.lock_state(lock, &error)) return false;
        return manager.scan(&error) && manager.load_state(&error);
    }
};

int refuse(const char* what, const std::string& subject, const std::string& why) {
    std::fprintf(stderr, "kelvardin: cannot %s %s: %s\n", what, subject.c_str(), why.c_str());
    return 1;
}

}  // namespace

int mod_command_install(const fs::path& root, const ModCommandGame& game, const fs::path& archive) {
    const std::string subject = "mod " + archive.string();
    Session s(root);
    if (!s.open()) return refuse("install", subject, s.error);
    std::string id, version;
    bool already = false;
    if (!s.manager.install_archive(archive, &id, &version, &already, &s.error))
        return refuse("install", subject, s.error);
    // A refusal takes a version installed just now away again: left in the catalog, its default features would
    // make every launch fail.
    const auto undo = [&](const std::string& why) {
        if (!already) {
            std::error_code ignored;
            fs::remove_all(root / "installed" / id / version, ignored);
            fs::remove(root / "installed" / id, ignored);  // only when it is left empty
        }
        return refuse("install", subject, why);
    };
    if (!s.manager.select_version(id, version, &s.error) || !switch_on(s.manager, id, s.error)) return undo(s.error);
    const std::string errors = launch_errors(s.manager, game, id);
    if (!errors.empty()) return undo(errors);
    if (!s.manager.save_state(&s.error)) return undo(s.error);
    const std::string features = joined(features_on(s.manager, id), ", ");
    if (already)
        std::printf("kelvardin: mod %s %s is already installed (that copy is kept; --remove-mod %s@%s removes it); "
                    "selected and enabled%s%s\n",
                    id.c_str(), version.c_str(), id.c_str(), version.c_str(), features.empty() ? "" : ": ",
                    features.c_str());
    else
        std::printf("kelvardin: installed mod %s %s; selected and enabled%s%s\n", id.c_str(), version.c_str(),
                    features.empty() ? "" : ": ", features.c_str());
    return 0;
}

int mod_command_list(const fs::path& root) {
    Session s(root);
    if (!s.open(true)) return refuse("list mods in", root.string(), s.error);
    std::printf("kelvardin: mods in %s (selections in %s):\n", root.string().c_str(),
                (root / "state.toml").string().c_str());
    if (s.manager.catalog().empty()) std::printf("  none installed\n");
    for (const auto& [id, versions] : s.manager.catalog()) {
        const ModPackage* selected = s.manager.selected_package(id);
        for (const auto& [version, package] : versions) {
            std::string state;
            if (selected == &package) {
                const std::vector<std::string> on = features_on(s.manager, id);
                state = on.empty()                ? " selected, disabled"
                        : legacy_package(package) ? " selected, enabled"
                                                  : " selected, enabled: " + joined(on, ", ");
            }
            std::printf("  %s %s (%s)%s\n", id.c_str(), version.c_str(),
                        package.origin == ModPackageOrigin::bundled ? "bundled" : "installed", state.c_str());
        }
    }
    for (const std::string& id : s.manager.dormant_selections())
        std::printf("  %s: selected but not installed\n", id.c_str());
    return 0;
}

int mod_command_enable(const fs::path& root, const ModCommandGame& game, const std::string& id) {
    Session s(root);
    if (!s.open()) return refuse("enable mod", id, s.error);
    if (!switch_on(s.manager, id, s.error)) return refuse("enable mod", id, s.error);
    const std::string errors = launch_errors(s.manager, game, id);
    if (!errors.empty()) return refuse("enable mod", id, errors);
    if (!s.manager.save_state(&s.error)) return refuse("enable mod", id, s.error);
    const std::string features = joined(features_on(s.manager, id), ", ");
    std::printf("kelvardin: enabled mod %s %s%s%s\n", id.c_str(), s.manager.selected_package(id)->version.c_str(),
                features.empty() ? "" : ": ", features.c_str());
    return 0;
}

int mod_command_disable(const fs::path& root, const std::string& id) {
    Session s(root);
    if (!s.open()) return refuse("disable mod", id, s.error);
    const ModPackage* package = s.manager.selected_package(id);
    const auto stored = s.manager.selections().find(id);
    bool unpinned = false;
    if (!package && s.manager.catalog().count(id) && stored != s.manager.selections().end()) {
        // The selection names a version that is gone, which refuses every launch: it falls back to the newest
        // installed version, which is then switched off.
        const std::string missing = stored->second.selected_version;
        s.manager.unpin_version(id, missing);
        unpinned = true;
        package = s.manager.selected_package(id);
        std::printf("kelvardin: mod %s: the selected version %s is not installed; the selection now names the "
                    "newest, %s\n",
                    id.c_str(), missing.c_str(), package ? package->version.c_str() : "none");
    }
    if (!package)
        return refuse("disable mod", id,
                      s.manager.catalog().count(id) ? "package/version is not installed" : "package is not installed");
    const std::vector<std::string> on = features_on(s.manager, id);
    if (on.empty()) {
        if (unpinned && !s.manager.save_state(&s.error)) return refuse("disable mod", id, s.error);
        std::printf("kelvardin: mod %s %s is already disabled\n", id.c_str(), package->version.c_str());
        return 0;
    }
    const std::string version = package->version;
    bool ok = true;
    if (legacy_package(*package))
        ok = s.manager.set_enabled(id, false, &s.error);
    else
        for (const std::string& feature : on) ok = ok && s.manager.set_feature_enabled(id, feature, false, &s.error);
    if (!ok || !s.manager.save_state(&s.error)) return refuse("disable mod", id, s.error);
    std::printf("kelvardin: disabled mod %s %s (was on: %s)\n", id.c_str(), version.c_str(), joined(on, ", ").c_str());
    return 0;
}

int mod_command_remove(const fs::path& root, const std::string& id_at_version) {
    const size_t at = id_at_version.find('@');
    const std::string id = id_at_version.substr(0, at);
    Session s(root);
    if (!s.open()) return refuse("remove mod", id_at_version, s.error);
    std::string version;
    if (at != std::string::npos) {
        version = id_at_version.substr(at + 1);
    } else if (const ModPackage* package = s.manager.selected_package(id)) {
        version = package->version;
    }
    if (!s.manager.remove_version(id, version, &s.error)) {
        if (s.error == "cannot remove an active package version")
            s.error += "; switch it off first with --disable-mod " + id;
        return refuse("remove mod", id_at_version, s.error);
    }
    s.manager.unpin_version(id, version);
    if (!s.manager.save_state(&s.error)) return refuse("remove mod", id_at_version, s.error);
    std::printf("kelvardin: removed mod %s %s\n", id.c_str(), version.c_str());
    return 0;
}

std::string mod_runtime_refusal_hint(const std::string& errors) {
    const RuntimeMods& s = mod_runtime_state();
    std::vector<std::string> enabled, named;
    for (const auto& entry : s.manager.catalog()) {
        const std::string& id = entry.first;
        if (!features_on(s.manager, id).empty()) enabled.push_back(id);
        // An id stands in an error as "id/feature", "id: ", "id requires ..." or at a sentence's end.
        for (size_t at = errors.find(id); at != std::string::npos; at = errors.find(id, at + 1)) {
            const bool start = at == 0 || errors[at - 1] == ' ' || errors[at - 1] == '\n';
            const size_t end = at + id.size();
            const bool stop = end == errors.size() || std::string("/: \n,").find(errors[end]) != std::string::npos;
            if (start && stop) {
                named.push_back(id);
                break;
            }
        }
    }
    const std::vector<std::string>& ids = named.empty() ? enabled : named;
    std::string hint = "the mod selections are in " + (s.manager.root() / "state.toml").string();
    if (!ids.empty()) {
        std::string options;
        for (const std::string& id : ids)
            options += (options.empty() ? "zorvane-port --disable-mod " : ", then --disable-mod ") + id;
        hint += "; to launch without " + joined(ids, ", ") + ": " + options;
    }
    return hint + " (--list-mods lists the packages)";
}

}  // namespace KelvardinV4
