// Selections: which version of a package is chosen, which features are on, option values and resource paths;
// the lookups that turn a selection into values, and the changes, which switch on what a feature requires,
// switch off in a cascade what no longer holds, and refuse a change that breaks a constraint as a whole.
#include <algorithm>
#include <set>

#include "config/config_common.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {
// Works out what a stored selection means for an installed package and applies changes to it. A
// lookup finds the package version the selection names, then takes the explicit choice or falls
// back to the manifest's default. The feature setters work on a copy: they switch on what a
// feature requires or switch off what lost its requirement, check the package's constraints, and
// only then replace the stored selection. This shared empty selection stands in for a package
// without an entry, so lookups can return a reference without inserting into the map.
const ModSelection kNoSelection{};
}

// The reference points into the map or to the shared empty selection, so it must not outlive the
// map's entry.
const ModSelection& selection_in(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    const auto it = selections.find(id);
    return it == selections.end() ? kNoSelection : it->second;
}

// Such a package is switched as a whole through the selection's own enabled flag, and its options
// are stored directly in the selection instead of under a feature.
bool legacy_package(const ModPackage& package) { return package.features.size() == 1 && package.features[0].legacy; }

// A selection that names a version gets exactly that version or null; another installed version
// never replaces it silently. Only a selection without a version takes the highest one.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection) {
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    if (!selection.selected_version.empty()) {
        const auto v = it->second.find(selection.selected_version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    // The versions are compared as semantic versions instead of trusting the map's order: of 1.9.0
    // and 1.10.0 the second wins, although as text it sorts first.
    for (const auto& [version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

// Both names must match, because two features may each declare a resource with the same id. The
// first match in manifest order wins.
const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource) {
    for (const ModResource& r : package.resources)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

// Null for a legacy feature too, because its values are kept in the selection itself; callers then
// go on to their own fallback.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return nullptr;
    const auto it = selection.feature_selections.find(feature);
    return it == selection.feature_selections.end() ? nullptr : &it->second;
}

bool feature_state(const ModSelection& selection, const ModFeature& feature) {
    if (feature.legacy) return selection.enabled;
    const auto it = selection.feature_selections.find(feature.id);
    // An entry may exist only because an option or a path was stored for the feature. Without
    // enabled_explicit its enabled value means nothing, and the manifest's default decides.
    if (it != selection.feature_selections.end() && it->second.enabled_explicit) return it->second.enabled;
    return feature.default_enabled;
}

// Looks in the legacy values, then in the feature's stored values, then at the option's default. A
// stored value is returned as it is, without checking it against the option again. An unknown
// option gives an empty text.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option) {
    const ModFeature* f = find_feature(package, feature);
    if (f && f->legacy) {
        const auto it = selection.option_values.find(option);
        if (it != selection.option_values.end()) return it->second;
    }
    if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature)) {
        const auto it = fs->option_values.find(option);
        if (it != fs->option_values.end()) return it->second;
    }
    const ModOption* o = find_option(package, feature, option);
    return o ? o->default_value : std::string();
}

namespace {

bool expects_folder(const ModResource& r) { return r.format == "folder" || r.format == "directory"; }

// The path names what the resource's format expects (links followed).
bool path_has_kind(const fs::path& path, const ModResource& r) {
    std::error_code ec;
    // With the error code given, a missing or unreadable path does not throw: its status is
    // neither a directory nor a regular file, so both tests answer false.
    const fs::file_status st = fs::status(path, ec);
    return expects_folder(r) ? fs::is_directory(st) : fs::is_regular_file(st);
}

}  // namespace

// A path the user chose is returned without looking at the disk, so the caller must expect that it
// may no longer exist. Only the manifest's default is checked, for its kind and its place. Legacy
// features have no resource paths.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                 const std::string& resource) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature)) {
        const auto it = fs->resource_paths.find(resource);
        // The local fs hides the namespace alias here, but the name before :: is looked up among
        // namespaces and types only, so fs::path still means the filesystem type.
        if (it != fs->resource_paths.end() && !it->second.empty()) return fs::path(it->second);
    }
    const ModResource* r = find_resource(package, feature, resource);
    if (!r || r->default_path.empty() || package.directory.empty()) return {};
    // A default is taken only when it lies inside the package folder, links resolved.
    const fs::path candidate = package_path(package.directory, r->default_path);
    if (!path_has_kind(candidate, *r)) return {};
    std::error_code ec1, ec2;
    const fs::path real = fs::canonical(candidate, ec1);
    const fs::path base = fs::canonical(package.directory, ec2);
    if (ec1 || ec2) return {};
    // With the base /mods/a, a target /mods/a/tex gives "tex" and is accepted, while a link that
    // leads to /mods/b/tex gives "../b/tex" and is refused. An empty result means that no relative
    // path exists between the two.
    const fs::path rel = real.lexically_relative(base);
    if (rel.empty() || rel.has_root_path() || *rel.begin() == "..") return {};
    // The path as the manifest spells it is returned; the resolved one served only for the check.
    return candidate;
}

// Answers as if one option already had another value, so that a change can be tried without
// copying the selection. The override counts only when all three pointers are set and both names
// match.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature, const std::string& option,
                                     const std::string* override_feature, const std::string* override_option,
                                     const std::string* override_value) {
    if (override_feature && override_option && override_value && feature == *override_feature &&
        option == *override_option)
        return *override_value;
    return effective_option_value(package, selection, feature, option);
}

// A constraint of a feature that is off or unknown counts as satisfied, so a change has to switch
// the feature on in the selection before this check can say anything about it.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    const ModFeature* own = find_feature(package, constraint.feature);
    if (!own || !feature_state(selection, *own)) return true;  // binds only while its feature is on
    const auto say = [&](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    switch (constraint.kind) {
    case ModConstraintKind::requires_feature: {
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        const std::string label = required && !required->name.empty() ? required->name : constraint.requires_feature;
        if (!required || !feature_state(selection, *required)) return say("requires " + label + " to be enabled");
        // The comparison is on the text: a required "4" is not met by a stored "04". A constraint
        // without an option is satisfied as soon as the required feature is on.
        if (constraint.requires_option.empty() ||
            prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
                constraint.requires_value)
            return true;
        const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string option_label = o && !o->label.empty() ? o->label : constraint.requires_option;
        return say("requires " + label + " " + option_label + " = " + constraint.requires_value);
    }
    case ModConstraintKind::ordered_integer: {
        // The ids of an ordering constraint are looked up within the constraint's own feature, so
        // it cannot compare options of two features.
        const ModValueLookup value_of = [&](const std::string& id) {
            return prospective_option_value(package, selection, constraint.feature, id);
        };
        return constraint_satisfied(package, constraint, value_of, message);
    }
    }
    // Reached only by a kind the switch does not name; it is refused, so a new kind blocks changes
    // until it gets its own case.
    return say("unsupported constraint kind");
}

// Stops at the first broken constraint in manifest order. The two outs are written only then and
// keep their old content on success.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string& feature,
                                   std::string& message) {
    for (const ModConstraint& c : package.constraints) {
        std::string text;
        if (!runtime_constraint_satisfied(package, selection, c, &text)) {
            feature = c.feature;
            message = text;
            return false;
        }
    }
    return true;
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions) {
    // All pairs must match, so an empty condition list matches. An option the feature does not
    // declare reads as an empty text.
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

// A depth-first walk with its own stack, so no recursion grows with the manifest. Every requirement edge is
// applied, but each feature's own requirements are walked once per call: a feature met again (a cycle, or a
// diamond reached along a second path) ends that branch, so shared requirements cost once, not once per path.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& start,
                                std::string* error) {
    // One feature on the current path, with the index of the constraint at which its scan resumes.
    struct Frame {
        std::string feature;
        size_t next;
    };
    std::set<std::string> visited = {start};
    std::vector<Frame> stack = {{start, 0}};
    while (!stack.empty()) {
        // The frame is reached by index because the push at the end of the loop may reallocate the
        // vector, which would leave a reference to the frame dangling.
        const size_t top = stack.size() - 1;
        size_t i = stack[top].next;
        while (i < package.constraints.size() && !(package.constraints[i].kind == ModConstraintKind::requires_feature &&
                                                   package.constraints[i].feature == stack[top].feature))
            ++i;
        if (i == package.constraints.size()) {
            stack.pop_back();
            continue;
        }
        // Saved before descending, so the scan resumes behind this edge when the required feature
        // is done. Without it the same constraint would be found again and the loop would not end.
        stack[top].next = i + 1;
        const ModConstraint& c = package.constraints[i];
        const ModFeature* required = find_feature(package, c.requires_feature);
        // Entries changed by earlier edges stay changed on this return, so the caller has to pass
        // a copy it can throw away, as set_feature_enabled does.
        if (!required || required->legacy) {
            if (error) *error = stack[top].feature + ": has an invalid feature requirement";
            return false;
        }
        ModFeatureSelection& entry = selection.feature_selections[required->id];
        entry.enabled = true;
        entry.enabled_explicit = true;
        // The last edge walked wins. If A requires B with mode 1 and also C, and C requires B with
        // mode 2, B ends with mode 2; the constraint check that follows in set_feature_enabled
        // then finds A's requirement broken and refuses the whole change.
        if (!c.requires_option.empty()) entry.option_values[c.requires_option] = c.requires_value;
        if (visited.insert(required->id).second) stack.push_back({required->id, 0});
    }
    return true;
}

namespace {

// Switches off, pass after pass, every enabled feature whose requirement no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    // One pass may not be enough. If C requires B and B requires A, with C's constraint listed
    // first and A off, the first pass still sees B on for C and then switches B off; the second
    // switches C off and the third changes nothing. The loop ends because a feature is only ever
    // switched off here.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            // A broken ordering constraint switches nothing off; it is left to the final check,
            // which refuses the change.
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* f = find_feature(package, c.feature);
            if (!f || f->legacy || !feature_state(selection, *f)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            ModFeatureSelection& entry = selection.feature_selections[c.feature];
            entry.enabled = false;
            // Without the explicit mark, a feature that is on by default would count as on again
            // and the loop would never settle.
            entry.enabled_explicit = true;
            changed = true;
        }
    }
}

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

}  // namespace

// Uses find, not operator[], so asking about a package does not create an entry that would later
// count as a stored selection.
const ModSelection& ModPackageManager::selection_of(const std::string& package_id) const {
    const auto it = selections_.find(package_id);
    return it == selections_.end() ? kNoSelection : it->second;
}

// Null when the package is not in the catalog and also when its chosen version is gone, so callers
// must test the result even for a known package id.
const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
    return find_selected(catalog_, package_id, selection_of(package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModFeature* f = selected_feature(package_id, feature_id);
    return f && feature_state(selection_of(package_id), *f);
}

// An empty text can mean a missing package, an unknown option or a value that is itself empty; the
// caller cannot tell them apart.
std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? effective_option_value(*package, selection_of(package_id), feature_id, option_id) : std::string();
}

// A resource with a shared source is not looked up in its own package first: the binding for the
// source decides, and without one the packages are searched in catalog order.
fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    const ModResource* resource = find_resource(*package, feature_id, resource_id);
    if (!resource || resource->shared_source.empty())
        return effective_resource_path(*package, selection_of(package_id), feature_id, resource_id);
    const std::string& source = resource->shared_source;
    if (const auto bound = source_bindings_.find(source); bound != source_bindings_.end()) return bound->second;
    // Unbound: the first path that a package naming the same source has chosen.
    for (const auto& [id, versions] : catalog_) {
        const ModPackage* other = selected_package(id);
        const auto sel = selections_.find(id);
        // A package without a stored selection is skipped, so its default path does not count. For
        // the others effective_resource_path may return a default as well as a chosen path.
        if (!other || sel == selections_.end()) continue;
        for (const ModResource& r : other->resources) {
            if (r.shared_source != source) continue;
            fs::path path = effective_resource_path(*other, sel->second, r.feature, r.id);
            if (!path.empty()) return path;
        }
    }
    return {};
}

// Lists selections whose package is absent and leaves them stored. A package that is installed but
// lacks the chosen version is not listed.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto& [id, selection] : selections_) {
        const auto it = catalog_.find(id);
        if (it == catalog_.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

// All refusals come before selections_ is touched, so a refused call leaves no entry behind. The
// two messages tell a missing package from a missing chosen version.
bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!catalog_.count(package_id)) return fail(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!legacy_package(*package)) return fail(error, "feature-style packages must be enabled per feature");
    selections_[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto it = catalog_.find(package_id);
    if (it == catalog_.end() || !it->second.count(version)) return fail(error, "package version is not installed");
    // Only the version changes. Stored features, options and paths stay and are read against the
    // manifest of the newly chosen version from now on.
    selections_[package_id].selected_version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!legacy_package(*package)) return fail(error, "feature-style package options must name a feature");
    // A legacy package's options are declared under the feature name "legacy", yet the value below
    // is stored at the selection's top level, where effective_option_value looks first for such a
    // feature.
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections_[package_id].option_values[option_id] = value;
    return true;
}

namespace {

// Stores the working copy when every constraint of the package holds under it.
bool commit_if_consistent(const ModPackage& package, const std::string& package_id, const std::string& feature_id,
                          ModSelection& stored, ModSelection&& copy, std::string* error) {
    std::string feature, message;
    // The message names the feature whose constraint broke, which may differ from the one the user
    // changed. The stored selection is replaced only after this check, so a refusal leaves it
    // untouched.
    if (!package_constraints_satisfied(package, copy, feature, message)) {
        if (error) *error = package_id + "/" + (feature.empty() ? feature_id : feature) + ": " + message;
        return false;
    }
    stored = std::move(copy);
    return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail(error, "unknown package feature");
    ModSelection& stored = selections_[package_id];  // stays even when the change is refused
    ModSelection copy = stored;
    // Runs on the copy before the feature itself is switched on, so an invalid requirement further
    // down the chain abandons everything at once.
    if (enabled && !apply_feature_requirements(*package, copy, feature_id, error)) return false;
    ModFeatureSelection& entry = copy.feature_selections[feature_id];
    entry.enabled = enabled;
    entry.enabled_explicit = true;
    // Features that depend on this one go off with it, so their requirements do not make the final
    // check refuse the change. Enabling has no such cascade: a conflict there is refused.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, copy);
    return commit_if_consistent(*package, package_id, feature_id, stored, std::move(copy), error);
}

// Stores a value for a feature whether it is on or off, and leaves its explicit mark alone, so
// choosing an option does not freeze the feature's default state.
bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption* option = package ? find_option(*package, feature_id, option_id) : nullptr;
    if (!feature || !option || feature->legacy) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection& stored = selections_[package_id];
    ModSelection copy = stored;
    copy.feature_selections[feature_id].option_values[option_id] = value;
    // If B requires A with mode 1, setting A's mode to 2 switches B off and succeeds. A value that
    // breaks an ordering constraint of an enabled feature is refused instead, and the old value
    // stays.
    cascade_unsatisfied_feature_requirements(*package, copy);
    return commit_if_consistent(*package, package_id, feature_id, stored, std::move(copy), error);
}

// Checks the path once, when it is chosen; lookups return it later without checking again. Nothing
// is stored until all checks have passed.
bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!feature || !resource || feature->legacy) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    // The state file is TOML, which is UTF-8: a path that is not would make the whole file unreadable later.
    if (utf8_invalid_offset(path.string()) != std::string_view::npos)
        return fail(error, "selected resource path is not UTF-8");
    // A folder resource needs an existing directory and any other format an existing regular file,
    // so the target must be there before it can be selected.
    if (!path_has_kind(path, *resource))
        return fail(error, expects_folder(*resource) ? "selected resource path is not a directory"
                                                     : "selected resource path is not a file");
    // A path for a shared source is stored once under the source's name, and feature_resource_path
    // then gives it to each package that names this source. Other paths belong to this package's
    // feature alone.
    if (resource->shared_source.empty())
        selections_[package_id].feature_selections[feature_id].resource_paths[resource_id] = path.string();
    else
        source_bindings_[resource->shared_source] = path;
    return true;
}

}  // namespace KelvardinV4
