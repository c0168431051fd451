// The session of a title netplay profile: the player's package selections play no part. The plan holds the
// profile's simulation plug-in (and its renderer when chosen); the one thing peers must agree on is the option
// values of the profile's settings feature, named by the settings identity, a SHA-256 over a canonical text of
// them. Without a host offer the player's own values count; with one, the declared defaults overridden by the
// offer's values, so that two machines with different local settings agree.
#include <cstdio>
#include <cstring>

#include "diag/hash.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_features.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {

namespace {

bool fail(std::string* error, const char* sentence) {
    if (error) *error = sentence;
    return false;
}

// The record counts as an offer when it is valid and names packages.
bool offer_present(const PsxLobbyMatchCaps* caps) { return caps && caps->valid != 0 && caps->package_count != 0; }

}  // namespace

bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* offer, ModResolution& plan,
                              std::string& identity, std::string* error) {
    const RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return fail(error, "Title netplay settings catalog is not initialized");
    identity.clear();
    if (!profile.settings_package) return true;
    const std::string package_id = profile.settings_package;
    const std::string feature_id = profile.settings_feature;
    const ModPackage* package = s.manager.selected_package(package_id);
    if (!package || !find_feature(*package, feature_id))
        return fail(error, "Title netplay settings feature is not installed");

    ModPackageManager copy = s.manager;
    std::string why;
    if (!copy.set_feature_enabled(package_id, feature_id, true, &why)) {
        if (error) *error = why;
        return false;
    }
    const PsxLobbyPackageEntry* entry = nullptr;
    if (offer) {
        entry = &offer->packages[0];
        if (offer->package_count != 1 || package->id != entry->id || package->version != entry->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        const char* features = entry->features;
        if (std::strchr(features, ',') || std::string(features, std::strcspn(features, "=")) != feature_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& option : package->options) {
        if (option.feature != feature_id) continue;
        const std::string value =
            entry ? option.default_value : s.manager.feature_option_value(package_id, feature_id, option.id);
        if (!copy.set_feature_option(package_id, feature_id, option.id, value, &why)) {
            if (error) *error = why;
            return false;
        }
    }
    if (entry && !feat_csv_apply_options(copy, package_id, feature_id, entry->features, error)) return false;

    ModSelection record;
    record.enabled = false;
    record.selected_version = package->version;
    ModFeatureSelection& settings = record.feature_selections[feature_id];
    settings.enabled = true;
    settings.enabled_explicit = true;
    for (const ModOption& option : package->options)
        if (option.feature == feature_id)
            settings.option_values[option.id] = copy.feature_option_value(package_id, feature_id, option.id);
    // The option lines in byte order of their ids, whatever order the manifest declares them in.
    std::string canonical =
        "psx-trusted-settings-v1\n" + package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto& [option, value] : settings.option_values) canonical += option + "=" + value + "\n";
    plan.selections[package_id] = std::move(record);
    uint8_t digest[32];
    psx_sha256_compute(canonical.data(), canonical.size(), digest);
    identity = psx_hex_lower(digest, sizeof digest);
    return true;
}

bool mod_runtime_commit_netplay(const fs::path& disc, std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return true;
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !mod_plugin_registered(profile->simulation_plugin))
        return fail(error, "Title netplay simulation plugin is not registered");
    const PsxLobbyMatchCaps* caps = mod_netplay_lobby_offer();
    const PsxLobbyMatchCaps* offer = offer_present(caps) ? caps : nullptr;
    if (offer && !mod_netplay_offer_well_formed(*offer)) return fail(error, "Netplay mod plan offer is malformed.");

    ModResolution plan;
    std::string identity;
    if (!prepare_profile_settings(*profile, offer, plan, identity, error)) return false;
    if (profile->settings_package && offer && identity != offer->offer_fp)
        return fail(error, "Title netplay settings fingerprint does not match the host offer");
    bool option_selects = false;
    if (profile->renderer_option)
        option_selects = s.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                        profile->renderer_option) == profile->renderer_option_value;
    const bool renderer = profile->renderer_plugin && (psx_mod_netplay_aspect() != 0 || option_selects);
    if (renderer && !mod_plugin_registered(profile->renderer_plugin))
        return fail(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && offer)
        return fail(error, "Title netplay profile does not accept package mod plans");
    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return fail(error, "Title netplay settings identity is invalid");

    plan.ok = true;
    if (identity.empty()) {
        plan.fingerprint = profile->version;
    } else {
        char content[65];
        psx_mod_netplay_content_identity("", content);
        plan.fingerprint = content;
    }
    plan.plugins.push_back({profile->simulation_plugin, profile->settings_package ? profile->settings_package : "",
                            profile->settings_feature ? profile->settings_feature : "", false, false, false});
    if (renderer) plan.plugins.push_back({profile->renderer_plugin, "", "", false, false, false});
    // No installation: the plan has no writes, disc data or resources to check.
    s.disc_path = disc;
    s.plan = std::move(plan);
    mod_runtime_sync_dispatch_hook();
    mod_runtime_set_session_plan_fp(std::string());
    psx_mod_netplay_set_active(1);
    std::printf("kelvardin: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
    std::fflush(stdout);
    return true;
}

}  // namespace KelvardinV4
