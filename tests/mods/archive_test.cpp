// The archive installer on archives from real producers: Info-ZIP zip (stored, deflated, streamed with data
// descriptors, with the longest comment) and python's zipfile install the package tree byte for byte; hostile
// archives are refused with their sentence, leaving the catalog, the staging root and every byte around the
// mods folder as they were.
#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag/hash.h"
#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

const fs::path kFixture = fs::path(ZP_SOURCE_DIR) / "tests" / "fixtures" / "mods" / "full";
// The fixture's manifest must carry this id and the version below: the tests compare them with
// what install_archive reports and build the installed path from them.
const char* const kId = "demo.widescreen";
const char* const kVersion = "1.4.0-rc.2";

// The command goes through the shell, so pipes, && and redirections work, and the status of a
// pipeline is that of its last command. A failed command is a fatal failure, but it returns only
// from this helper; the calling test goes on to its next statement.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Single quotes keep spaces and shell characters in a path literal. The path itself must hold no
// single quote, which would end the quoting.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The package tree every ordinary archive is made of: the fixture package plus a mixed binary and text
// file, an empty file, an empty folder and a set-id script (whose mode must not survive).
fs::path make_source(const ScratchDir& dir) {
    const fs::path src = dir.path() / "src";
    fs::copy(kFixture, src, fs::copy_options::recursive);
    // The 60000 bytes change kind after each 4096: bytes 0 to 4095 repeat the 20-character phrase,
    // 4096 to 8191 come from the generator, and so on. One deflated entry thus holds both text
    // that shrinks well and bytes that hardly shrink.
    std::string mixed;
    uint32_t x = 12345;
    for (int i = 0; i < 60000; ++i) {
        // The unsigned product wraps modulo 2^32, and the fixed start value gives the same bytes
        // on each run. The top byte is taken because the low bits of such a generator repeat after
        // a short period.
        x = x * 1103515245u + 12345u;
        mixed += (i / 4096) % 2 ? static_cast<char>(x >> 24) : "the quick brown fox "[i % 20];
    }
    dir.write("src/data/mixed.bin", mixed);
    dir.write("src/empty.txt", "");
    fs::create_directories(src / "docs");
    // The file must exist before chmod can set its mode. contents() leaves modes out, so it is the
    // mode check in the first test that would notice a set-id bit that came through the install.
    dir.write("src/tools/run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((src / "tools/run.sh").c_str(), 04755);
    return src;
}

// Every item below root without following links: relative path -> its mode, and its kind with the SHA-256
// of a file's bytes or a link's target. Paths under `skip` are left out.
using Listing = std::map<std::string, std::pair<unsigned, std::string>>;
// The iterator is not told to follow directory links, so a link to a folder is listed as a link
// and not entered. Mode and content are both part of the value, so two listings differ as soon as
// an item is added, removed, rewritten or given another mode.
Listing listing(const fs::path& root, const fs::path& skip = {}) {
    Listing out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Leaving out the folder's own line is not enough: without disable_recursion_pending the
        // iterator would still go down into it and list what it holds.
        if (!skip.empty() && p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        // lstat describes the link itself. With stat a link would show the type of its target, and
        // the S_ISLNK test below could not be true.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string what = "folder";
        if (S_ISREG(st.st_mode)) what = "file " + fingerprint_text(read_text(p));
        if (S_ISLNK(st.st_mode)) what = "link " + fs::read_symlink(p).string();
        // Keys are relative to root, so trees in different places can be compared: data/mixed.bin
        // has the same key below src and below the installed version folder. The stored mode keeps
        // the file type bits.
        out[p.lexically_relative(root).string()] = {static_cast<unsigned>(st.st_mode), what};
    }
    // The loop ends quietly at the first error, also when root is missing; this check keeps a
    // half-read tree from passing as a full one.
    EXPECT_FALSE(ec) << root;
    return out;
}

// Kinds and bytes of a package tree, modes left out.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, item] : listing(root)) out[rel] = item.second;
    return out;
}

// Flattens a catalog to one line per package, so that two catalogs compare with EXPECT_EQ and a
// mismatch prints readable text. Only id, version, origin and folder take part; a difference in
// another field goes unnoticed.
std::vector<std::string> catalog_summary(const ModCatalog& catalog) {
    std::vector<std::string> out;
    for (const auto& [id, versions] : catalog)
        for (const auto& [version, p] : versions)
            out.push_back(id + "@" + version + (p.origin == ModPackageOrigin::bundled ? " bundled " : " installed ") +
                          p.directory.string());
    return out;
}

// Repeats the installer's own naming: "install-" and the CRC-32 of the whole archive file in
// decimal. The leftover case has to plant its folder under exactly this name to collide with the
// install, so a change of the naming in the installer must be made here too.
std::string staging_name(const fs::path& archive) {
    const std::string bytes = read_text(archive);
    return "install-" + std::to_string(crc32_compute(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A mods root with one bundled package, scanned.
ModPackageManager bundled_manager(const ScratchDir& dir) {
    dir.write("mods/bundled/base/1.0.0/manifest.toml",
              "format_version = 1\nid = \"base\"\nversion = \"1.0.0\"\nname = \"Base\"\n[[target]]\ngame_id = \"G\"\n");
    ModPackageManager m(dir.path() / "mods");
    // ASSERT_TRUE returns void and cannot be used in a function that returns a value, so a failed
    // scan is recorded here and the caller still gets its manager.
    EXPECT_TRUE(m.scan());
    return m;
}

TEST(ModArchive, ArchivesOfEveryProducerInstallTheTreeByteForByte) {
    ScratchDir dir;
    const fs::path src = make_source(dir);
    const fs::path out = dir.path() / "archives";
    fs::create_directories(out);
    // Zipping "." from inside src puts manifest.toml at the root of the archive, where the
    // installer looks for it. -0 stores each entry as it is, -9 deflates.
    run("cd " + quoted(src) + " && zip -q -0 -r " + quoted(out / "stored.zip") + " .");
    run("cd " + quoted(src) + " && zip -q -9 -r " + quoted(out / "deflated.zip") + " .");
    // Written to a pipe, zip cannot seek back: sizes and CRCs follow each entry in a data descriptor.
    run("cd " + quoted(src) + " && zip -q -r - . | cat > " + quoted(out / "streamed.zip"));
    // 65535 bytes is the most the 16-bit comment length can state. It pushes the 22-byte end
    // record as far forward as the format allows, to 65557 bytes before the end of the file, so a
    // reader that searches less far back misses it.
    run("cd " + quoted(src) + " && zip -q -r " + quoted(out / "comment.zip") +
        " . && python3 -c \"import sys; "
        "sys.stdout.write('c' * 65535)\" | zip -q -z " +
        quoted(out / "comment.zip"));
    run("python3 " + quoted(fs::path(ZP_SOURCE_DIR) / "tests/mods/make_zip_archives.py") + " " + quoted(src) + " " +
        quoted(out) + " --ordinary");
    // Checks the inputs before they are relied on: unzip must accept the streamed archive, and the
    // comment must really be in the other one. A comment that was silently dropped would leave
    // that case testing an ordinary archive.
    run("unzip -tq " + quoted(out / "streamed.zip") + " > /dev/null && unzip -zq " + quoted(out / "comment.zip") +
        " | grep -q ccccc");

    const std::map<std::string, std::string> want = contents(src);
    for (const char* name : {"stored.zip", "deflated.zip", "streamed.zip", "comment.zip", "python.zip"}) {
        SCOPED_TRACE(name);
        // Each archive gets its own mods root; in a shared one the second install would be refused
        // because the version is already there.
        ScratchDir scratch;
        ModPackageManager m = bundled_manager(scratch);
        std::string id = "none", version = "none", error;
        ASSERT_TRUE(m.install_archive(out / name, &id, &version, &error)) << error;
        EXPECT_EQ(id, kId);
        EXPECT_EQ(version, kVersion);
        const fs::path installed = scratch.path() / "mods/installed" / kId / kVersion;
        EXPECT_EQ(contents(installed), want);
        // The expected mode is the same for each file and for each folder, whatever the source
        // had: tools/run.sh is 04755 in src and must be 0644 here.
        for (const auto& [rel, item] : listing(installed))
            EXPECT_EQ(item.first, item.second == "folder" ? (S_IFDIR | 0755u) : (S_IFREG | 0644u)) << rel;
        // is_empty throws for a path that does not exist, so this also requires the staging root
        // itself to remain after the install.
        EXPECT_TRUE(fs::is_empty(scratch.path() / "mods/.staging"));
        // No scan runs in between, so install_archive itself must have put the package into the
        // catalog.
        const ModPackage& p = m.catalog().at(kId).at(kVersion);
        EXPECT_EQ(p.origin, ModPackageOrigin::installed);
        EXPECT_EQ(p.directory, installed);
        // Paths the manifest names lie in the published folder, not in the staging folder that is gone.
        ASSERT_FALSE(p.overlays.empty());
        for (const ModOverlay& o : p.overlays) EXPECT_TRUE(fs::is_regular_file(o.file)) << o.file;
        // A second manager reads the same root from disk: what the first one holds in memory must
        // be what a new start would find.
        ModPackageManager fresh(scratch.path() / "mods");
        ASSERT_TRUE(fresh.scan());
        EXPECT_EQ(catalog_summary(fresh.catalog()), catalog_summary(m.catalog()));
    }
}

// These archives lie just inside what the installer accepts. 4096 entries install here, while the
// 4097 of the hostile test are refused.
TEST(ModArchive, UnusualButSoundArchivesInstall) {
    ScratchDir dir;
    const fs::path src = make_source(dir);
    const fs::path out = dir.path() / "archives";
    run("python3 " + quoted(fs::path(ZP_SOURCE_DIR) / "tests/mods/make_zip_archives.py") + " " + quoted(src) + " " +
        quoted(out) + " --ordinary");
    // The link is made after the script has run, so the script's archives do not hold it. zip's -y
    // stores the link itself; without it zip would store the content of the target.
    fs::create_symlink("/etc/hostname", src / "link");
    run("cd " + quoted(src) + " && zip -q -y -r " + quoted(out / "symlink.zip") + " .");
    const struct {
        const char* archive;
        const char* file;
        std::string bytes;
    } cases[] = {
        {"backslash-name.zip", "data/a.bin", "A"},
        {"entries-4096.zip", "many/4094", ""},
        // A link entry becomes a plain file that holds the link's text.
        {"symlink.zip", "link", "/etc/hostname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ScratchDir scratch;
        ModPackageManager m = bundled_manager(scratch);
        std::string error;
        ASSERT_TRUE(m.install_archive(out / c.archive, nullptr, nullptr, &error)) << error;
        const fs::path file = scratch.path() / "mods/installed" / kId / kVersion / c.file;
        // symlink_status does not follow links. fs::status would call a link to a regular file
        // regular, and the symlink case would prove nothing.
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        EXPECT_EQ(read_text(file), c.bytes);
    }
}

// What is prepared in the mods root before the attempt. Every value but none is used with
// python.zip, an archive that installs elsewhere, so the refusal must come from the surroundings
// and not from the archive.
enum class Around { none, installed, leftover_staging, linked_id, linked_staging };

TEST(ModArchive, HostileArchivesAreRefusedAndChangeNothing) {
    ScratchDir dir;
    const fs::path src = make_source(dir);
    const fs::path out = dir.path() / "archives";
    run("python3 " + quoted(fs::path(ZP_SOURCE_DIR) / "tests/mods/make_zip_archives.py") + " " + quoted(src) + " " +
        quoted(out));
    // {staging} stands for the archive's staging folder, {mods} for the mods root, {archive} for the archive (the
    // manifest's messages name it, not the staging folder that is gone afterwards).
    const struct {
        // The sentence is compared with the whole error text. In the name-nul row the doubled
        // backslash makes the expected name the six plain characters a\x00b, with no NUL byte in
        // it.
        const char* archive;
        std::string sentence;
        Around setup = Around::none;
    } cases[] = {
        {"tiny.zip", "not a ZIP archive"},
        {"far-end.zip", "ZIP end record is missing"},
        {"entries-4097.zip", "ZIP central directory is invalid"},
        {"encrypted.zip", "encrypted ZIP entries are not supported"},
        {"bzip2.zip", "ZIP compression method is not supported"},
        {"name-dotdot.zip", "unsafe ZIP path: ../x"},
        {"name-rooted.zip", "unsafe ZIP path: /x"},
        {"name-drive.zip", "unsafe ZIP path: C:x"},
        {"name-climb.zip", "unsafe ZIP path: a/../../x"},
        {"name-backslash.zip", "unsafe ZIP path: data/../../x"},
        {"name-nul.zip", "unsafe ZIP path: a\\x00b"},
        {"parent-file.zip", "cannot create archive parent directory: a: Not a directory"},
        // Exactly 256 MiB passes the limit and fails later, on the entry that declares most of it.
        {"size-limit.zip", "stored ZIP entry has inconsistent size"},
        {"size-over.zip", "expanded archive exceeds the size limit"},
        {"stored-mismatch.zip", "stored ZIP entry has inconsistent size"},
        {"deflate-short.zip", "cannot inflate ZIP entry: data.bin"},
        {"deflate-long.zip", "cannot inflate ZIP entry: data.bin"},
        {"bomb.zip", "cannot inflate ZIP entry: bomb.bin"},
        {"bad-crc.zip", "ZIP entry checksum failed: data.bin"},
        {"local-past-end.zip", "ZIP local entry is invalid"},
        {"payload-past-end.zip", "ZIP entry payload is invalid"},
        {"manifest-in-folder.zip", "archive root does not contain manifest.toml"},
        {"manifest-invalid.zip", "{archive}:manifest.toml: unsupported format_version"},
        {"manifest-deep-key.zip",
         "{archive}:manifest.toml: TOML syntax error in {archive}:manifest.toml: values nested deeper than 128 levels"},
        {"version-folder.zip", "package version cannot be a folder name: 1.0.0-a/b"},
        {"python.zip", "package version is already installed", Around::installed},
        {"python.zip", "install staging path already exists; remove {staging}", Around::leftover_staging},
        {"python.zip", "package directory lies outside the mods root: {mods}/installed/demo.widescreen",
         Around::linked_id},
        {"python.zip", "install staging root lies outside the mods root: {mods}/.staging", Around::linked_staging},
    };
    for (const auto& c : cases) {
        // python.zip stands in four rows, so the archive name alone would not tell which one
        // failed.
        SCOPED_TRACE(c.archive + std::string(" setup ") + std::to_string(static_cast<int>(c.setup)));
        ScratchDir scratch;
        ModPackageManager m = bundled_manager(scratch);
        const fs::path mods = scratch.path() / "mods";
        const fs::path staging = mods / ".staging" / staging_name(out / c.archive);
        // The target of the two link setups. It lies outside mods but inside the listed tree, so
        // anything written through a link shows up in the comparison below.
        fs::create_directories(scratch.path() / "elsewhere");
        switch (c.setup) {
        case Around::none: break;
        // The first install must succeed, so that the second one is refused for the version
        // already present and for nothing else.
        case Around::installed: ASSERT_TRUE(m.install_archive(out / c.archive)); break;
        case Around::leftover_staging:
            scratch.write("mods/.staging/" + staging.filename().string() + "/partial.bin", "left");
            break;
        case Around::linked_id:
            fs::create_directories(mods / "installed");
            fs::create_directory_symlink(scratch.path() / "elsewhere", mods / "installed" / kId);
            break;
        case Around::linked_staging:
            // Creating the link throws if .staging already exists, so this setup relies on the
            // scan not having made that folder.
            fs::create_directory_symlink(scratch.path() / "elsewhere", mods / ".staging");
            break;
        }
        std::string want = c.sentence;
        // Each key is replaced wherever it occurs; {archive} stands twice in the manifest-deep-key
        // sentence. The search goes on behind the inserted path, so text within a path is not
        // replaced again and the loop ends.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{staging}", staging.string()},
                                         {"{mods}", mods.string()},
                                         {"{archive}", (out / c.archive).string()}})
            for (size_t at = want.find(key); at != std::string::npos; at = want.find(key, at + value.size()))
                want.replace(at, key.size(), value);

        const std::vector<std::string> catalog_before = catalog_summary(m.catalog());
        // Taken after the setup, whose changes must not count as the installer's. The staging
        // folder is left out because a refused attempt may still have created it; its content is
        // checked on its own below.
        const auto before = listing(scratch.path(), mods / ".staging");
        std::string id = "untouched", version = "untouched", error;
        EXPECT_FALSE(m.install_archive(out / c.archive, &id, &version, &error));
        EXPECT_EQ(error, want);
        EXPECT_EQ(id, "untouched");
        EXPECT_EQ(version, "untouched");
        EXPECT_EQ(catalog_summary(m.catalog()), catalog_before);
        EXPECT_EQ(listing(scratch.path(), mods / ".staging"), before);
        std::set<std::string> staged;
        // Through a linked .staging this would list elsewhere, which the comparison above already
        // covers. A missing folder counts as empty, since directory_iterator would throw on it.
        if (c.setup != Around::linked_staging && fs::exists(mods / ".staging"))
            for (const auto& e : fs::directory_iterator(mods / ".staging")) staged.insert(e.path().filename().string());
        EXPECT_EQ(staged, c.setup == Around::leftover_staging ? std::set<std::string>{staging.filename().string()}
                                                              : std::set<std::string>{});
        if (c.setup == Around::leftover_staging) {
            // The folder of an earlier attempt must be neither removed nor written over: its file
            // still has the old bytes.
            EXPECT_EQ(read_text(staging / "partial.bin"), "left");
        }
    }
}

}  // namespace
