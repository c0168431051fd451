// The capture table's limit, in a program of its own: captures last for the whole run, so a full table would
// change what every other capture test of the same process sees.
#include "tests/xlate/xlate_fixture.h"

namespace {

using namespace xlate_test;

constexpr uint32_t kAt = 0x80100001u;

// Distinct katakana strings of three pairs: every one reads as Japanese text.
Bytes katakana(uint32_t i) {
    Bytes b;
    for (int k = 0; k < 3; ++k) {
        uint8_t trail = uint8_t(0x40 + i % 86);
        if (trail >= 0x7F) ++trail;
        b.push_back(0x83);
        b.push_back(trail);
        i /= 86;
    }
    return b;
}

using XlateCaptureLimit = XlateTest;

// The 60,001st distinct string is not recorded; repeats of recorded strings still count.
TEST_F(XlateCaptureLimit, TableHoldsSixtyThousandStrings) {
    ProjectRoot root;
    root.write("t.toml", "");
    load(root, "jp", true);
    put(kAt - 1, {0});
    for (uint32_t i = 0; i <= 60000; ++i) {
        put(kAt, concat(katakana(i), {0}));
        dispatch(kAt);
    }
    EXPECT_EQ(report_number(report("stats"), "distinct_captured"), 60000);
    put(kAt, concat(katakana(7), {0}));
    dispatch(kAt);
    dispatch(kAt);
    std::vector<char> buf(32u << 20);
    const std::string all(buf.data(), size_t(text_xlate_debug_json("all", buf.data(), int32_t(buf.size()))));
    // Built by appending: GCC's -Wrestrict misfires on chains of string additions here.
    std::string repeated = "\"count\":3,\"term\":\"nul\",\"xl\":false,\"hex\":\"";
    repeated.append(report_hex(katakana(7))).append("\"}");
    EXPECT_NE(all.find(repeated), std::string::npos);
    std::string refused = "\"";
    refused.append(report_hex(katakana(60000))).append("\"");
    EXPECT_EQ(all.find(refused), std::string::npos);
    EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 60000);
}

}  // namespace
