// Mods in a netplay session. Every machine of a session must simulate the same mods, while mods that only change
// what one player sees may differ. The host shell commits the session's mods through one of these paths instead
// of the ordinary launch commit: a title netplay profile's plan (mod_netplay_profile_commit.cpp), the lobby
// commit that mirrors the host's offer, the direct (LAN) commit that publishes a portable fingerprint, or the
// own-view commit that keeps only features changing nothing but this player's picture or input
// (mod_netplay_session.cpp, mod_netplay_view.cpp). Main thread only, like the rest of the runtime.
//
// Error arguments may be null and receive one sentence.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_netplay_offer.h"
#include "mods/mod_package.h"
#include "psx_mod_plugin.h"

namespace KelvardinV4 {

// ---- mod_netplay_session.cpp ----
// Whether the session negotiates its mods with the peer: game.toml's [netplay] content_negotiation, or on when a
// title profile names a settings package. The host shell sets it at start-up and chooses its commit by it.
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// A vanilla session: the title profile off, no plan, no hooks, no disc additions. The disc, its fingerprint, the
// manager and the session plan fingerprint stay. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// The plan fingerprint of the selections resolved without the disc's fingerprint, when that plan is ok and every
// resource of it is verified media; empty otherwise. Peers with copies of one disc that hash differently (another
// dump format) still meet on it.
std::string mod_runtime_plan_fingerprint_portable();
// Installation for netplay asks it first: an empty session fingerprint verifies, else the portable fingerprint
// must equal it.
bool mod_runtime_verify_session_plan_fp(std::string* error);
// The lobby commit: the selections made to mirror the host's offer, committed against its fingerprint.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
// The direct commit: the selections as they are, their portable fingerprint becoming the session's.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// Leaves netplay mod mode: the offline selections come back and the runtime waits for the next commit. Harmless
// when nothing is to be undone.
void mod_runtime_end_netplay();
// Forgets the offline selections kept while netplay runs (initialisation).
void mod_netplay_forget_offline_manager();
// The lobby's host offer, or null when there is no lobby record.
const PsxLobbyMatchCaps* mod_netplay_lobby_offer();

// ---- mod_netplay_view.cpp ----
// Always true: what cannot be kept is printed and the session runs without mods.
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
// The plan's own-view features as "package/feature", in ascending order: every plug-in of the feature has a
// netplay role, the feature writes nothing, and its package builds no derived disc.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// An own-view plan with plug-ins is installed.
bool mod_runtime_netplay_view_active();
// An own-view plan is installed and one of its plug-ins has the input role. Polled by the admit barrier every
// tick: it allocates nothing and takes no lock.
bool mod_runtime_netplay_input_active();

// ---- mod_netplay_profile_commit.cpp ----
// The title profile's session: its plug-ins only, with the settings feature's options as the one thing peers
// must agree on. True without doing anything when no profile is registered.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
// The settings identity (64 hex digits, empty without a settings package) and the plan's selection record of the
// settings package: the host offer's values over the declared defaults, or without an offer the player's own.
bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* offer, ModResolution& plan,
                              std::string& identity, std::string* error);

}  // namespace KelvardinV4
