// The session's mods when they are negotiated: clearing for a vanilla session, the portable fingerprint, its
// verification at installation, the lobby commit that mirrors the host's offer, the direct commit, and the end of
// netplay that gives the player's offline selections back.
//
// Every commit that changes the manager keeps a copy of it first; a failed commit puts the copy back, so the
// player's selections are never left half-mirrored.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_features.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session_hooks.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {

namespace {

bool s_content_negotiation = false;
// The manager as it was before the first negotiated commit of the session changed it.
std::optional<ModPackageManager>& offline_manager_before_netplay() {
    static std::optional<ModPackageManager> manager;
    return manager;
}

bool fail(std::string* error, std::string sentence) {
    if (error) *error = std::move(sentence);
    return false;
}

void engage_offline_manager(ModPackageManager&& backup) {
    std::optional<ModPackageManager>& kept = offline_manager_before_netplay();
    if (!kept) kept.emplace(std::move(backup));
}

const PsxLobbyPackageEntry* offered_entry(const PsxLobbyMatchCaps& caps, const std::string& id) {
    for (int i = 0; i < caps.package_count; ++i)
        if (id == caps.packages[i].id) return &caps.packages[i];
    return nullptr;
}

// One pass over the catalog turning the local features to what the offer names; a package the host does not
// offer has everything off. Returns false with the sentence on a switch that must succeed; changed tells
// whether anything moved.
bool mirror_features_once(ModPackageManager& m, const PsxLobbyMatchCaps& caps, bool& changed, std::string* error) {
    changed = false;
    for (const auto& [id, versions] : m.catalog()) {
        const ModPackage* package = m.selected_package(id);
        if (!package) continue;
        const PsxLobbyPackageEntry* entry = offered_entry(caps, id);
        std::string why;
        if (legacy_package(*package)) {
            const bool enabled = m.feature_enabled(id, package->features[0].id);
            if (enabled && !entry) {
                m.set_enabled(id, false);
                changed = true;
            } else if (!enabled && entry) {
                if (!m.set_enabled(id, true, &why)) return fail(error, why);
                changed = true;
            }
            continue;
        }
        for (const ModFeature& feature : package->features) {
            const bool wanted = entry && feat_csv_wants(entry->features, feature.id);
            if (wanted == m.feature_enabled(id, feature.id)) continue;
            if (m.set_feature_enabled(id, feature.id, wanted, &why))
                changed = true;
            else if (wanted)
                return fail(error, why);
        }
    }
    return true;
}

// The first token of the list whose feature id the package lacks, as the token's feature id; false when every
// token names a feature. An empty list has no tokens.
bool unknown_feature_token(const ModPackage& package, std::string_view list, std::string& name) {
    if (list.empty()) return false;
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view token = list.substr(0, comma);
        const std::string feature(token.substr(0, token.find('=')));
        if (!find_feature(package, feature)) {
            name = feature;
            return true;
        }
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// Makes the manager's selections mirror the offer: its versions, its features (passes until nothing moves), then
// every offered package and feature enforced with its option values.
bool mirror_offer(ModPackageManager& m, const PsxLobbyMatchCaps& caps, std::string* error) {
    for (int i = 0; i < caps.package_count; ++i) {
        const PsxLobbyPackageEntry& e = caps.packages[i];
        if (e.id[0] == '\0' || e.version[0] == '\0') continue;
        std::string why;
        if (!m.select_version(e.id, e.version, &why))
            return fail(error, !why.empty() ? why : std::string(e.id) + " " + e.version + " is not installed");
    }
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        if (!mirror_features_once(m, caps, changed, error)) return false;
        if (!changed) break;
    }
    for (int i = 0; i < caps.package_count; ++i) {
        const PsxLobbyPackageEntry& e = caps.packages[i];
        if (e.id[0] == '\0') continue;
        const std::string id = e.id;
        const ModPackage* package = m.selected_package(id);
        if (!package) return fail(error, id + " is not installed");
        std::string why;
        if (legacy_package(*package)) {
            if (!m.set_enabled(id, true, &why)) return fail(error, why);
            continue;
        }
        std::string unknown;
        if (unknown_feature_token(*package, e.features, unknown))
            return fail(error, id + ": unknown netplay feature " + unknown);
        for (const ModFeature& feature : package->features) {
            const bool wanted = feat_csv_wants(e.features, feature.id);
            if (!m.set_feature_enabled(id, feature.id, wanted, &why) && wanted) return fail(error, why);
            if (wanted && !feat_csv_apply_options(m, id, feature.id, e.features, error)) return false;
        }
    }
    return true;
}

}  // namespace

void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

void mod_netplay_forget_offline_manager() { offline_manager_before_netplay().reset(); }

const PsxLobbyMatchCaps* mod_netplay_lobby_offer() {
    return g_mod_session_hooks.lobby_match_caps ? g_mod_session_hooks.lobby_match_caps() : nullptr;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& s = mod_runtime_state();
    if (error) error->clear();
    if (!s.initialized) return true;
    mod_runtime_drop_plan(s);
    s.main_exe_state = RuntimeMods::MainExeState::pending;
    mod_runtime_sync_dispatch_hook();
    s.disc_layer_enabled = false;
    s.disc_plan_rejected = false;
    s.local_view_plan = false;
    s.last_error.clear();
    std::printf("kelvardin: mods cleared for netplay (vanilla session)\n");
    std::fflush(stdout);
    return true;
}

std::string mod_runtime_plan_fingerprint_portable() {
    const RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return {};
    const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, std::string(), false);
    if (!plan.ok) return {};
    for (const ModResolution::Resource& resource : plan.resources)
        if (!resource.media || resource.sha256.size() != 64) return {};
    return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& session = mod_runtime_session_plan_fp();
    if (session.empty()) return true;
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    if (!portable.empty() && portable == session) return true;
    std::string sentence = "this machine resolves the session's mods differently from the host";
    if (!portable.empty()) sentence += " (host " + session.substr(0, 16) + ", here " + portable.substr(0, 16) + ")";
    return fail(error, sentence);
}

bool mod_runtime_commit_for_netplay(const fs::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    const PsxLobbyMatchCaps* caps = mod_netplay_lobby_offer();
    if (!caps || caps->valid == 0) return mod_runtime_commit_for_direct_netplay(disc, error);
    // Peer input: a count or a text that would take the reads past the record ends here, before anything changed.
    if (!mod_netplay_offer_well_formed(*caps)) return fail(error, "Netplay mod plan offer is malformed.");
    if (caps->package_count < 1) {
        mod_runtime_set_session_plan_fp(std::string());
        return mod_runtime_clear_for_netplay(error);
    }
    if (caps->offer_fp[0] == '\0') return fail(error, "Netplay mod plan is missing its fingerprint.");

    RuntimeMods& s = mod_runtime_state();
    ModPackageManager backup = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp(caps->offer_fp);
    const bool ok = (!s.initialized || mirror_offer(s.manager, *caps, error)) && mod_runtime_commit(disc, error, false);
    if (!ok) {
        s.manager = std::move(backup);
        mod_runtime_set_session_plan_fp(saved_fp);
        return false;
    }
    engage_offline_manager(std::move(backup));
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp(std::string());
        return true;
    }
    ModPackageManager backup = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp(std::string());
    const auto restore = [&] {
        s.manager = std::move(backup);
        mod_runtime_set_session_plan_fp(saved_fp);
        return false;
    };
    if (!mod_runtime_commit(disc, error, false)) return restore();
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    if (portable.size() != 64) {
        // The plan just installed stays; only the agreement failed.
        fail(error, "LAN mods did not produce a verified content fingerprint.");
        return restore();
    }
    mod_runtime_set_session_plan_fp(portable);
    engage_offline_manager(std::move(backup));
    return true;
}

void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    std::optional<ModPackageManager>& kept = offline_manager_before_netplay();
    if (!kept) return;
    mod_runtime_clear_for_netplay(nullptr);
    mod_runtime_state().manager = std::move(*kept);
    kept.reset();
    mod_runtime_set_session_plan_fp(std::string());
}

}  // namespace KelvardinV4
