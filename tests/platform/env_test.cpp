/*
 * Checks how environment variables are turned into switches and numbers, using one variable that
 * the tests set, change and finally unset. The table tests feed each value through that variable
 * and, where a call takes the text directly, to that call too, expecting the same answer from
 * both. Cached calls get a fresh cache for each row, since a filled one hides later changes to the
 * variable. The last test also captures standard error, where wrong values are reported.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kVar = "ZP_TEST_PLATFORM_SWITCH";

// How a case's value is named in a failure message.
std::string describe(const char* value) {
    // Null has to be handled before the append, which needs a real string. The quotes added below
    // keep an empty value or a leading space visible in the message.
    if (value == nullptr) return "<unset>";
    std::string text(1, '"');
    text.append(value);
    text.push_back('"');
    return text;
}

void set_var(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        // The last argument lets setenv overwrite; with 0 the value of the previous row would stay
        // in force.
        setenv(name, value, 1);
    }
}

struct SwitchCase {
    const char* value;  // null = unset
    int default_on;
    int default_off;
};

// Unset and empty give the default; otherwise only a leading '0' means off. So "00" and "0x10" are
// off, while " 0" is on because it starts with a space, and "no" and "off" are on as well.
TEST(PlatformEnv, SwitchRulesFollowTheFirstCharacter) {
    const SwitchCase cases[] = {
        {nullptr, 1, 0}, {"", 1, 0},    {"0", 0, 0},  {"00", 0, 0}, {"0x10", 0, 0}, {"1", 1, 1},
        {"2", 1, 1},     {"yes", 1, 1}, {"no", 1, 1}, {" 0", 1, 1}, {"off", 1, 1},  {"false", 1, 1},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(describe(c.value));
        set_var(kVar, c.value);
        int on_cache = -1;
        int off_cache = -1;
        EXPECT_EQ(platform_env_switch_default_on(kVar, &on_cache), c.default_on);
        EXPECT_EQ(platform_env_switch_default_off(kVar, &off_cache), c.default_off);
        EXPECT_EQ(on_cache, c.default_on);
        EXPECT_EQ(off_cache, c.default_off);
        EXPECT_EQ(platform_env_rule_default_on(c.value), c.default_on);
        EXPECT_EQ(platform_env_rule_default_off(c.value), c.default_off);
    }
    unsetenv(kVar);
}

TEST(PlatformEnv, SwitchIsReadOnceThenCached) {
    setenv(kVar, "1", 1);
    int on_cache = -1;
    int off_cache = -1;
    EXPECT_EQ(platform_env_switch_default_on(kVar, &on_cache), 1);
    EXPECT_EQ(platform_env_switch_default_off(kVar, &off_cache), 1);
    setenv(kVar, "0", 1);
    EXPECT_EQ(platform_env_switch_default_on(kVar, &on_cache), 1);
    EXPECT_EQ(platform_env_switch_default_off(kVar, &off_cache), 1);
    // A fresh cache sees the new value.
    int fresh = -1;
    EXPECT_EQ(platform_env_switch_default_on(kVar, &fresh), 0);
    unsetenv(kVar);
}

struct NumberCase {
    const char* value;
    long long expected;  // with fallback 77
};

// Parsing stops at the first character that does not fit: "300kb" gives 300, and "0777" is octal,
// 7*64 + 7*8 + 7 = 511. The fallback 77 comes back when no digits are found or the number is too
// large for the type.
TEST(PlatformEnv, NumbersDetectTheirBase) {
    const NumberCase cases[] = {
        {nullptr, 77},
        {"", 77},
        {"0", 0},
        {"10", 10},
        {"0x1F", 31},
        {"0X1f", 31},
        {"010", 8},
        {"0777", 511},
        {"-3", -3},
        {"  12", 12},
        {"300kb", 300},
        {"08", 0},  // octal stops at the 8, as the C library reads it
        {"abc", 77},
        {"x10", 77},
        {"-", 77},
        {"0xFFFFFFFF", 4294967295LL},
        {"99999999999999999999999", 77},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(describe(c.value));
        set_var(kVar, c.value);
        EXPECT_EQ(platform_env_number(kVar, 77), c.expected);
        EXPECT_EQ(platform_env_parse_number(c.value, 77), c.expected);
        PlatformEnvNumberCache cache;
        EXPECT_EQ(platform_env_number_cached(kVar, 77, &cache), c.expected);
    }
    unsetenv(kVar);
}

TEST(PlatformEnv, NumberIsReadOnceThenCached) {
    setenv(kVar, "0x40", 1);
    PlatformEnvNumberCache cache;
    EXPECT_EQ(cache.state, -1);
    EXPECT_EQ(platform_env_number_cached(kVar, 5, &cache), 64);
    setenv(kVar, "9", 1);
    EXPECT_EQ(platform_env_number_cached(kVar, 5, &cache), 64);
    unsetenv(kVar);
    // Even unsetting the variable does not disturb a filled cache, while the uncached call below
    // falls back to 5 at once.
    EXPECT_EQ(platform_env_number_cached(kVar, 5, &cache), 64);
    EXPECT_EQ(platform_env_number(kVar, 5), 5);
}

TEST(PlatformEnv, WholeNumberTakesDigitsOnlyAndReportsTheRest) {
    struct Case {
        const char* value;
        bool ok;
        unsigned long long expected;
    };
    const Case cases[] = {
        {nullptr, false, 0},
        {"", false, 0},
        {"0", true, 0},
        {"250", true, 250},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},  // one past the largest
        {"5s", false, 0},
        {" 5", false, 0},
        {"+5", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.value));
        set_var(kVar, c.value);
        // 7 is a marker: a refused value must leave the output untouched, which the check on out
        // relies on.
        unsigned long long out = 7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform_env_whole_number(kVar, &out), c.ok);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.ok ? c.expected : 7ull);
        // Only a value that is set and wrong is reported, with the variable's name and the value.
        if (c.value && !c.ok)
            EXPECT_NE(said.find(std::string("ignoring invalid ") + kVar + "='" + c.value + "'"), std::string::npos);
        else
            EXPECT_EQ(said, "");
    }
    unsetenv(kVar);
}

}  // namespace
