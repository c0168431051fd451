// Version removal: an installed version goes, folder and catalog entry, unless it ships with the game, is in
// use, or a package in use depends on it. The selections are left as they are: a selection of the removed
// version stays and names a version that is no longer installed.
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace {

// The version the selection makes active, when at least one of its features is on.
const ModPackage* package_in_use(const ModCatalog& catalog, const std::string& id, const ModSelection& selection) {
    const ModPackage* package = find_selected(catalog, id, selection);
    if (!package) return nullptr;
    for (const ModFeature& f : package->features)
        if (feature_state(selection, f)) return package;
    return nullptr;
}

}  // namespace

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    const auto fail = [&](std::string sentence) {
        if (error) *error = std::move(sentence);
        return false;
    };
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModPackage* active = package_in_use(catalog_, id, selection_in(effective, id));
    if (active && active->version == version) {
        for (const ModResolution::ImplicitFeature& f : implicit)
            if (f.package == id)
                return fail("cannot remove a version required by " + f.required_by_package + "/" +
                            f.required_by_feature);
        return fail("cannot remove an active package version");
    }
    for (const auto& [other_id, versions] : catalog_) {
        if (other_id == id) continue;
        const ModPackage* other = package_in_use(catalog_, other_id, selection_in(effective, other_id));
        if (!other) continue;
        for (const ModRequirement& dependency : other->dependencies)
            if (dependency.id == id && version_satisfies(version, dependency.version))
                return fail("cannot remove a version required by " + other_id);
    }
    const auto versions = catalog_.find(id);
    if (versions == catalog_.end() || versions->second.count(version) == 0)
        return fail("package version is not installed");
    const auto found = versions->second.find(version);
    if (found->second.origin == ModPackageOrigin::bundled)
        return fail("cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    std::filesystem::remove_all(found->second.directory, ec);
    if (ec) return fail("cannot remove package version: " + ec.message());
    versions->second.erase(found);
    if (versions->second.empty()) catalog_.erase(versions);
    return true;
}

void ModPackageManager::unpin_version(const std::string& id, const std::string& version) {
    const auto found = selections_.find(id);
    if (found != selections_.end() && found->second.selected_version == version) found->second.selected_version.clear();
}

}  // namespace KelvardinV4
