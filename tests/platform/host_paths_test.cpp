// Host path rules: the absolute-path test, resolution against a base folder and the relative form of a
// path inside a folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/host_paths.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

// A drive path needs a letter, a colon and a separator, so "C:a" and "1:/a" fail. Two leading
// backslashes need a name right after them, which is why "\\" alone and three in a row fail. One
// leading slash is enough, one leading backslash is not.
TEST(HostPathIsAbsolute, DriveUncAndRootedForms) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:/a", true},
        {"C:\\a", true},
        {"c:/", true},
        {"//srv/share/x", true},
        {"\\\\srv\\share\\x", true},
        {"\\\\?\\C:\\x", true},
        {"/usr/lib", true},
        {"/", true},
        {"///x", true},  // names "/x" here
        {"C:a", false},
        {"C:", false},
        {"1:/a", false},
        {"\\a", false},
        {"\\\\\\x", false},
        {"a/b", false},
        {"", false},
        {".", false},
        {"\\\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_path_is_absolute(c.path), c.absolute) << c.path;
}

TEST(HostResolve, AbsoluteStaysRelativeGoesBelowBase) {
    EXPECT_EQ(host_resolve("/base", "/abs/file"), fs::path("/abs/file"));
    // On POSIX std::filesystem takes "C:/x" for a relative path, so a plain join would give
    // "/base/C:/x"; the drive form has to be recognised before joining.
    EXPECT_EQ(host_resolve("/base", "C:/x"), fs::path("C:/x"));
    EXPECT_EQ(host_resolve("/base", "sub/file"), fs::path("/base/sub/file"));
    EXPECT_EQ(host_resolve("C:/games", "x.bin"), fs::path("C:/games/x.bin"));
    // A relative base is made absolute against the current folder.
    EXPECT_EQ(host_resolve("rel", "f"), fs::current_path() / "rel" / "f");
    // An empty base behaves like a relative one that adds nothing between the current folder and
    // the file.
    EXPECT_EQ(host_resolve("", "f"), fs::current_path() / "f");
}

TEST(RelativeToFolder, InsideBecomesRelativeElseUnchanged) {
    const fs::path tmp = fs::temp_directory_path();
    std::string templ = (tmp / "zp-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path root = fs::weakly_canonical(templ);
    // Only folders are created. The files named in the table do not exist, so the relative form
    // must not depend on the path being there.
    fs::create_directories(root / "games" / "bios");
    fs::create_directories(root / "other");
    fs::create_directory_symlink(root / "games", root / "link");

    struct Case {
        fs::path p;
        fs::path folder;
        fs::path expected;
    } cases[] = {
        {root / "games/bios/scph.bin", root / "games", "bios/scph.bin"},
        {root / "games/not/yet/there.bin", root / "games", "not/yet/there.bin"},
        {root / "games", root / "games", "."},
        {root / "other/x.bin", root / "games", root / "other/x.bin"},    // sibling: would start with ".."
        {root / "link/bios/scph.bin", root / "games", "bios/scph.bin"},  // links resolved first
        {root / "games/../other/x", root / "games", root / "games/../other/x"},
        {"bios/scph.bin", root / "games", "bios/scph.bin"},  // relative input
        {"", root / "games", ""},
        {root / "games/x", "", root / "games/x"},
        // Drive-letter and UNC paths are compared as text.
        {"C:\\Games\\bios\\scph.bin", "C:\\Games", "bios/scph.bin"},
        {"c:/Games/bios/scph.bin", "C:\\Games", "bios/scph.bin"},
        {"D:\\bios\\scph.bin", "C:\\Games", "D:\\bios\\scph.bin"},
        {"\\\\srv\\share\\bios\\x.bin", "\\\\srv\\share", "bios/x.bin"},
        {"C:\\Games\\x", root, "C:\\Games\\x"},
        {root / "x", "C:\\Games", root / "x"},
    };
    // fs::path equality compares the elements as written, without the disk, so the
    // "games/../other/x" row passes only if the input comes back unnormalised.
    for (const Case& c : cases) EXPECT_EQ(relative_to_folder(c.p, c.folder), c.expected) << c.p << " in " << c.folder;
    // remove_all deletes the symlink itself and does not follow it. The table's checks are
    // non-fatal, so a failed row still reaches this cleanup.
    fs::remove_all(root);
}
