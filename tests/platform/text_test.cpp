#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, TrimDropsOnlyTheNamedBlanksAtBothEnds) {
    struct Case {
        std::string in;
        const char* blanks;
        const char* out;
    };
    const Case cases[] = {
        {" \t\r\na b\n", kTextBlanks, "a b"},
        {"\v\fx\f\v", kTextBlanks, "x"},
        {"\v\fx\f\v", " \t\r\n", "\v\fx\f\v"},  // a narrower set keeps the others
        {" \t ", kTextBlanks, ""},
        {"", kTextBlanks, ""},
        {" a\tb ", " ", "a\tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_trim(c.in, c.blanks), c.out) << c.in;
}

TEST(Text, JsonStringsEscapeWithinTheTextsLength) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\\c\td\x01\xC3\xA9", "\"a\\\"b\\\\c\\u0009d\\u0001\xC3\xA9\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},  // a NUL inside the text is escaped, not an end
        {"\xC3", "\"\\u00C3\""},                    // a sequence cut by the end of the text is no UTF-8
        {"\xE2\x82", "\"\\u00E2\\u0082\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_quoted(c.in), c.out) << c.in;
    char small[4];
    EXPECT_EQ(json_escape_bounded(small, sizeof small, std::string("\xE2\x82\xAC", 3)), 3u);
    EXPECT_STREQ(small, "\xE2\x82\xAC");
    EXPECT_EQ(json_escape_bounded(small, sizeof small, "ab\n"), 2u);
    EXPECT_STREQ(small, "ab");
}

}  // namespace
