// The mod runtime's one record of the running session's mods, and the operations its parts share: start-up
// and commit (mod_runtime_start.cpp, mod_commit.cpp), main-executable writes (mod_main_exe.cpp), derived discs
// (mod_derived_disc.cpp), the disc layer (mod_disc_layer.cpp, mod_disc_files.cpp) and plug-in activation
// (mod_activation.cpp). Everything here belongs to the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "psx_runtime.h"

namespace KelvardinV4 {

struct RuntimeMods {
    // A run of Mode 2 sectors (2336 bytes each, subheader first) appended after the stock image.
    struct DiscExtent {
        uint32_t first_lba = 0;
        uint32_t count = 0;
        const uint8_t* data = nullptr;
    };
    // A CD audio track: 2352-byte sectors from a resource (data) or from the stock image (stock_lba).
    struct AudioTrack {
        uint32_t first_lba = 0;
        uint32_t count = 0;
        uint32_t stock_lba = 0;
        const uint8_t* data = nullptr;
    };
    enum class MainExeState { pending, applied, rejected };
    // Sector (LBA) -> indices into the plan's writes or overlays, in plan order.
    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_start_lba = 0;
    bool disc_additions_open = false;
    ModPackageManager manager;
    // The selections as the state file held them when they were read: a commit saves only what this run
    // changed since then, so changes other programs made meanwhile stay.
    ModStateSnapshot state_base;
    ModResolution plan;
    SectorIndex raw_write_index;
    SectorIndex user_write_index;
    SectorIndex raw_overlay_index;
    SectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t trigger_address = 0;  // physical
    bool initialized = false;
    MainExeState main_exe_state = MainExeState::pending;
    bool disc_layer_enabled = false;
    bool disc_plan_rejected = false;
    bool local_view_plan = false;
    // Host-output callbacks running now (raised around each by hook dispatch): with local_view_plan set the
    // plug-in interface only peeks guest memory and drops its writes.
    int host_output_depth = 0;
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* current_cpu = nullptr;
    bool finish_requested = false;
};

// Created on first use, destroyed at exit.
RuntimeMods& mod_runtime_state();
// A plan is installed: the runtime is initialised and its plan is ok.
inline bool mod_plan_installed(const RuntimeMods& s) { return s.initialized && s.plan.ok; }

// ---- mod_runtime_start.cpp ----
// Starts the runtime on the mods root: scan, selections, default texture-pack folders, the executable's
// fingerprint. False with the manager's sentence; the runtime then stays without mods.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id,
                            uint32_t trigger_address, const std::filesystem::path& exe_path, std::string* error);
// The image's fingerprint as 64 lowercase hex digits (a CHD hashes as the raw image it encodes, a cue sheet as
// its data file); an empty path succeeds with an empty text.
bool mod_sha256_file(const std::filesystem::path& image, std::string& hex, std::string* error);
// ---- mod_hook_dispatch.cpp ----
// Empties the plug-ins' hook tables (the game's own netplay hooks stay) and publishes the counts.
void clear_function_entry_hooks();
// Fills the emptied tables from the registry's hooks of every plan plug-in, in plan order, and publishes the
// counts; the tables refer to the plan's plug-in records, so a new plan empties them first.
void mod_build_hook_tables(const RuntimeMods& state);
const std::string& mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
// The derived disc to mount instead of the chosen one; empty when the stock image is used.
const std::filesystem::path& mod_runtime_effective_disc_path();

// ---- mod_commit.cpp ----
// Fingerprints the disc, prepares media, resolves and installs the plan; all or nothing. True without doing
// anything when the runtime is not initialised.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool save);
bool mod_runtime_prepare_resources(const std::filesystem::path& disc, std::string* error);
// Checks the plan (its errors, netplay resources, executable writes inside guest RAM, stock overlay digests),
// builds its derived disc, saves the selections when asked, then installs it; a refused plan changes nothing.
bool mod_install_plan(ModResolution plan, bool save, bool netplay, std::string* error);
// Drops the installed plan and all that points into it: hook tables, appended extents and CD audio tracks, the
// sector indexes and the effective disc.
void mod_runtime_drop_plan(RuntimeMods& state);

// ---- mod_derived_disc.cpp ----
// The raw image file behind the committed disc (a cue sheet's first FILE); empty with a sentence in error.
std::filesystem::path mod_raw_image_path(const std::filesystem::path& disc, std::string& error);
// Builds or reuses the plan's derived disc in the cache under the mods root; the published image's path, or
// false with a sentence in error.
bool mod_build_derived_disc(const ModResolution::DerivedDisc& derived, const std::string& plan_fingerprint,
                            std::filesystem::path& image, std::string& error);

// ---- mod_disc_layer.cpp ----
// Patches one sector with the installed plan's disc writes and overlays, whether or not the drive's disc
// layer is on (raw: a 2352-byte sector, else 2048 bytes of user data).
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// Rebuilds the four sector indices from the installed plan (installation calls it after replacing the plan).
void mod_build_disc_indices(RuntimeMods& state);

// ---- mod_disc_files.cpp ----
// A file of the effective disc by its ISO 9660 path, with the plan's disc patches, as whole 2048-byte sectors
// (max_bytes 0: no limit); on failure false with "<path>: <reason>" in error.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// ---- mod_activation.cpp ----
// Turns the plan's plug-ins on, once per launch, after the mod-owned settings went back to their defaults.
void mod_runtime_activate_plugins();

}  // namespace KelvardinV4

extern "C" {
// The drive's reads receive the disc layer from now on (the shell calls it once the CD-ROM controller is up).
void mod_runtime_enable_disc_patches(void);
// After every savestate restore: the main-executable writes checked or applied again, plug-ins notified.
void mod_runtime_on_savestate_loaded(void);
}
