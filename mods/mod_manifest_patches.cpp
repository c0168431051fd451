// The manifest's [[patch]] tables: guarded byte patches of the main executable or the disc image, with
// literal bytes, one option encoded into the guard, or sparse fields. Every range rule is enforced here, so
// the resolver can encode and place any patch that loads without testing ranges again.
#include <climits>
#include <utility>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

using namespace modtoml;

// Strips the separators first and then pairs up the remaining digits, so "3C_08", "3c 08" and even
// "3_C08" give the bytes 0x3C and 0x08. Empty text succeeds with no bytes, which is why callers
// that need data test for emptiness themselves.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        digits.push_back(c);
    }
    // An odd digit count is refused before bytes is cleared, so the caller's vector is unchanged
    // in that case. A bad digit found later leaves the bytes decoded up to that point.
    if (digits.size() % 2 != 0) return false;
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The index can read i + 1 without a test because the digit count is even here.
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]);
        const int lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

namespace {

// One row per encoding: its name in the manifest, the number of guard bytes it spans and the
// largest value it can hold. Parsing, width and limit all come from the same table, so they cannot
// drift apart.
struct EncodingInfo {
    const char* name;
    ModValueEncoding encoding;
    uint32_t width;
    uint64_t max;
};
// The last entry spans 8 bytes because it covers two 4-byte instructions, though the value they
// carry is still 32 bits wide.
constexpr EncodingInfo kEncodings[] = {
    {"u8", ModValueEncoding::u8, 1, 0xFF},
    {"u16le", ModValueEncoding::u16le, 2, 0xFFFF},
    {"u32le", ModValueEncoding::u32le, 4, 0xFFFFFFFF},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 0xFFFFFFFF},
};

const EncodingInfo& encoding_info(ModValueEncoding encoding) {
    for (const EncodingInfo& e : kEncodings)
        if (e.encoding == encoding) return e;
    // An enumerator without a row would be treated as u8, with width 1 and maximum 255. A new
    // encoding therefore needs its own row before it is used.
    return kEncodings[0];
}

constexpr std::pair<const char*, ModIntegerPredicateOp> kPredicateOps[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

}  // namespace

// The match is exact and case-sensitive. On failure the output keeps its previous value, so
// callers must test the result before they use it.
bool parse_value_encoding(const std::string& text, ModValueEncoding& encoding) {
    for (const EncodingInfo& e : kEncodings) {
        if (text == e.name) {
            encoding = e.encoding;
            return true;
        }
    }
    return false;
}

// Works like parse_value_encoding: op is written on a match and left alone otherwise.
bool parse_integer_predicate_op(const std::string& text, ModIntegerPredicateOp& op) {
    for (const auto& [name, value] : kPredicateOps) {
        if (text == name) {
            op = value;
            return true;
        }
    }
    return false;
}

uint32_t value_encoding_width(ModValueEncoding encoding) { return encoding_info(encoding).width; }
uint64_t value_encoding_max(ModValueEncoding encoding) { return encoding_info(encoding).max; }

// Reads two little-endian instruction words, so the caller must guarantee 8 readable bytes. For
// example, 34 12 08 3C 78 56 08 35 gives 0x3C081234 and 0x35085678: LUI into register 8, then ORI
// from register 8 into register 8, which together load 0x12345678.
bool linked_lui_ori_pair(const uint8_t* guard) {
    // The top byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted
    // left by 24 would not fit in a signed int.
    const uint32_t w0 = guard[0] | guard[1] << 8 | guard[2] << 16 | uint32_t(guard[3]) << 24;
    const uint32_t w1 = guard[4] | guard[5] << 8 | guard[6] << 16 | uint32_t(guard[7]) << 24;
    const uint32_t r = (w0 >> 16) & 31;
    // 0x0F and 0x0D are the LUI and ORI opcodes. LUI must have an empty source field, and ORI must
    // read and write the register LUI loaded. Register 0 is excluded because it is hardwired to
    // zero on MIPS and could not hold the value.
    return (w0 >> 26) == 0x0F && ((w0 >> 21) & 31) == 0 && r != 0 && (w1 >> 26) == 0x0D && ((w1 >> 21) & 31) == r &&
           ((w1 >> 16) & 31) == r;
}

namespace {

// The option's whole range, moved by the addend, is representable and fits the encoding.
bool fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
    // Both tests run before the additions, because signed overflow is undefined in C++. The limit
    // is moved to the other side, so the comparison itself cannot overflow.
    if (addend > 0 && (option.min > INT64_MAX - addend || option.max > INT64_MAX - addend)) return false;
    if (addend < 0 && (option.min < INT64_MIN - addend || option.max < INT64_MIN - addend)) return false;
    const int64_t lo = option.min + addend;
    const int64_t hi = option.max + addend;
    // Testing the two ends is enough, because read_option_value has ensured min <= max; hi is then
    // not negative when it is cast. An option range of -10 to 245 with addend 10 becomes 0 to 255
    // and fits u8, while an upper bound of 246 would give 256 and fail.
    return lo >= 0 && static_cast<uint64_t>(hi) <= value_encoding_max(encoding);
}

// Returns null both for an unknown option and for one of another type, so callers report the two
// cases with one message.
const ModOption* integer_option(const ModPackage& package, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option(package, feature, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

// The guard holds `width` bytes from `offset`.
bool inside_guard(const ModPatch& patch, int64_t offset, uint64_t width) {
    const uint64_t size = patch.expected.size();
    return static_cast<uint64_t>(offset) <= size && size - static_cast<uint64_t>(offset) >= width;
}

// Reads a patch whose guard bytes are partly filled from an integer option. The patch must already
// have its feature, target, offset and expected bytes, as the checks below use all four.
void read_replace_from(const toml::value& t, const ModPackage& package, ModPatch& patch) {
    if (package.format_version < 2) mod_fail("replace_from requires format_version 2");
    const toml::value& from = toml::find(t, "replace_from");
    refuse_unknown_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                        "replace_from has unknown field: ");
    patch.replace_from_option = required<std::string>(from, "option");
    const std::string encoding = required<std::string>(from, "encoding");
    patch.replace_from_offset = defaulted<int64_t>(from, "offset", 0);
    // Must come before inside_guard, which casts the offset to unsigned.
    if (patch.replace_from_offset < 0) mod_fail("replace_from offset must not be negative");
    patch.replace_from_addend = defaulted<int64_t>(from, "addend", 0);
    patch.omit_when_default = defaulted<bool>(from, "omit_when_default", false);
    if (!parse_value_encoding(encoding, patch.replace_from_encoding)) mod_fail("replace_from encoding is unsupported");
    const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((mips || patch.omit_when_default) && package.format_version < 3)
        mod_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* option = integer_option(package, patch.feature, patch.replace_from_option);
    if (!option) mod_fail("replace_from must reference a same-feature integer option");
    if (!inside_guard(patch, patch.replace_from_offset, value_encoding_width(patch.replace_from_encoding)))
        mod_fail("replace_from value exceeds expected byte range");
    // The option's full range is tested at load time, so a value the user picks later within those
    // bounds cannot exceed the encoding.
    if (!fits_encoding(*option, patch.replace_from_addend, patch.replace_from_encoding))
        mod_fail("replace_from option range/addend does not fit encoding");
    if (!mips) return;
    // The guard must be exactly the instruction pair, on a 4-byte boundary. The size test also has
    // to precede linked_lui_ori_pair, which reads 8 bytes without checking.
    if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.replace_from_offset != 0 ||
        patch.replace_from_addend != 0 || patch.offset % 4 != 0)
        mod_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                 "zero without an addend");
    if (!linked_lui_ori_pair(patch.expected.data()))
        mod_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// A half-open span of bytes, counted from the start of the guard and not from the patch address.
struct ByteRange {
    uint64_t start;
    uint64_t length;
};

// Reads one sparse field, literal or dynamic, and checks it against the guard and the fields read
// before it. taken carries the claimed bytes from one call to the next, and is extended after the
// field has passed the checks.
void read_field(const toml::value& element, const ModPackage& package, ModPatch& patch, std::vector<ByteRange>& taken) {
    const toml::value& t = table_element(element);
    refuse_unknown_keys(t, {"offset", "replace", "option", "encoding", "addend"},
                        "sparse patch field has unknown field: ");
    ModPatchField field;
    field.offset = defaulted<int64_t>(t, "offset", 0);
    if (field.offset < 0) mod_fail("sparse patch field offset must not be negative");
    const bool has_replace = t.contains("replace"), has_option = t.contains("option");
    const bool has_encoding = t.contains("encoding"), has_addend = t.contains("addend");
    // Refuses a field with both forms, a literal with encoding or addend, and a field with none of
    // the four keys. An encoding or addend without option or replace passes this test and is
    // stopped by the more specific check in the dynamic branch.
    if ((has_replace && has_option) ||
        (!has_option && (has_replace ? (has_encoding || has_addend) : !(has_encoding || has_addend))))
        mod_fail("sparse patch field requires exactly one of literal replace or option encoding");
    uint64_t width = 0;
    std::vector<ByteRange> ranges;
    const uint64_t at = static_cast<uint64_t>(field.offset);
    if (has_replace) {
        if (!parse_hex_bytes(required<std::string>(t, "replace"), field.replace) || field.replace.empty())
            mod_fail("sparse patch literal field must be non-empty hex");
        width = field.replace.size();
        ranges.push_back({at, width});
    } else {
        if (!has_option || !has_encoding) mod_fail("sparse dynamic field requires option and encoding");
        field.option = required<std::string>(t, "option");
        if (!parse_value_encoding(required<std::string>(t, "encoding"), field.encoding))
            mod_fail("sparse dynamic field encoding is unsupported");
        field.addend = defaulted<int64_t>(t, "addend", 0);
        const ModOption* option = integer_option(package, patch.feature, field.option);
        if (!option) mod_fail("sparse dynamic field must reference a same-feature integer option");
        if (!fits_encoding(*option, field.addend, field.encoding))
            mod_fail("sparse dynamic field option range/addend does not fit encoding");
        width = value_encoding_width(field.encoding);
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // Alignment concerns the final guest address, not the offset in the guard: a patch at
            // 0x1002 with a field at offset 2 lands on 0x1004 and is accepted.
            const bool aligned = (static_cast<uint64_t>(patch.offset) + at) % 4 == 0;
            // inside_guard stands before linked_lui_ori_pair so that short-circuit evaluation
            // keeps the 8-byte read within expected.
            if (field.addend != 0 || patch.target != ModPatchTarget::main_exe || !aligned ||
                !inside_guard(patch, field.offset, 8) || !linked_lui_ori_pair(patch.expected.data() + at))
                mod_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            // Only the two 16-bit immediates change.
            ranges.push_back({at, 2});
            // In little-endian order the immediate is the low two bytes of each instruction. A
            // field at offset 8 therefore claims bytes 8-9 and 12-13, although width stays 8 for
            // the guard test below.
            ranges.push_back({at + 4, 2});
        } else {
            ranges.push_back({at, width});
        }
    }
    // Placed before the overlap loop, so the ranges compared there lie inside the guard and their
    // sums cannot wrap.
    if (!inside_guard(patch, field.offset, width)) mod_fail("sparse patch field exceeds expected guard");
    // Ranges that merely touch do not overlap: bytes 0-1 and 2-3 are both accepted. The new ranges
    // are compared with earlier fields and not with each other.
    for (const ByteRange& r : ranges)
        for (const ByteRange& o : taken)
            if (r.start < o.start + o.length && o.start < r.start + r.length) mod_fail("sparse patch fields overlap");
    taken.insert(taken.end(), ranges.begin(), ranges.end());
    patch.fields.push_back(std::move(field));
}

// The list of claimed ranges is created anew for each patch, so overlap is tested between the
// fields of one patch and not between patches.
void read_fields(const toml::value& t, const ModPackage& package, ModPatch& patch) {
    if (package.format_version < 4) mod_fail("sparse patch fields require format_version 4");
    const toml::array& fields = toml::find(t, "fields").as_array();
    if (fields.empty()) mod_fail("sparse patch fields must not be empty");
    std::vector<ByteRange> taken;
    for (const toml::value& element : fields) read_field(element, package, patch, taken);
}

// Checks that the whole guard fits its target. The offset must not be negative, which read_patch
// has already tested.
void check_placement(const ModPatch& patch) {
    const uint64_t offset = static_cast<uint64_t>(patch.offset);
    const uint64_t length = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        // The offset test comes first so that the subtraction cannot go below zero. At 0xFFFFFFFC
        // a guard of 4 bytes ends exactly at the limit and passes, while 5 bytes are refused.
        if (offset >= 0x100000000ull || length > 0x100000000ull - offset)
            mod_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    // A raw CD sector has 2352 bytes, and its user data 2048. Offsets for disc_user therefore
    // count user data alone, and the same number means a different place on the disc than it does
    // for disc_raw.
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
    // The patch must end within the sector it starts in. For disc_user, offset 2040 with 8 bytes
    // reaches exactly 2048 and passes; 9 bytes fail.
    if (offset % sector + length > sector) mod_fail("disc patch may not cross a sector boundary");
    if (offset / sector >= 0x100000000ull) mod_fail("disc patch LBA exceeds runtime index range");
}

// Reads an extra condition that compares an integer option with a constant. It is stored in its
// own fields, with has_when_integer marking its presence, and is not merged into patch.conditions.
void read_when_integer(const toml::value& t, const ModPackage& package, ModPatch& patch) {
    if (package.format_version < 4) mod_fail("when_integer requires format_version 4");
    const toml::value& when = toml::find(t, "when_integer");
    refuse_unknown_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.has_when_integer = true;
    patch.when_integer_option = required<std::string>(when, "option");
    if (!parse_integer_predicate_op(required<std::string>(when, "op"), patch.when_integer_op))
        mod_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = required<int64_t>(when, "value");
    const ModOption* option = integer_option(package, patch.feature, patch.when_integer_option);
    if (!option) mod_fail("when_integer must reference a same-feature integer option");
    const int64_t v = patch.when_integer_value;
    if (v < option->min || v > option->max) mod_fail("when_integer value is outside option bounds");
    const bool equality =
        patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // For eq and ne the constant has to be a value the option can take, or the result would be the
    // same for each setting. Ordering operators may use a threshold between two steps.
    if (equality && !on_option_grid(v, option->min, option->step))
        mod_fail("when_integer equality value is not selectable");
}

// Reads one [[patch]] table. Target, offset and expected come first because the replacement
// readers check against them. The patch is appended at the end, so one that fails a check is not
// added to the package.
void read_patch(const toml::value& root, const toml::value& t, int64_t index, ModPackage& package) {
    ModPatch patch;
    patch.feature = feature_style(root) ? required<std::string>(t, "feature") : std::string("legacy");
    if (!find_feature(package, patch.feature)) mod_fail("patch references unknown feature");
    const std::string target = required<std::string>(t, "target");
    if (target == "main_exe") {
        patch.target = ModPatchTarget::main_exe;
        patch.offset = required<int64_t>(t, "address");
        if (patch.offset < 0) mod_fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
        // "disc" is accepted as another name for disc_raw; disc_user has to be written out.
        patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
        patch.offset = required<int64_t>(t, "offset");
        if (patch.offset < 0) mod_fail("patch offset is negative");
    } else {
        mod_fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (!parse_hex_bytes(required<std::string>(t, "expected"), patch.expected) || patch.expected.empty())
        mod_fail("patch expected must be non-empty hex");
    // Counts the forms present so that both none and several are refused. The final else below can
    // then assume that fields exists.
    const int forms = int(t.contains("replace")) + int(t.contains("replace_from")) + int(t.contains("fields"));
    if (forms != 1) mod_fail("patch requires exactly one of replace, replace_from, or fields");
    if (t.contains("replace")) {
        // Equal length also makes the replacement non-empty, since expected was tested for that
        // above.
        if (!parse_hex_bytes(required<std::string>(t, "replace"), patch.replace) ||
            patch.replace.size() != patch.expected.size())
            mod_fail("patch expected/replace must be equal-length non-empty hex");
    } else if (t.contains("replace_from")) {
        read_replace_from(t, package, patch);
    } else {
        read_fields(t, package, patch);
    }
    check_placement(patch);
    // Without an explicit order, the patch takes its zero-based position in the manifest.
    patch.order = defaulted<int64_t>(t, "order", index);
    read_conditions(t, package, patch.feature, patch.conditions, "patch");
    if (!patch.conditions.empty()) {
        // Copies the first entry of the merged conditions into the single pair fields. When there
        // are several conditions, this pair holds just one of them and patch.conditions has the
        // full set.
        patch.when_option = patch.conditions.begin()->first;
        patch.when_value = patch.conditions.begin()->second;
    }
    if (t.contains("when_integer")) read_when_integer(t, package, patch);
    package.patches.push_back(std::move(patch));
}

}  // namespace

// Must run after read_manifest_features, because patches look up features and options in the
// package. A manifest without patches is valid.
void read_manifest_patches(const toml::value& root, ModPackage& package) {
    const toml::array* patches = array_at(root, "patch");
    if (!patches) return;
    int64_t index = 0;
    // The index advances for each table, including those with an explicit order, so a default
    // order reflects the position in the whole list.
    for (const toml::value& element : *patches) read_patch(root, table_element(element), index++, package);
}

}  // namespace KelvardinV4
