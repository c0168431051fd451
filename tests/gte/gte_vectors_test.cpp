// The console's register results for every GTE command: 575 recorded vectors, each 64 register writes
// through the move instructions, one command, and the 64 registers read back.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gte_test_util.h"

namespace {

// Vectors without a command line test the register moves alone: written, then read back.
constexpr const char* kMovesOnly = "MovesOnly";

// Registers 0 to 31 of in and out are the GTE data registers and 32 to 63 the control registers,
// so control register 5 is at index 37. A register the log doesn't list stays zero.
struct Vector {
    int number = 0;
    std::string command_line = "(no command: register moves only)";
    std::string name = kMovesOnly;
    bool has_command = false;
    uint32_t instruction = 0;
    uint32_t in[64] = {};
    uint32_t out[64] = {};
};

// Tries each line against the known forms in turn; register and command lines belong to the latest
// "Test" line. A line that fits no form discards everything read so far: the result is empty and
// *error says why. On success *error is left untouched.
std::vector<Vector> load_vectors(std::string* error) {
    const std::string path = std::string(ZP_SHARED_DIR) + "/fixtures/gte/gte_vectors.log";
    std::ifstream file(path);
    std::vector<Vector> vectors;
    if (!file) {
        *error = "cannot open " + path;
        return vectors;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned reg, value, cmd;
        int sf, lm, tx, vx, mx, number;
        // Room for the 15 characters %15s may store, plus the terminator.
        char name[16];
        if (std::sscanf(line.c_str(), "Test %d", &number) == 1) {
            vectors.emplace_back();
            vectors.back().number = number;
        } else if (vectors.empty()) {
            *error = "line before the first test: " + line;
            return {};
        } else if (std::sscanf(line.c_str(), "> r[%u] = %x", &reg, &value) == 2 && reg < 64) {
            // The reg < 64 test above guards this index; a larger number falls through to the
            // unreadable-line error.
            vectors.back().in[reg] = value;
        } else if (std::sscanf(line.c_str(), "< r[%u] = %x", &reg, &value) == 2 && reg < 64) {
            vectors.back().out[reg] = value;
        } else if (std::sscanf(line.c_str(), "GTE %x %15s (sf=%d, lm=%d, tx=%d, vx=%d, mx=%d)", &cmd, name, &sf, &lm,
                               &tx, &vx, &mx) == 7) {
            Vector& v = vectors.back();
            v.command_line = line;
            v.name = name;
            v.has_command = true;
            // The log gives tx before vx and mx, while command_word takes mx, v, cv, hence the
            // changed order.
            v.instruction = gte_test::command_word(cmd, sf, lm, mx, vx, tx);
        } else {
            *error = "unreadable line: " + line;
            return {};
        }
    }
    return vectors;
}

// The log is parsed once, on the first call. The error persists, so every test that calls this
// fails, not just the first.
const std::vector<Vector>& vectors() {
    // Must be declared before `all`, whose initializer writes to it.
    static std::string error;
    static const std::vector<Vector> all = load_vectors(&error);
    if (!error.empty()) ADD_FAILURE() << error;
    return all;
}

// `got` must hold 64 values in the order of Vector::out.
std::string describe(const Vector& v, const uint32_t* got) {
    std::ostringstream os;
    os << "Test " << v.number << ": " << v.command_line << "\n";
    char buf[96];
    for (int i = 0; i < 64; ++i) {
        std::snprintf(buf, sizeof buf, "  r[%2d] in 0x%08x  expected 0x%08x  got 0x%08x%s\n", i, v.in[i], v.out[i],
                      got[i], v.out[i] == got[i] ? "" : "   <-- differs");
        os << buf;
    }
    return os.str();
}

class GteVectors : public ::testing::TestWithParam<const char*> {
protected:
    // These settings live outside CPUState, so the fresh context made for each vector doesn't
    // reset them.
    void SetUp() override { gte_test::reset_projection_settings(); }
};

TEST(GteVectorFile, HoldsAllVectors) {
    EXPECT_EQ(vectors().size(), 575u);
    std::map<std::string, int> per_command;
    for (const Vector& v : vectors()) ++per_command[v.name];
    EXPECT_EQ(per_command.size(), 23u) << ::testing::PrintToString(per_command);  // 22 commands, moves only
    // 23 names with 25 vectors each make the 575.
    for (const auto& [name, count] : per_command) EXPECT_EQ(count, 25) << name;
}

TEST_P(GteVectors, MatchTheConsole) {
    int ran = 0;
    for (const Vector& v : vectors()) {
        if (v.name != GetParam()) continue;
        ++ran;
        CPUState ctx{};
        for (uint32_t i = 0; i < 32; ++i) gte_write_data(&ctx, i, v.in[i]);
        for (uint32_t i = 0; i < 32; ++i) gte_write_ctrl(&ctx, i, v.in[32 + i]);
        if (v.has_command) gte_execute(&ctx, v.instruction);
        uint32_t got[64];
        for (uint32_t i = 0; i < 32; ++i) got[i] = gte_read_data(&ctx, i);
        for (uint32_t i = 0; i < 32; ++i) got[32 + i] = gte_read_ctrl(&ctx, i);
        // All 64 registers are compared before the one expectation, so a failing vector prints a
        // single full table.
        bool same = true;
        for (int i = 0; i < 64; ++i) same = same && got[i] == v.out[i];
        EXPECT_TRUE(same) << describe(v, got);
    }
    // Without this, a parameter that matches no vector name would pass having tested nothing.
    EXPECT_GT(ran, 0);
}

// Each parameter must equal a name in the log and also serves as the test's name, which allows no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(AllCommands, GteVectors,
                         ::testing::Values("RTPS", "NCLIP", "OP", "DPCS", "INTPL", "MVMVA", "NCDS", "CDP", "NCDT",
                                           "NCCS", "CC", "NCS", "NCT", "SQR", "DCPL", "DPCT", "AVSZ3", "AVSZ4", "RTPT",
                                           "GPF", "GPL", "NCCT", kMovesOnly),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
