// Start-up of the mod runtime and the image fingerprint.
#include <cstdio>
#include <system_error>

#include "diag/hash.h"
#include "diag/mod_hooks.h"
#include "disc/disc_image.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "psx_mod_plugin.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// A CHD hashes as the raw 2352-byte image it encodes, so a package that names the fingerprint of the raw image
// matches the compressed copy of it too.
bool sha256_chd(const fs::path& path, uint8_t digest[32], std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) {
        set_error(error, "cannot decode image fingerprint: " + path.string());
        return false;
    }
    PsxSha256State sha;
    psx_sha256_init(&sha);
    uint8_t sector[2352];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, sector)) {
            set_error(error, "cannot finish decoding image fingerprint: " + path.string());
            return false;
        }
        psx_sha256_update(&sha, sector, sizeof sector);
    }
    psx_sha256_final(&sha, digest);
    return true;
}

// The folder name of the game's default texture packs: bytes other than ASCII letters, digits, '-' and '_'
// become '_' so that any game id gives one plain path component.
std::string texture_pack_folder_name(const std::string& game_id) {
    std::string name = game_id;
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!plain) c = '_';
    }
    return name.empty() ? "game" : name;
}

bool package_targets_game(const ModPackage& package, const std::string& game_id) {
    for (const ModTarget& target : package.targets)
        if (target.game_id == game_id || target.game_id == "*") return true;
    return false;
}

bool declares_pack_folder(const ModPackage& package, const std::string& feature) {
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature && resource.id == "pack" &&
            (resource.format == "folder" || resource.format == "directory"))
            return true;
    return false;
}

// A selected HD-texture plug-in whose pack has no folder yet gets one under the mods root, with the
// sub-folders the texture pack reader and the dumper expect, so that dumping works before the user picks one.
void create_default_texture_pack_folders(RuntimeMods& s) {
    const std::string folder_name = texture_pack_folder_name(s.game_id);
    std::vector<std::string> ids;
    for (const auto& entry : s.manager.selections()) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        const ModPackage* package = s.manager.selected_package(id);
        if (!package || !package_targets_game(*package, s.game_id)) continue;
        for (const ModPlugin& plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            if (!s.manager.feature_resource_path(package->id, plugin.feature, "pack").empty()) continue;
            if (!declares_pack_folder(*package, plugin.feature)) continue;
            std::error_code ec;
            fs::path folder = fs::absolute(s.manager.root() / "texture-packs" / folder_name, ec);
            // The line names the folder that could not be made (a file in the way says so with its path).
            fs::path failed = s.manager.root() / "texture-packs" / folder_name;
            for (const char* sub : {"replacements", "dumps"}) {
                if (ec) break;
                failed = folder / sub;
                fs::create_directories(failed, ec);
            }
            if (ec) {
                std::fprintf(stderr, "kelvardin: texture pack folder %s: %s\n", failed.string().c_str(),
                             ec.message().c_str());
                continue;
            }
            std::string why;
            if (!s.manager.set_feature_resource_path(package->id, plugin.feature, "pack", folder, &why))
                std::fprintf(stderr, "kelvardin: texture pack folder: %s\n", why.c_str());
        }
    }
}

}  // namespace

bool mod_sha256_file(const fs::path& image, std::string& hex, std::string* error) {
    hex.clear();
    if (image.empty()) return true;
    const DiscPathResolution resolved = resolve_disc_path(image);
    const fs::path mount = resolved.mount_path.empty() ? image : resolved.mount_path;
    const fs::path data = resolved.data_path.empty() ? mount : resolved.data_path;
    uint8_t digest[32];
    if (path_has_extension_ci(mount, ".chd")) {
        if (!sha256_chd(mount, digest, error)) return false;
    } else {
        // Only a regular file is hashed: a FIFO or a device named as the image would hold the main thread.
        std::error_code ec;
        if (!fs::is_regular_file(data, ec)) {
            set_error(error, "cannot fingerprint image: " + data.string());
            return false;
        }
        const int rc = psx_sha256_file(data, digest);
        if (rc == 1) {
            set_error(error, "cannot fingerprint image: " + data.string());
            return false;
        }
        if (rc != 0) {
            set_error(error, "cannot finish fingerprinting image: " + data.string());
            return false;
        }
    }
    hex = psx_hex_lower(digest, sizeof digest);
    return true;
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t trigger_address,
                            const fs::path& exe_path, std::string* error) {
    // A new start leaves no title netplay profile governing the session.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& s = mod_runtime_state();
    mod_netplay_forget_offline_manager();

    mod_runtime_set_session_plan_fp(std::string());
    s.manager = ModPackageManager();
    mod_runtime_drop_plan(s);
    s.game_id.clear();
    s.last_error.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_path.clear();
    s.initialized = false;
    s.disc_layer_enabled = false;
    s.disc_plan_rejected = false;
    s.main_exe_state = RuntimeMods::MainExeState::pending;
    s.trigger_address = 0;

    s.manager.set_root(mods_root);
    s.game_id = game_id;
    s.trigger_address = trigger_address & 0x1FFFFFFFu;

    // Read under the state lock when there is a mods folder, so that an installation or removal that another
    // program is making is seen whole or not at all. A folder where no lock file can be made (read-only) is read
    // as it is: nothing here writes to it before the commit.
    PlatformFileLock lock;
    std::error_code exists_ec;
    if (fs::is_directory(mods_root, exists_ec)) s.manager.lock_state(lock, nullptr);
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
        set_error(error, s.last_error);
        return false;
    }
    s.state_base = s.manager.state_snapshot();
    lock.unlock();
    for (const std::string& warning : s.manager.warnings())
        std::fprintf(stderr, "kelvardin: mod manifest ignored: %s\n", warning.c_str());
    for (const std::string& id : s.manager.dormant_selections())
        std::printf("kelvardin: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    std::fflush(stdout);

    create_default_texture_pack_folders(s);

    // A failed executable fingerprint is no error: packages that demand one simply do not match.
    if (!mod_sha256_file(exe_path, s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    mod_runtime_sync_dispatch_hook();
    return true;
}

}  // namespace KelvardinV4
