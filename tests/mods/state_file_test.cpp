// The selection state file: the exact text written, Python's TOML reader agreeing with ours on every written
// file, the reader's rules and refusals, and a failed publish that keeps the previous file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// Pins down how a package manager stores its selections in state.toml. Tests load or change
// selections, save them, and compare the file's text, a second manager's reading and the reading
// of a Python script. For the comparison with Python, selections are flattened to text lines by a
// helper here and by the script, and the two have to format values alike. Other tests plant links,
// FIFOs and broken files around the state file, make a rename fail, merge the changes of two
// managers and hold the lock from a child process.
const fs::path kStateFixture = fs::path(ZP_SOURCE_DIR) / "tests" / "fixtures" / "mods" / "state";

// Clears the rename failure when the test leaves its scope, which an ASSERT that returns early
// does too; a failure still armed would otherwise hit a later test's save.
struct HookReset {
    ~HookReset() { mod_fail_renames_for_test(0); }
};

// The temporary a save of this process writes beside the state file.
fs::path temp_of(const fs::path& state) { return state.string() + "." + std::to_string(::getpid()) + ".tmp"; }

// Quotes text the way Python's json.dumps does with ensure_ascii off, because the two listings are
// compared as plain text: short escapes where JSON has them, four lowercase hex digits for the
// other control characters, and the remaining bytes as they are.
std::string json(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, the UTF-8 byte 0xC3 would be -61, fall below 0x20 and be escaped
        // as a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One line per value, as the script below prints a file that Python's TOML reader parsed.
std::string lines_of(const ModPackageManager& m) {
    std::string out;
    for (const auto& [id, path] : m.source_bindings()) out += "source " + json(id) + " " + json(path.string()) + "\n";
    for (const auto& [id, s] : m.selections()) {
        out += "package " + json(id) + " " + json(s.selected_version) + (s.enabled ? " true\n" : " false\n");
        for (const auto& [k, v] : s.option_values) out += "  value " + json(k) + " " + json(v) + "\n";
    }
    for (const auto& [id, s] : m.selections()) {
        for (const auto& [fid, f] : s.feature_selections) {
            out += "feature " + json(id) + " " + json(fid) + (f.enabled ? " true\n" : " false\n");
            for (const auto& [k, v] : f.option_values) out += "  value " + json(k) + " " + json(v) + "\n";
            for (const auto& [k, v] : f.resource_paths) out += "  resource " + json(k) + " " + json(v) + "\n";
        }
    }
    return out;
}

// Sources, values and resources are sorted, but packages and features are printed in file order,
// so agreement also depends on the writer using the order in which lines_of walks the selections.
// json.dumps puts quotes around strings alone: an option value saved as the TOML integer 3 would
// print without them and differ.
const char* kPythonLines = R"(
import json, sys, tomllib
q = lambda s: json.dumps(s, ensure_ascii=False)
d = tomllib.load(open(sys.argv[1], 'rb'))
assert d['format_version'] == 2
out = []
for k, v in sorted(d.get('sources', {}).items()):
    out.append(f"source {q(k)} {q(v)}")
for p in d.get('package', []):
    out.append(f"package {q(p['id'])} {q(p.get('version', ''))} {'true' if p.get('enabled', False) else 'false'}")
    out += [f"  value {q(k)} {q(v)}" for k, v in sorted(p.get('values', {}).items())]
for f in d.get('feature', []):
    out.append(f"feature {q(f['package_id'])} {q(f['id'])} {'true' if f['enabled'] else 'false'}")
    out += [f"  value {q(k)} {q(v)}" for k, v in sorted(f.get('values', {}).items())]
    out += [f"  resource {q(k)} {q(v)}" for k, v in sorted(f.get('resources', {}).items())]
sys.stdout.buffer.write(("".join(l + "\n" for l in out)).encode())
)";

std::string python_lines(const ScratchDir& dir, const fs::path& state) {
    const fs::path script = dir.write("lines.py", kPythonLines);
    const fs::path out = dir.path() / "lines.txt";
    const std::string command =
        std::string(ZP_PYTHON) + " '" + script.string() + "' '" + state.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return "python failed on " + state.string();
    return read_text(out);
}

// The file written, then read back by our reader and by Python's: both must see the same values.
void expect_python_agrees(const ScratchDir& dir, const ModPackageManager& written) {
    // Built on the same root as the manager that saved, so it sees the file alone and none of that
    // manager's memory. An ASSERT that fails here leaves just this helper; the calling test goes
    // on.
    ModPackageManager reread(written.root());
    ASSERT_TRUE(reread.scan());
    std::string error;
    ASSERT_TRUE(reread.load_state(&error)) << error;
    EXPECT_EQ(python_lines(dir, written.root() / "state.toml"), lines_of(reread));
}

TEST(ModStateFile, TheWrittenTextIsExact) {
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    // Work on a copy, as saving rewrites state.toml inside the mods folder and the fixture has to
    // stay as it is.
    fs::copy(kStateFixture / "mods", mods, fs::copy_options::recursive);
    ModPackageManager m(mods);
    ASSERT_TRUE(m.scan());
    std::string error;
    ASSERT_TRUE(m.load_state(&error)) << error;
    // A feature touched without a choice of its state is recorded with its default.
    ASSERT_TRUE(m.set_feature_option("feat", "side", "speed", "3", &error)) << error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(read_text(mods / "state.toml"), read_text(kStateFixture / "expected.toml"));
    EXPECT_FALSE(fs::exists(temp_of(mods / "state.toml")));
    expect_python_agrees(dir, m);

    // Read back, the recorded state is an explicit choice; a second save writes the same text.
    ModPackageManager again(mods);
    ASSERT_TRUE(again.scan());
    ASSERT_TRUE(again.load_state());
    // The first save wrote the default of side as its enabled value, and what the file states
    // counts as chosen.
    EXPECT_TRUE(again.selections().at("feat").feature_selections.at("side").enabled_explicit);
    ASSERT_TRUE(again.save_state());
    EXPECT_EQ(read_text(mods / "state.toml"), read_text(kStateFixture / "expected.toml"));
}

TEST(ModStateFile, AnEmptyStateIsTheFormatLineAlone) {
    ScratchDir dir;
    // Neither new nor mods exists yet, so loading has to accept a missing folder and saving has to
    // create both levels.
    ModPackageManager m(dir.path() / "new" / "mods");
    ASSERT_TRUE(m.load_state());  // no file: no selections
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(read_text(m.root() / "state.toml"), "format_version = 2\n");
    expect_python_agrees(dir, m);
}

TEST(ModStateFile, EveryTextComesBackUnchanged) {
    ScratchDir dir;
    dir.write("mods/installed/feat/2.0.0/manifest.toml",
              read_text(kStateFixture / "mods/installed/feat/2.0.0/manifest.toml"));
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    // The space after \x7f matters: a C++ hex escape takes all the hex digits that follow, so the
    // d of del would become part of it. The same goes for \x1b and the e of esc.
    std::string awkward = "tab\there \"q\" back\\slash\r\nline \x7f del \x1b esc \xc3\xa9";
    dir.write("mods/state.toml",
              "format_version = 2\n[[feature]]\npackage_id = \"feat\"\nid = \"main\"\nenabled = true\n"
              "values = { v = " +
                  quote_toml(awkward) +
                  " }\n"
                  "resources = { r = " +
                  quote_toml("C:\\dir\\file.bin") + " }\n");
    std::string error;
    ASSERT_TRUE(m.load_state(&error)) << error;
    ASSERT_EQ(m.selections().at("feat").feature_selections.at("main").option_values.at("v"), awkward);
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Each backslash of the path is doubled in the file, since a TOML basic string treats a single
    // one as the start of an escape.
    EXPECT_NE(read_text(m.root() / "state.toml").find("\"C:\\\\dir\\\\file.bin\""), std::string::npos);
    ModPackageManager back(m.root());
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections().at("feat").feature_selections.at("main").option_values.at("v"), awkward);
    EXPECT_EQ(back.selections().at("feat").feature_selections.at("main").resource_paths.at("r"), "C:\\dir\\file.bin");
    expect_python_agrees(dir, m);
}

TEST(ModStateFile, ReadingRules) {
    const struct {
        const char* name;
        std::string text;
        // Empty: loads. "~text": toml11's message, which must contain text. Otherwise the exact sentence.
        std::string message;
        // The loaded selections as lines_of prints them.
        std::string lines;
    } cases[] = {
        {"format 1 ignores features",
         "format_version = 1\n[[package]]\nid = \"a\"\n[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = true\n",
         "", "package \"a\" \"\" false\n"},
        {"format 3", "format_version = 3\n", "unsupported state format_version", ""},
        {"no format", "[[package]]\nid = \"a\"\n", "~format_version", ""},
        {"wrong types fall back", "format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"yes\"\nversion = 3\n", "",
         "package \"a\" \"\" false\n"},
        {"the later of two entries wins",
         "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1.0.0\"\nvalues = { x = 1 }\n"
         "[[package]]\nid = \"a\"\nenabled = true\n",
         "", "package \"a\" \"\" true\n"},
        {"scalar values",
         "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { n = -12, b = true, s = \"t\", \"Odd Key\" = 0 }\n",
         "",
         "package \"a\" \"\" false\n  value \"Odd Key\" \"0\"\n  value \"b\" \"true\"\n  value \"n\" \"-12\"\n  value "
         "\"s\" \"t\"\n"},
        {"a bad third entry keeps the first two",
         "format_version = 2\n[sources]\ns = \"/p\"\n[[package]]\nid = \"a\"\n[[package]]\nid = \"b\"\n[[package]]\nid "
         "= \"C\"\n",
         "invalid state package id", "source \"s\" \"/p\"\npackage \"a\" \"\" false\npackage \"b\" \"\" false\n"},
        {"a feature without its package",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = false\n", "",
         "package \"p\" \"\" false\nfeature \"p\" \"f\" false\n"},
        {"a feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "~enabled",
         ""},
        {"source id", "format_version = 2\n[sources]\nDisc = \"/p\"\n", "invalid shared source binding", ""},
        {"source path", "format_version = 2\n[sources]\ndisc = 5\n", "invalid shared source binding", ""},
        {"package value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { x = [1] }\n",
         "state option values must be scalar", ""},
        {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f.\"\nenabled = true\n",
         "invalid state feature identity", ""},
        {"feature value",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nvalues = { x = 1.5 }\n",
         "state feature option values must be scalar", ""},
        {"resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { \".r\" = "
         "\"/x\" }\n",
         "invalid state feature resource id", ""},
        {"resource path",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { r = 1 }\n",
         "state feature resource paths must be strings", ""},
        {"syntax", "format_version = = 2\n", "~", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path state = dir.write("mods/state.toml", c.text);
        ModPackageManager m(dir.path() / "mods");
        // A starting text that is no valid message, so a failing load that sets no error is caught
        // by the prefix check below.
        std::string error = "untouched";
        const bool ok = m.load_state(&error);
        // Compared for failing rows as well: reading stops at the bad entry and what came before
        // stays loaded, as in the row with package C, where a, b and the source are kept.
        EXPECT_EQ(lines_of(m), c.lines);
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        ASSERT_FALSE(ok);
        const std::string prefix = state.string() + ": ";
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        // The search starts behind the path, so words in the folder name cannot satisfy it. For
        // the syntax row the text after the tilde is empty and matches at once, which leaves the
        // prefix as what is checked.
        if (c.message[0] == '~')
            EXPECT_NE(error.find(c.message.substr(1), prefix.size()), std::string::npos) << error;
        else
            EXPECT_EQ(error.substr(prefix.size()), c.message);
    }
}

TEST(ModStateFile, AFailedPublishKeepsThePreviousFile) {
    HookReset reset;
    ScratchDir dir;
    ModPackageManager m(dir.path() / "mods");
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"kept\"\n");
    ASSERT_TRUE(m.load_state());
    const std::string before = read_text(m.root() / "state.toml");
    // Loading next and then putting the old text back leaves the manager and the file with
    // different content, so an overwritten file would be noticed.
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"next\"\n");
    ASSERT_TRUE(m.load_state());
    dir.write("mods/state.toml", before);

    // One failure is armed and the first save uses it up, so the later save in this test goes
    // through without a reset.
    mod_fail_renames_for_test(1);
    std::string error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error, "cannot publish state: " + std::generic_category().message(EXDEV));
    EXPECT_EQ(read_text(m.root() / "state.toml"), before);
    // The new text was written in full before the rename, so it survives in the temporary while
    // state.toml is as it was.
    EXPECT_EQ(read_text(temp_of(m.root() / "state.toml")), "format_version = 2\n\n[[package]]\nid = \"next\"\n");

    // The next save replaces both.
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(read_text(m.root() / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"next\"\n");
    EXPECT_FALSE(fs::exists(temp_of(m.root() / "state.toml")));

    // A root that cannot be made.
    dir.write("blocked", "a file");
    // blocked is a regular file, so no folder can be made beneath it. The system's part of the
    // message varies, hence the check of its beginning alone.
    ModPackageManager blocked(dir.path() / "blocked" / "mods");
    EXPECT_FALSE(blocked.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

// Whatever is left at the temporary's name (a link to a file outside the mods folder, a dangling link, a
// FIFO) is replaced, never followed nor opened: the link's target keeps its bytes and state.toml is a plain file.
TEST(ModStateFile, TheTemporaryIsMadeFresh) {
    for (const char* kind : {"link", "dangling", "fifo"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        const fs::path outside = dir.write("outside.txt", "precious");
        ModPackageManager m(dir.path() / "mods");
        fs::create_directories(m.root());
        const fs::path temp = temp_of(m.root() / "state.toml");
        if (std::string(kind) == "link") fs::create_symlink(outside, temp);
        if (std::string(kind) == "dangling") fs::create_symlink(dir.path() / "nowhere", temp);
        if (std::string(kind) == "fifo") {
            // Opening a FIFO for writing normally waits until there is a reader, so a save that
            // opened this name could hang the test.
            ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0);
        }
        std::string error;
        ASSERT_TRUE(m.save_state(&error)) << error;
        EXPECT_EQ(read_text(outside), "precious");
        EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m.root() / "state.toml")));
        EXPECT_EQ(read_text(m.root() / "state.toml"), "format_version = 2\n");
        // Plain exists follows a link and reports a dangling one as absent; asking through
        // symlink_status finds it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    }
}

// A state file kept behind a link is written where the link points: the link stays, the file behind it
// gets the new text and keeps its permissions, and no temporary is left on either side.
TEST(ModStateFile, AStateFileBehindALinkIsWrittenThrough) {
    ScratchDir dir;
    const fs::path kept = dir.write("elsewhere/state.toml", "format_version = 2\n[[package]]\nid = \"old\"\n");
    // Owner read and write alone differs from what a new file gets under a usual umask, so a fresh
    // file put in its place without copying the mode would show.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    ModPackageManager m(dir.path() / "mods");
    fs::create_directories(m.root());
    fs::create_symlink(kept, m.root() / "state.toml");
    ASSERT_TRUE(m.load_state());
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // A rename onto the name in the mods folder would replace the link itself, so the save has to
    // publish at the link's target.
    EXPECT_TRUE(fs::is_symlink(m.root() / "state.toml"));
    // The blank line before the table was not in the text planted above, so its presence shows
    // that the file behind the link was written anew.
    EXPECT_EQ(read_text(kept), "format_version = 2\n\n[[package]]\nid = \"old\"\n");
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_of(m.root() / "state.toml"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_of(kept))));
}

}  // namespace

namespace {

// A save of what changed here since the file was read keeps what another program saved meanwhile: its values,
// its feature choices and a package it installed (whose package switch needs the fresh catalog to be written);
// the values changed here replace the file's.
TEST(ModStateFile, SavingChangesKeepsAnotherProgramsChanges) {
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    fs::copy(kStateFixture / "mods", mods, fs::copy_options::recursive);
    ModPackageManager here(mods);
    ASSERT_TRUE(here.scan());
    std::string error;
    ASSERT_TRUE(here.load_state(&error)) << error;
    // Taken straight after loading, before any change: the difference from it is what counts as
    // changed here when save_state_changes runs.
    ModStateSnapshot base = here.state_snapshot();

    ModPackageManager other(mods);
    ASSERT_TRUE(other.scan());
    ASSERT_TRUE(other.load_state(&error)) << error;
    ASSERT_TRUE(other.set_option("old", "level", "9", &error)) << error;
    ASSERT_TRUE(other.set_feature_enabled("feat", "main", true, &error)) << error;
    // Installed after here has scanned, so this manager's catalog lacks the package that the other
    // one is about to enable in the file.
    dir.write(
        "mods/installed/fresh/1.0.0/manifest.toml",
        "format_version = 1\nid = \"fresh\"\nversion = \"1.0.0\"\nname = \"Fresh\"\n\n[[target]]\ngame_id = \"G\"\n");
    ASSERT_TRUE(other.scan());
    ASSERT_TRUE(other.set_enabled("fresh", true, &error)) << error;
    ASSERT_TRUE(other.save_state(&error)) << error;

    ASSERT_TRUE(here.set_enabled("old", false, &error)) << error;
    ASSERT_TRUE(here.set_feature_option("feat", "side", "speed", "3", &error)) << error;
    // Three states meet: base, what here holds and what the file says now. level was changed to 9
    // in the file alone and stays 9; old was switched off here alone and goes off in the file.
    ASSERT_TRUE(here.save_state_changes(base, &error)) << error;

    ModPackageManager reread(mods);
    ASSERT_TRUE(reread.scan());
    ASSERT_TRUE(reread.load_state(&error)) << error;
    const auto& sel = reread.selections();
    EXPECT_FALSE(sel.at("old").enabled) << "changed here";
    EXPECT_EQ(sel.at("old").option_values.at("level"), "9") << "changed there";
    EXPECT_TRUE(sel.at("feat").feature_selections.at("main").enabled) << "changed there";
    EXPECT_EQ(sel.at("feat").feature_selections.at("side").option_values.at("speed"), "3") << "changed here";
    ASSERT_TRUE(sel.count("fresh"));
    EXPECT_TRUE(sel.at("fresh").enabled) << read_text(mods / "state.toml");
    EXPECT_EQ(sel.at("gone.pkg").selected_version, "3.0.0") << "untouched by both";
    // This manager now holds what it saved, and the base moved with it: a save without changes writes the same.
    EXPECT_TRUE(here.selections().at("fresh").enabled);
    EXPECT_EQ(here.selections().at("old").option_values.at("level"), "9");
    EXPECT_EQ(here.source_bindings(), reread.source_bindings());
    const std::string saved = read_text(mods / "state.toml");
    ASSERT_TRUE(here.save_state_changes(base, &error)) << error;
    EXPECT_EQ(read_text(mods / "state.toml"), saved);
    EXPECT_FALSE(fs::exists(temp_of(mods / "state.toml")));

    // A file that no longer reads is not overwritten with this manager's view.
    dir.write("mods/state.toml", "format_version = [\n");
    ASSERT_TRUE(here.set_enabled("old", true, &error)) << error;
    // The file has to be read before it can be merged, so broken TOML stops the save and the
    // change made here stays unsaved.
    EXPECT_FALSE(here.save_state_changes(base, &error));
    EXPECT_EQ(error.rfind((mods / "state.toml").string() + ": ", 0), 0u) << error;
    EXPECT_EQ(read_text(mods / "state.toml"), "format_version = [\n");
}

}  // namespace

namespace {

// The state lock is the host's whole-file lock: while one process holds it another cannot take it, and
// whatever a stranger planted at the lock file's name (a link, a FIFO) is refused with the path, never
// followed or opened for writing.
TEST(ModStateFile, TheStateLockIsExclusiveAndRefusesPlantedFiles) {
    ScratchDir dir;
    ModPackageManager m(dir.path() / "mods");
    const fs::path lock_path = m.root() / "state.toml.lock";
    // ready carries the child's report to the parent, release carries the parent's word to let go.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, which runs no destructors for locals, so this object is
        // not destroyed and the lock goes when the system closes the process's files.
        PlatformFileLock held;
        const bool ok = m.lock_state(held, nullptr);
        // A failed lock is reported as n instead of staying silent, so the parent's read returns
        // either way. The child then waits for a byte, and the lock is held during that wait.
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The lock file exists by now, since the child has reported y. A separate open matters: flock
    // belongs to the open file, and read access is enough for it.
    const int probe = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "held by the other process";
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child's end first rules out a race: its lock is surely gone before the probe
    // tries again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "released when its holder ended";
    ::close(probe);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    const fs::path outside = dir.write("outside.txt", "precious");
    for (const char* kind : {"link", "fifo"}) {
        SCOPED_TRACE(kind);
        // In the first round this removes the lock file the child made, in the second the planted
        // link; remove acts on the link, not on its target.
        fs::remove(lock_path);
        if (std::string(kind) == "link")
            fs::create_symlink(outside, lock_path);
        else
            ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
        PlatformFileLock lock;
        std::string error;
        EXPECT_FALSE(m.lock_state(lock, &error));
        EXPECT_EQ(error.rfind("cannot lock " + lock_path.string() + ": ", 0), 0u) << error;
        EXPECT_EQ(read_text(outside), "precious");
    }
}

}  // namespace
