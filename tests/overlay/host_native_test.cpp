// End to end across runs: the host program loads its code blobs from an ISO; run 1 captures what it loads, the
// compile tool builds the cache, and run 2 loads the compiled objects when the dispatch first reaches their
// code and runs them natively, falling back to the interpreter where the code no longer matches. Every native
// run ends with the TTY output, registers, RAM and cycle count of the run that interprets everything.
// And within one run: with overlay_cache on, the overlay start-up captures, compiles with gcc in the background
// and hands the objects over while the program keeps running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHostGame[] =
    "[game]\nname = \"Overlay Host\"\nid = \"OVHOST\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80008000\"\n"
    "entry_pc = \"0x80008000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\n"
    "seeds = \"seeds.txt\"\n";

void sink(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

int run(std::vector<std::string> args, std::string* output) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    output->clear();
    return platform_run_capture(argv.data(), sink, output);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string tty() const {  // the guest's own lines, without the tools' and the capture's echo
        std::string t;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            if (line.rfind("tty: ", 0) != 0 && line.rfind("psx-exe-run: ", 0) != 0 && line.rfind("kelvardin", 0) != 0)
                t += line + "\n";
            at = end + 1;
        }
        return t;
    }
    std::string machine() const {
        const size_t at = out.find("psx-exe-run: machine ");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    long counter(const std::string& name) const {
        const std::regex r("psx-exe-run: overlay [^\\n]*\\b" + name + "=([0-9]+)");
        std::smatch m;
        return std::regex_search(out, m, r) ? std::stol(m[1].str()) : -1;
    }
    long driver(const std::string& key) const {  // a number of the compile driver's status
        const std::regex r("psx-exe-run: overlay compile status [^\\n]*\"" + key + "\":(-?[0-9]+)");
        std::smatch m;
        return std::regex_search(out, m, r) ? std::stol(m[1].str()) : -1000;
    }
};

class HostNative : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::umask(022);
        root = fs::current_path() / "host_native";
        fs::remove_all(root);
        fs::create_directories(root / "licenses");
        std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
        game = (root / "game.toml").string();
        std::ofstream(game) << kHostGame;
        const std::string captures = (root / "overlay_captures.json").string();
        ToolRun capture;
        capture.status = run({OV_EXE_RUN, "--frames", "120", "--disc", OV_HOST_ISO, "--overlay-captures", captures,
                              OV_HOST_EXE},
                             &capture.out);
        ASSERT_EQ(capture.status, 0) << capture.out;
        // tcc compiles everything the capture holds; gcc the blob's window alone (the host's own window takes it
        // tens of seconds).
        const std::string text = read_file(captures);
        const size_t at = text.find("\"load_addr\": \"0x80100000\"");
        ASSERT_NE(at, std::string::npos);
        const size_t open = text.rfind("  {\n", at), close = text.find("\n  }", at);
        const fs::path blob_only = root / "blob_only.json";
        std::ofstream(blob_only, std::ios::binary) << "[\n" << text.substr(open, close + 4 - open) << "\n]\n";
        for (const char* cache : {"cache_tcc", "cache_both"}) {
            std::string out;
            ASSERT_EQ(run({OV_COMPILER, "--captures", captures, "--cache", (root / cache).string(), "--game-id",
                           "OVHOST", "--game-config", game, "--include", OV_INCLUDE, "--tier", "tcc"},
                          &out),
                      0)
                << out;
        }
        std::string out;
        ASSERT_EQ(run({OV_COMPILER, "--captures", blob_only.string(), "--cache", (root / "cache_both").string(),
                       "--game-id", "OVHOST", "--game-config", game, "--include", OV_INCLUDE, "--tier", "gcc"},
                      &out),
                  0)
            << out;
        interpreted = second_run("cache_both", true);
        ASSERT_EQ(interpreted.status, 0) << interpreted.out;
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static ToolRun second_run(const char* cache, bool native_off, const char* env = nullptr) {
        ToolRun r;
        std::vector<std::string> args;
        if (native_off) args = {"/usr/bin/env", "PSX_OVERLAY_NATIVE_OFF=1"};
        if (env) args = {"/usr/bin/env", env};
        // Enough frames for the program to reach its final loop: the run then stops at the same instruction
        // whatever ran natively.
        for (const std::string& a : {std::string(OV_EXE_RUN), std::string("--frames"), std::string("450"),
                                     std::string("--disc"), std::string(OV_HOST_ISO), std::string("--game"), game,
                                     std::string("--overlay-cache"), (root / cache).string(), std::string(OV_HOST_EXE)})
            args.push_back(a);
        r.status = run(args, &r.out);
        return r;
    }

    static fs::path root;
    static std::string game;
    static ToolRun interpreted;
};
fs::path HostNative::root;
std::string HostNative::game;
ToolRun HostNative::interpreted;

TEST_F(HostNative, InterpretedRunLoadsButRunsNothingNatively) {
    EXPECT_NE(interpreted.tty().find("f_sum(4) = 0x0000001E\ndone\nidle\n"), std::string::npos) << interpreted.out;
    EXPECT_GE(interpreted.counter("loads"), 1);
    EXPECT_EQ(interpreted.counter("native"), 0);
    EXPECT_NE(interpreted.machine(), "");
}

// Native runs with the tcc tier alone and with both tiers: the blob's functions and the host's own run
// natively; the host's rewrite of the second blob's function makes its next call fail its CRC, and reloading the
// first blob validates its candidates again. Whatever ran natively, the guest sees exactly what the interpreter
// gives it.
TEST_F(HostNative, NativeRunsEndAsTheInterpretedRun) {
    for (const char* cache : {"cache_tcc", "cache_both"}) {
        const ToolRun native = second_run(cache, false);
        ASSERT_EQ(native.status, 0) << cache << "\n" << native.out;
        EXPECT_EQ(native.tty(), interpreted.tty()) << cache;
        EXPECT_EQ(native.machine(), interpreted.machine()) << cache << "\n" << native.out;
        EXPECT_GE(native.counter("loads"), 2) << cache << "\n" << native.out;
        EXPECT_GT(native.counter("native"), 0) << cache;
        EXPECT_GT(native.counter("stale"), 0) << cache;
        EXPECT_GT(native.counter("revalidations"), 0) << cache;
    }
}

// Shadow comparison over the whole run: each compiled function the program calls is compared with the
// interpreter on its first 32 calls (the loop's function 32 times, the others as often as they are called)
// without a divergence, then runs natively; the guest sees what the interpreter gives it.
TEST_F(HostNative, ShadowComparisonFindsNoDivergence) {
    for (const char* cache : {"cache_tcc", "cache_both"}) {
        const ToolRun shadow = second_run(cache, false, "PSX_OVERLAY_DIFF=1");
        ASSERT_EQ(shadow.status, 0) << cache << "\n" << shadow.out;
        EXPECT_EQ(shadow.counter("divergences"), 0) << cache << "\n" << shadow.out;
        EXPECT_EQ(shadow.counter("skipped"), 0) << cache;
        EXPECT_GE(shadow.counter("compared"), 32) << cache;
        EXPECT_GT(shadow.counter("native"), 0) << cache;
        EXPECT_EQ(shadow.tty(), interpreted.tty()) << cache;
        EXPECT_EQ(shadow.machine(), interpreted.machine()) << cache << "\n" << shadow.out;
    }
}

// One run with overlay_cache on: the start-up configures the built gcc command; at frame 120 autocapture
// writes a snapshot of the loaded code and hands it to the compile driver, which runs the real tool with gcc in
// the background; the announced objects are prepared off the emulation thread and committed one per frame, and
// the program's later calls of the first blob run natively. By frame 200 the compile has ended (the run waits
// there if it has not). The run ends as one that interprets everything with the same objects in the cache.
TEST(LiveCompile, CompilesInTheBackgroundAndRunsTheLaterCallsNatively) {
    ::umask(022);
    const fs::path root = fs::current_path() / "live_compile";
    fs::remove_all(root);
    fs::create_directories(root / "licenses");
    std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
    const std::string game = (root / "game.toml").string();
    std::ofstream(game) << kHostGame << "\n[runtime]\noverlay_cache = true\noverlay_backend = \"gcc\"\n";
    auto live_run = [&](const char* captures, std::vector<std::string> env) {
        std::vector<std::string> args = {"/usr/bin/env", "PSX_OVERLAY_CAPTURES=" + (root / captures).string()};
        args.insert(args.end(), env.begin(), env.end());
        for (const std::string a : {std::string(OV_EXE_RUN), std::string("--frames"), std::string("450"),
                                    std::string("--overlay-hand-over"), std::string("200"), std::string("--disc"),
                                    std::string(OV_HOST_ISO), std::string("--game"), game,
                                    std::string("--overlay-cache"), (root / "cache").string(),
                                    std::string(OV_HOST_EXE)})
            args.push_back(a);
        ToolRun r;
        r.status = run(args, &r.out);
        return r;
    };
    const ToolRun live = live_run("captures/overlay_captures.json", {});
    ASSERT_EQ(live.status, 0) << live.out;
    const std::string caps = (root / "captures" / "overlay_captures.json").string();
    for (const std::string& line :
         {"kelvardin: additive overlay capture store = " + caps + " (+ .d history)\n",
          std::string("kelvardin: gcc tier using bundled toolchain ("),
          "kelvardin: overlay autocompile enabled (gcc); cache=" + (root / "cache").string() + "; captures=" + caps + "\n"})
        EXPECT_NE(live.out.find(line), std::string::npos) << line << "\n" << live.out;
    EXPECT_NE(live.out.find("psx-exe-run: overlay autocapture triggers=1\n"), std::string::npos) << live.out;
    EXPECT_EQ(live.driver("runs"), 1) << live.out;
    EXPECT_EQ(live.driver("fails"), 0);
    EXPECT_EQ(live.driver("last_exit"), 0);
    EXPECT_EQ(live.driver("shard_result_seen"), 1);
    EXPECT_EQ(live.driver("shard_fail"), 0);
    EXPECT_GE(live.driver("shard_ok"), 2);  // the host's window and the first blob's at least
    EXPECT_EQ(live.driver("publish_prepare_count"), live.driver("shard_ok"));
    EXPECT_EQ(live.driver("publish_ready_highwater"), 1);  // one object waits for its frame at a time
    EXPECT_GE(live.counter("loads"), 2);
    EXPECT_GT(live.counter("native"), 0) << live.out;

    const ToolRun reference =
        live_run("captures_ref/overlay_captures.json", {"PSX_OVERLAY_NATIVE_OFF=1", "PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    EXPECT_EQ(reference.counter("native"), 0);
    EXPECT_NE(reference.tty().find("done\nidle\n"), std::string::npos) << reference.out;
    EXPECT_EQ(live.tty(), reference.tty());
    EXPECT_EQ(live.machine(), reference.machine()) << live.out << "\n" << reference.out;
    fs::remove_all(root);
}

}  // namespace
