// The window's title as the window manager reads it, under a private X server, with the C locale (as a user
// without one set has it): a guest that stopped for good, and a disc the boot shell refused, are named after
// the title the window opened with, in both the UTF-8 and the legacy title property. The program runs as a
// child process from a private folder; the test watches the server for the title's change (no waiting on a
// clock), then reads it back with xprop as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "shell_test_support.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtureBin = fs::path(ZP_SHARED_DIR) / "fixtures/discs/240p/240pTestSuitePS1.bin";

// The 240p image with one directory record's identifier changed (its length byte precedes it).
std::string image_with_record_renamed(const std::string& identifier, size_t at_in_name, char to) {
    std::string image = read_text(kFixtureBin);
    int renamed = 0;
    for (size_t at = image.find(identifier); at != std::string::npos; at = image.find(identifier, at + 1))
        if (at > 0 && uint8_t(image[at - 1]) == identifier.size()) {
            image[at + at_in_name] = to;
            ++renamed;
        }
    EXPECT_EQ(renamed, 1) << identifier;
    return image;
}

std::string text_property(Display* d, Window w, Atom name, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &got_type, &format, &count, &after, &data) == Success &&
        data && got_type == type && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return text;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may go before its properties are read

std::string run_text(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class WindowTitle : public ::testing::Test {
protected:
    TempFolder t;
    Display* display = nullptr;
    pid_t child = -1;

    void SetUp() override {
        fs::create_directories(t / "bin" / "bios");
        fs::create_directories(t / "work");
        fs::copy_file(fs::path(ZP_BINARY_DIR) / "zorvane-port", t / "bin" / "zorvane-port");
        const fs::path rom = fs::path(ZP_BINARY_DIR) / "bios" / "zidizedo.bin";
        if (fs::exists(rom)) fs::copy_file(rom, t / "bin" / "bios" / "zidizedo.bin");
        display = XOpenDisplay(nullptr);
        if (display) XSetErrorHandler(ignore_x_errors);
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
    }

    // Starts the program in a window on the disc, under the C locale, long enough to be looked at; `threads`
    // turns OpenGL's render thread (1) and its present thread too (2) on.
    void start(const fs::path& cue, bool fps_readout = false, const char* renderer = "software", int threads = 0) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::chdir((t / "work").c_str()) != 0) ::_exit(127);
            const int out = ::open((t / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((t / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (const char* name :
                 {"LANG", "LANGUAGE", "LC_CTYPE", "LC_MESSAGES", "PSX_HEADLESS", "PSX_NETPLAY", "ZORVANE_PICKER_ANSWER",
                  "PS1_ZORVANE_FILL_SCREEN", "PSX_FPS_TELEMETRY", "PSX_RENDER_THREAD", "PSX_PRESENT_THREAD"})
                ::unsetenv(name);
            if (fps_readout) ::setenv("PSX_FPS_TELEMETRY", "1", 1);
            if (threads >= 1) ::setenv("PSX_RENDER_THREAD", "1", 1);
            if (threads >= 2) ::setenv("PSX_PRESENT_THREAD", "1", 1);
            ::setenv("LC_ALL", "C", 1);
            ::setenv("PATH", "/nonexistent", 1);
            ::setenv("SDL_VIDEODRIVER", "x11", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("ZORVANE_EXIT_AFTER_FRAMES", "100000", 1);
            const std::string exe = (t / "bin" / "zorvane-port").string(), disc = cue.string();
            ::execl(exe.c_str(), exe.c_str(), "--hidden-window", "--renderer", renderer, "--disc", disc.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Follows every window the server gets until one's UTF-8 title is the title it opened with plus the
    // suffix. Returns that window, or 0 when the program ended first or the guard ran out.
    Window wait_for_title_ending(const std::string& suffix, std::string* opened_with, std::string* now) {
        return wait_for_title(
            [&suffix](const std::string& title) {
                return title.size() > suffix.size() &&
                       !title.compare(title.size() - suffix.size(), suffix.size(), suffix);
            },
            opened_with, now);
    }

    template <typename Wanted>
    Window wait_for_title(Wanted wanted, std::string* opened_with, std::string* now) {
        const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        std::map<Window, std::string> first;
        auto check = [&](Window w) {
            const std::string title = text_property(display, w, net_name, utf8);
            if (title.empty()) return false;
            first.emplace(w, title);
            if (!wanted(title)) return false;
            *opened_with = first[w];
            *now = title;
            return true;
        };
        // Only a guard against a program that never gets there.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (std::chrono::steady_clock::now() < guard) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                Window w = 0;
                if (e.type == CreateNotify) {
                    w = e.xcreatewindow.window;
                    XSelectInput(display, w, PropertyChangeMask);
                    XSync(display, False);
                } else if (e.type == PropertyNotify && e.xproperty.atom == net_name) {
                    w = e.xproperty.window;
                }
                if (w && check(w)) return w;
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return 0;
            }
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 250);  // woken by the server; the timeout only looks at the child again
        }
        return 0;
    }
};

// A guest that stopped for good (the boot executable is missing: boot error 0x38A) and a disc the boot shell
// refused (neither SYSTEM.CNF nor PSX.EXE: its intro loops) are named in the title.
TEST_F(WindowTitle, NamesAStoppedGuestAndARefusedDiscWhateverTheLocale) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    ASSERT_NE(display, nullptr) << "needs an X server: run it through ctest (under xvfb-run)";
    struct Case {
        const char* name;
        std::string image;
        std::string suffix;
        std::string said;
    } cases[] = {
        {"stopped", image_with_record_renamed("240P.EXE;1", 3, 'Q'),
         " - stopped: BIOS: boot error 0x38A (the boot executable could not be loaded); the guest stops",
         "kelvardin: the guest stopped for good; the window shows it until it is closed\n"},
        {"refused", image_with_record_renamed("SYSTEM.CNF;1", 9, 'Q'), " - boot shell: disc refused (no boot file)",
         "kelvardin: the boot shell refused the disc; the window's title says why\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(t / "work" / "disc.bin", c.image);
        write_text(t / "work" / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
        start(t / "work" / "disc.cue");
        std::string opened_with, now;
        const Window w = wait_for_title_ending(c.suffix, &opened_with, &now);
        ASSERT_NE(w, 0u) << read_text(t / "out.txt") << read_text(t / "err.txt");
        EXPECT_EQ(now, opened_with + c.suffix);
        EXPECT_EQ(opened_with.find(" - stopped: "), std::string::npos) << opened_with;  // labelled once
        EXPECT_EQ(opened_with.find("disc refused"), std::string::npos) << opened_with;
        // What a user's tool reads: both title properties hold the whole text.
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
        const std::string props = run_text(std::string("xprop -id ") + id + " _NET_WM_NAME WM_NAME");
        EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"" + now + "\"\n"), std::string::npos) << props;
        EXPECT_NE(props.find("WM_NAME(STRING) = \"" + now + "\"\n"), std::string::npos) << props;
        ::kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        child = -1;
        EXPECT_NE(read_text(t / "out.txt").find(c.said), std::string::npos) << read_text(t / "out.txt");
    }
}

// Without a game configuration the window is named after the disc: the file its SYSTEM.CNF boots and its volume
// name, for the demo disc and the 240p suite alike (not the configured game's default title).
TEST_F(WindowTitle, ADiscWithoutAGameIsNamedByItsBootFileAndVolume) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    ASSERT_NE(display, nullptr) << "needs an X server: run it through ctest (under xvfb-run)";
    const struct Case {
        fs::path cue;
        const char* title;
    } cases[] = {{fs::path(ZP_BINARY_DIR) / "demo" / "demo.cue", "[DEMO.EXE] ZORVANE_DEMO"},
                 {kFixtureBin.parent_path() / "240pTestSuitePS1.cue", "[240P.EXE] 240pTestSuite"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue.string());
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
        start(c.cue);
        std::string opened_with, now;
        const Window w = wait_for_title([](const std::string&) { return true; }, &opened_with, &now);
        ASSERT_NE(w, 0u) << read_text(t / "out.txt") << read_text(t / "err.txt");
        EXPECT_EQ(opened_with, c.title);
        ::kill(child, SIGTERM);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        child = -1;
    }
}

// The frame-rate readout rewrites the title every second: it keeps the refusal the title names and adds its
// figures after it.
TEST_F(WindowTitle, TheFrameRateReadoutKeepsWhatTheTitleNames) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    ASSERT_NE(display, nullptr) << "needs an X server: run it through ctest (under xvfb-run)";
    write_text(t / "work" / "disc.bin", image_with_record_renamed("SYSTEM.CNF;1", 9, 'Q'));
    write_text(t / "work" / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    start(t / "work" / "disc.cue", true);
    const std::string label = " - boot shell: disc refused (no boot file)  [Game ";
    std::string opened_with, now;
    const Window w =
        wait_for_title([&label](const std::string& title) { return title.find(label) != std::string::npos; },
                       &opened_with, &now);
    ASSERT_NE(w, 0u) << read_text(t / "out.txt") << read_text(t / "err.txt");
    const size_t at = now.find(label);
    EXPECT_EQ(now.substr(0, at), opened_with.substr(0, opened_with.find("  [Game "))) << now;
    EXPECT_EQ(now.find(" - boot shell", at + 1), std::string::npos) << "named once: " << now;
}

// Another program destroying the window (a window manager's kill, `xdotool windowclose`) ends the run as closing
// it does: the normal shutdown, status 0, no X error. The disc the boot shell refuses keeps the program presenting
// frames into the window when it goes, on either renderer and from each of OpenGL's drawing threads (Mesa's
// software OpenGL then draws on into a window that is gone).
TEST_F(WindowTitle, AWindowAnotherProgramDestroysEndsTheRunNormally) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    ASSERT_NE(display, nullptr) << "needs an X server: run it through ctest (under xvfb-run)";
    write_text(t / "work" / "disc.bin", image_with_record_renamed("SYSTEM.CNF;1", 9, 'Q'));
    write_text(t / "work" / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const struct Case {
        const char* renderer;
        int threads;
        const char* said;  // what the program says of its drawing threads
    } cases[] = {{"software", 0, ""},
                 {"opengl", 0, "kelvardin: renderer = opengl"},
                 {"opengl", 1, "kelvardin: render thread on"},
                 {"opengl", 2, "kelvardin: present thread on"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " threads=" + std::to_string(c.threads));
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
        start(t / "work" / "disc.cue", false, c.renderer, c.threads);
        std::string opened_with, now;
        const Window w = wait_for_title_ending(" - boot shell: disc refused (no boot file)", &opened_with, &now);
        ASSERT_NE(w, 0u) << read_text(t / "out.txt") << read_text(t / "err.txt");
        XDestroyWindow(display, w);
        XSync(display, False);
        int status = -1;
        // Only a guard against a program that never ends; the server's events wake the wait.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (child > 0 && std::chrono::steady_clock::now() < guard) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
            }
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 250);
        }
        ASSERT_EQ(child, -1) << "still running after its window was destroyed\n" << read_text(t / "err.txt");
        const std::string err = read_text(t / "err.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
        EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
        const std::string out = read_text(t / "out.txt");
        EXPECT_NE(out.find("kelvardin: the window was destroyed by another program; shutting down\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
}

}  // namespace
