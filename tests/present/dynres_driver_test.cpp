// Dynamic resolution around the controllers: set-up from settings and environment, the per-frame sample
// against a scripted renderer and clock, forcing and the status report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl/frame_pacer.h"
#include "present/dynres.h"
#include "present/present.h"

namespace {

// A renderer whose scale follows every accepted step, refusing scales above `max_ok`.
struct FakeRenderer {
    int opengl = 1, ceiling = 4, scale = 4, max_ok = 32, rt_active = 0;
    // Only accepted scales are recorded, so a test can tell a refused request from a step that was
    // taken.
    std::vector<int> steps;
    DynresLedger ledger{};
    DynresRtCosts costs{};
    uint64_t wait_ns = 0;
};
FakeRenderer g_r;
// Fake time in microseconds: the clock below reports 1000000 ticks per second. It moves only when
// a frame or a fake sleep adds to it.
uint64_t g_now = 1;

// These lambdas capture nothing, so they convert to plain function pointers and reach their state
// through the global g_r. Resetting g_r therefore resets the renderer without installing it again.
const DynresRenderer kFakeRenderer = {
    [] { return g_r.opengl; },
    [] { return g_r.ceiling; },
    [](int s) {
        // A refusal returns before anything is written, so both the scale and the step list keep
        // their old values.
        if (s > g_r.max_ok) return 0;
        g_r.steps.push_back(s);
        g_r.scale = s;
        return 1;
    },
    [](DynresStats* out) {
        *out = DynresStats{};
        out->scale = g_r.scale;
        out->ceiling = g_r.ceiling;
    },
    [](DynresLedger* out) { *out = g_r.ledger; },
    [] { return g_r.rt_active; },
    [](int) {},
    [](DynresRtCosts* out) { *out = g_r.costs; },
    [] { return g_r.wait_ns; },
    [](uint64_t* g, uint64_t* c, uint64_t* n) { *g = *c = *n = 0; },
    [](int, double) {},
};
// Sleeping advances g_now instead of blocking, so many seconds of pacing run at once and give the
// same result each time.
const PresentClock kClock = {[] { return g_now; }, [] { return uint64_t(1000000); }, [] { return g_now / 1000; },
                             [](uint32_t ms) { g_now += uint64_t(ms) * 1000; }};

struct Env {
    const char* name;
    const char* value;  // null = unset
};

class DynresDriver : public testing::Test {
protected:
    void SetUp() override {
        g_r = FakeRenderer{};
        g_now = 1;
        dynres_set_renderer_for_test(&kFakeRenderer);
        present_set_clock_for_test(&kClock);
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("dynres_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        g_video_dynres = 1;
        g_video_dynres_env = -1;
        g_video_dynres_min = 720;
        g_video_dynres_min_env = 0;
        g_video_ref_lines = 240;
        // A variable set in the developer's shell would otherwise force a scale or open a trace in
        // every test.
        for (const char* n : {"PSX_DYNRES_FORCE", "PSX_DYNRES_TRACE"}) unsetenv(n);
    }
    void TearDown() override {
        // The trace has to be closed before the next line overwrites g_dynres, or its FILE pointer
        // would be lost. The comma expression closes it and yields null.
        g_dynres.trace = g_dynres.trace ? (std::fclose(static_cast<FILE*>(g_dynres.trace)), nullptr) : nullptr;
        g_dynres = DynresState{};
        dynres_set_renderer_for_test(nullptr);
        present_set_clock_for_test(nullptr);
        for (const char* n : {"PSX_DYNRES_FORCE", "PSX_DYNRES_TRACE"}) unsetenv(n);
        std::filesystem::remove_all(folder_);
    }
    // Applies the environment, runs the real set-up and returns what it printed on stdout; stderr
    // goes to err_. Variables stay set until a later call changes them or TearDown clears them, so
    // a null value is how a table case drops the one before it.
    std::string setup(std::vector<Env> env = {}) {
        for (const Env& e : env) e.value ? setenv(e.name, e.value, 1) : unsetenv(e.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        dynres_setup();
        err_ = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    // One guest frame at 60 Hz whose host work costs a + b·scale² of the period; the rest is pacing sleep.
    void frame(double a, double b, DynresFrameInput in = {}) {
        const uint64_t period = 16667;
        // Load is a fraction of the period. With a = 0.1 and b = 0.06 it is 0.1 + 0.06·16 = 1.06
        // at 4x and 0.1 + 0.06·9 = 0.64 at 3x.
        const double load = a + b * g_r.scale * g_r.scale;
        const uint64_t busy = uint64_t(load * period);
        g_now += std::max(period, busy);
        // Only the unused part of the period counts as waiting. At load 0.64 busy is 10666 ticks
        // and 6001 are added; at 1.06 the frame lasts 17667 ticks and nothing is added.
        if (busy < period) g_dynres.wait_ticks += period - busy;
        in.now = g_now;
        in.frequency = 1000000;
        in.period_ms = 16.667;
        in.game_started = 1;
        dynres_frame_sample(&g_dynres, &in);
        // Set after the sample, so the sample itself still sees the earlier value and can detect
        // the change from not started to started.
        g_dynres.game_started = 1;
    }
    std::filesystem::path folder_;
    std::string err_;  // what the last setup() wrote on stderr
};

// The floor is the requested lines divided by 240, rounded up and kept within 1 and the ceiling:
// 720 gives 3, 100 gives 1. A floor equal to the ceiling leaves the driver inert unless a scale is
// forced, and a forced scale below the floor is raised to it, as "3x" with floor 4 shows.
TEST_F(DynresDriver, SetupPrintsItsLineAndEngagesOnlyBetweenFloorAndCeiling) {
    struct Case {
        int opengl, ceiling, min_lines, requested;
        const char* force;
        const char* out;
        int active, level;
        const char* err = "";
    };
    const Case cases[] = {
        {1, 4, 720, 1, nullptr, "kelvardin: dynamic resolution on: 3x..4x (720..960 lines)\n", 1, 4},
        {1, 4, 960, 1, nullptr, "kelvardin: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n", 0,
         4},
        {1, 4, 100, 1, nullptr, "kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n", 1, 4},
        {1, 4, 240, 1, "3", "kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n", 1, 3},
        {1, 4, 960, 1, "3x", "kelvardin: dynamic resolution on: 4x..4x (960..960 lines)\n", 1, 4},
        {1, 4, 240, 1, "0", "kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n", 1, 4},
        {1, 4, 240, 1, "-2", "kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n", 1, 4},
        {1, 4, 240, 1, "max", "kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n", 1, 4,
         "kelvardin: PSX_DYNRES_FORCE=max not understood (a scale, 1..32)\n"},
        {1, 1, 720, 1, nullptr,
         "kelvardin: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
         "dual raster)\n",
         0, 0},
        {1, 0, 720, 0, nullptr, "", 0, 0},
        {0, 4, 720, 1, nullptr, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ceiling " << c.ceiling << " min " << c.min_lines << " force "
                                        << (c.force ? c.force : "-"));
        // Restores the scale to 4 and empties the step list, so the steps checked at the end
        // belong to this case alone.
        g_r = FakeRenderer{};
        g_r.opengl = c.opengl;
        g_r.ceiling = c.ceiling;
        g_video_dynres_min = c.min_lines;
        g_video_dynres = c.requested;
        EXPECT_EQ(setup({{"PSX_DYNRES_FORCE", c.force}}), c.out);
        EXPECT_EQ(err_, c.err);
        EXPECT_EQ(g_dynres.active, c.active);
        EXPECT_EQ(g_dynres.vb.level, c.level);
        // atoi reads the leading digits, so "3x" counts as 3, while "max", "0" and "-2" give no
        // positive number and leave the controllers unforced.
        const bool forced = c.force && std::atoi(c.force) > 0;
        EXPECT_EQ(g_dynres.vb.forced != 0, forced);
        EXPECT_EQ(g_dynres.rt.forced != 0, forced);
        // A forced start makes exactly one renderer step, even when the level equals the current
        // scale, as in the "3x" case.
        EXPECT_EQ(g_r.steps, forced ? std::vector<int>{c.level} : std::vector<int>{});
    }
}

// Lines are divided by the reference height and rounded up, so 720 gives 3 but 721 gives 4, and
// 2160 is 9 capped to a ceiling of 4. A request of -1 takes the second argument if it is set,
// otherwise the display height: 1080 / 240 = 4.5 becomes 5. A reference of 0 counts as 240.
TEST_F(DynresDriver, FloorFollowsTheRequestInLines) {
    struct Case {
        int request, ir_request, display, ref, ceiling, floor;
    };
    const Case cases[] = {
        {720, 0, 0, 240, 8, 3}, {721, 0, 0, 240, 8, 4},   {2160, 0, 0, 240, 4, 4},    {1, 0, 0, 240, 8, 1},
        {0, 0, 0, 240, 8, 1},   {-1, 0, 1080, 240, 8, 5}, {-1, 480, 1080, 240, 8, 2}, {-1, 0, 0, 240, 8, 1},
        {720, 0, 0, 0, 8, 3},   {480, 0, 0, 480, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dynres_floor_for(c.request, c.ir_request, c.display, c.ref, c.ceiling), c.floor)
            << c.request << " " << c.ir_request << " " << c.display << " " << c.ref;
}

// A file is replaced only if it is absent or already starts with the trace header. Anything else,
// even an empty file, keeps its content, and set-up reports that on stderr.
TEST_F(DynresDriver, TraceReplacesOnlyItsOwnFiles) {
    const std::string header = "t_s,level,load,late,vblank_hz,decision\n";
    struct Case {
        const char* name;
        const char* existing;  // null = no file
        bool traced;
    };
    const Case cases[] = {{"new", nullptr, true},
                          {"own", "t_s,level,load,late,vblank_hz,decision\n1.0,4,,,\n", true},
                          {"foreign", "my notes\n", false},
                          {"empty", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder_ / c.name).string();
        if (c.existing) std::ofstream(path) << c.existing;
        setup({{"PSX_DYNRES_TRACE", path.c_str()}});
        const std::string err = err_;
        EXPECT_EQ(g_dynres.trace != nullptr, c.traced);
        EXPECT_EQ(err.empty(), c.traced);
        // Closing flushes the header to disk before the file is read back. The pointer is then
        // cleared so that TearDown does not close it a second time.
        if (g_dynres.trace) std::fclose(static_cast<FILE*>(g_dynres.trace));
        g_dynres.trace = nullptr;
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        // The null name in the "new" case is never turned into a string, because that case is
        // traced and takes the header branch.
        EXPECT_EQ(text.str(), c.traced ? header : std::string(c.existing));
    }
    // A folder is not a trace either.
    setup({{"PSX_DYNRES_TRACE", folder_.string().c_str()}});
    EXPECT_NE(err_, "");
    EXPECT_EQ(g_dynres.trace, nullptr);
}

TEST_F(DynresDriver, SampleFollowsTheLoadDownAndBackUpAndTracesIt) {
    const std::string trace = (folder_ / "trace.csv").string();
    setup({{"PSX_DYNRES_TRACE", trace.c_str()}});
    ASSERT_TRUE(g_dynres.active);
    // Lowered only after setup(), so the floor expected below is still the 3 that came from 720
    // lines.
    g_video_dynres_min = 240;
    // Marks the game as already running, so the first sample does not see a game entry and start
    // its hold.
    g_dynres.game_started = 1;
    // A first sample only primes the snapshots.
    frame(0.1, 0.06);
    EXPECT_EQ(g_dynres.vb.win_frames, 0);
    // Loaded: 0.1 + 0.06·16 = 1.06 at 4x; the controller walks down until the frame fits.
    for (int i = 0; i < 60 * 20; ++i) frame(0.1, 0.06);
    EXPECT_LT(g_r.scale, 4);
    EXPECT_GE(g_r.scale, 3) << "floor 3 from 720 lines";
    const int loaded = g_r.scale;
    // The load stops: back to the ceiling.
    for (int i = 0; i < 60 * 30; ++i) frame(0.05, 0.01);
    EXPECT_EQ(g_r.scale, 4);
    EXPECT_LT(loaded, 4);
    std::stringstream text;
    // The driver still has the trace open here, so a row left in its stdio buffer would not be
    // found.
    text << std::ifstream(trace).rdbuf();
    const std::string csv = text.str();
    EXPECT_NE(csv.find("step 4->3"), std::string::npos) << csv.substr(0, 400);
    EXPECT_NE(csv.find("step 3->4"), std::string::npos);
    EXPECT_NE(csv.find(",busy"), std::string::npos);
}

// When two causes meet, the savestate load gives the text and the longer hold gives the length: 5
// s against a pending 2 s stays 5, while a movie's 1 s against 2 s becomes 2.
TEST_F(DynresDriver, HoldsCarryTheirReasonAndLength) {
    struct Case {
        const char* name;
        DynresFrameInput in;
        double pending;
        const char* text;
        double hold_s;
    };
    DynresFrameInput entry{};
    entry.game_started = 1;
    DynresFrameInput movie{};
    movie.game_started = 1;
    movie.movie_or_no_display = 1;
    DynresFrameInput ff{};
    ff.game_started = 1;
    ff.fast_forward = 1;
    const Case cases[] = {
        {"game entry", entry, 0.0, "game entry", 5.0},
        {"savestate load over game entry", entry, 2.0, "savestate load", 5.0},
        {"movie", movie, 0.0, "FMV or no display", 1.0},
        {"fast forward", ff, 0.0, "fast-forward", 1.0},
        {"savestate load", movie, 2.0, "savestate load", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_r = FakeRenderer{};
        setup();
        frame(0.1, 0.0);  // primes
        // Must follow frame(), which sets this flag to 1. The two entry cases put it back to 0, so
        // the next sample sees the game start; the others must not see that change.
        g_dynres.game_started =
            std::strcmp(c.name, "game entry") && std::strcmp(c.name, "savestate load over game entry");
        g_dynres.pending_hold_s = c.pending;
        DynresFrameInput in = c.in;
        g_now += 16667;
        in.now = g_now;
        in.frequency = 1000000;
        in.period_ms = 16.667;
        dynres_frame_sample(&g_dynres, &in);
        EXPECT_STREQ(g_dynres.hold_text, c.text);
        // hold_until is an absolute time in seconds, so the current time in microseconds is scaled
        // and subtracted to get the length.
        EXPECT_NEAR(g_dynres.vb.hold_until - double(g_now) / 1e6, c.hold_s, 1e-9);
    }
}

TEST_F(DynresDriver, RenderThreadStartHandsOverToItsController) {
    setup();
    g_video_dynres_min = 240;
    frame(0.1, 0.0);
    // Switched on between two samples, so the second one sees the render thread go from inactive
    // to active.
    g_r.rt_active = 1;
    frame(0.1, 0.0);
    EXPECT_EQ(g_dynres.render_thread_mode, 1);
    EXPECT_STREQ(g_dynres.hold_text, "render thread started");
    EXPECT_EQ(g_dynres.rt.level, 4);
    // The 240 lines set after setup() do not reach this floor; it is still 720 / 240 = 3.
    EXPECT_EQ(g_dynres.rt.floor, 3);
    EXPECT_GE(g_dynres.rt.hold_until - double(g_now) / 1e6, 1.0 - 1e-9);
    // Render cost 1.2 periods per frame, no back-pressure: the render-thread controller steps down.
    for (int i = 0; i < 60 * 3; ++i) {
        g_r.costs.frames += 1;
        // The counters are running totals in nanoseconds. Each frame adds 1.2 periods at 4x but
        // 1.2·9/16 = 0.675 at 3x, so a single step down is enough. The guest side stays at a load
        // of 0.1 and cannot be the cause.
        g_r.costs.render_ns += uint64_t(1.2 * 16667000 * g_r.scale * g_r.scale / 16);
        frame(0.1, 0.0);
    }
    EXPECT_EQ(g_r.scale, 3);
    EXPECT_EQ(g_dynres.rt.downs, 1u);
}

// A small JSON checker: objects of string keys to numbers, strings or objects.
struct Json {
    // Held by reference, so the checked string must outlive the checker. Reading s[i] at i ==
    // size() gives a null character, which matches no expected token, so truncated text fails
    // without separate length checks.
    const std::string& s;
    size_t i = 0;
    void ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool str() {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return ++i, true;
        }
        return false;
    }
    bool num() {
        const char* b = s.c_str() + i;
        char* e = nullptr;
        std::strtod(b, &e);
        // strtod leaves the end pointer at the start when it finds no number. Arrays and true,
        // false or null also end up here and are rejected.
        if (e == b) return false;
        i += size_t(e - b);
        return true;
    }
    bool value() {
        ws();
        if (i >= s.size()) return false;
        return s[i] == '{' ? object() : s[i] == '"' ? str() : num();
    }
    bool object() {
        if (s[i++] != '{') return false;
        ws();
        if (s[i] == '}') return ++i, true;
        for (;;) {
            ws();
            if (!str()) return false;
            ws();
            if (s[i++] != ':' || !value()) return false;
            ws();
            if (s[i] == '}') return ++i, true;
            // After a comma the loop demands another key, so a trailing comma before the closing
            // brace fails.
            if (s[i++] != ',') return false;
        }
    }
    // Trailing whitespace is allowed, but any other text after the closing brace fails the check.
    bool whole() { return object() && (ws(), i == s.size()); }
};

TEST_F(DynresDriver, StatusIsValidJsonInBothModesAndForceNeedsActivity) {
    // 960 lines make the floor 4, equal to the ceiling, so the driver is inert and a force request
    // must return -1 without touching the renderer.
    g_video_dynres_min = 960;
    setup();
    ASSERT_FALSE(g_dynres.active);
    EXPECT_EQ(psx_dynres_force(2), -1);
    EXPECT_TRUE(g_r.steps.empty());
    char buf[4096];
    ASSERT_GT(psx_dynres_status_json(buf, sizeof buf), 0);
    // The status is written as bare members with no outer braces, so they are added here to form
    // one object.
    std::string json = std::string("{") + buf + "}";
    EXPECT_TRUE(Json{json}.whole()) << json;
    EXPECT_NE(json.find("\"up_blocked\":{}"), std::string::npos);

    g_video_dynres_min = 240;
    setup();
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(g_r.scale, 2);
    // The block is stored as an end time for scale 3, and the status reports the seconds left:
    // 12.0 under the key "3".
    g_dynres.vb.hist.up_blocked_until[3] = double(g_now) / 1e6 + 12.0;
    psx_dynres_status_json(buf, sizeof buf);
    json = std::string("{") + buf + "}";
    EXPECT_TRUE(Json{json}.whole()) << json;
    EXPECT_NE(json.find("\"up_blocked\":{\"3\":12.0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"forced\":2"), std::string::npos);
    int active = 0, scale = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&active, &scale, &floor, &ceiling);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 4);

    g_dynres.render_thread_mode = 1;
    psx_dynres_status_json(buf, sizeof buf);
    json = std::string("{") + buf + "}";
    EXPECT_TRUE(Json{json}.whole()) << json;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(json.rfind("{\"mode\":\"render_thread\"", 0), 0u);
    // A refused change is not a step: the level stays asked for.
    g_r.max_ok = 2;
    g_dynres.render_thread_mode = 0;
    // The call returns the level asked for even though the renderer refuses anything above 2. The
    // scale and step_to keep the 2 from the last accepted step.
    EXPECT_EQ(psx_dynres_force(4), 4);
    EXPECT_EQ(g_r.scale, 2);
    EXPECT_EQ(g_dynres.step_to, 2);
}

}  // namespace
