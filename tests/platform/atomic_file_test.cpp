#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PlatformAtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "zp-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        folder_ = templ;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename().string());
        return names;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

TEST_F(PlatformAtomicFile, CreatesAndReplacesWithoutLeftovers) {
    const fs::path target = folder_ / "report.json";
    std::string error;
    ASSERT_TRUE(platform_write_file_atomic(target, "first", 5, &error)) << error;
    EXPECT_EQ(read(target), "first");

    std::vector<char> big(300000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(platform_write_file_atomic(target, big.data(), big.size(), &error)) << error;
    EXPECT_EQ(read(target), std::string(big.begin(), big.end()));

    ASSERT_TRUE(platform_write_file_atomic(target, nullptr, 0, &error)) << error;
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::set<std::string>{"report.json"});
}

TEST_F(PlatformAtomicFile, StreamedContentReachesTheTarget) {
    const fs::path target = folder_ / "streamed.txt";
    auto writer = [](FILE* f, void* user) {
        for (int i = 0; i < 3; ++i) std::fprintf(f, "%s%d\n", static_cast<const char*>(user), i);
        return true;
    };
    std::string error;
    ASSERT_TRUE(platform_write_file_atomic_with(target, writer, const_cast<char*>("line"), &error)) << error;
    EXPECT_EQ(read(target), "line0\nline1\nline2\n");
}

TEST_F(PlatformAtomicFile, FailuresLeaveTheTargetAndNoTemporary) {
    const fs::path target = folder_ / "keep.txt";
    std::ofstream(target) << "old";

    // The writer gives up half-way: the old content stays.
    auto half_then_fail = [](FILE* f, void*) {
        std::fputs("partial", f);
        return false;
    };
    std::string error;
    EXPECT_FALSE(platform_write_file_atomic_with(target, half_then_fail, nullptr, &error));
    EXPECT_NE(error.find("keep.txt"), std::string::npos) << error;
    EXPECT_EQ(read(target), "old");

    // The target is a folder: the rename fails and the temporary goes away.
    fs::create_directories(folder_ / "sub");
    error.clear();
    EXPECT_FALSE(platform_write_file_atomic(folder_ / "sub", "x", 1, &error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;

    // The folder does not exist.
    error.clear();
    EXPECT_FALSE(platform_write_file_atomic(folder_ / "missing" / "a.txt", "x", 1, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // No file name at all.
    error.clear();
    EXPECT_FALSE(platform_write_file_atomic(fs::path(), "x", 1, &error));
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(entries(), (std::set<std::string>{"keep.txt", "sub"}));
    EXPECT_TRUE(fs::is_empty(folder_ / "sub"));
    EXPECT_EQ(read(target), "old");
}

// A file kept behind a symbolic link (a card or settings file the user moved elsewhere) is replaced where the
// link points, the link stays a link, and the file keeps its permissions.
TEST_F(PlatformAtomicFile, LinkedFileIsReplacedAtItsTargetWithItsMode) {
    fs::create_directories(folder_ / "store" / "deep");
    fs::create_directories(folder_ / "links");
    struct Case {
        const char* what;
        fs::path link, target;  // target: where the content must land
        fs::path link_text;     // what the link holds (relative links count from the link's folder)
        fs::path hop;           // an intermediate link, when not empty
        fs::perms mode;
        bool target_exists;
    } cases[] = {
        {"absolute link, 0600",
         folder_ / "links" / "card1.mcd",
         folder_ / "store" / "card1.mcd",
         folder_ / "store" / "card1.mcd",
         {},
         fs::perms(0600),
         true},
        {"relative link, 0640",
         folder_ / "links" / "card2.mcd",
         folder_ / "store" / "card2.mcd",
         "../store/card2.mcd",
         {},
         fs::perms(0640),
         true},
        {"chain of two links, 0444", folder_ / "links" / "input.ini", folder_ / "store" / "deep" / "input.ini",
         "hop.ini", folder_ / "links" / "hop.ini", fs::perms(0444), true},
        {"link to a file not yet made",
         folder_ / "links" / "new.ini",
         folder_ / "store" / "new.ini",
         "../store/new.ini",
         {},
         fs::perms::none,
         false},
    };
    for (const Case& c : cases) {
        if (c.target_exists) {
            std::ofstream(c.target) << "old";
            fs::permissions(c.target, c.mode);
        }
        if (c.hop.empty()) {
            fs::create_symlink(c.link_text, c.link);
        } else {
            fs::create_symlink(c.link_text, c.link);
            fs::create_symlink(c.target, c.hop);
        }
        std::string error;
        ASSERT_TRUE(platform_write_file_atomic(c.link, "new content", 11, &error)) << c.what << ": " << error;
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.what;
        EXPECT_EQ(read(c.target), "new content") << c.what;
        EXPECT_EQ(read(c.link), "new content") << c.what;
        struct stat st;
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0) << c.what;
        if (c.target_exists) {
            EXPECT_EQ(st.st_mode & 07777, unsigned(c.mode)) << c.what;
        }
    }
    // Nothing but the files and links themselves: no temporaries beside either.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"store", "deep", "links", "card1.mcd", "card2.mcd", "input.ini", "hop.ini",
                                            "new.ini"}));

    // A link loop is refused and left as it was.
    fs::create_symlink("loop", folder_ / "loop");
    std::string error;
    EXPECT_FALSE(platform_write_file_atomic(folder_ / "loop", "x", 1, &error));
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(folder_ / "loop"));
}

// The kernel's rule for links in shared folders: in a world-writable sticky folder only a link of the running
// user or of the folder's owner is followed; anywhere else every link is.
TEST(PlatformLinkRule, FollowsOnlyLinksTheKernelWouldFollow) {
    const uid_t me = 1000, owner = 0, other = 65534;
    struct Case {
        const char* what;
        uid_t link_owner, folder_owner;
        mode_t folder_mode;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky shared folder", other, owner, S_ISVTX | 0777, false},
        {"my own link in a sticky shared folder", me, owner, S_ISVTX | 0777, true},
        {"the folder owner's link in a sticky shared folder", owner, owner, S_ISVTX | 0777, true},
        {"another user's link, sticky but not world-writable", other, owner, S_ISVTX | 0775, true},
        {"another user's link, world-writable but not sticky", other, owner, 0777, true},
        {"another user's link in a private folder", other, me, 0700, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform_link_may_be_followed(c.link_owner, c.folder_owner, c.folder_mode, me), c.followed) << c.what;
}

// A link planted by another user in a shared sticky folder, pointing at a file of ours: the write is refused with
// a line naming the link and the file keeps its content; our own link beside it is written through. Making a link
// owned by another user needs root; elsewhere the rule above stands for it.
TEST_F(PlatformAtomicFile, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "needs root and a nobody user";
    const fs::path shared = folder_ / "share";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), S_ISVTX | 0777), 0);
    const fs::path victim = folder_ / "victim.txt";
    std::ofstream(victim) << "precious";

    const fs::path planted = shared / "shot.png";
    fs::create_symlink(victim, planted);
    ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform_write_file_atomic(planted, "png", 3, &error));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(planted.string()), std::string::npos) << said;
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_EQ(read(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(planted));

    const fs::path mine = shared / "card.mcd";
    fs::create_symlink(victim, mine);
    ASSERT_TRUE(platform_write_file_atomic(mine, "card", 4, &error)) << error;
    EXPECT_EQ(read(victim), "card");
    EXPECT_TRUE(fs::is_symlink(mine));
}

// Inside a no-link scope (paths a client sent) even our own link is refused, and the rule ends with the scope.
TEST_F(PlatformAtomicFile, ANoLinkScopeRefusesEveryFinalLink) {
    const fs::path target = folder_ / "target.txt";
    std::ofstream(target) << "old";
    const fs::path link = folder_ / "link.txt";
    fs::create_symlink(target, link);
    std::string error;
    {
        PlatformNoFinalLinkScope scope;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(platform_write_file_atomic(link, "new", 3, &error));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(link.string()), std::string::npos);
        EXPECT_EQ(read(target), "old");
        // A plain file is still written.
        ASSERT_TRUE(platform_write_file_atomic(folder_ / "plain.txt", "p", 1, &error)) << error;
    }
    ASSERT_TRUE(platform_write_file_atomic(link, "new", 3, &error)) << error;
    EXPECT_EQ(read(target), "new");
}

}  // namespace
