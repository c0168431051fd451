// Helpers shared inside the mod package manager: the text rules every reader applies, the TOML reading
// conventions of the manifest, and the manifest's section readers.
#pragma once

#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace KelvardinV4 {

// ---- mod_text_rules.cpp -------------------------------------------------------------------------------------

inline constexpr size_t kModIdMax = 96;
inline constexpr size_t kModPathMax = 512;
inline constexpr uint64_t kModFileMax = 0x10000000;  // 256 MiB

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
};

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither end a '.'.
bool valid_mod_id(const std::string& text);
// Exactly 64 lower-case hex digits.
bool valid_sha256_hex(const std::string& text);
// Begins with "https://" or "http://"; nothing after the scheme is examined.
bool valid_web_url(const std::string& text);
std::optional<SemVer> parse_semver(const std::string& text);
// Negative, zero or positive; texts that are not both versions compare by bytes.
int compare_semver(const std::string& a, const std::string& b);
bool version_satisfies(const std::string& version, const std::string& range);
// A package-relative path that stays inside the package: 1 to 512 bytes, no root, no drive prefix, no NUL,
// and no empty, "." or ".." component once normalised.
bool safe_archive_name(const std::string& text);
// A name from an archive as a message can show it: control bytes (a NUL would end the text early) written as
// \xNN, everything else as it is.
std::string printable_name(const std::string& name);
// The exact text std::to_string gives for a signed 64-bit value; out receives the converted value even when
// the text is refused.
bool parse_canonical_int64(const std::string& text, int64_t& out);
// Reads up to size bytes from an open file, retrying interrupted reads; the count read.
size_t read_from_fd(int fd, uint8_t* data, size_t size);
// Reads a whole regular file of at most 256 MiB. Anything else (missing, a folder, a FIFO, a device) fails
// with "cannot open <path>" without blocking.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* message = nullptr);
// read_file for an overlay's payload, counted: a payload named by many overlays is read once per manifest and
// once per plan, and the count shows it.
bool read_overlay_payload(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* message);
uint64_t mod_overlay_payload_reads_for_test();
// The bytes all overlays of one plan may lay over the disc together: more than a disc holds.
constexpr uint64_t kPlanOverlayBytesMax = uint64_t(1) << 30;
// A package-relative path text joined to the package folder; '\\' separates folders as '/' does, as
// safe_archive_name reads it.
std::filesystem::path package_path(const std::filesystem::path& directory, const std::string& relative);
// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string fingerprint_text(const std::string& text);
std::string fingerprint_bytes(const uint8_t* data, size_t size);

// ---- TOML reading conventions (mod_manifest.cpp) ------------------------------------------------------------
// required: the key must exist with the type (else toml11's error); optional: when present it must have the
// type, absent gives the fallback; defaulted: absent or of another type gives the fallback.
namespace modtoml {

template <class T>
T required(const toml::value& table, const char* key) {
    return toml::find<T>(table, key);
}
template <class T>
T optional(const toml::value& table, const char* key, T fallback) {
    return table.contains(key) ? toml::find<T>(table, key) : fallback;
}
template <class T>
T defaulted(const toml::value& table, const char* key, T fallback) {
    return toml::find_or<T>(table, key, std::move(fallback));
}

// The array under key (nullptr when absent); toml11's type error when it is not an array.
const toml::array* array_at(const toml::value& table, const char* key);
// An element of an array of tables; toml11's type error when it is not a table.
const toml::value& table_element(const toml::value& element);
// The table's keys in byte order: the order in which a table walk meets them.
std::vector<std::string> sorted_keys(const toml::value& table);
// Throws "<what><key>" for the first key (in byte order) outside allowed.
void refuse_unknown_keys(const toml::value& table, std::initializer_list<const char*> allowed, const char* what);

}  // namespace modtoml

[[noreturn]] inline void mod_fail(const std::string& message) { throw std::runtime_error(message); }

// The one sentence of a file reader's failure, "<path>: <what>", stored when a place is given; false. Throws
// nothing, even when the sentence cannot be built.
inline bool fail_naming_file(const std::filesystem::path& path, const std::exception& e, std::string* error) noexcept {
    try {
        if (error) *error = path.string() + ": " + e.what();
    } catch (const std::exception&) {
    }
    return false;
}

// ---- mod_manifest_features.cpp ------------------------------------------------------------------------------

const ModFeature* find_feature(const ModPackage& package, const std::string& feature);
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option);
bool valid_option_value(const ModOption& option, const std::string& value);
// (value - min) is a whole number of a positive step; the difference is taken unsigned, so nothing overflows.
inline bool on_option_grid(int64_t value, int64_t min, int64_t step) {
    return step > 0 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(step) == 0;
}
// An option id of the constraint's feature -> its current value text.
using ModValueLookup = std::function<std::string(const std::string& option_id)>;
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value_of,
                          std::string* message = nullptr);
// Reads when_option/when_value/when of a record into conditions and validates every entry against the
// feature's options; kind names the record in messages.
void read_conditions(const toml::value& record, const ModPackage& package, const std::string& feature,
                     ModConditions& conditions, const char* kind);
// A package whose root table has the key "feature".
inline bool feature_style(const toml::value& root) { return root.contains("feature"); }

// The manifest's sections, in reading order; each throws its first failure.
void read_manifest_features(const toml::value& root, ModPackage& package);
void read_manifest_patches(const toml::value& root, ModPackage& package);
void read_manifest_assets(const toml::value& root, ModPackage& package);

// ---- mod_selections.cpp -------------------------------------------------------------------------------------

// The selection of the id in the map, or a default one (no selection).
const ModSelection& selection_in(const std::map<std::string, ModSelection>& selections, const std::string& id);
// Exactly one feature, the implicit "legacy" one.
bool legacy_package(const ModPackage& package);
// The version a selection names, or the highest one when it names none; null when that is not in the catalog.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);
const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource);
// Null for an unknown or legacy feature, or when the selection has no entry for it.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature);
// The feature's effective state: the package switch for "legacy", else an explicit choice, else its default.
bool feature_state(const ModSelection& selection, const ModFeature& feature);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option);
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource);
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature, const std::string& option,
                                     const std::string* override_feature = nullptr,
                                     const std::string* override_option = nullptr,
                                     const std::string* override_value = nullptr);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string& feature,
                                   std::string& message);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions);
// Switches on, in the selection, every feature that the feature requires (with the option values the
// requirements name), and what those require in turn. False with "<feature>: has an invalid feature
// requirement" for a requirement on an unknown or legacy feature.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::string* error);

// ---- mod_state_file.cpp -------------------------------------------------------------------------------------

// A TOML basic string: LF, CR, '"' and '\\' escaped, and every other control character but tab as \u00XX.
std::string quote_toml(const std::string& text);

// ---- mod_catalog.cpp ----------------------------------------------------------------------------------------

// The errno a rename of the manager must fail with now (the test hook's), or 0.
int mod_take_failing_rename();

// ---- mod_manifest_patches.cpp -------------------------------------------------------------------------------

// Drops '_' and white space, then pairs of hex digits; false on an odd count or a non-hex character.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes);
bool parse_value_encoding(const std::string& text, ModValueEncoding& encoding);
bool parse_integer_predicate_op(const std::string& text, ModIntegerPredicateOp& op);
// Width in bytes and largest value of an encoding.
uint32_t value_encoding_width(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);
// The 8 bytes are a LUI rX and an ORI rX, rX with X != 0.
bool linked_lui_ori_pair(const uint8_t* guard);

// ---- mod_plan.cpp -------------------------------------------------------------------------------------------

// The checks across packages of a resolved plan: one derived disc at most, plug-ins, writes and overlays that
// agree byte for byte. Items that fail are dropped with their sentences.
void check_plan_collisions(ModResolution& plan);
// The canonical plan text of a finished plan, whose SHA-256 is its fingerprint.
std::string mod_plan_text(const ModResolution& plan, const std::string& disc_sha256);

// ---- mod_inflate.cpp ----------------------------------------------------------------------------------------

// Decodes a raw DEFLATE stream into exactly `expected` bytes. The output never grows past that size: a stream
// that would produce more, or fewer, fails, and so does any bit needed past the last byte. Bytes after the
// final block are ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

// ---- mod_zip_archive.cpp ------------------------------------------------------------------------------------

inline constexpr size_t kZipMaxEntries = 4096;

// One central directory record as the installer keeps it.
struct ZipEntry {
    // The stored name with every backslash turned into a slash; a trailing slash stays.
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// Checks an archive's container and reads its entries in central-directory order: at most 4,096, stored or
// deflated, unencrypted, with safe names, expanding to at most 256 MiB in all, and with a manifest.toml at
// the archive root. False with the first failure's sentence.
bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);
// The uncompressed bytes of a file entry, checked against its CRC-32: a stored entry's bytes in place in the
// archive, a deflated one's in `inflated`. False with the failure's sentence.
bool zip_entry_bytes(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& inflated,
                     const uint8_t*& bytes, std::string* error);

}  // namespace KelvardinV4
