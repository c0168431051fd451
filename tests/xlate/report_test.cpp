// Pictures of text replaced after VRAM uploads through the GPU's port, and the JSON report: its captures for
// table authors, the reload that takes a newly translated string off the to-do list, and its limits in a small
// buffer.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/xlate/xlate_fixture.h"

namespace {

using namespace xlate_test;

// A 16x8 picture: the source of the patch at (64, 32), and its replacement.
uint16_t source_pixel(int x, int y) { return uint16_t(0x1000 + y * 16 + x); }
uint16_t replacement_pixel(int x, int y) { return uint16_t(0x7C00 | (y * 16 + x)); }

std::string picture_hex(uint16_t (*pixel)(int, int)) {
    std::string s;
    char four[5];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint16_t v = pixel(x, y);
            std::snprintf(four, sizeof four, "%02x%02x", v & 0xFF, v >> 8);
            s += four;
        }
    return s;
}

// An upload through GP0 0xA0 of the rectangle, with the pixels the function gives (relative to the patch).
void upload(int x, int y, int w, int h, uint16_t (*pixel)(int, int)) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
    std::vector<uint16_t> px;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) px.push_back(pixel(x + i - 64, y + j - 32));
    if (px.size() % 2) px.push_back(0);
    for (size_t i = 0; i < px.size(); i += 2) gpu_write_gp0(uint32_t(px[i]) | uint32_t(px[i + 1]) << 16);
}

uint16_t outside(int, int) { return 0x0421; }
uint16_t source_or_outside(int x, int y) {
    return x >= 0 && x < 16 && y >= 0 && y < 8 ? source_pixel(x, y) : outside(x, y);
}

bool holds(uint16_t (*pixel)(int, int)) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            if (gr_vram_read(64 + x, 32 + y) != pixel(x, y)) return false;
    return true;
}

class XlateVram : public XlateTest {
protected:
    void SetUp() override {
        XlateTest::SetUp();
        gpu_init();
    }
};

// An upload that holds the patch's rectangle with its pixels gets the replacement; uploading other pixels or
// covering only part of the rectangle leaves it; uploading the original again replaces it again.
TEST_F(XlateVram, UploadsOfThePictureAreReplaced) {
    ProjectRoot root;
    root.write("t.toml", "[[vram_patch]]\nx = 64\ny = 32\nw = 16\nh = 8\nsrc_hex = \"" + picture_hex(source_pixel) +
                             "\"\nen_hex = \"" + picture_hex(replacement_pixel) + "\"\n");
    load(root, "en");
    upload(60, 30, 24, 12, source_or_outside);
    EXPECT_TRUE(holds(replacement_pixel));
    EXPECT_EQ(gr_vram_read(63, 32), 0x0421);
    upload(0, 0, 1, 1, outside);
    EXPECT_TRUE(holds(replacement_pixel));

    upload(64, 32, 16, 7, source_or_outside);
    upload(64, 39, 16, 1, source_or_outside);
    EXPECT_TRUE(holds(source_pixel)) << "two uploads of parts are no upload of the picture";
    upload(64, 32, 16, 8, source_or_outside);
    EXPECT_TRUE(holds(replacement_pixel));

    // The report's forced pass finds nothing left to replace, and counts what the uploads did.
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":64,\"y\":32,\"w\":16,\"h\":8,\"applied\":2}]}");
    upload(64, 32, 16, 7, source_or_outside);
    upload(64, 39, 16, 1, source_or_outside);
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":64,\"y\":32,\"w\":16,\"h\":8,\"applied\":3}]}");
    EXPECT_TRUE(holds(replacement_pixel));
}

using XlateReport = XlateTest;

// With capture on, the untranslated strings are listed with their bytes; an entry for one and a reload take it
// off the to-do list (the full list marks it translated) and its later uses are redirected.
TEST_F(XlateReport, TodoListsUntranslatedCapturesUntilAReloadTranslatesThem) {
    const Bytes text = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B};  // katakana
    ProjectRoot root;
    root.write("a.toml", "[[entry]]\nsrc_hex = \"8342834383448345\"\nen = \"other\"\n");
    load(root, "en", true);
    put(0x800A0000u, concat(concat({0}, text), {0}));
    EXPECT_EQ(dispatch(0x800A0001u).a[0], 0x800A0001u);
    std::string todo = report("todo");
    const size_t at = todo.find("\"addr\":\"800a0001\",\"pc\":\"80012340\",\"ra\":\"80015678\",\"len\":8,\"count\":");
    ASSERT_NE(at, std::string::npos) << todo;
    EXPECT_EQ(todo.find(",\"term\":\"nul\",\"xl\":false,\"hex\":\"835e83438367838b\"}", at), todo.find(",\"term\"", at))
        << todo;
    EXPECT_EQ(todo.front(), '[');
    EXPECT_EQ(todo.back(), ']');

    root.write("b.toml", "[[entry]]\nsrc_hex = \"835e83438367838b\"\nen = \"Title\"\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":2}");
    ::testing::internal::GetCapturedStderr();
    todo = report("todo");
    EXPECT_EQ(todo.find("835e83438367838b"), std::string::npos) << todo;
    EXPECT_NE(report("all").find("\"xl\":true,\"hex\":\"835e83438367838b\""), std::string::npos);
    EXPECT_EQ(dispatch(0x800A0001u).a[0], kScratch);
    EXPECT_EQ(hex(get(kScratch, 11)), "827382898294828C828500");
}

// The state object; the glyph list escapes its texts as JSON strings.
TEST_F(XlateReport, StatsAndGlyphs) {
    ProjectRoot root;
    root.write("t.toml", "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8342\"\nwidth = 4\nen = \"a\\\"b\\\\c\\nd\"\n"
                         "[[entry]]\nsrc_hex = \"8342834383448345\"\nen = \"x\"\n");
    load(root, "en", true);
    const std::string stats = report(nullptr);
    EXPECT_EQ(stats.rfind("{\"lang\":\"en\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_captured\":",
                          0),
              0u)
        << stats;
    EXPECT_NE(stats.find(",\"glyph_labels\":1,\"glyph_patched\":0,\"glyph_pending\":1,\"vram_patches\":0,"
                         "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}"),
              std::string::npos)
        << stats;
    EXPECT_EQ(report("glyph"),
              "[{\"addr\":\"80050000\",\"width\":4,\"patched\":false,\"en\":\"a\\\"b\\\\c\\u000Ad\"}]");
}

// In a small buffer the lists stop adding entries at their thresholds and still close their brackets; nothing
// is written past the buffer, whatever the query, and the text is terminated within it.
TEST_F(XlateReport, SmallBuffersHoldWhatFits) {
    ProjectRoot root;
    std::string tables;
    for (int i = 0; i < 8; ++i) {
        char g[160];
        std::snprintf(g, sizeof g, "[[glyph_label]]\naddr = 0x%08X\nsrc_hex = \"8342\"\nen = \"x\"\n",
                      0x80050000 + 16 * i);
        tables += g;
    }
    root.write("t.toml", tables);
    load(root, "en", true);
    for (int i = 0; i < 6; ++i) {  // six distinct captures, 80 bytes each
        Bytes text;
        for (int k = 0; k < 40; ++k) text.insert(text.end(), {0x82, uint8_t(0xA0 + (k + i) % 8)});
        put(0x800B0000u + 0x100u * i, concat(concat({0}, text), {0}));
        dispatch(0x800B0001u + 0x100u * i);
    }
    const auto count = [](const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    // The list starts another capture only while the text has not passed size - 512 (other tests of this
    // program may have added captures of their own, listed in any order).
    const long long captured = report_number(report("stats"), "distinct_captured");
    ASSERT_GE(captured, 6);
    for (int size : {700, 900, 1200}) {
        std::vector<char> buf(size_t(size) + 64, '#');
        const int32_t n = text_xlate_debug_json("all", buf.data(), size);
        const std::string s(buf.data(), size_t(n));
        EXPECT_EQ(s.back(), ']') << size;
        size_t listed = 0, at = 0;
        for (size_t next; (next = s.find("{\"hash\"", at)) != std::string::npos; at = next + 1, ++listed)
            EXPECT_LE(long(next - (listed ? 1 : 0)), size - 512) << size << "\n" << s;
        EXPECT_GE(listed, 1u);
        EXPECT_LT(listed, size_t(captured));
        EXPECT_GT(long(s.size() - 1), size - 512) << "stopped early: " << s;
        EXPECT_EQ(buf[size_t(n)], '\0');
        EXPECT_EQ(std::string(buf.data() + size, 64), std::string(64, '#'));
    }
    // Glyph labels take 80 characters each: another while the text has not passed size - 256.
    std::vector<char> buf(400 + 64, '#');
    std::string s(buf.data(), size_t(text_xlate_debug_json("glyph", buf.data(), 400)));
    EXPECT_EQ(count(s, "\"addr\""), 3u) << s;
    EXPECT_EQ(s.back(), ']');
    for (const char* query : {"stats", "glyph", "all", "todo", "vpatch", "reload"})
        for (int size : {1, 2, 17, 100}) {
            std::vector<char> small(size_t(size) + 16, '#');
            ::testing::internal::CaptureStderr();
            const int32_t n = text_xlate_debug_json(query, small.data(), size);
            ::testing::internal::GetCapturedStderr();
            EXPECT_LT(n, size) << query;
            EXPECT_EQ(small[size_t(n)], '\0') << query;
            EXPECT_EQ(std::string(small.data() + size, 16), std::string(16, '#')) << query << " " << size;
        }
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    char one = '#';
    EXPECT_EQ(text_xlate_debug_json("stats", &one, 0), 0);
    EXPECT_EQ(one, '#');
}

}  // namespace
