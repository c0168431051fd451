// The resolver on the fixture catalogs of tests/fixtures/mods/resolve: each case folder holds a mods root,
// the resolve calls to make (case.txt) and the whole plan each call must give, with its plan text
// (expected.txt). The plan text's SHA-256 is checked with sha256sum.
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// Drives the mod resolver in two ways. The first test copies each fixture case into a scratch
// folder, scans it, runs its script line by line, and compares a text dump of every resolved plan
// with the stored one, after registering the resolvers and plug-ins the manifests refer to. The
// other two tests generate a one-package catalog and watch a payload read counter around the scan
// and resolve calls. That counter runs on across tests, so they compare differences and never
// absolute values.
const fs::path kCases = fs::path(ZP_SOURCE_DIR) / "tests" / "fixtures" / "mods" / "resolve";

void noop_plugin() {}

// Builds a one-range write credited to the package's first feature, or to an empty feature id when
// the package has none. The lengths of the two byte lists are not compared, which lets a resolver
// here hand over a mismatched pair on purpose.
ModResolution::Write test_write(const ModPackage& package, std::vector<uint8_t> expected,
                                std::vector<uint8_t> replace) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.offset = 0x80020000;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = package.id;
    w.feature = package.features.empty() ? "" : package.features[0].id;
    return w;
}

// The built-in resolvers and plug-ins the fixture manifests name.
void register_test_extensions() {
    // Clearing comes first so that the registrations below do not meet resolvers left from earlier
    // in the same process.
    mod_clear_builtin_resolvers_for_test();
    mod_register_builtin_resolver("test-write", [](const ModPackage& p, const ModSelection&,
                                                   const ModBuiltinResolverContext& context,
                                                   std::vector<ModResolution::Write>& writes,
                                                   std::vector<std::string>&) {
        // What the context shows: the number of active packages, written as the new byte.
        writes.push_back(test_write(p, {0xAA}, {static_cast<uint8_t>(context.packages.size())}));
        return true;
    });
    // Fails without adding an error, while the next resolver fails after adding its own, so the
    // fixtures can tell the two kinds of failure apart.
    mod_register_builtin_resolver("test-fail-quiet",
                                  [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                     std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; });
    mod_register_builtin_resolver("test-fail-loud",
                                  [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext&,
                                     std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
                                      errors.push_back(p.id + ": the resolver's own reason");
                                      return false;
                                  });
    mod_register_builtin_resolver("test-invalid",
                                  [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext&,
                                     std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
                                      // One expected byte against two replacement bytes: the
                                      // resolver reports success, yet the write it hands over does
                                      // not agree with itself.
                                      writes.push_back(test_write(p, {0x01}, {0x02, 0x03}));
                                      return true;
                                  });
    for (const char* id : {"cam", "hud", "dup"}) mod_register_activation_plugin(id, noop_plugin);
}

// An empty list prints as a dash, so the column stays visible in the expected text.
std::string hex(const std::vector<uint8_t>& bytes) { return bytes.empty() ? "-" : hex_bytes(bytes); }

// The whole plan as lines, the scratch folder written as <root>.
std::string dump(const ModResolution& plan, const std::string& text, const fs::path& root) {
    std::ostringstream out;
    // A plan text that holds a path of the scratch folder has a fingerprint of its own in every run.
    const bool local = text.find(root.string()) != std::string::npos;
    // An empty fingerprint wins over the local check, so a plan without one always shows a dash.
    out << "ok=" << plan.ok << "\nfingerprint="
        << (plan.fingerprint.empty() ? "-"
            : local                  ? "(of this run's text)"
                                     : plan.fingerprint)
        << "\n";
    for (const ModPackage& p : plan.packages) out << "package " << p.id << "@" << p.version << "\n";
    for (const auto& w : plan.writes) {
        // std::hex stays in force on the stream, so std::dec must follow the offset or the field
        // offsets on the next line would print in hexadecimal. Targets print as enum numbers, so
        // reordering the enum changes the stored dumps.
        out << "write " << static_cast<int>(w.target) << "@" << std::hex << w.offset << std::dec
            << " expected=" << hex(w.expected) << " replace=" << hex(w.replace) << " fields=";
        for (const auto& f : w.fields) out << f.offset << ":" << hex(f.replace) << ",";
        out << " " << w.package << "/" << w.feature << "\n";
    }
    // The payload pointer is followed without a test, so every overlay in a dumped plan must hold
    // one. Resource media may be null and prints as "none".
    for (const auto& o : plan.overlays)
        out << "overlay " << static_cast<int>(o.target) << "@" << o.offset << " bytes=" << o.payload->size() << " "
            << o.sha256 << " expected=" << o.expected_sha256 << " " << o.package << "/" << o.feature << "\n";
    for (const auto& d : plan.derived_discs)
        out << "derived " << d.kind << " " << d.patch.lexically_relative(root).string() << " " << d.patch_sha256 << " "
            << d.output_size << " " << d.output_sha256 << " " << d.package << "\n";
    // The three netplay flags print as adjacent digits, local view first, then input, then host
    // output: 010 means input only.
    for (const auto& p : plan.plugins)
        out << "plugin " << p.id << " " << p.package << "/" << p.feature << " " << p.netplay_local_view
            << p.netplay_input << p.netplay_host_output << "\n";
    for (const auto& r : plan.resources)
        out << "resource " << r.package << "/" << r.feature << "/" << r.id << " "
            << r.path.lexically_relative(root).string() << " " << r.format << " " << (r.sha256.empty() ? "-" : r.sha256)
            << " media=" << (r.media ? std::to_string(r.media->size()) : "none") << "\n";
    for (const auto& d : plan.diagnostics)
        out << "diagnostic " << d.message << " | " << d.code << " | " << d.package << "/" << d.feature << " | "
            << d.other_package << "/" << d.other_feature << "\n";
    for (const auto& i : plan.implicit_features)
        out << "implicit " << i.package << "/" << i.feature << " by " << i.required_by_package << "/"
            << i.required_by_feature << "\n";
    for (const auto& e : plan.errors) out << "error " << e << "\n";
    out << "text:\n" << text;
    std::string s = out.str();
    const std::string prefix = root.string();
    // Each round searches from the start again, which ends only because the replacement does not
    // itself contain the scratch path.
    for (size_t at; (at = s.find(prefix)) != std::string::npos;) s.replace(at, prefix.size(), "<root>");
    return s;
}

// A lone dash stands for an empty argument, which splitting on spaces could not express otherwise:
// "resolve G - abc" gives "resolve", "G", "" and "abc".
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w == "-" ? "" : w);
    return out;
}

TEST(ModResolve, FixtureCatalogsGiveTheirWholePlans) {
    register_test_extensions();
    // Directory iteration has no fixed order; the sorted set makes the cases run in the same order
    // everywhere.
    std::set<fs::path> cases;
    for (const auto& e : fs::directory_iterator(kCases)) cases.insert(e.path());
    ASSERT_FALSE(cases.empty());
    // Only the presence of the variable counts, so even an empty value turns on rewriting.
    const bool update = std::getenv("ZP_UPDATE_RESOLVE_FIXTURES") != nullptr;
    for (const fs::path& c : cases) {
        SCOPED_TRACE(c.filename().string());
        ScratchDir dir;
        // The script may alter or delete files, so it works on a copy and the fixtures stay as
        // they are.
        fs::copy(c / "mods", dir.path() / "mods", fs::copy_options::recursive);
        ModPackageManager m(dir.path() / "mods");
        ASSERT_TRUE(m.scan());
        // The message is evaluated only when the assertion fails, so indexing the first warning is
        // valid there.
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
        if (fs::exists(dir.path() / "mods/state.toml")) {
            std::string error;
            ASSERT_TRUE(m.load_state(&error)) << error;
        }
        std::string got;
        std::ifstream script(c / "case.txt");
        // All lines of a script share one manager and there is no second scan, so a change or
        // removal affects every resolve after it in the same case.
        for (std::string line; std::getline(script, line);) {
            const std::vector<std::string> w = words_of(line);
            // A line starting with a dash has an empty first word; its index 0 reads the
            // terminating null, so the line goes on to fail the command check below.
            if (w.empty() || w[0][0] == '#') continue;
            // A file of the installed tree changes, or goes, after the scan.
            if (w[0] == "change") {
                // The temporary stream closes at the end of the statement, so the extra byte is on
                // disc before the next script line runs.
                std::ofstream(dir.path() / "mods" / w[1], std::ios::app) << "!";
                continue;
            }
            if (w[0] == "remove") {
                fs::remove(dir.path() / "mods" / w[1]);
                continue;
            }
            ASSERT_EQ(w[0], "resolve");
            // The command and three arguments are required, with dashes counting as words; a fifth
            // word "skip" sets the last resolve argument to true.
            ASSERT_GE(w.size(), 4u);
            const ModResolution plan = m.resolve(w[1], w[2], w[3], w.size() > 4 && w[4] == "skip");
            const std::string text = plan.ok ? mod_plan_text(plan, w[3]) : "";
            got += "== " + line + "\n" + dump(plan, text, dir.path());
            if (plan.ok) {
                // The hash is taken over the plan text itself, not over the dump, where the
                // scratch path has been replaced.
                EXPECT_EQ(plan.fingerprint, sha256sum_of(dir.write("plan.txt", text))) << line;
            }
        }
        // Writing comes before the comparison, so in update mode the text check passes, while the
        // fingerprint check above still applies.
        if (update) std::ofstream(c / "expected.txt", std::ios::binary) << got;
        EXPECT_EQ(got, read_text(c / "expected.txt"));
    }
}

}  // namespace

namespace {

// Has the length of a SHA-256 in hex. No image is hashed here: the manifest and the resolve call
// only have to agree on it.
const std::string kDisc(64, 'd');

// A package of one feature whose overlays name payload files: (file, offset) per overlay.
void write_overlay_package(const ScratchDir& dir, const std::vector<std::pair<std::string, uint64_t>>& overlays,
                           const std::map<std::string, std::string>& files) {
    const std::string folder = "mods/installed/big/1.0.0/";
    // The feature is enabled by default, so these tests can resolve it without loading any saved
    // state.
    std::string m = "format_version = 9\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n\n[[target]]\ngame_id = "
                    "\"G\"\ndisc_sha256 = \"" +
                    kDisc +
                    "\"\n\n[[feature]]\nid = \"main\"\nname = \"main\"\n"
                    "default_enabled = true\n";
    std::map<std::string, std::string> digests;  // one hash per file, however many overlays name it
    for (const auto& [name, text] : files) {
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        digests[name] = fingerprint_bytes(bytes.data(), bytes.size());
    }
    // Every overlay must name a key of the files map, since at() throws for an unknown one.
    for (const auto& [file, offset] : overlays)
        m += "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
             "\nfile = \"" + file + "\"\nsha256 = \"" + digests.at(file) + "\"\n";
    dir.write(folder + "manifest.toml", m);
    for (const auto& [name, bytes] : files) dir.write(folder + name, bytes);
}

// Many overlays naming one payload: the scan reads and hashes it once, the plan reads it once more and every
// overlay holds the same bytes rather than a copy of its own.
TEST(ModResolve, AnOverlayPayloadIsReadOnceAndShared) {
    ScratchDir dir;
    const std::map<std::string, std::string> files = {{"one.bin", std::string(4096, 'a')}, {"two.bin", "bc"}};
    std::vector<std::pair<std::string, uint64_t>> overlays;
    // Offsets step by 8192 while the payload is 4096 bytes, so no two ranges overlap; the last
    // overlay follows at 300 * 8192 = 2457600.
    for (uint64_t i = 0; i < 300; ++i) overlays.push_back({"one.bin", i * 8192});
    overlays.push_back({"two.bin", 300 * 8192});
    write_overlay_package(dir, overlays, files);
    ModPackageManager m(dir.path() / "mods");
    const uint64_t before = mod_overlay_payload_reads_for_test();
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
    // Two files give two reads for 301 overlays; resolving adds two more, hence the total of 4
    // below.
    EXPECT_EQ(mod_overlay_payload_reads_for_test() - before, 2u);
    const ModResolution plan = m.resolve("G", "", kDisc, false);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    EXPECT_EQ(mod_overlay_payload_reads_for_test() - before, 4u);
    ASSERT_EQ(plan.overlays.size(), 301u);
    for (size_t i = 0; i < 300; ++i) {
        // Compares the pointers, not the bytes: equal copies would fail here.
        ASSERT_EQ(plan.overlays[i].payload.get(), plan.overlays[0].payload.get()) << i;
        EXPECT_EQ(plan.overlays[i].offset, i * 8192);
    }
    EXPECT_EQ(*plan.overlays[0].payload, std::vector<uint8_t>(4096, 'a'));
    EXPECT_EQ(*plan.overlays[300].payload, std::vector<uint8_t>({'b', 'c'}));
}

// What a plan's overlays lay over the disc together is bounded: past it the plan is refused with a sentence
// before more is read, however small the one shared payload file is on disc.
TEST(ModResolve, ThePlansOverlayBytesAreBounded) {
    struct Case {
        uint64_t overlays;
        // With 8 MiB per overlay, 128 make exactly 1024 MiB and pass, 129 make 1032 MiB and are
        // refused, and 400 go far past the limit.
        bool ok;
    } cases[] = {{128, true}, {129, false}, {400, false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::pair<std::string, uint64_t>> overlays;
        // Shifting by 23 multiplies by 8 MiB, so the ranges touch without overlapping: overlay 2
        // starts at 16777216.
        for (uint64_t i = 0; i < c.overlays; ++i) overlays.push_back({"eight.bin", i << 23});
        write_overlay_package(dir, overlays, {{"eight.bin", std::string(size_t(8) << 20, 'e')}});
        ModPackageManager m(dir.path() / "mods");
        ASSERT_TRUE(m.scan());
        // Taken after the scan, so the difference below counts the reads of resolve alone.
        const uint64_t before = mod_overlay_payload_reads_for_test();
        const ModResolution plan = m.resolve("G", "", kDisc, false);
        EXPECT_EQ(mod_overlay_payload_reads_for_test() - before, 1u) << c.overlays;
        EXPECT_EQ(plan.ok, c.ok) << c.overlays;
        if (c.ok) {
            EXPECT_EQ(plan.overlays.size(), c.overlays);
        } else {
            // Even with 272 overlays past the limit, as in the case of 400, there is one error and
            // not one for each.
            ASSERT_EQ(plan.errors.size(), 1u) << c.overlays;
            EXPECT_EQ(plan.errors[0], "big/main: the plan's overlays total more than 1024 MiB, more than a disc holds");
        }
    }
}

}  // namespace
