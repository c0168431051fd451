// Effective selections: a feature that an enabled feature of another package requires is switched on,
// implicitly, in a copy of the stored selections; requirements that cannot be met are reported once each.
#include <array>
#include <set>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const {
    // Switches are made in this copy alone, and later requirements are judged against it, so they
    // see the features switched on before them.
    std::map<std::string, ModSelection> working = selections_;
    if (catalog_.empty()) return working;
    // Edges already evaluated: each requirement is decided at most once per call.
    std::set<std::array<std::string, 4>> evaluated;
    // Passes repeat until one switches nothing, since a switch may enable a feature of a package
    // already visited. If b needs a/x and a/x needs c/y, the first pass switches a/x, the second
    // c/y, and the third ends the loop. Each switch uses up a new edge, so the loop ends.
    for (bool switched = true; switched;) {
        switched = false;
        for (const auto& [package_id, versions] : catalog_) {
            const ModPackage* package = find_selected(catalog_, package_id, selection_in(working, package_id));
            if (!package) continue;
            for (const ModFeatureRequirement& r : package->requirements) {
                const ModSelection& own = selection_in(working, package_id);
                const ModFeature* requiring = find_feature(*package, r.feature);
                if (!requiring || !feature_state(own, *requiring)) continue;
                // Conditions that do not hold now may hold after a later implicit switch.
                if (!conditions_match(*package, own, r.feature, r.conditions)) continue;
                // Marked only after the two skips above, so a requirement whose feature is still
                // off stays open for a later pass. The key leaves out version and conditions: of
                // two requirements with the same four names, only the first to get here is
                // decided.
                if (!evaluated.insert({package_id, r.feature, r.package, r.requires_feature}).second) continue;
                // A plain reference: lambdas may not capture structured bindings before C++20 compilers caught up.
                const std::string& id = package_id;
                // Either output may be null, and each is filled independently of the other.
                const auto report = [&](const std::string& reason) {
                    const std::string message =
                        id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
                    if (messages) messages->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, id,
                                                r.feature, r.package, r.requires_feature});
                };
                const auto other = catalog_.find(r.package);
                if (other == catalog_.end() || other->second.empty()) {
                    report("package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModSelection& theirs = selection_in(working, r.package);
                const ModPackage* required_package = find_selected(catalog_, r.package, theirs);
                if (!required_package) {
                    report("the selected version of " + r.package + " is not installed");
                    continue;
                }
                const std::string& version = required_package->version;
                if (!version_satisfies(version, r.version)) {
                    report(r.package + " " + version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* required = find_feature(*required_package, r.requires_feature);
                // A legacy feature cannot meet a requirement and is reported as if the package
                // lacked it.
                if (!required || required->legacy) {
                    report(r.package + " " + version + " has no feature " + r.requires_feature);
                    continue;
                }
                // Already on, by the user's choice or an earlier switch, so nothing is recorded as
                // implicit.
                if (feature_state(theirs, *required)) continue;
                // The change is tried on a copy. If the package's own requirements refuse it, the
                // copy is dropped and the working selection stays as it was.
                ModSelection copy = theirs;
                ModFeatureSelection& entry = copy.feature_selections[required->id];
                entry.enabled = true;
                entry.enabled_explicit = true;
                std::string why;
                if (!apply_feature_requirements(*required_package, copy, required->id, &why)) {
                    report(why);
                    continue;
                }
                working[r.package] = std::move(copy);
                switched = true;
                // Recorded as the feature switched on first, then the one that required it.
                if (implicit) implicit->push_back({r.package, required->id, package_id, r.feature});
            }
        }
    }
    return working;
}

// A feature enabled in its own right answers false at once. Otherwise the whole resolution runs
// again on each call, with its diagnostics discarded.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const {
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature& f : implicit)
        if (f.package == package_id && f.feature == feature_id) return true;
    return false;
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package_id,
                                                    const std::string& feature_id, const std::string& option_id) const {
    // The package comes from the manager's current selection but the option values from the
    // plan's, so implicit switches held in the plan count. Without a selected package the result
    // is an empty string.
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_in(plan.selections, package_id), feature_id, option_id);
}

}  // namespace KelvardinV4
