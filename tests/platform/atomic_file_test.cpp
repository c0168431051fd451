#include "platform/atomic_file.h"

#include <gtest/gtest.h>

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
        folder_ = fs::current_path() / ("atomic_file_" + std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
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

}  // namespace
