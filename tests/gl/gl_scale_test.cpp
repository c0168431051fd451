// The internal-scale decision: how much of a requested scale the GPU's size limit and the memory budget allow,
// when the high-resolution window takes over, what the log says, and the largest scale the report offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl/gl_renderer.h"

namespace {

// Checks the scale decision through a table and a few direct calls, without starting a renderer. A
// ScaleCase pairs a GPU limit and environment variables with the expected decision and log; the
// parameterised test applies the variables, captures stdout around one call and compares both. The
// variables are process-wide, so each test that asks for a decision first sets or clears all
// three. The remaining tests query the largest scale to offer and the answer given while no
// renderer is ready.
struct ScaleCase {
    const char* name;
    int requested;
    int limit;              // every GPU limit reports this
    const char* budget_mb;  // PSX_GL_VRAM_BUDGET_MB, null = unset
    const char* window;     // PSX_GL_HIRES_WINDOW, null = unset
    const char* max_dim;    // PSX_GL_MAX_DIM, null = unset
    GlScaleDecision want;
    const char* log;  // a line the log must hold, "" = the log must be empty
};

// Unset and empty are separate cases in the table, so null has to remove the variable; this also
// clears what the previous case left behind.
void set_or_unset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// 64-bit, because 2048 * kMiB is 2^31, one more than a 32-bit int holds.
constexpr uint64_t kMiB = 1ull << 20;

// The full-VRAM surface is 1024 wide, so a limit of 8192 allows 8x and 3000 allows 2x. In the
// expected decision {16, 1, 1, 0, ...} the displayed area is at 16x, VRAM at 1x, the window is on
// and nothing was clamped. In the clamp messages reason 1 is the texture limit, 2 the budget and 4
// the ceiling, so 3 names the first two together. A limit or budget of 0 does not restrict.
const ScaleCase kCases[] = {
    {"FitsAtEight", 8, 8192, nullptr, nullptr, nullptr, {8, 8, 0, 0, 8192, 2048 * kMiB}, ""},
    {"TextureLimitTakesTheWindow",
     16,
     8192,
     nullptr,
     nullptr,
     nullptr,
     {16, 1, 1, 0, 8192, 2048 * kMiB},
     "kelvardin: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture 8192, budget 2048 "
     "MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)\n"},
    {"WindowRefusedClampsToTheLimit",
     16,
     8192,
     nullptr,
     "0",
     nullptr,
     {8, 8, 0, 1, 8192, 2048 * kMiB},
     "kelvardin: GL internal scale 16x clamped to 8x (texture limit; GPU max texture 8192, budget 2048 MiB)\n"},
    {"BudgetLowersTheFullSurfaceAndTheWindowWins",
     8,
     16384,
     "64",
     nullptr,
     nullptr,
     {7, 1, 1, 1, 16384, 64 * kMiB},
     "(high-resolution window)"},
    {"BudgetClampWithoutWindow",
     8,
     16384,
     "64",
     "0",
     nullptr,
     {4, 4, 0, 2, 16384, 64 * kMiB},
     "clamped to 4x (memory budget; GPU"},
    {"LimitAndBudgetBothNamed",
     16,
     8192,
     "64",
     "0",
     nullptr,
     {4, 4, 0, 3, 8192, 64 * kMiB},
     "kelvardin: GL internal scale 16x clamped to 4x (texture limit, memory budget; GPU max texture 8192, budget 64 "
     "MiB)\n"},
    {"BadBudgetKeepsTheDefault", 2, 16384, "12x", nullptr, nullptr, {2, 2, 0, 0, 16384, 2048 * kMiB}, ""},
    {"EmptyBudgetKeepsTheDefault", 2, 16384, "", nullptr, nullptr, {2, 2, 0, 0, 16384, 2048 * kMiB}, ""},
    {"ZeroBudgetRemovesIt", 2, 16384, "0", nullptr, nullptr, {2, 2, 0, 0, 16384, 0}, ""},
    {"MaxDimCannotRaiseTheLimit", 4, 2048, nullptr, "0", "99999", {2, 2, 0, 1, 2048, 2048 * kMiB}, "texture limit"},
    {"MaxDimLowersTheLimit", 4, 16384, nullptr, "0", "3000", {2, 2, 0, 1, 3000, 2048 * kMiB}, "clamped to 2x"},
    {"RequestOfOneNeverLogsNorWindows", 1, 512, nullptr, "1", nullptr, {1, 1, 0, 0, 512, 2048 * kMiB}, ""},
    {"AlwaysWindowWhenAsked",
     2,
     16384,
     nullptr,
     "1",
     nullptr,
     {2, 1, 1, 0, 16384, 2048 * kMiB},
     "(high-resolution window)"},
    {"CeilingOf32", 40, 0, "0", "0", nullptr, {32, 32, 0, 4, 0, 0}, "clamped to 32x (ceiling; GPU"},
};

class ScaleDecision : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleDecision, FollowsLimitBudgetAndWindowRules) {
    const ScaleCase& c = GetParam();
    set_or_unset("PSX_GL_VRAM_BUDGET_MB", c.budget_mb);
    set_or_unset("PSX_GL_HIRES_WINDOW", c.window);
    set_or_unset("PSX_GL_MAX_DIM", c.max_dim);
    GlScaleDecision got{};
    testing::internal::CaptureStdout();
    gl_renderer_decide_scale_for_test(c.requested, c.limit, c.limit, c.limit, c.limit, &got);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.out_scale, c.want.out_scale);
    EXPECT_EQ(got.hr_scale, c.want.hr_scale);
    EXPECT_EQ(got.windowed, c.want.windowed);
    EXPECT_EQ(got.clamp_reason, c.want.clamp_reason);
    EXPECT_EQ(got.max_dim, c.want.max_dim);
    EXPECT_EQ(got.budget, c.want.budget);
    // Table entries may be fragments of the message, hence the search. An empty entry needs its
    // own branch, since find("") succeeds on any log.
    if (*c.log)
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    else
        EXPECT_EQ(log, "");
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// binds the table's name column.
INSTANTIATE_TEST_SUITE_P(Table, ScaleDecision, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

// Zero and negative limits are ignored: of 16384, 0, 4096 and -1 the decision uses 4096, and 4096
// / 1024 = 4 just admits the request.
TEST(ScaleDecision, SmallestPositiveLimitDecides) {
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_HIRES_WINDOW");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    GlScaleDecision got{};
    testing::internal::CaptureStdout();
    gl_renderer_decide_scale_for_test(4, 16384, 0, 4096, -1, &got);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.max_dim, 4096);
    EXPECT_EQ(got.out_scale, 4);
}

// The ceiling still holds with the window: 32768 / 512 = 64 is reported as 32. A budget of one
// byte still leaves 1x.
TEST(ScaleReport, LargestAllowedScale) {
    struct {
        int limit;
        uint64_t budget;
        int want;
    } const cases[] = {
        {8192, 2048 * kMiB, 16},  // the window reaches 8192 / 512
        {8192, 0, 16},
        {0, 0, 32},
        {0, 4096 * kMiB, 32},
        {0, 64 * kMiB, 4},
        {0, 1, 1},
        {1024, 64 * kMiB, 2},
        {32768, 2048 * kMiB, 32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gl_renderer_max_scale_for(c.limit, c.budget), c.want) << c.limit << " " << c.budget;
}

// Relies on no earlier test in the program having left a renderer running. A null output is
// accepted and also returns 0.
TEST(ScaleReport, NotReadyReportsNoEffectiveScale) {
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.effective_scale, 0);
    EXPECT_EQ(info.fbo_w, 0);
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

}  // namespace
