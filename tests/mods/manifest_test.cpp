// Reading manifest.toml: every check of the reader, each shown by a base manifest with one change, in the
// order the reader makes them; and two fixture packages read field by field.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// The hash is a constant of its own so that a row can cut the whole line out of the base by
// searching for this exact text, as the rows on overlays without a disc hash do. It must stay
// above kFeatureBase: globals in one source file are initialised from top to bottom, and the base
// is built from this string.
const std::string kDiscSha = "disc_sha256 = \"" + std::string(64, 'a') + "\"\n";

// A feature-style package at the highest format version: two features and three options of "main".
const std::string kFeatureBase =
    "format_version = 9\n"
    "id = \"demo\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Demo\"\n"
    "#TOP\n"
    "\n[[target]]\ngame_id = \"SLUS-00001\"\n" +
    kDiscSha +
    "\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
    "\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
    "\n[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
    "min = 0\nmax = 10\nstep = 2\ndefault = 4\n"
    "\n[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
    "default = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = \"B\" }]\n"
    "\n[[option]]\nfeature = \"main\"\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n";

// A package without [[feature]] tables: everything belongs to the implicit feature "legacy".
const std::string kLegacyBase =
    "format_version = 9\n"
    "id = \"old\"\n"
    "version = \"2.0.0\"\n"
    "name = \"Old\"\n"
    "#TOP\n"
    "\n[[target]]\ngame_id = \"SLUS-00001\"\n"
    "\n[[option]]\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 255\n"
    "default = 0\n";

// "HELLO", shipped as data/ov.bin in every case's folder.
const std::string kOvFile = "file = \"data/ov.bin\"\n"
                            "sha256 = \"3733cd977ff8eb18b987357e22ced99f46097f31ecb239e878ae63760e83e4d5\"\n";
// It has the right shape for a SHA-256, 64 lowercase hex digits, but is not the hash of the
// payload the test writes. Rows use it where the form of a hash must pass, and the checksum row
// relies on it not matching the contents of data/ov.bin.
const std::string kSha = std::string(64, 'b');

// The helpers from here on start a table that belongs to "main", which exists only in
// kFeatureBase; rows about another or an unknown feature write the table header themselves. The
// widest integer row built with this one sits at the limits of 64 bits: from -2^63, two steps of
// 2^63 - 1 reach 2^63 - 2, which is its default. The grid check has to accept that without
// overflowing on the distance between minimum and default.
std::string opt(const std::string& body) { return "\n[[option]]\nfeature = \"main\"\n" + body; }
// The body supplies everything but the owner, so a row can leave out or spoil any other key. The
// size row for "n64-rom" uses 536870913, which is 2^29 + 1, and expects a refusal although its
// hash and format are well formed.
std::string res(const std::string& body) { return "\n[[resource]]\nfeature = \"main\"\n" + body; }
// The ordering rows work with the defaults of the options. "speed" defaults to 4, so with "limit"
// at 3 the nondecreasing list speed, limit fails because 4 > 3, and the nonincreasing list limit,
// speed fails because 3 < 4. With "limit" at 4 the two are equal, which is accepted. The message
// names the options by label, not by id.
std::string con(const std::string& body) { return "\n[[constraint]]\nfeature = \"main\"\n" + body; }
// Both sides of a requirement are named in the body: the other package and the feature wanted from
// it. The reader sees one manifest at a time, so these rows test the form of the ids, the version
// and the condition, and the rule that a package may not name itself; "other" does not have to
// exist.
std::string req(const std::string& body) { return "\n[[requirement]]\nfeature = \"main\"\n" + body; }
// The address is a multiple of 4, so typed MIPS rows that use this helper pass the alignment rule
// and fail or succeed for another reason. The range rows rest on "speed" running from 0 to 10:
// with an addend of 245 the largest value is 255 and fits a u8, while 246 gives 256 and is
// refused.
std::string exe(const std::string& body) {
    return "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n" + body;
}
// Target and position are left to the row, for cases that test them. In the sector rows, two bytes
// at raw offset 2350 end exactly at 2352 and pass, while a third byte crosses into the next
// sector. For user data the sector is 2048 bytes long, so two bytes at 2047 already cross.
std::string patch(const std::string& body) { return "\n[[patch]]\nfeature = \"main\"\n" + body; }
// LUI $t0, 0x1234 and ORI $t0, $t0, 0x5678.
const std::string kLuiOri = "expected = \"3412083C 78560835\"\n";
// Target and offset are valid here, so what a row tests lies in the body: path, hashes, payload or
// conditions. Rows that need a good payload put kOvFile first in the body, since the file and both
// hashes are checked before the conditions are looked at.
std::string ov(const std::string& body) {
    return "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 4096\n" + body;
}
// The table names no feature, because derived discs are accepted only in packages that declare
// none. Rows that want to reach the later checks therefore start from kLegacyBase; on kFeatureBase
// the ownership rule answers first.
std::string derived(const std::string& body) { return "\n[[derived_disc]]\n" + body; }
// These keys satisfy the checks on form: lowercase hashes and a positive size. The patch hash does
// not belong to the three bytes that the test writes as patches/fix.vcdiff, yet the last row of
// the table is accepted, so reading a manifest checks that the patch file is there and does not
// compare its hash.
const std::string kDerivedHashes =
    "patch_sha256 = \"" + kSha + "\"\noutput_size = 1000\noutput_sha256 = \"" + kSha + "\"\n";

using Edits = std::vector<std::pair<std::string, std::string>>;
// The searched text is the base's own format line, so changing the version in the base means
// changing it here and in the rows that edit that line directly. If the text is not found, the
// test stops at that row.
Edits fv(int version) { return {{"format_version = 9", "format_version = " + std::to_string(version)}}; }
// "#TOP" is a TOML comment, so a base that is not edited still parses. It stands above the first
// table header because a key written after [[target]] would belong to that table and not to the
// package.
Edits top(const std::string& lines) { return {{"#TOP", lines}}; }
// Two edits in one row let it break two rules at once. With format 10 and channel "beta" the
// reader must answer with the channel message, which proves that the channel is checked before the
// format.
Edits fv_top(int version, const std::string& lines) {
    Edits e = fv(version);
    e.push_back({"#TOP", lines});
    return e;
}

// The two bases differ in whether the manifest declares features, and several rules depend on
// that: overlays, plug-ins and requirements need declared features, while derived discs are
// refused when there are any.
enum class Base { feature, legacy };

// A row describes a whole manifest as a base, some replacements in it and some text behind it,
// together with the one result the reader must give. The loop in EveryCheckInOrder turns it into a
// file, so a new rule needs a new row and no new code.
struct Case {
    const char* name;
    // With the legacy base the helpers that write feature = "main" do not fit, because the single
    // feature there is "legacy"; one row uses exactly that mismatch to get "constraint references
    // unknown feature".
    Base base;
    // Pairs of searched text and replacement, applied in the order given. Each changes the first
    // match only and sees the result of the pairs before it, so a search text must be long enough
    // to hit the intended line: id = "extra" is unique, id = alone would hit the package id.
    Edits edits;
    // Added behind the base once the edits are done, so edits do not reach it. The base ends
    // inside an [[option]] table, hence the text has to open with a table header; a bare key would
    // become part of that last option.
    std::string append;
    // Empty: the manifest is accepted. "~text": toml11's own message, which must contain text. Otherwise the
    // exact message behind "<path>: " ({dir} stands for the package folder).
    std::string expected;
};

// Rows follow the reader's order of checks, and a row with two faults pins that order: the later
// rule must stay silent. Accepted rows mostly mark the near side of a limit or a value that the
// reader lets pass, such as an offset given as a string that counts as 0. When a check is added or
// moved in the reader, rows with two faults are the ones to look at first. The table must stay
// below the strings it is built from, because they are initialised in order of definition.
const Case kCases[] = {
    // ---- Top level, in check order ----
    {"missing format_version", Base::feature, {{"format_version = 9\n", ""}}, "", "~format_version"},
    {"format_version as a string", Base::feature, {{"format_version = 9", "format_version = \"9\""}}, "", "~integer"},
    {"missing id", Base::feature, {{"id = \"demo\"\n", ""}}, "", "~\"id\""},
    {"missing name", Base::feature, {{"name = \"Demo\"\n", ""}}, "", "~\"name\""},
    {"syntax error", Base::feature, top("name = = 1"), "", "~"},
    {"empty author link name",
     Base::feature,
     {},
     "\n[[author_link]]\nname = \"\"\nurl = \"https://a\"\n",
     "empty or duplicate author link name"},
    {"duplicate author link name",
     Base::feature,
     {},
     "\n[[author_link]]\nname = \"Me\"\nurl = \"https://a\"\n\n[[author_link]]\nname = \"Me\"\nurl = \"https://b\"\n",
     "empty or duplicate author link name"},
    {"author link before channel and format", Base::feature, fv_top(10, "channel = \"beta\""),
     "\n[[author_link]]\nname = \"Me\"\nurl = \"ftp://a\"\n", "author link URL must use http or https"},
    {"author link without url", Base::feature, {}, "\n[[author_link]]\nname = \"Me\"\n", "~\"url\""},
    {"source url", Base::feature, top("source_url = \"ftp://x\""), "", "source URL must use http or https"},
    {"channel before format", Base::feature, fv_top(10, "channel = \"beta\""), "",
     "channel must be stable, experimental or developer"},
    {"format 0", Base::feature, fv(0), "", "unsupported format_version"},
    {"format 10", Base::feature, fv(10), "", "unsupported format_version"},
    {"format 1", Base::legacy, fv(1), "", ""},
    {"upper-case id", Base::feature, {{"id = \"demo\"", "id = \"Demo\""}}, "", "invalid package id"},
    {"version without patch", Base::feature, {{"\"1.0.0\"", "\"1.0\""}}, "", "invalid semantic version"},
    {"empty name", Base::feature, {{"name = \"Demo\"", "name = \"\""}}, "", "package name is empty"},
    {"resolver builtin with nothing after the colon", Base::feature, top("resolver = \"builtin:\""), "", ""},
    {"resolver in upper case", Base::feature, top("resolver = \"Declarative\""), "",
     "resolver must be declarative or builtin:<id>"},
    {"save compatibility", Base::feature, top("save_compatibility = \"private\""), "",
     "save_compatibility must be shared or isolated"},
    {"prepare below format 9", Base::feature, fv_top(8, "prepare = \"ripper\""), "",
     "media preparation requires format_version 9 and a valid provider id"},
    {"prepare id", Base::feature, top("prepare = \"Ripper\""), "",
     "media preparation requires format_version 9 and a valid provider id"},
    {"prepare as a number counts as empty", Base::feature, fv_top(1, "prepare = 5"), "", ""},
    {"empty game id", Base::feature, {{"game_id = \"SLUS-00001\"", "game_id = \"\""}}, "", "target game_id is empty"},
    {"no target",
     Base::legacy,
     {{"\n[[target]]\ngame_id = \"SLUS-00001\"\n", ""}},
     "",
     "package has no [[target]] entries"},
    {"empty target array",
     Base::legacy,
     {{"\n[[target]]\ngame_id = \"SLUS-00001\"\n", ""}, {"#TOP", "target = []"}},
     "",
     "package has no [[target]] entries"},
    {"dependency id", Base::feature, {}, "\n[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
    {"conflict id", Base::feature, top("conflicts = [\"ok\", \"Bad\"]"), "", "invalid conflict id"},
    {"conflict that is no string", Base::feature, top("conflicts = [\"ok\", 5]"), "", "~"},

    // ---- Features ----
    {"feature channel below format 6",
     Base::feature,
     {{"format_version = 9", "format_version = 5"}, {"name = \"Main\"", "name = \"Main\"\nchannel = \"stable\""}},
     "",
     "per-feature channel requires format_version 6"},
    {"feature channel name",
     Base::feature,
     {{"name = \"Main\"", "name = \"Main\"\nchannel = \"Stable\""}},
     "",
     "channel must be stable, experimental or developer"},
    {"duplicate feature id",
     Base::feature,
     {{"id = \"extra\"", "id = \"main\""}},
     "",
     "invalid or duplicate feature id"},
    {"feature name empty", Base::feature, {{"name = \"Extra\"", "name = \"\""}}, "", "feature name is empty"},
    {"empty feature array", Base::legacy, top("feature = []"), "", "package has no [[feature]] entries"},

    // ---- Options ----
    {"option of an unknown feature",
     Base::feature,
     {},
     "\n[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n",
     "option references unknown feature"},
    {"duplicate option id",
     Base::feature,
     {},
     opt("id = \"speed\"\nlabel = \"S\"\ntype = \"boolean\"\n"),
     "invalid or duplicate option id"},
    {"same option id in another feature",
     Base::feature,
     {},
     "\n[[option]]\nfeature = \"extra\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"boolean\"\n",
     ""},
    {"choice default", Base::feature, {{"default = \"a\"", "default = \"c\""}}, "", "choice default is not declared"},
    {"empty choice list",
     Base::feature,
     {},
     opt("id = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"\"\nchoice = []\n"),
     "choice default is not declared"},
    {"choice without label",
     Base::feature,
     {},
     opt("id = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\" }]\n"),
     "~\"label\""},
    {"boolean default",
     Base::feature,
     {},
     opt("id = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"yes\"\n"),
     "boolean default must be true or false"},
    {"integer default off the grid",
     Base::feature,
     {{"default = 4", "default = 3"}},
     "",
     "invalid integer bounds/default"},
    {"integer step 0", Base::feature, {{"step = 2", "step = 0"}}, "", "invalid integer bounds/default"},
    {"integer min above max", Base::feature, {{"min = 0", "min = 11"}}, "", "invalid integer bounds/default"},
    {"integer min = max = default",
     Base::feature,
     {},
     opt("id = \"one\"\nlabel = \"O\"\ntype = \"integer\"\nmin = -3\nmax = -3\ndefault = -3\n"),
     ""},
    {"integer grid over the whole range",
     Base::feature,
     {},
     opt("id = \"big\"\nlabel = \"B\"\ntype = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
         "step = 9223372036854775807\ndefault = 9223372036854775806\n"),
     ""},
    {"option type", Base::feature, {{"type = \"boolean\"", "type = \"float\""}}, "", "unknown option type"},
    {"disabled_by itself",
     Base::feature,
     {{"label = \"Fast\"", "label = \"Fast\"\ndisabled_by = \"fast\""}},
     "",
     "option disabled_by references itself"},
    {"disabled_by forward", Base::feature, {{"label = \"Mode\"", "label = \"Mode\"\ndisabled_by = \"fast\""}}, "", ""},
    {"disabled_by an integer option",
     Base::feature,
     {{"label = \"Fast\"", "label = \"Fast\"\ndisabled_by = \"speed\""}},
     "",
     "option disabled_by must name a boolean option in the same feature"},

    // ---- Resources ----
    {"resource below format 5", Base::feature, fv(4), res("id = \"r\"\nlabel = \"R\"\n"),
     "resources require format_version 5"},
    {"verified media below format 8", Base::feature, fv(7), res("id = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n"),
     "verified media requires format_version 8"},
    {"verified media without size", Base::feature, fv(8),
     res("id = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsha256 = \"" + kSha + "\"\n"), "~\"size\""},
    {"verified media hash in upper case",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nsize = 10\nsha256 = \"" + std::string(64, 'B') + "\"\n"),
     "invalid verified media identity or format"},
    {"verified media too large",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nformat = \"n64-rom\"\nsize = 536870913\nsha256 = \"" + kSha + "\"\n"),
     "invalid verified media identity or format"},
    {"verified media as a folder",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nformat = \"folder\"\nsize = 5\nsha256 = \"" + kSha + "\"\n"),
     "invalid verified media identity or format"},
    {"resource default ending in a separator",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\ndefault = \"dir/\"\n"),
     "resource default must be a safe package-relative file or folder"},
    {"resource default of a disc",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 5\nsha256 = \"" + kSha +
         "\"\ndefault = \"a.bin\"\n"),
     "resource default must be a safe package-relative file or folder"},
    {"hidden resource below format 9", Base::feature, fv(8), res("id = \"r\"\nlabel = \"R\"\nhidden = true\n"),
     "source bindings require format_version 9"},
    {"shared source without input",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nshared_source = \"disc\"\n"),
     "shared_source requires an input resource and valid id"},
    {"input without a preparer",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\ninput_only = true\n"),
     "source inputs require a trusted preparer"},
    {"shared source input with a preparer", Base::feature, top("prepare = \"ripper\""),
     res("id = \"r\"\nlabel = \"R\"\ninput_only = true\nshared_source = \"disc\"\n"), ""},
    {"resource of an unknown feature",
     Base::feature,
     {},
     "\n[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n",
     "resource references unknown feature"},
    {"resource id", Base::feature, {}, res("id = \"R\"\nlabel = \"R\"\n"), "invalid or duplicate resource id"},
    {"resource label", Base::feature, {}, res("id = \"r\"\nlabel = \"\"\n"), "resource label is empty"},
    {"resource format",
     Base::feature,
     {},
     res("id = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n"),
     "unsupported resource format"},

    // ---- Constraints ----
    {"constraint below format 3", Base::feature, fv(2), con("kind = \"ordered_integer\"\n"),
     "constraints require format_version 3"},
    {"constraint of an unknown feature",
     Base::feature,
     {},
     "\n[[constraint]]\nfeature = \"nope\"\nkind = \"x\"\n",
     "constraint references unknown feature"},
    {"constraint of a legacy package names another feature",
     Base::legacy,
     {},
     "\n[[constraint]]\nfeature = \"main\"\nkind = \"x\"\n",
     "constraint references unknown feature"},
    {"requires_feature below format 4", Base::feature, fv(3),
     con("kind = \"requires_feature\"\nrequires_feature = \"extra\"\n"),
     "requires_feature constraints require format_version 4"},
    {"requires_feature of an unknown feature",
     Base::feature,
     {},
     con("kind = \"requires_feature\"\nrequires_feature = \"nope\"\n"),
     "requires_feature references unknown feature"},
    {"requires_feature option without value",
     Base::feature,
     {},
     con("kind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option = \"mode\"\n"),
     "requires_feature option constraint requires both requires_option and requires_value"},
    {"requires_feature unknown option",
     Base::feature,
     {},
     con("kind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = \"mode\"\nrequires_value = "
         "\"a\"\n"),
     "requires_feature references unknown option"},
    {"requires_feature invalid value",
     Base::feature,
     {},
     "\n[[constraint]]\nfeature = \"extra\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option "
     "= \"mode\"\nrequires_value = \"c\"\n",
     "requires_feature references invalid option value"},
    {"ordered direction",
     Base::feature,
     {},
     con("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"speed\", \"speed\"]\n"),
     "ordered_integer direction must be nondecreasing or nonincreasing"},
    {"ordered with one option",
     Base::feature,
     {},
     con("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\"]\n"),
     "ordered_integer requires at least two options"},
    {"ordered over a choice",
     Base::feature,
     {},
     con("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\", \"mode\"]\n"),
     "ordered_integer must reference same-feature integer options"},
    {"ordered duplicate",
     Base::feature,
     {},
     con("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\", \"speed\"]\n"),
     "ordered_integer contains a duplicate option"},
    {"ordered defaults, nondecreasing",
     Base::feature,
     {},
     opt("id = \"limit\"\nlabel = \"Limit\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 3\n") +
         con("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\", \"limit\"]\n"),
     "constraint defaults are invalid: Speed must be less than or equal to Limit"},
    {"ordered defaults, nonincreasing",
     Base::feature,
     {},
     opt("id = \"limit\"\nlabel = \"Limit\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 3\n") +
         con("kind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"limit\", \"speed\"]\n"),
     "constraint defaults are invalid: Limit must be greater than or equal to Speed"},
    {"ordered defaults that hold",
     Base::feature,
     {},
     opt("id = \"limit\"\nlabel = \"Limit\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 4\n") +
         con("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\", \"limit\"]\n"),
     ""},
    {"constraint kind", Base::feature, {}, con("kind = \"exclusive\"\n"), "unknown constraint kind"},

    // ---- Requirements ----
    {"requirement in a legacy package",
     Base::legacy,
     {},
     "\n[[requirement]]\nfeature = \"legacy\"\n",
     "requirements require explicit [[feature]] ownership"},
    {"requirement below format 7", Base::feature, fv(6), req("package = \"other\"\nrequires_feature = \"x\"\n"),
     "requirements require format_version 7"},
    {"requirement unknown field",
     Base::feature,
     {},
     req("package = \"other\"\nrequires_feature = \"x\"\nnote = \"n\"\n"),
     "requirement has unknown field: note"},
    {"requirement of an unknown feature",
     Base::feature,
     {},
     "\n[[requirement]]\nfeature = \"nope\"\npackage = \"other\"\nrequires_feature = \"x\"\n",
     "requirement references unknown feature"},
    {"requirement package id",
     Base::feature,
     {},
     req("package = \"Other\"\nrequires_feature = \"x\"\n"),
     "requirement references an invalid id"},
    {"requirement on its own package",
     Base::feature,
     {},
     req("package = \"demo\"\nversion = \">=2.0.0\"\nrequires_feature = \"x\"\n"),
     "requirement names its own package; use a requires_feature [[constraint]] instead"},
    {"requirement version",
     Base::feature,
     {},
     req("package = \"other\"\nversion = \"\"\nrequires_feature = \"x\"\n"),
     "requirement version is empty"},
    {"requirement condition half",
     Base::feature,
     {},
     req("package = \"other\"\nrequires_feature = \"x\"\nwhen_option = \"mode\"\n"),
     "requirement condition requires both when_option and when_value"},

    // ---- Patches ----
    {"patch of an unknown feature",
     Base::feature,
     {},
     "\n[[patch]]\nfeature = \"nope\"\n",
     "patch references unknown feature"},
    {"patch address negative",
     Base::feature,
     {},
     patch("target = \"main_exe\"\naddress = -1\n"),
     "patch address is negative"},
    {"patch offset negative", Base::feature, {}, patch("target = \"disc\"\noffset = -1\n"), "patch offset is negative"},
    {"patch target in upper case",
     Base::feature,
     {},
     patch("target = \"DISC_RAW\"\n"),
     "patch target must be main_exe, disc_raw, or disc_user"},
    {"patch guard of three digits",
     Base::feature,
     {},
     exe("expected = \"abc\"\n"),
     "patch expected must be non-empty hex"},
    {"patch guard empty",
     Base::feature,
     {},
     exe("expected = \"_ \"\nreplace = \"\"\n"),
     "patch expected must be non-empty hex"},
    {"patch with two forms",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"\"\nfields = []\n"),
     "patch requires exactly one of replace, replace_from, or fields"},
    {"patch with no form",
     Base::feature,
     {},
     exe("expected = \"00\"\n"),
     "patch requires exactly one of replace, replace_from, or fields"},
    {"patch replace length",
     Base::feature,
     {},
     exe("expected = \"de ad_be\tef\"\nreplace = \"000000\"\n"),
     "patch expected/replace must be equal-length non-empty hex"},
    {"replace_from below format 2", Base::feature, fv(1),
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\" }\n"),
     "replace_from requires format_version 2"},
    {"replace_from unknown field",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", scale = 2 }\n"),
     "replace_from has unknown field: scale"},
    {"replace_from offset before encoding",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u7\", offset = -1 }\n"),
     "replace_from offset must not be negative"},
    {"replace_from offset as a string is 0",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", offset = \"3\" }\n"),
     ""},
    {"replace_from encoding",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u7\" }\n"),
     "replace_from encoding is unsupported"},
    {"replace_from typed MIPS below format 3", Base::feature, fv(2),
     patch("target = \"disc\"\noffset = 0\n" + kLuiOri +
           "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     "typed MIPS encodings and omit_when_default require format_version 3"},
    {"replace_from omit_when_default below format 3", Base::feature, fv(2),
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", omit_when_default = true }\n"),
     "typed MIPS encodings and omit_when_default require format_version 3"},
    {"replace_from of a choice",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"mode\", encoding = \"u8\" }\n"),
     "replace_from must reference a same-feature integer option"},
    {"replace_from past the guard",
     Base::feature,
     {},
     exe("expected = \"00000000\"\nreplace_from = { option = \"speed\", encoding = \"u32le\", offset = 1 }\n"),
     "replace_from value exceeds expected byte range"},
    {"replace_from addend pushes past u8",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", addend = 246 }\n"),
     "replace_from option range/addend does not fit encoding"},
    {"replace_from addend at the edge of u8",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", addend = 245 }\n"),
     ""},
    {"replace_from negative minimum",
     Base::feature,
     {},
     opt("id = \"wide\"\nlabel = \"W\"\ntype = \"integer\"\nmin = -1\nmax = 10\ndefault = 0\n") +
         exe("expected = \"00000000\"\nreplace_from = { option = \"wide\", encoding = \"u32le\" }\n"),
     "replace_from option range/addend does not fit encoding"},
    {"replace_from negative minimum lifted by the addend",
     Base::feature,
     {},
     opt("id = \"wide\"\nlabel = \"W\"\ntype = \"integer\"\nmin = -1\nmax = 10\ndefault = 0\n") +
         exe("expected = \"00\"\nreplace_from = { option = \"wide\", encoding = \"u8\", addend = 1 }\n"),
     ""},
    {"replace_from addend overflows",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", addend = 9223372036854775800 }\n"),
     "replace_from option range/addend does not fit encoding"},
    {"replace_from typed MIPS on the disc",
     Base::feature,
     {},
     patch("target = \"disc_raw\"\noffset = 0\n" + kLuiOri +
           "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
     "addend"},
    {"replace_from typed MIPS misaligned",
     Base::feature,
     {},
     patch("target = \"main_exe\"\naddress = 0x80010002\n" + kLuiOri +
           "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
     "addend"},
    {"replace_from typed MIPS on register 0",
     Base::feature,
     {},
     exe("expected = \"3412003C 78560035\"\nreplace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    {"replace_from typed MIPS on another register",
     Base::feature,
     {},
     exe("expected = \"3412083C 78560935\"\nreplace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    {"replace_from typed MIPS linked pair",
     Base::feature,
     {},
     exe(kLuiOri + "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n"),
     ""},
    {"fields below format 4", Base::feature, fv(3), exe("expected = \"00\"\nfields = [{ replace = \"01\" }]\n"),
     "sparse patch fields require format_version 4"},
    {"fields empty",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = []\n"),
     "sparse patch fields must not be empty"},
    {"field unknown key",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ replace = \"01\", width = 1 }]\n"),
     "sparse patch field has unknown field: width"},
    {"field offset negative",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ offset = -1, replace = \"01\" }]\n"),
     "sparse patch field offset must not be negative"},
    {"field literal and option",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ replace = \"01\", option = \"speed\" }]\n"),
     "sparse patch field requires exactly one of literal replace or option encoding"},
    {"field literal with an addend",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ replace = \"01\", addend = 1 }]\n"),
     "sparse patch field requires exactly one of literal replace or option encoding"},
    {"field with nothing",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ offset = 0 }]\n"),
     "sparse patch field requires exactly one of literal replace or option encoding"},
    {"field literal empty",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ replace = \"\" }]\n"),
     "sparse patch literal field must be non-empty hex"},
    {"field with only an encoding",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ encoding = \"u8\" }]\n"),
     "sparse dynamic field requires option and encoding"},
    {"field encoding",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ option = \"speed\", encoding = \"U8\" }]\n"),
     "sparse dynamic field encoding is unsupported"},
    {"field of a boolean option",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ option = \"fast\", encoding = \"u8\" }]\n"),
     "sparse dynamic field must reference a same-feature integer option"},
    {"field range",
     Base::feature,
     {},
     exe("expected = \"00\"\nfields = [{ option = \"speed\", encoding = \"u8\", addend = -1 }]\n"),
     "sparse dynamic field option range/addend does not fit encoding"},
    {"field typed MIPS short of a pair",
     Base::feature,
     {},
     exe(kLuiOri + "fields = [{ offset = 4, option = \"speed\", encoding = \"mips_lui_ori_u32\" }]\n"),
     "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
    {"field literal past the guard",
     Base::feature,
     {},
     exe("expected = \"00000000\"\nfields = [{ offset = 2, replace = \"010203\" }]\n"),
     "sparse patch field exceeds expected guard"},
    {"field offset past the guard",
     Base::feature,
     {},
     exe("expected = \"00000000\"\nfields = [{ offset = 5, option = \"speed\", encoding = \"u8\" }]\n"),
     "sparse patch field exceeds expected guard"},
    {"field u8 inside a typed MIPS immediate",
     Base::feature,
     {},
     exe(kLuiOri + "fields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }, { offset = 1, option = "
                   "\"speed\", encoding = \"u8\" }]\n"),
     "sparse patch fields overlap"},
    {"field literal between typed MIPS immediates",
     Base::feature,
     {},
     exe(kLuiOri +
         "fields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"083C\" }]\n"),
     ""},
    {"disc_raw patch at the sector end",
     Base::feature,
     {},
     patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n"),
     ""},
    {"disc_raw patch across the sector end",
     Base::feature,
     {},
     patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n"),
     "disc patch may not cross a sector boundary"},
    {"disc_user patch across the sector end",
     Base::feature,
     {},
     patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\nreplace = \"0101\"\n"),
     "disc patch may not cross a sector boundary"},
    {"main_exe patch at the top of the address space",
     Base::feature,
     {},
     patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"00000000\"\nreplace = \"01010101\"\n"),
     ""},
    {"main_exe patch past the address space",
     Base::feature,
     {},
     patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\nreplace = \"0101010101\"\n"),
     "main_exe patch exceeds 32-bit guest address space"},
    {"main_exe patch at 2^32",
     Base::feature,
     {},
     patch("target = \"main_exe\"\naddress = 0x100000000\nexpected = \"00\"\nreplace = \"01\"\n"),
     "main_exe patch exceeds 32-bit guest address space"},
    {"disc patch sector index",
     Base::feature,
     {},
     patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n"),
     "disc patch LBA exceeds runtime index range"},
    {"patch condition half",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"speed\"\n"),
     "patch condition requires both when_option and when_value"},
    {"patch conflicting conditions",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"speed\"\nwhen_value = \"2\"\nwhen = { speed = \"4\" "
         "}\n"),
     "patch has conflicting conditions for speed"},
    {"patch agreeing conditions",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"speed\"\nwhen_value = \"2\"\nwhen = { speed = \"2\" "
         "}\n"),
     ""},
    {"patch condition on an unknown option",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen = { level = \"1\" }\n"),
     "patch references unknown option"},
    {"patch condition value",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen = { speed = \"04\" }\n"),
     "patch condition has invalid option value"},
    {"patch condition value that is no string",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen = { speed = 4 }\n"),
     "~"},
    {"when_integer below format 4", Base::feature, fv(3),
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"eq\", value = 4 }\n"),
     "when_integer requires format_version 4"},
    {"when_integer unknown field",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"eq\", value = 4, x = 1 }\n"),
     "when_integer has unknown field: x"},
    {"when_integer op",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"==\", value = 4 }\n"),
     "when_integer op must be eq, ne, lt, le, gt, or ge"},
    {"when_integer of a choice",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"mode\", op = \"eq\", value = 4 }\n"),
     "when_integer must reference a same-feature integer option"},
    {"when_integer above the maximum",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"lt\", value = 11 }\n"),
     "when_integer value is outside option bounds"},
    {"when_integer equality off the grid",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"eq\", value = 3 }\n"),
     "when_integer equality value is not selectable"},
    {"when_integer order off the grid",
     Base::feature,
     {},
     exe("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"speed\", op = \"lt\", value = 3 }\n"),
     ""},

    // ---- Overlays ----
    {"overlay in a legacy package", Base::legacy, top("overlay = []"), "",
     "disc overlays require explicit [[feature]] ownership"},
    {"empty overlay array skips the target rule", Base::feature, {{kDiscSha, ""}, {"#TOP", "overlay = []"}}, "", ""},
    {"overlay of an unknown feature",
     Base::feature,
     {},
     "\n[[overlay]]\nfeature = \"nope\"\n",
     "overlay references unknown feature"},
    {"overlay on the executable",
     Base::feature,
     {},
     "\n[[overlay]]\nfeature = \"main\"\ntarget = \"main_exe\"\n",
     "overlay target must be disc_raw or disc_user"},
    {"overlay offset",
     Base::feature,
     {},
     "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\n",
     "overlay offset is negative"},
    {"overlay path",
     Base::feature,
     {},
     ov("file = \"../ov.bin\"\nsha256 = \"" + kSha + "\"\n"),
     "overlay file path is unsafe"},
    {"overlay hash refused before the payload is read",
     Base::feature,
     {},
     ov("file = \"data/missing.bin\"\nsha256 = \"" + std::string(64, 'A') + "\"\n"),
     "overlay hashes must be lowercase SHA-256"},
    {"overlay stock hash",
     Base::feature,
     {},
     ov(kOvFile + "expected_sha256 = \"xyz\"\n"),
     "overlay hashes must be lowercase SHA-256"},
    {"overlay payload missing",
     Base::feature,
     {},
     ov("file = \"data/missing.bin\"\nsha256 = \"" + kSha + "\"\n"),
     "cannot open {dir}/data/missing.bin: No such file or directory"},
    {"overlay payload is a FIFO",
     Base::feature,
     {},
     ov("file = \"data/pipe\"\nsha256 = \"" + kSha + "\"\n"),
     "cannot open {dir}/data/pipe: not a regular file"},
    {"overlay payload is a folder",
     Base::feature,
     {},
     ov("file = \"data\"\nsha256 = \"" + kSha + "\"\n"),
     "cannot open {dir}/data: not a regular file"},
    {"overlay payload empty",
     Base::feature,
     {},
     ov("file = \"data/empty.bin\"\nsha256 = \"" + kSha + "\"\n"),
     "overlay payload is empty"},
    {"overlay checksum",
     Base::feature,
     {},
     ov("file = \"data/ov.bin\"\nsha256 = \"" + kSha + "\"\n"),
     "overlay payload checksum failed"},
    {"overlay condition",
     Base::feature,
     {},
     ov(kOvFile + "when = { gone = \"1\" }\n"),
     "overlay references unknown option"},
    {"overlay when_feature below format 4", Base::feature, fv(3),
     ov(kOvFile + "when_feature = { package = \"other\", feature = \"x\", enabled = true }\n"),
     "overlay when_feature requires format_version 4"},
    {"overlay when_feature unknown field",
     Base::feature,
     {},
     ov(kOvFile + "when_feature = { package = \"other\", feature = \"x\", enabled = true, mode = 1 }\n"),
     "overlay when_feature has unknown field: mode"},
    {"overlay when_feature id",
     Base::feature,
     {},
     ov(kOvFile + "when_feature = { package = \"other.\", feature = \"x\", enabled = true }\n"),
     "overlay when_feature references an invalid id"},
    {"overlay when_feature without enabled",
     Base::feature,
     {},
     ov(kOvFile + "when_feature = { package = \"other\", feature = \"x\" }\n"),
     "~\"enabled\""},
    {"overlay target without a disc hash",
     Base::feature,
     {{kDiscSha, ""}},
     ov(kOvFile),
     "feature disc overlays require an exact disc_sha256 on every [[target]]"},

    // ---- Plug-ins ----
    {"plug-in in a legacy package",
     Base::legacy,
     {},
     "\n[[plugin]]\nid = \"p\"\n",
     "plugins require explicit [[feature]] ownership"},
    {"plug-in below format 5", Base::feature, fv(4), "\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\n",
     "plugins require format_version 5"},
    {"plug-in of an unknown feature",
     Base::feature,
     {},
     "\n[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n",
     "plugin references unknown feature"},
    {"plug-in id", Base::feature, {}, "\n[[plugin]]\nfeature = \"main\"\nid = \"P\"\n", "invalid plugin id"},
    {"plug-in netplay role",
     Base::feature,
     {},
     "\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"LOCAL_VIEW\"\n",
     "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
    {"plug-in condition",
     Base::feature,
     {},
     "\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\nwhen = { mode = \"c\" }\n",
     "plugin condition has invalid option value"},

    // ---- Derived discs ----
    {"derived disc in a feature-style package",
     Base::feature,
     {},
     derived("patch = \"p\"\n"),
     "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
    {"derived disc kind",
     Base::legacy,
     {},
     derived("kind = \"bsdiff\"\npatch = \"patches/fix.vcdiff\"\n" + kDerivedHashes),
     "derived_disc kind must be vcdiff"},
    {"derived disc path",
     Base::legacy,
     {},
     derived("patch = \"/fix.vcdiff\"\n" + kDerivedHashes),
     "derived_disc patch path is unsafe"},
    {"derived disc hash",
     Base::legacy,
     {},
     derived("patch = \"patches/fix.vcdiff\"\npatch_sha256 = \"x\"\noutput_size = 1\noutput_sha256 = \"" + kSha +
             "\"\n"),
     "derived_disc hashes must be lowercase SHA-256"},
    {"derived disc size",
     Base::legacy,
     {},
     derived("patch = \"patches/fix.vcdiff\"\npatch_sha256 = \"" + kSha + "\"\noutput_size = 0\noutput_sha256 = \"" +
             kSha + "\"\n"),
     "derived_disc output_size must be positive"},
    {"derived disc condition",
     Base::legacy,
     {},
     derived("patch = \"patches/fix.vcdiff\"\n" + kDerivedHashes + "when_option = \"level\"\nwhen_value = \"x\"\n"),
     "derived_disc condition has invalid option value"},
    {"derived disc patch is a folder",
     Base::legacy,
     {},
     derived("patch = \"patches\"\n" + kDerivedHashes),
     "derived_disc patch asset is missing: patches"},
    {"derived disc patch file", Base::legacy, {}, derived("patch = \"patches/fix.vcdiff\"\n" + kDerivedHashes), ""},
};

// Works on its own copy, so the table row stays as it was. An empty search text must not be
// passed: it matches at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. With "{dir}" turned into a path, scanning goes on at the first
    // character after that path.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Builds one manifest per row, has it read and compares the outcome. The rows share one folder and
// run in sequence, and any ASSERT that fails ends the whole test, so rows after it are not run.
TEST(ModManifest, EveryCheckInOrder) {
    // One folder serves all the rows. The payload files are written once and stay, while
    // manifest.toml is overwritten in each round; a row must not count on any other file being
    // there.
    ScratchDir dir;
    // These five bytes, without a newline, are what the hash in kOvFile was made from. Change one
    // and the other has to change too, or the rows that expect a later overlay error would stop at
    // the checksum.
    dir.write("data/ov.bin", "HELLO");
    // The row for this file gives a hash that does not match either, so its expected message also
    // shows that an empty payload is reported before the checksum is compared.
    dir.write("data/empty.bin", "");
    // The contents do not matter to the reader here, only that the path names a file: the row that
    // passes the folder "patches" in its place is told that the asset is missing.
    dir.write("patches/fix.vcdiff", "VCD");
    // An ordinary open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here. The reader has to refuse the path by its kind without such a wait; if it
    // did not, this test would hang and not fail with a message.
    ASSERT_EQ(::mkfifo((dir.path() / "data" / "pipe").c_str(), 0600), 0);
    const fs::path manifest = dir.path() / "manifest.toml";
    for (const Case& c : kCases) {
        // The checks below are shared by all rows, so a failure could not be told apart by its
        // place in the source. The trace adds the row's name to each message printed during this
        // round.
        SCOPED_TRACE(c.name);
        // A fresh copy of the base for each row, so that the edits of one row do not leak into the
        // next.
        std::string text = c.base == Base::feature ? kFeatureBase : kLegacyBase;
        for (const auto& [from, to] : c.edits) {
            const size_t at = text.find(from);
            // Guards against a base that was changed without its rows: the edit would no longer
            // find its text, and replacing at npos would throw. Stopping here also prevents a row
            // from passing on a manifest that was not altered.
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        dir.write("manifest.toml", text + c.append);
        // The record is new in each round, so values that an earlier manifest filled in cannot
        // influence this one.
        ModPackage package;
        // A marker that the reader must leave alone on success. It lets the accepted rows prove
        // that no message is written when there is nothing to report, which an initially empty
        // string could not tell from one that was cleared.
        std::string error = "untouched";
        const bool ok = ModPackageManager::read_manifest(manifest, package, &error);
        // Accepted rows end here. This also makes the look at the first character of the expected
        // text further down valid, since from there on it is not empty.
        if (c.expected.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(error, "untouched");
            continue;
        }
        // An assertion and not an expectation, because the lines below take the message apart and
        // that has meaning only after a refusal.
        ASSERT_FALSE(ok);
        const std::string prefix = manifest.string() + ": ";
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this asks whether the message begins with the path. The message behind the prefix is
        // then cut out by length, which needs this to hold.
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        const std::string message = error.substr(prefix.size());
        // Messages that come from the TOML library are compared by a fragment, since their full
        // wording and layout belong to the library. A lone "~" leaves an empty fragment, which is
        // found in any string, so such a row asks only for a refusal with the path in front. The
        // reader's own messages must match to the letter, after the folder has been filled in.
        if (c.expected[0] == '~')
            EXPECT_NE(message.find(c.expected.substr(1)), std::string::npos) << message;
        else
            EXPECT_EQ(message, replace_all(c.expected, "{dir}", dir.path().string()));
    }
}

// Feeds the reader input that fails before or during parsing. Each call must come back with false
// and not with an exception or a crash. One record and one error string serve all the calls, so
// each message check has to follow its own call directly.
TEST(ModManifest, NothingEscapesTheReader) {
    ScratchDir dir;
    ModPackage package;
    package.id = "kept";
    std::string error;
    // A file that does not parse leaves the record untouched.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "missing.toml", package, &error));
    // The path prefix is there even when the file could not be opened at all, the same form that
    // the rows of kCases expect for errors in the contents. The text after it is not compared.
    EXPECT_EQ(error.rfind((dir.path() / "missing.toml").string() + ": ", 0), 0u) << error;
    EXPECT_EQ(package.id, "kept");
    // Two conditions at once: the path is a folder, which can be named but not read as a manifest,
    // and the caller passes no place for the message. The reader has to test the pointer before it
    // writes an error.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path(), package, nullptr));
    // Text that is not UTF-8, and values nested far deeper than the parser's stack allows.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("bad.toml", "id = '\xF0'\n"), package, &error));
    // The byte 0xF0 opens a four-byte sequence in UTF-8, but the closing quote follows it where a
    // continuation byte would have to stand, so the text is invalid from that byte on.
    EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
    // The brackets balance, so this is well-formed TOML and its depth of 200000 is the one thing
    // that speaks against it at this stage. That is why the message is checked for the depth: a
    // refusal for a syntax error would mean the limit was not what stopped it.
    const std::string deep = "a = " + std::string(200000, '[') + std::string(200000, ']') + "\n";
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("deep.toml", deep), package, &error));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
    // These braces are not closed, and an inline table needs a key before its value, so the text
    // would be refused at any depth. The check asks just for the refusal and the return from the
    // call, without looking at the message.
    const std::string tables = "a = " + std::string(100000, '{') + "\n";
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("tables.toml", tables), package, &error));
    // A manifest past 4 MiB is refused before it is read; one just inside the bound is read.
    const std::string padding = "# " + std::string(1000, 'x') + "\n";
    std::string big;
    while (big.size() + padding.size() <= (size_t{4} << 20)) big += padding;
    // Fills up to exactly 4 MiB. A padding line is 1003 bytes, so 4181 of them make 4193543 bytes
    // and 761 newlines bring the total to 4194304. Comments and blank lines keep the text valid
    // TOML at any length.
    big += std::string((size_t{4} << 20) - big.size(), '\n');
    // A manifest of nothing but comments has no format_version, so it is refused at the limit as
    // well. What matters is the reason, which the next check looks at: the message must not speak
    // of the size.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("big.toml", big), package, &error));
    EXPECT_EQ(error.find("larger than"), std::string::npos) << error;
    // One more newline makes 4194305 bytes, the smallest size over the limit. Together with the
    // call before it this pins the bound to the byte: 4 MiB itself is still allowed.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("big.toml", big + "\n"), package, &error));
    EXPECT_EQ(error, (dir.path() / "big.toml").string() + ": manifest is larger than 4 MiB");
}

// ---- Fixtures ------------------------------------------------------------------------------------------------

const fs::path kFixtures = fs::path(ZP_SOURCE_DIR) / "tests" / "fixtures" / "mods";

// Taking ints lets the expected bytes be written as plain literals. Values should lie between 0
// and 255, because the cast keeps the low eight bits and 256 would silently become 0.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Reads one valid manifest and compares the record it produces, where kCases looks mainly at
// messages. Entries are addressed by position, so inserting a table into the fixture shifts the
// indices used here; add new ones at the end. A list's size is asserted before its entries are
// read, because an index past the end would be undefined behaviour and not a failed check.
TEST(ModManifest, FullFeaturedFixture) {
    const fs::path path = kFixtures / "full" / "manifest.toml";
    ModPackage p;
    std::string error;
    // Everything below reads the filled record, so a refusal ends the test here and prints the
    // reader's message.
    ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;

    EXPECT_EQ(p.format_version, 9);
    EXPECT_EQ(p.id, "demo.widescreen");
    EXPECT_EQ(p.version, "1.4.0-rc.2");
    EXPECT_EQ(p.name, "Demo Widescreen");
    EXPECT_EQ(p.author, "Ada");
    ASSERT_EQ(p.author_links.size(), 2u);
    EXPECT_EQ(p.author_links[1].name, "Mirror");
    EXPECT_EQ(p.author_links[1].url, "http://mirror.example.org/");
    EXPECT_EQ(p.description, "Wider views.");
    EXPECT_EQ(p.license, "MIT");
    EXPECT_EQ(p.source_name, "Project page");  // a source address without a name
    EXPECT_EQ(p.source_url, "https://example.org/demo");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.prepare, "disc-ripper");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    // The test neither installs the package nor sets an origin, so this is what a record holds
    // after a plain read of a manifest.
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    // The folder that holds the manifest. Paths inside a package are relative to it, as the
    // overlay file checked further down shows: it comes back as this folder followed by
    // payload/intro.bin.
    EXPECT_EQ(p.directory, path.parent_path());

    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[0].game_id, "SLUS-00001");
    // An accepted target may come without a hash of the executable, and the field is then empty.
    // Code that compares hashes has to treat the empty string as "not stated" and not as a value
    // to match.
    EXPECT_EQ(p.targets[0].exe_sha256, "");
    EXPECT_EQ(p.targets[1].exe_sha256, std::string(64, 'e'));
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].id, "core.fonts");
    EXPECT_EQ(p.dependencies[0].version, "^1.2.0");
    EXPECT_EQ(p.dependencies[1].version, "*");
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"old.widescreen", "other"}));

    ASSERT_EQ(p.features.size(), 3u);
    EXPECT_EQ(p.features[0].id, "view");
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental);  // the package's
    EXPECT_TRUE(p.features[0].default_enabled);
    // Features declared in the manifest carry false here. The flag is true for the one that the
    // reader makes up when there is no [[feature]] table, which the legacy test below checks.
    EXPECT_FALSE(p.features[0].legacy);
    EXPECT_EQ(p.features[1].id, "hud");
    EXPECT_EQ(p.features[1].group, "Display");
    EXPECT_EQ(p.features[1].author, "Bob");
    EXPECT_FALSE(p.features[1].default_enabled);  // a string where a boolean belongs counts as absent
    EXPECT_TRUE(p.features[1].hidden);
    EXPECT_EQ(p.features[2].channel, ModChannel::developer);

    ASSERT_EQ(p.options.size(), 5u);
    const ModOption& width = p.options[0];
    EXPECT_EQ(width.feature, "view");
    EXPECT_EQ(width.type, ModOptionType::integer);
    // Default values are kept as text whatever the type of the option, so the integer is compared
    // with a string. The value has to lie on the grid of the option: from -40 in steps of 20 the
    // choices are -40, -20, 0, 20, 40, 60 and 80.
    EXPECT_EQ(width.default_value, "-20");
    EXPECT_EQ(width.min, -40);
    EXPECT_EQ(width.max, 80);
    EXPECT_EQ(width.step, 20);
    EXPECT_EQ(width.group, "Geometry");
    const ModOption& aspect = p.options[1];
    EXPECT_EQ(aspect.type, ModOptionType::choice);
    // The default of a choice is stored by value and not by label, and it must be one of the
    // declared values, otherwise the manifest would have been refused.
    EXPECT_EQ(aspect.default_value, "16:9");
    ASSERT_EQ(aspect.choices.size(), 2u);
    EXPECT_EQ(aspect.choices[1].value, "21:9");
    EXPECT_EQ(aspect.choices[1].label, "Ultra-wide");
    EXPECT_EQ(aspect.disabled_by, "stock");  // defined later
    const ModOption& stock = p.options[2];
    EXPECT_EQ(stock.type, ModOptionType::boolean);
    EXPECT_EQ(stock.default_value, "false");  // a TOML boolean where a string belongs counts as absent
    // The integer fields hold these values on a boolean option too, 0 for the minimum and 1 for
    // the step. Look at the type before giving them a meaning.
    EXPECT_EQ(stock.min, 0);
    EXPECT_EQ(stock.step, 1);
    EXPECT_EQ(p.options[3].feature, "hud");
    EXPECT_EQ(p.options[3].default_value, "true");

    ASSERT_EQ(p.resources.size(), 3u);
    // A disc image is identified by size and hash together; a row of kCases shows that this format
    // is refused when the size is absent. The flags below go with it: an input-only resource needs
    // a package that names a preparer, here "disc-ripper", and shared_source is valid only on an
    // input.
    EXPECT_EQ(p.resources[0].format, "psx-disc");
    EXPECT_EQ(p.resources[0].size, 12345u);
    EXPECT_EQ(p.resources[0].sha256, std::string(64, 'c'));
    EXPECT_TRUE(p.resources[0].required);
    EXPECT_TRUE(p.resources[0].input_only);
    EXPECT_EQ(p.resources[0].shared_source, "game-disc");
    EXPECT_EQ(p.resources[1].format, "folder");
    EXPECT_EQ(p.resources[1].default_path, "art");
    EXPECT_EQ(p.resources[1].file_patterns, "");
    EXPECT_EQ(p.resources[2].format, "file");
    EXPECT_EQ(p.resources[2].file_patterns, "*.ttf;*.otf");
    EXPECT_TRUE(p.resources[2].hidden);

    ASSERT_EQ(p.constraints.size(), 2u);
    EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(p.constraints[0].direction, 1);
    // The list must keep the order of the manifest, because the order is the content of the
    // constraint: each option is held against its neighbour, and swapping the two would state the
    // opposite rule.
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"margin", "width"}));
    EXPECT_EQ(p.constraints[1].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(p.constraints[1].feature, "hud");
    // The constraint points from "hud" to "view" and narrows it to one state of an option there.
    // The option is looked up in the required feature, not in the one that owns the constraint,
    // and "21:9" must be a value it can take; it is the second choice of "aspect" checked above.
    EXPECT_EQ(p.constraints[1].requires_feature, "view");
    EXPECT_EQ(p.constraints[1].requires_option, "aspect");
    EXPECT_EQ(p.constraints[1].requires_value, "21:9");

    ASSERT_EQ(p.requirements.size(), 1u);
    EXPECT_EQ(p.requirements[0].package, "core.fonts");
    EXPECT_EQ(p.requirements[0].version, "*");
    EXPECT_EQ(p.requirements[0].requires_feature, "glyphs");
    // The requirement applies under this condition. The manifest may write a condition as a
    // when_option and when_value pair, and the reader refuses one half without the other.
    EXPECT_EQ(p.requirements[0].conditions, (ModConditions{{"hud_scale", "true"}}));

    ASSERT_EQ(p.patches.size(), 4u);
    const ModPatch& lit = p.patches[0];
    EXPECT_EQ(lit.target, ModPatchTarget::main_exe);
    // One field holds the position for all targets, and the target decides how to read it: for
    // main_exe it is an address in the guest's memory, for the disc targets a byte offset on the
    // disc.
    EXPECT_EQ(lit.offset, 0x80012340);
    // The guard holds the bytes that are expected at the address before the change. A literal
    // replacement must have the same length, four bytes in both here, so a patch cannot grow or
    // shrink what it covers.
    EXPECT_EQ(lit.expected, bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(lit.replace, bytes({0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(lit.order, 0);
    EXPECT_EQ(lit.when_option, "aspect");
    EXPECT_EQ(lit.when_value, "21:9");
    // The pair from when_option and when_value appears here again next to the entries of the when
    // table, so this one list holds all the equality conditions. The same option may be named in
    // both places if the values agree; differing values are refused.
    EXPECT_EQ(lit.conditions, (ModConditions{{"aspect", "21:9"}, {"stock", "false"}}));
    const ModPatch& from = p.patches[1];
    EXPECT_EQ(from.replace_from_option, "margin");
    // This encoding writes into an instruction pair and not into plain data. In the pair used by
    // kCases, bytes 34 12 08 3C 78 56 08 35, the value 0x12345678 is split: the upper half sits in
    // bytes 0 and 1, the lower half in bytes 4 and 5. Register and opcode bytes between them stay
    // as they are, which is why the guard must hold a linked pair on an aligned address in the
    // executable.
    EXPECT_EQ(from.replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(from.omit_when_default);
    // An order may be negative. The four patches hold 0, -5, 2 and 3 while keeping their places in
    // the list, so reading does not sort them and code that applies them must go by this field.
    EXPECT_EQ(from.order, -5);
    // The bytes depend on the value chosen for "margin", which is not known when the manifest is
    // read, so the literal replacement stays empty. An empty list here does not mean that the
    // patch has nothing to write.
    EXPECT_TRUE(from.replace.empty());
    const ModPatch& sparse = p.patches[2];
    EXPECT_EQ(sparse.target, ModPatchTarget::disc_raw);  // "disc"
    // For raw sectors of 2352 bytes this is 16 * 2352, the first byte of sector 16. The two fields
    // checked below reach up to byte 4, far from the end of the sector, which a disc patch may not
    // cross.
    EXPECT_EQ(sparse.offset, 37632);
    ASSERT_EQ(sparse.fields.size(), 2u);
    EXPECT_EQ(sparse.fields[0].offset, 0);
    EXPECT_EQ(sparse.fields[0].option, "width");
    EXPECT_EQ(sparse.fields[0].encoding, ModValueEncoding::u16le);
    // The addend lifts the option into the range of an unsigned encoding. "width" runs from -40 to
    // 80, so the stored numbers run from 0 to 120 and fit 16 bits; without it the negative minimum
    // would make the reader refuse the field.
    EXPECT_EQ(sparse.fields[0].addend, 40);
    // The first field takes bytes 0 and 1 as a u16, so this one starts right behind it. Fields may
    // touch but not overlap, and their offsets count from the start of the guard.
    EXPECT_EQ(sparse.fields[1].offset, 2);
    EXPECT_EQ(sparse.fields[1].replace, bytes({0x01, 0x02}));
    EXPECT_EQ(sparse.order, 2);
    const ModPatch& gated = p.patches[3];
    EXPECT_EQ(gated.target, ModPatchTarget::disc_user);
    // The flag tells whether the three fields after it mean anything. They cannot tell by
    // themselves, because 0 is a valid number to compare with.
    EXPECT_TRUE(gated.has_when_integer);
    EXPECT_EQ(gated.when_integer_option, "width");
    EXPECT_EQ(gated.when_integer_op, ModIntegerPredicateOp::ge);
    // With the operator ge this holds for 20, 40, 60 and 80 on the grid of "width". An ordering
    // test may use a number between two grid points as long as it is within the bounds; for
    // equality the number must be one that can be selected.
    EXPECT_EQ(gated.when_integer_value, 20);
    EXPECT_EQ(gated.order, 3);

    ASSERT_EQ(p.overlays.size(), 2u);
    // The stored path is the full one, with the package folder in front, so later code can open it
    // without knowing where the manifest was. The manifest's own path must be relative and may not
    // climb out of the folder.
    EXPECT_EQ(p.overlays[0].file, path.parent_path() / "payload" / "intro.bin");
    // The size is taken from the payload, which the reader opens anyway to compare the hash.
    // Editing the fixture's payload therefore means updating the hash in its manifest as well as
    // both values here.
    EXPECT_EQ(p.overlays[0].size, 12u);
    EXPECT_EQ(p.overlays[0].sha256, "0ea4714806a9b812be9880c4ff0e7aad6a8fd2393cff0cc8dc5778313c9a7903");
    EXPECT_EQ(p.overlays[0].target, ModPatchTarget::disc_user);
    EXPECT_EQ(p.overlays[0].expected_sha256, std::string(64, 'd'));
    EXPECT_EQ(p.overlays[0].order, 0);
    EXPECT_FALSE(p.overlays[0].has_when_feature);
    // The field is true although this overlay has no feature condition, so it has meaning only
    // together with has_when_feature. The second overlay shows the other case: the condition is
    // there and asks for the feature to be off.
    EXPECT_TRUE(p.overlays[0].when_feature_enabled);
    EXPECT_EQ(p.overlays[1].order, 1);
    EXPECT_TRUE(p.overlays[1].has_when_feature);
    EXPECT_EQ(p.overlays[1].when_feature_package, "core.fonts");
    // The condition may name a feature of another package. The reader checks the form of the two
    // ids and not whether such a package exists, since it has only this manifest at hand.
    EXPECT_EQ(p.overlays[1].when_feature_feature, "glyphs");
    EXPECT_FALSE(p.overlays[1].when_feature_enabled);
    // Values in conditions are text and must be spelled as the option would spell them: "40" is on
    // the grid of "width", while a row of kCases shows that "04" is refused for an option that can
    // take 4.
    EXPECT_EQ(p.overlays[1].conditions, (ModConditions{{"width", "40"}}));

    ASSERT_EQ(p.plugins.size(), 2u);
    EXPECT_EQ(p.plugins[0].id, "wide-camera");
    EXPECT_EQ(p.plugins[0].order, 0);  // independent of the patches' and overlays' orders
    // The manifest gives the netplay role as one word, and the record turns it into separate
    // flags, so a plug-in has one of them set at most. The second plug-in has none set, which is
    // also valid.
    EXPECT_TRUE(p.plugins[0].netplay_local_view);
    EXPECT_FALSE(p.plugins[0].netplay_input);
    EXPECT_EQ(p.plugins[1].order, 7);
    EXPECT_FALSE(p.plugins[1].netplay_local_view || p.plugins[1].netplay_input || p.plugins[1].netplay_host_output);
    // A manifest that declares features may not contain derived discs, so for this fixture the
    // list has to be empty.
    EXPECT_TRUE(p.derived_discs.empty());
}

// The counterpart for a manifest without [[feature]] tables. It checks that the reader makes up
// one feature and hangs the options and patches on it, so code that works by feature can treat
// both styles of package alike.
TEST(ModManifest, LegacyFixtureGetsTheImplicitFeature) {
    const fs::path path = kFixtures / "legacy" / "manifest.toml";
    ModPackage p;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    // No feature table is there to supply these texts, so the name, author, description and
    // channel of the made-up feature come from the package's own keys.
    EXPECT_EQ(f.name, "Old Translation");
    EXPECT_EQ(f.author, "Cy");
    EXPECT_EQ(f.description, "The old way.");
    EXPECT_EQ(f.channel, ModChannel::developer);
    EXPECT_TRUE(f.legacy);
    // The made-up feature does not start enabled, so the record alone gives no sign that an old
    // package should be active.
    EXPECT_FALSE(f.default_enabled);
    ASSERT_EQ(p.options.size(), 1u);
    // Options and patches refer to their owner by id, and here that is the made-up one. Without
    // it, lookups by feature would find nothing for such a package.
    EXPECT_EQ(p.options[0].feature, "legacy");
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].feature, "legacy");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    // Stored with the package folder in front, as for overlays. The reader also requires the file
    // to be there, so the fixture has to ship it.
    EXPECT_EQ(d.patch, path.parent_path() / "patches" / "english.vcdiff");
    // Exactly 700 MiB, 700 * 1048576 bytes. It is the size stated for the finished image and not
    // that of the patch file; the reader asks only that it be positive.
    EXPECT_EQ(d.output_size, 734003200);
    EXPECT_EQ(d.when_option, "language");
    EXPECT_EQ(d.when_value, "en");
    // The single pair above is repeated in the list, just as for patches, so code that evaluates
    // conditions needs to look at the list alone.
    EXPECT_EQ(d.conditions, (ModConditions{{"language", "en"}}));
}

}  // namespace
