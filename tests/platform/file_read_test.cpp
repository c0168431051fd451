// The reader of files a user names: a FIFO, a device, a folder and a file above the cap are refused without a
// blocking read, each with its own reason; a regular file within the cap is read whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string templ = (fs::temp_directory_path() / "zp-file-read-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path = templ;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(FileRead, EachRefusalSaysWhatThePathIs) {
    Folder d;
    ASSERT_EQ(::mkfifo((d.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", d.path / "zero");
    fs::create_directories(d.path / "folder");
    std::ofstream(d.path / "big") << "x";
    fs::resize_file(d.path / "big", (size_t(3) << 30));  // sparse: nothing of it is written or read
    std::ofstream(d.path / "small") << "abc";
    const struct {
        const char* name;
        FileReadFault fault;
        std::string problem;
    } cases[] = {
        {"fifo", FileReadFault::not_regular, "is a FIFO, not a regular file"},
        {"zero", FileReadFault::not_regular, "is a device, not a regular file"},
        {"folder", FileReadFault::not_regular, "is a folder, not a regular file"},
        {"big", FileReadFault::too_large, "is 3221225472 bytes long, more than the 1 MiB allowed"},
        {"missing", FileReadFault::cannot_open, "cannot be opened (No such file or directory)"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        FileReadError error;
        EXPECT_FALSE(platform_read_regular_file(d.path / c.name, size_t(1) << 20, out, &error)) << c.name;
        EXPECT_EQ(error.fault, c.fault) << c.name;
        EXPECT_EQ(platform_file_read_problem(error), c.problem) << c.name;
        EXPECT_EQ(platform_regular_file_problem(d.path / c.name, size_t(1) << 20), c.problem) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
    std::string out;
    FileReadError error;
    ASSERT_TRUE(platform_read_regular_file(d.path / "small", 3, out, &error));
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(error.fault, FileReadFault::none);
    EXPECT_EQ(platform_regular_file_problem(d.path / "small", 3), "");
    // One byte over the cap is over it; the cap's unit is said as it was given.
    EXPECT_FALSE(platform_read_regular_file(d.path / "small", 2, out, &error));
    EXPECT_EQ(platform_file_read_problem(error), "is 3 bytes long, more than the 2 bytes allowed");
}
