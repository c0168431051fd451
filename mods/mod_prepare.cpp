// Resource preparation: the media preparer a package names turns the inputs the user selected into the
// verified resources the package uses. Each package in use for the game runs its preparer once per enabled
// feature; what the preparers return is checked against the manifest and recorded as selected paths, all or
// nothing.
#include "mods/launch_timing.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

// Returns true as well when no package in use needs preparing. On failure the stored selections
// are untouched and the error, if wanted, holds one sentence.
bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_path,
                                          const fs::path& imports_dir, std::string* error, bool use_secondary) {
    const auto fail = [&](std::string sentence) {
        if (error) *error = std::move(sentence);
        return false;
    };
    try {
        // Enabled features are read from the effective selections, but results go into a copy of
        // the stored ones, so nothing else from the effective set gets saved.
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> working = selections_;
        for (const auto& [id, versions] : catalog_) {
            const ModPackage* p = selected_package(id);
            if (!p || p->prepare.empty()) continue;
            if (std::none_of(p->targets.begin(), p->targets.end(),
                             [&](const ModTarget& t) { return t.game_id == game_id || t.game_id == "*"; }))
                continue;
            const ModSelection& s = selection_in(effective, id);
            for (const ModFeature& f : p->features) {
                if (!feature_state(s, f)) continue;
                // Looked up only once a feature is enabled, so a package with all its features off
                // does not need its preparer installed.
                const auto preparer = media_preparers().find(p->prepare);
                if (preparer == media_preparers().end()) return fail(p->name + ": media preparer is not installed");
                ModPrepareContext context{p, f.id, disc_path, imports_dir, root_.parent_path(), {}};
                for (const ModResource& r : p->resources) {
                    if (r.feature != f.id || !r.input_only) continue;
                    const fs::path path = feature_resource_path(id, f.id, r.id);
                    // An optional input left unselected is still passed on, as an empty path under
                    // its id.
                    if (path.empty() && r.required) return fail(p->name + ": select " + r.label);
                    context.inputs[r.id] = path;
                }
                std::map<std::string, fs::path> outputs;
                std::string why;
                {
                    HostLaunchTimingScope scope(HostLaunchStage::MediaProvider, id.c_str(), f.id.c_str());
                    // There is no falling back from one preparer to the other: if the chosen one
                    // is empty, the preparation fails.
                    const ModMediaPrepareFn& run =
                        use_secondary ? preparer->second.strict_prepare : preparer->second.prepare;
                    if (!run || !run(context, outputs, why)) return fail(p->name + ": " + why);
                    scope.set_ok(true);
                }
                for (const auto& [resource_id, path] : outputs) {
                    const ModResource* r = find_resource(*p, f.id, resource_id);
                    // An output must be declared for this very feature, must not be an input, and
                    // must have a sha256 in the manifest.
                    if (!r || r->input_only || r->sha256.empty())
                        return fail("preparer returned an undeclared or unverified output");
                    working[id].feature_selections[f.id].resource_paths[resource_id] = path.string();
                }
                // An optional output may be missing; a path stored for it earlier then stays in
                // the copy.
                for (const ModResource& r : p->resources)
                    if (r.feature == f.id && !r.input_only && r.required && !outputs.count(r.id))
                        return fail(p->name + ": preparer omitted " + r.label);
            }
        }
        // Reached only after every enabled feature has passed, which is what makes the change all
        // or nothing.
        selections_ = std::move(working);
        return true;
    } catch (const std::exception& e) {
        // Also turns an exception thrown by a preparer into an ordinary failure.
        return fail(e.what());
    }
}

}  // namespace KelvardinV4
