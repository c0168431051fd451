// The manifest's features, options, resources, constraints and requirements, the lookups the later stages
// share (features, options, option values, ordered constraints) and the condition reader of every
// conditional record.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

using namespace modtoml;

// Scans in declaration order and returns a pointer into package.features, or null when no id
// matches. Adding a feature later can move the elements, so the result must not be kept across a
// push_back.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature) {
    for (const ModFeature& f : package.features)
        if (f.id == feature) return &f;
    return nullptr;
}

// An option is identified by its feature and id together, because two features may each declare an
// option with the same id. The pointer refers to an element of package.options and lasts no longer
// than that element stays in place; a missing pair gives null.
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option) {
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

// Tests the text form of a value against the rules of the option's type. It reads option.type, and
// then choices or min, max and step, so read_option_value fills those in before it calls this for
// a default.
bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        // An option without choices accepts no value, since any_of over an empty range is false.
        return std::any_of(option.choices.begin(), option.choices.end(),
                           [&](const ModChoice& c) { return c.value == value; });
    case ModOptionType::integer: {
        int64_t v = 0;
        // Text that does not parse is refused before the range test, so v is compared just when it
        // holds a parsed number.
        if (!parse_canonical_int64(value, v)) return false;
        return v >= option.min && v <= option.max && on_option_grid(v, option.min, option.step);
    }
    }
    // Reached when type holds something other than the three enumerators above; such an option
    // accepts nothing.
    return false;
}

// Compares neighbouring options, which is enough to prove the whole list ordered. Equal neighbours
// pass in both directions. For a nondecreasing list, the values 3, 5, 5 pass, while 3, 5, 4 fails
// at i = 2 because 5 > 4. The message pointer may be null; otherwise it describes the first
// failing pair.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value_of,
                          std::string* message) {
    // Other kinds yield false and leave the message untouched, so a caller has to set kind to
    // ordered_integer first and must not read this false as a broken order.
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // Messages show the option's label, with the raw id as a fallback when the constraint's
    // feature has no such option.
    const auto display = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& previous = constraint.options[i - 1];
        const std::string& current = constraint.options[i];
        int64_t a = 0, b = 0;
        // Both sides must parse before they are compared. If the lookup returns text that is not
        // an integer, such as an empty string for an unknown id, the constraint counts as
        // unsatisfied.
        if (!parse_canonical_int64(value_of(previous), a) || !parse_canonical_int64(value_of(current), b)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        // Direction 0 means nondecreasing, and any other value is handled as nonincreasing.
        // read_ordered_integer stores 0 or 1.
        const bool nondecreasing = constraint.direction == 0;
        if (nondecreasing ? a > b : a < b) {
            if (message)
                *message = display(previous) +
                           (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                           display(current);
            return false;
        }
    }
    return true;
}

// Merges the two spellings of a condition, the when_option/when_value pair and the when table,
// into one map, then checks the merged entries against the options of the given feature. The
// options must already be loaded. The kind text just prefixes the error messages.
void read_conditions(const toml::value& record, const ModPackage& package, const std::string& feature,
                     ModConditions& conditions, const char* kind) {
    const std::string what = kind;
    const std::string when_option = optional<std::string>(record, "when_option", "");
    const std::string when_value = optional<std::string>(record, "when_value", "");
    // Comparing the two empty() results catches a half-written pair, and an explicitly empty
    // string counts as absent.
    if (when_option.empty() != when_value.empty())
        mod_fail(what + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (record.contains("when")) {
        const toml::value& when = toml::find(record, "when");
        // The table is gathered separately so that its entries can be compared with what the pair
        // already put into conditions.
        ModConditions given;
        for (const std::string& key : sorted_keys(when)) given[key] = toml::find<std::string>(when, key);
        for (const auto& [option, value] : given) {
            const auto it = conditions.find(option);
            // Naming the same option twice is accepted when the values agree. With when_option
            // "mode" and when_value "fast", a when table holding mode = "fast" passes, and mode =
            // "slow" is refused.
            if (it != conditions.end() && it->second != value)
                mod_fail(what + " has conflicting conditions for " + option);
            conditions[option] = value;
        }
    }
    // Validation waits until after the merge, so both spellings go through the same option and
    // value checks. The dereference of o relies on mod_fail not returning.
    for (const auto& [option, value] : conditions) {
        const ModOption* o = find_option(package, feature, option);
        if (!o) mod_fail(what + " references unknown option");
        if (!valid_option_value(*o, value)) mod_fail(what + " condition has invalid option value");
    }
}

namespace {

// Fills package.features from the [[feature]] tables, or creates one stand-alone feature when the
// manifest is not feature-style. Name, author, description, channel and format_version are taken
// from the package, so they must be set before this runs.
void read_features(const toml::value& root, ModPackage& package) {
    if (!feature_style(root)) {
        ModFeature legacy;
        // owning_feature and read_patch use this same literal for manifests without feature
        // tables. Changing it here alone would make their feature lookups fail.
        legacy.id = "legacy";
        legacy.name = package.name;
        legacy.author = package.author;
        legacy.description = package.description;
        legacy.channel = package.channel;
        legacy.legacy = true;
        package.features.push_back(std::move(legacy));
        return;
    }
    // The dereference depends on the feature_style test above having returned early for manifests
    // without feature tables.
    const toml::array& features = *array_at(root, "feature");
    // Ids seen so far, so that a long list is checked for duplicates in linear time.
    std::set<std::string> ids;
    for (const toml::value& element : features) {
        const toml::value& t = table_element(element);
        ModFeature f;
        f.id = required<std::string>(t, "id");
        f.name = required<std::string>(t, "name");
        f.author = optional<std::string>(t, "author", "");
        f.description = optional<std::string>(t, "description", "");
        f.group = optional<std::string>(t, "group", "General");
        f.default_enabled = defaulted<bool>(t, "default_enabled", false);
        f.hidden = defaulted<bool>(t, "hidden", false);
        // The package channel is the starting value, and a channel key in the feature's own table
        // replaces it below.
        f.channel = package.channel;
        if (t.contains("channel")) {
            const std::string channel = required<std::string>(t, "channel");
            if (package.format_version < 6) mod_fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(channel, f.channel))
                mod_fail("channel must be stable, experimental or developer");
        }
        // The id's form is tested first, so a malformed id is not inserted. insert().second is
        // false when the id is already in the set, which makes one statement both the duplicate
        // test and the registration.
        if (!valid_mod_id(f.id) || !ids.insert(f.id).second) mod_fail("invalid or duplicate feature id");
        if (f.name.empty()) mod_fail("feature name is empty");
        package.features.push_back(std::move(f));
    }
    if (features.empty()) mod_fail("package has no [[feature]] entries");
}

// The owning feature of an option or resource: read in a feature-style package, "legacy" otherwise.
std::string owning_feature(const toml::value& root, const toml::value& t) {
    return feature_style(root) ? required<std::string>(t, "feature") : std::string("legacy");
}

// Fills the type, the type's own limits and the default. The default is stored as text for all
// three types, so later code can treat option values uniformly. Type and choices are assigned
// before valid_option_value is called, because that function decides by them.
void read_option_value(const toml::value& t, ModOption& o) {
    const std::string type = required<std::string>(t, "type");
    if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = required<std::string>(t, "default");
        for (const toml::value& element : toml::find(t, "choice").as_array()) {
            const toml::value& c = table_element(element);
            o.choices.push_back({required<std::string>(c, "value"), required<std::string>(c, "label")});
        }
        // The choices must be complete at this point, as the default has to equal the value of one
        // of them; matching a label is not enough.
        if (!valid_option_value(o, o.default_value)) mod_fail("choice default is not declared");
    } else if (type == "boolean") {
        o.type = ModOptionType::boolean;
        o.default_value = defaulted<std::string>(t, "default", "false");
        if (!valid_option_value(o, o.default_value)) mod_fail("boolean default must be true or false");
    } else if (type == "integer") {
        o.type = ModOptionType::integer;
        o.min = required<int64_t>(t, "min");
        o.max = required<int64_t>(t, "max");
        o.step = defaulted<int64_t>(t, "step", 1);
        const int64_t value = required<int64_t>(t, "default");
        // The order of the tests matters: on_option_grid is reached just when max is not below
        // min, step is at least 1 and the default lies within the bounds. fits_encoding in the
        // patch reader also relies on min not exceeding max.
        if (o.max < o.min || o.step < 1 || value < o.min || value > o.max || !on_option_grid(value, o.min, o.step))
            mod_fail("invalid integer bounds/default");
        // The number is written back as decimal text, which constraint_satisfied parses again when
        // it checks a constraint's defaults.
        o.default_value = std::to_string(value);
    } else {
        mod_fail("unknown option type");
    }
}

// The feature ids of the package and its (feature, option) pairs with their option's index, so that long lists
// are checked in linear time.
std::set<std::string> feature_ids(const ModPackage& package) {
    std::set<std::string> ids;
    for (const ModFeature& f : package.features) ids.insert(f.id);
    return ids;
}

// Works in two passes: the first reads and indexes the options, the second resolves disabled_by.
// The split lets an option name a boolean that is declared further down in the manifest. Features
// must be loaded first.
void read_options(const toml::value& root, ModPackage& package) {
    const std::set<std::string> features = feature_ids(package);
    std::map<std::pair<std::string, std::string>, size_t> index;
    if (const toml::array* options = array_at(root, "option")) {
        for (const toml::value& element : *options) {
            const toml::value& t = table_element(element);
            ModOption o;
            o.feature = owning_feature(root, t);
            o.id = required<std::string>(t, "id");
            o.label = required<std::string>(t, "label");
            o.description = optional<std::string>(t, "description", "");
            o.group = optional<std::string>(t, "group", "General");
            o.disabled_by = optional<std::string>(t, "disabled_by", "");
            // The type is read with the value below, after the identity checks.
            required<std::string>(t, "type");
            if (!features.count(o.feature)) mod_fail("option references unknown feature");
            // The stored size is the position this option takes when it is pushed at the end of
            // the iteration, so nothing may be pushed in between. The key is the pair: "speed" may
            // appear once in feature "a" and once in feature "b", but a second "speed" in "a" is
            // refused.
            if (!valid_mod_id(o.id) || !index.emplace(std::pair(o.feature, o.id), package.options.size()).second)
                mod_fail("invalid or duplicate option id");
            read_option_value(t, o);
            package.options.push_back(std::move(o));
        }
    }
    for (const ModOption& o : package.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) mod_fail("option disabled_by references itself");
        // The key uses the option's own feature, so a boolean with the same id in another feature
        // is not found and leads to the error below.
        const auto at = index.find({o.feature, o.disabled_by});
        const ModOption* by = at == index.end() ? nullptr : &package.options[at->second];
        if (!by || by->type != ModOptionType::boolean)
            mod_fail("option disabled_by must name a boolean option in the same feature");
    }
}

bool one_of(const std::string& text, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return text == n; });
}

// Reads each resource and applies the rules that tie its fields together. It depends on the
// package's format_version and prepare fields and on the loaded features. An absent resource array
// is valid and leaves the list unchanged.
void read_resources(const toml::value& root, ModPackage& package) {
    const toml::array* resources = array_at(root, "resource");
    if (!resources) return;
    if (package.format_version < 5) mod_fail("resources require format_version 5");
    const std::set<std::string> features = feature_ids(package);
    std::set<std::pair<std::string, std::string>> taken_ids;
    for (const toml::value& element : *resources) {
        const toml::value& t = table_element(element);
        ModResource r;
        r.feature = owning_feature(root, t);
        r.id = required<std::string>(t, "id");
        r.label = required<std::string>(t, "label");
        r.description = defaulted<std::string>(t, "description", "");
        r.file_patterns = defaulted<std::string>(t, "file_patterns", "");
        r.file_description = defaulted<std::string>(t, "file_description", "");
        r.format = defaulted<std::string>(t, "format", "file");
        r.required = defaulted<bool>(t, "required", false);
        // Any one of these signs makes both size and sha256 compulsory. A resource of format
        // "file" that has neither key skips the block and keeps an empty sha256, which the default
        // path rule below tests.
        if (t.contains("size") || t.contains("sha256") || one_of(r.format, {"psx-disc", "n64-rom"})) {
            if (package.format_version < 8) mod_fail("verified media requires format_version 8");
            const int64_t size = required<int64_t>(t, "size");
            r.sha256 = required<std::string>(t, "sha256");
            // The size is checked while still signed, so a negative number is refused before the
            // cast. The upper limit is inclusive: 0x20000000 is 536870912 bytes, or 512 MiB.
            if (size < 1 || size > 0x20000000 || !valid_sha256_hex(r.sha256) ||
                !one_of(r.format, {"psx-disc", "n64-rom", "file"}))
                mod_fail("invalid verified media identity or format");
            r.size = static_cast<uint64_t>(size);
        }
        r.shared_source = defaulted<std::string>(t, "shared_source", "");
        r.input_only = defaulted<bool>(t, "input_only", false);
        r.hidden = defaulted<bool>(t, "hidden", false);
        r.default_path = defaulted<std::string>(t, "default", "");
        // A default path is limited to a plain file or folder inside the package. It cannot be
        // combined with a hash, input_only or shared_source, and its name must pass
        // safe_archive_name.
        if (!r.default_path.empty() && (!safe_archive_name(r.default_path) || !r.sha256.empty() || r.input_only ||
                                        !r.shared_source.empty() || !one_of(r.format, {"file", "folder", "directory"})))
            mod_fail("resource default must be a safe package-relative file or folder");
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && package.format_version < 9)
            mod_fail("source bindings require format_version 9");
        // shared_source depends on input_only, so a resource that names a shared source also falls
        // under the preparer rule that follows.
        if (!r.shared_source.empty() && (!valid_mod_id(r.shared_source) || !r.input_only))
            mod_fail("shared_source requires an input resource and valid id");
        if (r.input_only && package.prepare.empty()) mod_fail("source inputs require a trusted preparer");
        if (!features.count(r.feature)) mod_fail("resource references unknown feature");
        // Resource ids are unique within a feature and are tracked apart from option ids, so an
        // option and a resource may share an id.
        if (!valid_mod_id(r.id) || !taken_ids.emplace(r.feature, r.id).second)
            mod_fail("invalid or duplicate resource id");
        if (r.label.empty()) mod_fail("resource label is empty");
        // Resources that took the verified branch already have one of three formats; this test
        // covers the rest, where "folder" and "directory" are accepted too.
        if (!one_of(r.format, {"file", "folder", "directory", "psx-disc", "n64-rom"}))
            mod_fail("unsupported resource format");
        package.resources.push_back(std::move(r));
    }
}

// Reads a dependency on another feature of the package and, if given, on one value of an option
// there. The option is looked up in the required feature, not in the feature that owns the
// constraint.
void read_requires_feature(const toml::value& t, const ModPackage& package, ModConstraint& c) {
    if (package.format_version < 4) mod_fail("requires_feature constraints require format_version 4");
    c.requires_feature = required<std::string>(t, "requires_feature");
    if (!find_feature(package, c.requires_feature)) mod_fail("requires_feature references unknown feature");
    c.requires_option = defaulted<std::string>(t, "requires_option", "");
    c.requires_value = defaulted<std::string>(t, "requires_value", "");
    if (c.requires_option.empty() != c.requires_value.empty())
        mod_fail("requires_feature option constraint requires both requires_option and requires_value");
    // Without an option the constraint concerns the feature alone, and the two option strings stay
    // empty.
    if (c.requires_option.empty()) return;
    const ModOption* o = find_option(package, c.requires_feature, c.requires_option);
    if (!o) mod_fail("requires_feature references unknown option");
    if (!valid_option_value(*o, c.requires_value)) mod_fail("requires_feature references invalid option value");
}

// Reads a list of integer options that must stay in order, then tests that order against the
// declared defaults. The caller must have set c.feature and c.kind, as both are used by the
// lookups and by constraint_satisfied.
void read_ordered_integer(const toml::value& t, const ModPackage& package, ModConstraint& c) {
    const std::string direction = required<std::string>(t, "direction");
    c.options = required<std::vector<std::string>>(t, "options");
    if (direction == "nondecreasing") {
        c.direction = 0;
    } else if (direction == "nonincreasing") {
        c.direction = 1;
    } else {
        mod_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    }
    // constraint_satisfied compares neighbours, so a list with fewer than two entries would hold
    // for any values.
    if (c.options.size() < 2) mod_fail("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string& id : c.options) {
        const ModOption* o = find_option(package, c.feature, id);
        if (!o || o->type != ModOptionType::integer)
            mod_fail("ordered_integer must reference same-feature integer options");
        if (!seen.insert(id).second) mod_fail("ordered_integer contains a duplicate option");
    }
    std::string message;
    // Lets the runtime check run on defaults instead of chosen values. For a nondecreasing list
    // whose defaults are 10 and 5, the load fails with a message that names both labels. The
    // lambda captures by reference, so it must not outlive this call.
    const ModValueLookup defaults = [&](const std::string& id) {
        const ModOption* o = find_option(package, c.feature, id);
        return o ? o->default_value : std::string();
    };
    if (!constraint_satisfied(package, c, defaults, &message)) mod_fail("constraint defaults are invalid: " + message);
}

void read_constraints(const toml::value& root, ModPackage& package) {
    const toml::array* constraints = array_at(root, "constraint");
    if (!constraints) return;
    if (package.format_version < 3) mod_fail("constraints require format_version 3");
    for (const toml::value& element : *constraints) {
        const toml::value& t = table_element(element);
        ModConstraint c;
        // The key is compulsory even without [[feature]] tables; there it has to say "legacy", the
        // id of the one feature read_features created.
        c.feature = required<std::string>(t, "feature");
        const std::string kind = required<std::string>(t, "kind");
        if (!find_feature(package, c.feature)) mod_fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            c.kind = ModConstraintKind::requires_feature;
            read_requires_feature(t, package, c);
        } else if (kind == "ordered_integer") {
            // Set before the reader is called, because constraint_satisfied rejects any other kind
            // and the defaults would then fail to validate.
            c.kind = ModConstraintKind::ordered_integer;
            read_ordered_integer(t, package, c);
        } else {
            mod_fail("unknown constraint kind");
        }
        package.constraints.push_back(std::move(c));
    }
}

// Reads dependencies of a feature on a feature in a different package. This stage sees one
// package, so it checks the form of the foreign ids and not whether they exist.
void read_requirements(const toml::value& root, ModPackage& package) {
    const toml::array* requirements = array_at(root, "requirement");
    if (!requirements) return;
    if (!feature_style(root)) mod_fail("requirements require explicit [[feature]] ownership");
    if (package.format_version < 7) mod_fail("requirements require format_version 7");
    for (const toml::value& element : *requirements) {
        const toml::value& t = table_element(element);
        // Refusing unknown keys turns a misspelt condition key into a load error instead of a
        // requirement that applies without its condition.
        refuse_unknown_keys(t,
                            {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                            "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = required<std::string>(t, "feature");
        if (!find_feature(package, r.feature)) mod_fail("requirement references unknown feature");
        r.package = required<std::string>(t, "package");
        r.requires_feature = required<std::string>(t, "requires_feature");
        // A missing version becomes "*", while an explicitly empty one is refused below. The text
        // is not parsed here.
        r.version = defaulted<std::string>(t, "version", "*");
        if (!valid_mod_id(r.package) || !valid_mod_id(r.requires_feature))
            mod_fail("requirement references an invalid id");
        if (r.package == package.id)
            mod_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) mod_fail("requirement version is empty");
        // The conditions refer to options of the owning feature in this package, not to options of
        // the required package.
        read_conditions(t, package, r.feature, r.conditions, "requirement");
        package.requirements.push_back(std::move(r));
    }
}

}  // namespace

// The order is fixed by the lookups: options and resources need the features, while constraints
// and requirements need both features and options. The package's header fields, such as id,
// format_version, channel and prepare, must be filled in before the call.
void read_manifest_features(const toml::value& root, ModPackage& package) {
    read_features(root, package);
    read_options(root, package);
    read_resources(root, package);
    read_constraints(root, package);
    read_requirements(root, package);
}

}  // namespace KelvardinV4
