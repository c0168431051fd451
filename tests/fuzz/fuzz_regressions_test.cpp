// Every input a fuzzing run found (tests/fuzz/regressions/<target>/) runs through its target in the
// ordinary build: none may crash, trip a check or end the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryRecordedInputRunsThroughItsTarget) {
    const fs::path root = fs::path(ZP_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
    std::set<std::string> known;
    size_t inputs = 0;
    for (const ZpFuzzTarget& t : zp_fuzz_targets()) {
        known.insert(t.name);
        const fs::path dir = root / t.name;
        if (!fs::is_directory(dir)) continue;
        std::set<fs::path> files;  // in name order, so a failure reproduces the same way
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.insert(e.path());
        for (const fs::path& f : files) {
            SCOPED_TRACE(f.string());
            std::ifstream in(f, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            t.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++inputs;
        }
    }
    // A folder named after no target would be skipped silently.
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
    EXPECT_GT(inputs, 0u);
}

// A fuzzing process runs many thousands of times: the machine it boots leaves nothing outside its scratch
// folder, which goes with the process.
TEST(FuzzRegressions, TheFuzzMachineLeavesNoFileOutsideItsScratchFolder) {
    const std::string name = "zp_test_" + std::to_string(::getpid()) + "_zero_bios.bin";
    const char* run_folder = std::getenv("ZP_TEST_RUN_FOLDER");
    const fs::path places[] = {run_folder ? fs::path(run_folder) : fs::current_path(), fs::temp_directory_path()};
    ASSERT_NE(zp_fuzz_reset_machine(), nullptr);
    for (const fs::path& place : places) EXPECT_FALSE(fs::exists(place / name)) << place;
}
