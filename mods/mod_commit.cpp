// Committing the mod plan for the chosen disc and installing it. Installation is all or nothing: every check of
// the new plan runs before the record changes, so a refused plan leaves the previous one in place.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diag/hash.h"
#include "disc/disc_image.h"
#include "mods/launch_timing.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/env.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;
constexpr uint64_t kRawUserOffset = 24;  // Mode 2 Form 1: sync, header and subheader come first
constexpr uint64_t kGuestRamEnd = 0x800000;

bool fail(RuntimeMods& s, std::string* error) {
    if (error) *error = s.last_error;
    return false;
}

// The imports folder of the media preparers: a per-user cache folder, never the shared temporary folder where
// another user could plant what a preparer then trusts.
fs::path imports_folder() {
    const char* cache = platform_env_string("XDG_CACHE_HOME");
    fs::path base;
    if (cache && *cache) {
        base = cache;
    } else {
        const char* home = platform_env_string("HOME");
        base = fs::path(home && *home ? home : ".") / ".cache";
    }
    return base / "kelvardin" / "imports";
}

// The stock bytes under one overlay, hashed; false with a sentence in sentence when a step fails (an empty
// sentence then means "checksum failed").
bool hash_stock_range(const RuntimeMods& s, const ModResolution::Overlay& overlay, PS1::ISOReader& chd,
                      uint8_t digest[32], std::string& sentence) {
    const bool raw_target = overlay.target == ModPatchTarget::disc_raw;
    const uint64_t sector_size = raw_target ? kRawSector : kUserSector;
    uint64_t o = overlay.offset;
    uint64_t remaining = overlay.payload ? overlay.payload->size() : 0;
    PsxSha256State sha;
    psx_sha256_init(&sha);
    uint8_t buffer[kRawSector];

    if (path_has_extension_ci(s.disc_path, ".chd")) {
        if (!chd.IsOpen() && !chd.Open(s.disc_path.string())) {
            sentence = "cannot open stock CHD range: " + s.disc_path.string();
            return false;
        }
        while (remaining > 0) {
            const uint64_t sector = o / sector_size;
            if (sector >= chd.GetSectorCount()) {
                sentence = "overlay expected range exceeds stock CHD";
                return false;
            }
            const bool read =
                raw_target ? chd.ReadRawSector(uint32_t(sector), buffer) : chd.ReadSector(uint32_t(sector), buffer);
            if (!read) {
                sentence = "cannot decode stock CHD overlay range";
                return false;
            }
            const uint64_t at = o % sector_size;
            const uint64_t chunk = std::min(sector_size - at, remaining);
            psx_sha256_update(&sha, buffer + at, chunk);
            o += chunk;
            remaining -= chunk;
        }
        psx_sha256_final(&sha, digest);
        return true;
    }

    std::string why;
    const fs::path raw_path = mod_raw_image_path(s.disc_path, why);
    if (raw_path.empty()) {
        sentence = why;
        return false;
    }
    PlatformRegularFile file;
    if (!file.open(raw_path)) {
        sentence = "cannot open stock image range: " + raw_path.string();
        return false;
    }
    const uint64_t size = file.size();
    bool raw_image = false;
    if (!raw_target && !PS1::ISOReader::FirstFileIsRaw(s.disc_path.string(), &raw_image)) {
        sentence = "cannot determine stock image sector geometry: " + s.disc_path.string();
        return false;
    }
    while (remaining > 0) {
        uint64_t position = o;
        uint64_t chunk = std::min<uint64_t>(kUserSector, remaining);
        if (!raw_target && raw_image) {
            const uint64_t at = o % kUserSector;
            position = (o / kUserSector) * kRawSector + kRawUserOffset + at;
            chunk = std::min(chunk, kUserSector - at);
        }
        if (position > size || chunk > size - position) {
            sentence = "overlay expected range exceeds stock image";
            return false;
        }
        if (!file.read_at(position, buffer, size_t(chunk))) {
            sentence = "cannot read stock image overlay range";
            return false;
        }
        psx_sha256_update(&sha, buffer, chunk);
        o += chunk;
        remaining -= chunk;
    }
    psx_sha256_final(&sha, digest);
    return true;
}

bool verify_overlays(RuntimeMods& s, const ModResolution& plan) {
    PS1::ISOReader chd;
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        if (overlay.expected_sha256.empty()) continue;
        uint8_t digest[32];
        std::string sentence;
        const bool hashed = hash_stock_range(s, overlay, chd, digest, sentence);
        if (hashed && psx_hex_lower(digest, sizeof digest) == overlay.expected_sha256) continue;
        s.last_error = !sentence.empty()
                           ? sentence
                           : overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed";
        return false;
    }
    return true;
}

// Executable writes are applied and guarded through plain RAM only: a write aimed at a device register, the
// scratchpad or the ROM would reach hardware or nothing, so it is refused with the plan.
bool in_guest_ram(uint64_t address) {
    const uint64_t segment = address >> 29;
    return address <= 0xFFFFFFFFu && (segment == 0 || segment == 4 || segment == 5) &&
           (address & 0x1FFFFFFFu) < kGuestRamEnd;
}

// The first byte of [address, address + length) outside guest RAM, or false when there is none.
bool first_outside(uint64_t address, uint64_t length, uint64_t& outside) {
    for (uint64_t i = 0; i < length; ++i) {
        if (in_guest_ram(address + i)) continue;
        outside = address + i;
        return true;
    }
    return false;
}

bool main_writes_in_guest_ram(RuntimeMods& s, const ModResolution& plan) {
    for (const ModResolution::Write& write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe) continue;
        // The bytes the guard reads, the whole replacement, and each sparse field; bytes between fields are
        // never touched.
        uint64_t outside = 0;
        bool refused = first_outside(write.offset, write.expected.size(), outside) ||
                       first_outside(write.offset, write.replace.size(), outside);
        for (const ModResolution::Write::Field& field : write.fields)
            refused = refused || first_outside(write.offset + field.offset, field.replace.size(), outside);
        if (!refused) continue;
        char text[32];
        std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(outside));
        s.last_error = write.package + "/" + write.feature + ": main_exe write outside guest RAM at " + text;
        return false;
    }
    return true;
}

// Executable writes wait for the game's entry point to be dispatched; without one (no game.toml names it) they
// can never apply, which the user is told instead of the writes vanishing without a word.
void warn_unreachable_main_writes(const RuntimeMods& s) {
    if (s.trigger_address != 0) return;
    size_t count = 0;
    for (const ModResolution::Write& write : s.plan.writes) count += write.target == ModPatchTarget::main_exe;
    if (count == 0) return;
    std::fprintf(stderr,
                 "kelvardin: mod plan %s: %zu executable write(s) not applied: no game entry point is configured "
                 "(entry_pc in game.toml)\n",
                 s.plan.fingerprint.c_str(), count);
}

}  // namespace

bool mod_install_plan(ModResolution plan, bool save, bool netplay, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("kelvardin: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    std::fflush(stdout);

    if (!plan.ok) {
        s.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) {
            if (i) s.last_error += "\n";
            s.last_error += plan.errors[i];
        }
        return fail(s, error);
    }
    if (netplay) {
        for (const ModResolution::Resource& resource : plan.resources) {
            if (resource.media && resource.sha256.size() == 64) continue;
            s.last_error = resource.package + "/" + resource.feature +
                           ": netplay requires a verified size and SHA-256 for resource " + resource.id;
            return fail(s, error);
        }
        if (!mod_runtime_verify_session_plan_fp(&s.last_error)) return fail(s, error);
    }
    if (!main_writes_in_guest_ram(s, plan)) return fail(s, error);
    {
        HostLaunchTimingScope scope(HostLaunchStage::OverlayVerify);
        const bool ok = verify_overlays(s, plan);
        scope.set_ok(ok);
        if (!ok) return fail(s, error);
    }
    fs::path derived_image;
    {
        HostLaunchTimingScope scope(HostLaunchStage::DerivedDisc);
        bool ok = true;
        if (!plan.derived_discs.empty())
            ok = mod_build_derived_disc(plan.derived_discs.front(), plan.fingerprint, derived_image, s.last_error);
        scope.set_ok(ok);
        if (!ok) return fail(s, error);
    }
    if (save) {
        HostLaunchTimingScope scope(HostLaunchStage::SaveState);
        const bool ok = s.manager.save_state_changes(s.state_base, &s.last_error);
        scope.set_ok(ok);
        if (!ok) return fail(s, error);
    }

    mod_runtime_drop_plan(s);
    s.plan = std::move(plan);
    {
        HostLaunchTimingScope scope(HostLaunchStage::BuildDiscIndex);
        mod_build_disc_indices(s);
        scope.set_ok(true);
    }
    s.effective_disc_path = derived_image;
    s.main_exe_state = RuntimeMods::MainExeState::pending;
    mod_runtime_sync_dispatch_hook();
    s.last_error.clear();
    warn_unreachable_main_writes(s);
    return true;
}

void mod_runtime_drop_plan(RuntimeMods& s) {
    // The appended extents point into the old plan's resource bytes: they go before the plan does.
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.audio_tracks.clear();
    s.extent_start_lba = 0;
    s.plan = ModResolution();
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    mod_runtime_sync_dispatch_hook();
}

bool mod_runtime_commit(const fs::path& disc, std::string* error, bool save) {
    HostLaunchTimingScope scope(HostLaunchStage::Commit);
    RuntimeMods& s = mod_runtime_state();
    s.local_view_plan = false;
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    if (disc != s.disc_path) {
        std::string fingerprint;
        {
            HostLaunchTimingScope hash_scope(HostLaunchStage::DiscHash);
            if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
            std::string why;
            const bool ok = mod_sha256_file(disc, fingerprint, &why);
            hash_scope.set_ok(ok);
            // The plan is still resolved, without a disc fingerprint; the line says why packages that demand
            // one do not match.
            if (!ok) std::fprintf(stderr, "kelvardin: %s\n", why.c_str());
        }
        s.disc_path = disc;
        s.disc_sha256 = fingerprint;
    }
    if (!mod_runtime_prepare_resources(disc, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve_scope(HostLaunchStage::Resolve);
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
        resolve_scope.set_ok(plan.ok);
    }
    const bool ok = mod_install_plan(std::move(plan), save, !save, error);
    scope.set_ok(ok);
    return ok;
}

bool mod_runtime_prepare_resources(const fs::path& disc, std::string* error) {
    HostLaunchTimingScope scope(HostLaunchStage::PrepareResources);
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    const bool ok = s.manager.prepare_resources(s.game_id, disc, imports_folder(), &s.last_error, false);
    scope.set_ok(ok);
    if (!ok) return fail(s, error);
    return true;
}

}  // namespace KelvardinV4
