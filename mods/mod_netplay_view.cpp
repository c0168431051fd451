// A netplay session without negotiation keeps only the mods that change this player's own picture or input:
// features whose plug-ins all carry a netplay role and that write nothing to the executable or the disc. The
// own-view commit resolves the player's selections with every other feature switched off and installs that
// plan; it never fails the session, which at worst runs without mods.
#include <algorithm>
#include <cstdio>
#include <map>

#include "mods/mod_netplay.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin& plugin : plan.plugins) {
        const bool role = plugin.netplay_local_view || plugin.netplay_input || plugin.netplay_host_output;
        const auto [it, fresh] = keys.emplace(plugin.package + "/" + plugin.feature, role);
        if (!fresh) it->second = it->second && role;
    }
    for (const ModResolution::Write& write : plan.writes) keys[write.package + "/" + write.feature] = false;
    for (const ModResolution::Overlay& overlay : plan.overlays) keys[overlay.package + "/" + overlay.feature] = false;
    for (const ModResolution::DerivedDisc& derived : plan.derived_discs) keys[derived.package + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, own_view] : keys) {
        if (!own_view) continue;
        if (keys.count(key.substr(0, key.find('/')) + "/*")) continue;
        out.push_back(key);
    }
    return out;
}

bool mod_runtime_netplay_view_active() {
    const RuntimeMods& s = mod_runtime_state();
    return s.plan.ok && s.local_view_plan && !s.plan.plugins.empty();
}

namespace {
// Whether the own-view plan has a plug-in with the input role, found when the own-view commit installed it.
// While local_view_plan is set the installed plan is that one: every other installation and every clearing
// clear local_view_plan first.
// The record is kept beside it so that the admit barrier's poll of every tick reads two flags and nothing more.
bool s_view_has_input = false;
const RuntimeMods* s_view_state = nullptr;
}  // namespace

bool mod_runtime_netplay_input_active() {
    if (!s_view_has_input) return false;
    return s_view_state->local_view_plan && s_view_state->plan.ok;
}

bool mod_runtime_commit_netplay_view(const fs::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    std::string cleared;
    mod_runtime_clear_for_netplay(&cleared);
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    if (disc != s.disc_path) {
        std::string fingerprint, why;
        if (!mod_sha256_file(disc, fingerprint, &why)) fingerprint.clear();
        s.disc_sha256 = fingerprint;
        s.disc_path = disc;
    }
    const ModResolution full = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!full.ok) return true;
    const std::vector<std::string> features = mod_runtime_netplay_view_features(full);
    if (features.empty()) return true;

    // The player's selections with every feature that is not an own-view one switched off. A package without
    // features of its own is never an own-view one (it has no plug-ins) but may write the game: it goes too.
    std::map<std::string, ModSelection> trimmed = s.manager.selections();
    for (const auto& [id, versions] : s.manager.catalog()) {
        const ModPackage* package = s.manager.selected_package(id);
        if (!package) continue;
        ModSelection& selection = trimmed[id];
        if (legacy_package(*package)) {
            selection.enabled = false;
            continue;
        }
        for (const ModFeature& feature : package->features) {
            ModFeatureSelection& chosen = selection.feature_selections[feature.id];
            if (std::binary_search(features.begin(), features.end(), id + "/" + feature.id)) continue;
            chosen.enabled = false;
            chosen.enabled_explicit = true;
        }
    }
    s.manager.swap_selections(trimmed);
    ModResolution view = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    s.manager.swap_selections(trimmed);

    std::string why;
    if (!mod_install_plan(std::move(view), false, false, &why)) {
        std::fprintf(stderr, "kelvardin: netplay own-view mods unavailable (%s)\n", why.c_str());
        std::fflush(stderr);
        mod_runtime_clear_for_netplay(error);
        return true;
    }
    s.local_view_plan = true;
    s_view_state = &s;
    s_view_has_input = std::any_of(s.plan.plugins.begin(), s.plan.plugins.end(),
                                   [](const ModResolution::Plugin& p) { return p.netplay_input; });
    for (const std::string& key : features)
        std::printf("kelvardin: netplay keeps %s for this player's own view only\n", key.c_str());
    std::fflush(stdout);
    if (error) error->clear();
    return true;
}

}  // namespace KelvardinV4
