// The manifest reader's entry and top level: identity, author links, source, resolver, channel, format
// gates, targets, dependencies and conflicts; then the sections of the other manifest files in order.
#include <algorithm>
#include <exception>

#include "config/config_internal.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace modtoml {

// Null means the key is absent, which callers take as an empty section. A key that is present but
// not an array makes toml11 throw, and read_manifest reports it. The pointer leads into the parsed
// table, so it must not outlive the root value.
const toml::array* array_at(const toml::value& table, const char* key) {
    if (!table.contains(key)) return nullptr;
    return &toml::find(table, key).as_array();
}

const toml::value& table_element(const toml::value& element) {
    element.as_table();  // toml11's type error for anything else
    return element;
}

// Sorted so that the result does not depend on the table's own iteration order: a manifest with
// several unknown keys gets the same error on each read.
std::vector<std::string> sorted_keys(const toml::value& table) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : table.as_table()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Stops at the first unknown key in sorted order. With "package", "zone" and "extra" present and
// only "package" allowed, the message is what followed by "extra", so what has to end with its own
// separator.
void refuse_unknown_keys(const toml::value& table, std::initializer_list<const char*> allowed, const char* what) {
    for (const std::string& key : sorted_keys(table)) {
        const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; });
        if (!known) mod_fail(what + key);
    }
}

}  // namespace modtoml

namespace {

// In bytes: 4 << 20 is 4194304. A manifest of exactly that size still passes. The error text
// shifts the value back by 20, so it reads correctly only for whole MiB.
constexpr uintmax_t kManifestMax = uintmax_t{4} << 20;

using namespace modtoml;

void read_author_links(const toml::value& root, ModPackage& package) {
    const toml::array* links = array_at(root, "author_link");
    if (!links) return;
    for (const toml::value& element : *links) {
        const toml::value& t = table_element(element);
        ModAuthorLink link;
        link.name = required<std::string>(t, "name");
        link.url = required<std::string>(t, "url");
        // Compared with the links accepted so far, before this one is appended, so a link never
        // matches itself. The comparison is exact, including case.
        const bool duplicate = std::any_of(package.author_links.begin(), package.author_links.end(),
                                           [&](const ModAuthorLink& l) { return l.name == link.name; });
        if (link.name.empty() || duplicate) mod_fail("empty or duplicate author link name");
        if (!valid_web_url(link.url)) mod_fail("author link URL must use http or https");
        package.author_links.push_back(std::move(link));
    }
}

// Both hashes are optional at this point and stored as empty when missing. read_overlays later
// demands a disc hash on the targets if the package has overlays, so targets have to be read
// before the assets.
void read_targets(const toml::value& root, ModPackage& package) {
    if (const toml::array* targets = array_at(root, "target")) {
        for (const toml::value& element : *targets) {
            const toml::value& t = table_element(element);
            ModTarget target;
            target.game_id = required<std::string>(t, "game_id");
            target.exe_sha256 = optional<std::string>(t, "exe_sha256", "");
            target.disc_sha256 = optional<std::string>(t, "disc_sha256", "");
            if (target.game_id.empty()) mod_fail("target game_id is empty");
            package.targets.push_back(std::move(target));
        }
    }
    // Catches a missing key and an empty array alike.
    if (package.targets.empty()) mod_fail("package has no [[target]] entries");
}

// A dependency without a version gets "*". The version text is stored as written; only the id is
// checked here.
void read_dependencies(const toml::value& root, ModPackage& package) {
    if (const toml::array* deps = array_at(root, "dependency")) {
        for (const toml::value& element : *deps) {
            const toml::value& t = table_element(element);
            ModRequirement dep;
            dep.id = required<std::string>(t, "id");
            dep.version = optional<std::string>(t, "version", "*");
            if (!valid_mod_id(dep.id)) mod_fail("invalid dependency id");
            package.dependencies.push_back(std::move(dep));
        }
    }
    package.conflicts = optional<std::vector<std::string>>(root, "conflicts", {});
    for (const std::string& id : package.conflicts)
        if (!valid_mod_id(id)) mod_fail("invalid conflict id");
}

// Fills the package first and checks it afterwards, so a refusal leaves it partly filled. The
// section readers that follow rely on what is set here: format_version for their own gates,
// directory as the base of payload paths, and targets.
void read_top_level(const toml::value& root, const std::filesystem::path& path, ModPackage& package) {
    package.format_version = cfg::low32(required<int64_t>(root, "format_version"));
    package.id = required<std::string>(root, "id");
    package.version = required<std::string>(root, "version");
    package.name = required<std::string>(root, "name");
    package.author = optional<std::string>(root, "author", "");
    read_author_links(root, package);
    package.description = optional<std::string>(root, "description", "");
    package.license = optional<std::string>(root, "license", "");
    package.source_name = optional<std::string>(root, "source_name", "");
    package.source_url = optional<std::string>(root, "source_url", "");
    // A URL without a name gets a default label, while a name without a URL is kept as it is.
    if (!package.source_url.empty()) {
        if (!valid_web_url(package.source_url)) mod_fail("source URL must use http or https");
        if (package.source_name.empty()) package.source_name = "Project page";
    }
    package.resolver = optional<std::string>(root, "resolver", "declarative");
    package.save_compatibility = optional<std::string>(root, "save_compatibility", "shared");
    // Without the key the test stops at contains, and the channel keeps the value a fresh
    // ModPackage has.
    if (root.contains("channel") && !mod_channel_from_name(required<std::string>(root, "channel"), package.channel))
        mod_fail("channel must be stable, experimental or developer");
    package.directory = path.parent_path();

    // Only the outer range. Newer fields add their own minimum where they are read, such as 4 for
    // an overlay's when_feature, 5 for plugins and 9 for prepare.
    if (package.format_version < 1 || package.format_version > 9) mod_fail("unsupported format_version");
    if (!valid_mod_id(package.id)) mod_fail("invalid package id");
    if (!parse_semver(package.version)) mod_fail("invalid semantic version");
    if (package.name.empty()) mod_fail("package name is empty");
    // rfind starting at position 0 can match only there, which makes it a prefix test:
    // "x-builtin:a" is refused.
    if (package.resolver != "declarative" && package.resolver.rfind("builtin:", 0) != 0)
        mod_fail("resolver must be declarative or builtin:<id>");
    if (package.save_compatibility != "shared" && package.save_compatibility != "isolated")
        mod_fail("save_compatibility must be shared or isolated");
    package.prepare = defaulted<std::string>(root, "prepare", "");
    // An empty value means no preparation and skips both tests. Otherwise a valid id in a format 8
    // manifest is refused with the same message as an invalid id in format 9.
    if (!package.prepare.empty() && (!valid_mod_id(package.prepare) || package.format_version < 9))
        mod_fail("media preparation requires format_version 9 and a valid provider id");
    read_targets(root, package);
    read_dependencies(root, package);
}

}  // namespace

// Use out only when this returns true. A file that is too large or does not parse leaves it
// untouched, but a later refusal leaves it half filled. The readers signal errors by throwing, and
// the catch below is where those become a false result.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error) {
    try {
        // Every scan and audit reads every manifest again: one of hundreds of MiB would cost minutes and GiBs
        // each time. Ordinary manifests are a few KiB.
        std::error_code ec;
        // If the size cannot be read, ec is set and the limit is skipped, so a missing file is
        // left for the parser to report.
        if (const uintmax_t size = std::filesystem::file_size(manifest_path, ec); !ec && size > kManifestMax)
            mod_fail("manifest is larger than " + std::to_string(kManifestMax >> 20) + " MiB");
        const toml::value root = cfg::parse_toml_file(manifest_path);
        // The readers append to the package's lists, so entries from an earlier use of out would
        // otherwise stay in front of the new ones.
        out = ModPackage{};
        read_top_level(root, manifest_path, out);
        // Features come before assets because overlays and plugins look up the feature they name
        // in the package and are refused if it is not there.
        read_manifest_features(root, out);
        read_manifest_patches(root, out);
        read_manifest_assets(root, out);
        return true;
    } catch (const std::exception& e) {
        return fail_naming_file(manifest_path, e, error);
    }
}

}  // namespace KelvardinV4
