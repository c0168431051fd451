// The manifest's files laid over the disc ([[overlay]], read and hashed here), plug-in activations
// ([[plugin]]) and derived disc images ([[derived_disc]]).
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

using namespace modtoml;

namespace {

// The condition may point at another package, so its package and feature are checked only for
// well-formed ids and are not looked up.
void read_overlay_when_feature(const toml::value& t, const ModPackage& package, ModOverlay& overlay) {
    if (package.format_version < 4) mod_fail("overlay when_feature requires format_version 4");
    const toml::value& when = toml::find(t, "when_feature");
    // Run before the required fields are read, so a misspelt "enable" is named as unknown instead
    // of showing up as a missing "enabled".
    refuse_unknown_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    overlay.has_when_feature = true;
    overlay.when_feature_package = required<std::string>(when, "package");
    overlay.when_feature_feature = required<std::string>(when, "feature");
    overlay.when_feature_enabled = required<bool>(when, "enabled");
    if (!valid_mod_id(overlay.when_feature_package) || !valid_mod_id(overlay.when_feature_feature))
        mod_fail("overlay when_feature references an invalid id");
}

// The payloads a manifest's overlays name, each read and hashed once however many overlays name it: path ->
// (size, SHA-256 of the bytes).
using PayloadDigests = std::map<std::string, std::pair<uint64_t, std::string>>;

// index is the overlay's position in the array and serves as its default order. The overlay is
// appended only after its last check, so a refused one never enters the package.
void read_overlay(const toml::value& t, int64_t index, ModPackage& package, PayloadDigests& digests) {
    ModOverlay overlay;
    overlay.feature = required<std::string>(t, "feature");
    if (!find_feature(package, overlay.feature)) mod_fail("overlay references unknown feature");
    const std::string target = required<std::string>(t, "target");
    // ModPatchTarget also has main_exe, but an overlay may only name one of the two disc targets.
    if (target == "disc_raw") {
        overlay.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        overlay.target = ModPatchTarget::disc_user;
    } else {
        mod_fail("overlay target must be disc_raw or disc_user");
    }
    overlay.offset = required<int64_t>(t, "offset");
    // Has to come before the cast to unsigned in the range check below, where a negative offset
    // would turn into a huge one.
    if (overlay.offset < 0) mod_fail("overlay offset is negative");
    const std::string file = required<std::string>(t, "file");
    // The name is checked before it is joined to the package directory, so a refused name never
    // leads to a file being opened.
    if (!safe_archive_name(file)) mod_fail("overlay file path is unsafe");
    overlay.file = package_path(package.directory, file);
    overlay.sha256 = required<std::string>(t, "sha256");
    overlay.expected_sha256 = optional<std::string>(t, "expected_sha256", "");
    // The payload hash is mandatory, the expected one may be left out. Lowercase matters because
    // the checksum below is compared as plain text.
    if (!valid_sha256_hex(overlay.sha256) ||
        (!overlay.expected_sha256.empty() && !valid_sha256_hex(overlay.expected_sha256)))
        mod_fail("overlay hashes must be lowercase SHA-256");
    auto known = digests.find(overlay.file.string());
    // Only the size and digest are kept; the bytes are freed at the end of this block, so one
    // payload at a time is held in memory. A failed read throws before anything is stored.
    if (known == digests.end()) {
        std::vector<uint8_t> payload;
        std::string message;
        if (!read_overlay_payload(overlay.file, payload, &message)) mod_fail(message);
        known = digests
                    .emplace(overlay.file.string(), std::make_pair(uint64_t(payload.size()),
                                                                   fingerprint_bytes(payload.data(), payload.size())))
                    .first;
    }
    // These checks also run when the digest was already known: a second overlay naming the same
    // file with a different sha256 is still refused.
    if (known->second.first == 0) mod_fail("overlay payload is empty");
    if (known->second.second != overlay.sha256) mod_fail("overlay payload checksum failed");
    overlay.size = known->second.first;
    // Written as a subtraction because offset + size could wrap and pass. With the largest offset,
    // 2^63 - 1, a size of up to 2^63 still fits.
    if (overlay.size > UINT64_MAX - static_cast<uint64_t>(overlay.offset)) mod_fail("overlay range overflows");
    overlay.order = defaulted<int64_t>(t, "order", index);
    read_conditions(t, package, overlay.feature, overlay.conditions, "overlay");
    if (t.contains("when_feature")) read_overlay_when_feature(t, package, overlay);
    package.overlays.push_back(std::move(overlay));
}

// An absent key and an empty array differ slightly: the empty array still needs a feature-style
// manifest, but neither asks for disc hashes.
void read_overlays(const toml::value& root, ModPackage& package) {
    if (!root.contains("overlay")) return;
    if (!feature_style(root)) mod_fail("disc overlays require explicit [[feature]] ownership");
    const toml::array& overlays = *array_at(root, "overlay");
    int64_t index = 0;
    PayloadDigests digests;
    for (const toml::value& element : overlays) read_overlay(table_element(element), index++, package, digests);
    if (package.overlays.empty()) return;
    // read_targets lets a target through without a disc hash; once there is at least one overlay,
    // a single such target refuses the whole package.
    for (const ModTarget& target : package.targets)
        if (!valid_sha256_hex(target.disc_sha256))
            mod_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(const toml::value& root, ModPackage& package) {
    if (!root.contains("plugin")) return;
    if (!feature_style(root)) mod_fail("plugins require explicit [[feature]] ownership");
    // Checked before the elements are looked at, so even an empty plugin array needs format 5.
    if (package.format_version < 5) mod_fail("plugins require format_version 5");
    int64_t index = 0;
    for (const toml::value& element : *array_at(root, "plugin")) {
        const toml::value& t = table_element(element);
        ModPlugin plugin;
        plugin.feature = required<std::string>(t, "feature");
        if (!find_feature(package, plugin.feature)) mod_fail("plugin references unknown feature");
        plugin.id = required<std::string>(t, "id");
        if (!valid_mod_id(plugin.id)) mod_fail("invalid plugin id");
        // index advances whether or not the plugin gives an order, so the default is its position:
        // three plugins with only the second set to 10 get 0, 10 and 2.
        plugin.order = defaulted<int64_t>(t, "order", index++);
        // At most one of the three flags is set. Leaving the key out and writing an empty string
        // both set none.
        const std::string netplay = defaulted<std::string>(t, "netplay", "");
        if (netplay == "local_view") {
            plugin.netplay_local_view = true;
        } else if (netplay == "input") {
            plugin.netplay_input = true;
        } else if (netplay == "host_output") {
            plugin.netplay_host_output = true;
        } else if (!netplay.empty()) {
            mod_fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        }
        read_conditions(t, package, plugin.feature, plugin.conditions, "plugin");
        package.plugins.push_back(std::move(plugin));
    }
}

void read_derived_discs(const toml::value& root, ModPackage& package) {
    if (!root.contains("derived_disc")) return;
    if (feature_style(root))
        mod_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& element : *array_at(root, "derived_disc")) {
        const toml::value& t = table_element(element);
        ModDerivedDisc disc;
        disc.kind = defaulted<std::string>(t, "kind", "vcdiff");
        const std::string patch = required<std::string>(t, "patch");
        disc.patch_sha256 = required<std::string>(t, "patch_sha256");
        disc.output_size = required<int64_t>(t, "output_size");
        disc.output_sha256 = required<std::string>(t, "output_sha256");
        if (disc.kind != "vcdiff") mod_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) mod_fail("derived_disc patch path is unsafe");
        if (!valid_sha256_hex(disc.patch_sha256) || !valid_sha256_hex(disc.output_sha256))
            mod_fail("derived_disc hashes must be lowercase SHA-256");
        if (disc.output_size <= 0) mod_fail("derived_disc output_size must be positive");
        // Feature-style packages were refused above, so there is no declared feature to pass and
        // the conditions are read under the fixed name "legacy".
        read_conditions(t, package, "legacy", disc.conditions, "derived_disc");
        // Only the first condition, in the container's own order, is copied into this pair; the
        // full set stays in conditions.
        if (!disc.conditions.empty()) {
            disc.when_option = disc.conditions.begin()->first;
            disc.when_value = disc.conditions.begin()->second;
        }
        disc.patch = package_path(package.directory, patch);
        std::error_code ec;
        // The patch only has to exist as a regular file. Its hash is stored, not compared here. A
        // file system error also gives false and is reported as a missing asset.
        if (!std::filesystem::is_regular_file(disc.patch, ec))
            mod_fail("derived_disc patch asset is missing: " + patch);
        package.derived_discs.push_back(std::move(disc));
    }
}

}  // namespace

// Overlays and plugins need a feature-style manifest and derived discs refuse one, so a manifest
// that has derived_disc together with either of the others fails.
void read_manifest_assets(const toml::value& root, ModPackage& package) {
    read_overlays(root, package);
    read_plugins(root, package);
    read_derived_discs(root, package);
}

}  // namespace KelvardinV4
