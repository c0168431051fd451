// Mod package manager: the records of a package version as its manifest.toml describes it, and the manager
// that reads, catalogues and selects them.
//
// Operations that can fail return a bool and take, last, an optional pointer to a string that receives one
// English sentence (no trailing period); the first failing check wins. Every map of ids is ordered by
// byte-wise comparison; every vector keeps manifest order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace KelvardinV4 {

// ---- mod_text_rules.cpp -------------------------------------------------------------------------------------

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };

// "experimental", "developer", and "stable" for every other value.
const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive; false leaves out unchanged.
bool mod_channel_from_name(const std::string& name, ModChannel& out);

// ---- Records of a manifest -----------------------------------------------------------------------------------

enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// A game the package applies to; the hashes may be empty.
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// A package dependency: another package's id and a version range.
struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    // Only the implicit feature "legacy" of a package without [[feature]] tables.
    bool legacy = false;
};

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    // "true"/"false", a choice value, or the canonical integer text.
    std::string default_value;
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    // Empty, or a boolean option of the same feature.
    std::string disabled_by;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    // "file", "folder", "directory", "psx-disc" or "n64-rom".
    std::string format = "file";
    bool required = false;
    // Verified media: the expected byte size and SHA-256 (0 and empty otherwise).
    uint64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;
};

enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    // 0 nondecreasing, 1 nonincreasing.
    int32_t direction = 0;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

using ModConditions = std::map<std::string, std::string>;

// A feature's requirement on a feature of another package.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// One sparse field of a patch: literal bytes, or an integer option encoded into the guard.
struct ModPatchField {
    int64_t offset = 0;
    std::vector<uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    // Guest address for main_exe, byte offset in the disc image otherwise.
    int64_t offset = 0;
    std::vector<uint8_t> expected;
    // Exactly one of replace, replace_from_option and fields is non-empty.
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    // The first entry of conditions, empty without one.
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// A file of the package laid over a byte range of the disc image; read and hashed with the manifest.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path file;
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

// A plug-in compiled into the program that a feature activates.
struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

// A VCDIFF patch from which a whole new disc image is built.
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

// One package version.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// ---- Selections (mod_selections.cpp) -------------------------------------------------------------------------

using ModValues = std::map<std::string, std::string>;

// The user's choice for one feature of a package.
struct ModFeatureSelection {
    bool enabled = false;
    // False: the feature's default_enabled applies.
    bool enabled_explicit = false;
    ModValues option_values;
    // Resource id -> path as UTF-8 text.
    ModValues resource_paths;
    bool operator==(const ModFeatureSelection&) const = default;
};

// The user's choices for one package; a default one stands for no selection.
struct ModSelection {
    // The package-level switch; it counts only for a legacy package.
    bool enabled = false;
    // Empty: the newest version in the catalog.
    std::string selected_version;
    // Values of the "legacy" feature's options.
    ModValues option_values;
    std::map<std::string, ModFeatureSelection> feature_selections;
    bool operator==(const ModSelection&) const = default;
};

// What the state file holds: the selections and the shared source bindings.
struct ModStateSnapshot {
    std::map<std::string, ModSelection> selections;
    std::map<std::string, std::filesystem::path> source_bindings;
};

// Package id -> version text -> package.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// ---- The mod plan ------------------------------------------------------------------------------------------

// What the selected packages do to one game image, the problems found while resolving, and the plan's
// fingerprint. A plan with any error has ok false and no content.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;  // relative to the write's offset
            std::vector<uint8_t> replace;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t offset = 0;
        std::vector<uint8_t> expected;
        // A plain write replaces the whole guard; a sparse one changes only its fields.
        std::vector<uint8_t> replace;
        std::vector<Field> fields;
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        // Verified bytes, one copy for every overlay of the plan that names the same file.
        std::shared_ptr<const std::vector<uint8_t>> payload;
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind = "vcdiff";
        std::filesystem::path patch;
        std::string patch_sha256;
        int64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        // Verified media bytes, shared between copies of the plan; null for a path only.
        std::shared_ptr<const std::vector<uint8_t>> media;
    };
    struct Diagnostic {
        std::string message;
        // "requirement:<package>/<feature>", "plugin:<id>" or the byte key of a collision.
        std::string code;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };
    // A feature switched on because an enabled feature of another package requires it.
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;
    // Copies of the active packages in dependency order, so that a plan outlives later scans.
    std::vector<ModPackage> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// What a media preparer is handed: the package and feature being prepared, the disc, the folders, and the
// selected path of every input-only resource of the feature.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature;
    std::filesystem::path disc_path;
    std::filesystem::path imports_dir;
    std::filesystem::path base_dir;
    std::map<std::string, std::filesystem::path> inputs;
};

// What a built-in resolver may read: the active packages and the effective selections.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& packages;
    const std::map<std::string, ModSelection>& selections;
};

// ---- mod_plan.cpp ---------------------------------------------------------------------------------------------

// The key of one byte in collision messages: "main_exe:0x80010444-0x80010445".
std::string byte_resource(ModPatchTarget target, uint64_t offset);
// Two lower-case hex digits per byte.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// ---- mod_donor_media.cpp -------------------------------------------------------------------------------------

// Loads verified donor media ("file", "n64-rom" or "psx-disc") in its canonical byte form and checks its size
// and SHA-256. out is emptied first and set only on success; the error sentence is cleared first.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                    std::string* error = nullptr);

// ---- mod_catalog.cpp -----------------------------------------------------------------------------------------

// Drops the developer-channel features and every record they own (derived discs stay); true while at least
// one feature is left.
bool strip_developer_features(ModPackage& package);

// Test hooks: the next listing of exactly this folder fails as if it could not be opened (an empty path
// clears it); the next `count` renames of the manager (legacy migration, state publishing, derived-disc
// publishing) fail.
void mod_fail_listing_for_test(const std::filesystem::path& folder);
void mod_fail_renames_for_test(int count);

// ---- The manager -----------------------------------------------------------------------------------------

// The mods root with its catalog of package versions ("bundled" and "installed", one folder per id and per
// version), the user's selections and shared source bindings, and the warnings of the last scan.
class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root = {});
    ModPackageManager(const ModPackageManager&) = default;
    ModPackageManager& operator=(const ModPackageManager&) = default;
    // The source is left with an empty root and empty containers.
    ModPackageManager(ModPackageManager&& other) noexcept;
    ModPackageManager& operator=(ModPackageManager&& other) noexcept;

    // ---- mod_catalog.cpp ----
    // Takes the new root and empties the catalog, selections and bindings; the warnings stay.
    void set_root(std::filesystem::path root);
    std::filesystem::path installed_root() const { return root_ / "installed"; }
    std::filesystem::path bundled_root() const { return root_ / "bundled"; }
    // Migrates the legacy "packages" layout, then reads bundled and installed versions into the catalog. False
    // only when a folder cannot be listed ("cannot scan packages: ..."); ignored manifests become warnings.
    bool scan(std::string* error = nullptr);

    const std::filesystem::path& root() const { return root_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const ModCatalog& catalog() const { return catalog_; }
    const std::map<std::string, ModSelection>& selections() const { return selections_; }
    // Trades the stored selections for others (the netplay own-view commit resolves a trimmed copy and trades
    // back); nothing is checked.
    void swap_selections(std::map<std::string, ModSelection>& other) { selections_.swap(other); }
    const std::map<std::string, std::filesystem::path>& source_bindings() const { return source_bindings_; }
    // Nothing in the program changes it; tests show what a scan does without developer features.
    void set_developer_features_for_test(bool allowed) { developer_features_ = allowed; }

    // ---- mod_manifest.cpp ----
    // Reads and validates a whole manifest. False with "<path>: <message>" for the first check that failed;
    // nothing is thrown.
    static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& out,
                              std::string* error = nullptr);

    // ---- mod_selections.cpp ----
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error = nullptr);
    bool select_version(const std::string& package_id, const std::string& version, std::string* error = nullptr);
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error = nullptr);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id, const std::string& option_id,
                            const std::string& value, std::string* error = nullptr);
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error = nullptr);

    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    // Ids in selections whose package has no version in the catalog, in id order.
    std::vector<std::string> dormant_selections() const;

    // ---- mod_effective.cpp ----
    // The selections as they take effect: features that enabled features of other packages require are
    // switched on in a copy of the stored selections. Each implicit switch and each requirement that cannot
    // be met (once per call) is appended to the lists that are given; the stored selections never change.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* messages) const;
    // Off by itself and switched on by another package's requirement.
    bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;
    // The value under the selection the plan recorded for the package, for the package selected now.
    std::string feature_option_value(const ModResolution& plan, const std::string& package_id,
                                     const std::string& feature_id, const std::string& option_id) const;

    // ---- mod_resolver.cpp ----
    // The plan for one game image from the catalog and the effective selections; every problem is a sentence
    // in its errors. skip_prepared_resources leaves out the resources of packages that name a media preparer.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool skip_prepared_resources = false) const;

    // ---- mod_prepare.cpp ----
    // Runs the media preparer of every package in use for the game, once per enabled feature, and records what
    // each produced as the selected paths of its verified resources; all or nothing.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& imports_dir, std::string* error = nullptr,
                           bool use_secondary = false);

    // ---- mod_archive_install.cpp ----
    // Installs a ZIP package archive as installed/<id>/<version> through a staging folder under the root, all
    // or nothing, and adds the version to the catalog. The id and version are written only on success.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id = nullptr,
                         std::string* installed_version = nullptr, std::string* error = nullptr);
    // As above, except that a version already installed is no failure: *already_installed is set, the id and
    // version are written, and the installed copy stays as it is.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                         std::string* installed_version, bool* already_installed, std::string* error);

    // ---- mod_removal.cpp ----
    // Deletes an installed version that is neither bundled, in use, nor depended on by a package in use.
    bool remove_version(const std::string& id, const std::string& version, std::string* error = nullptr);
    // A selection that names this version exactly falls back to the newest installed one (after a removal, so
    // that the selection does not name a version that is gone while others remain).
    void unpin_version(const std::string& id, const std::string& version);

    // ---- mod_state_file.cpp ----
    // root/"state.toml": load replaces selections and bindings; save writes them through a temporary of this
    // process's own ("state.toml.<pid>.tmp") renamed over the file.
    bool load_state(std::string* error = nullptr);
    bool save_state(std::string* error = nullptr) const;

    // One writer of the state file at a time: the advisory lock on root/"state.toml.lock" (root created when
    // missing), held by every load-change-save of the selections until the lock object goes.
    bool lock_state(PlatformFileLock& lock, std::string* error = nullptr) const;
    ModStateSnapshot state_snapshot() const { return {selections_, source_bindings_}; }
    // Saves only what changed here since `base` was read from the file: under the lock, the catalog and the state
    // file are read afresh, every value that differs between base and this manager's selections and bindings is
    // applied to what the file holds now, and the result is saved. On success this manager holds the saved
    // selections and bindings and base becomes them; another program's changes made meanwhile stay.
    bool save_state_changes(ModStateSnapshot& base, std::string* error = nullptr);

private:
    bool scan_root(const std::filesystem::path& root, ModPackageOrigin origin, std::string* error);
    void migrate_legacy_root();
    std::string state_text() const;
    // The stored selection of the id, or a default one.
    const ModSelection& selection_of(const std::string& package_id) const;

    std::filesystem::path root_;
    bool developer_features_ = true;
    std::vector<std::string> warnings_;
    ModCatalog catalog_;
    std::map<std::string, ModSelection> selections_;
    std::map<std::string, std::filesystem::path> source_bindings_;
};

}  // namespace KelvardinV4
