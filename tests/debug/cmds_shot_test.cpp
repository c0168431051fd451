// The screenshot, display-ring and wide-capture commands with the software renderer in process: the pictures
// decode to the display's pixels, paths are echoed escaped, and a failed write leaves no file.
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "debug/debug_png.h"
#include "widescreen/widescreen.h"
#include "platform/file_read.h"
#include "present/present.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/debug/cmds_support.h"
#include "tests/gpu/gpu_test_util.h"
#include "../support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A 320 x 240 15-bit display at VRAM (x0, y0).
void show_display(int x0, int y0) {
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
    gpu_write_gp1(0x07000000u | 0x10u | 0x100u << 10);
    gpu_write_gp1(0x05000000u | uint32_t(x0) | uint32_t(y0) << 10);
    gpu_write_gp1(0x03000000u);
}

void fill_vram_pattern() {
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) & 0x7FFF);
}

// The picture of a PNG as rgb bytes; empty when it does not decode.
std::vector<uint8_t> decode(const fs::path& path, int* w, int* h) {
    int comp = 0;
    stbi_uc* p = stbi_load(path.c_str(), w, h, &comp, 3);
    if (!p) return {};
    std::vector<uint8_t> out(p, p + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(p);
    return out;
}

// The display's own pixels, w x h from its origin.
std::vector<uint8_t> display_pixels(const GpuDisplayInfo& info, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &out[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&info, x, y, o, o + 1, o + 2);
        }
    return out;
}

std::string escaped(const std::string& text) {
    char out[2048];
    json_escape_string(out, sizeof out, text.c_str());
    return out;
}

class ShotCmds : public DebugCmds {
protected:
    void SetUp() override {
        DebugCmds::SetUp();
        gputest::reset_full_area();
        const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
        dir = fs::path(run ? run : fs::temp_directory_path().c_str()) / ("shots_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        DebugCmds::TearDown();
    }
    // The request line for a command writing to a path (one without quotes).
    static std::string with_path(const char* cmd, const fs::path& path, const char* more = "") {
        return strf("{\"cmd\":\"%s\",\"id\":9,\"path\":\"%s\"%s}", cmd, path.c_str(), more);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir;
};

TEST_F(ShotCmds, ScreenshotsDecodeToTheDisplaysPixels) {
    show_display(64, 16);
    fill_vram_pattern();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    const std::vector<uint8_t> want = display_pixels(info, 320, 240);
    // The renderer's own picture of the display (its colour expansion may differ from the scan-out's).
    std::vector<uint32_t> argb(320 * 240);
    ASSERT_GE(gr_render_display(argb.data(), 320 * 4, 64, 16, 320, 240), 320 * 240);
    std::vector<uint8_t> rendered;
    for (uint32_t p : argb) rendered.insert(rendered.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});

    struct Row {
        const char* cmd;
        const char* tail;  // the reply after path
        const std::vector<uint8_t>& picture;
    };
    const Row rows[] = {
        {"screenshot_file", ",\"width\":320,\"height\":240}\n", want},
        {"screenshot", ",\"width\":320,\"height\":240}\n", want},  // not native-wide: the plain screenshot
        // The software renderer at scale 1: the display's own size and scale 1, in the renderer's colours.
        {"screenshot_hires", ",\"width\":320,\"height\":240,\"scale\":1}\n", rendered},
    };
    for (const Row& row : rows) {
        const fs::path path = dir / (std::string(row.cmd) + ".png");
        EXPECT_EQ(debug_reply_to(with_path(row.cmd, path)),
                  "{\"id\":9,\"ok\":true,\"path\":\"" + escaped(path.string()) + "\"" + row.tail)
            << row.cmd;
        int w = 0, h = 0;
        EXPECT_EQ(decode(path, &w, &h), row.picture) << row.cmd;
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
    }
    // dump_buffer: VRAM x 0..511 from row y as a 15-bit display of 512 x 240.
    const fs::path buffer = dir / "buffer.png";
    EXPECT_EQ(debug_reply_to(with_path("dump_buffer", buffer, ",\"y\":100")),
              "{\"id\":9,\"ok\":true,\"path\":\"" + escaped(buffer.string()) + "\",\"y\":100}\n");
    GpuDisplayInfo band{};
    band.display_y = 100;
    band.width = 512;
    band.height = 240;
    int w = 0, h = 0;
    EXPECT_EQ(decode(buffer, &w, &h), display_pixels(band, 512, 240));
    EXPECT_EQ(files().size(), 4u);  // no temporaries left beside them
}

TEST_F(ShotCmds, PathsAreEchoedEscapedAndFailuresLeaveNoFile) {
    show_display(0, 0);
    fill_vram_pattern();
    // Request values are taken without escape processing: a path holding a quote comes unquoted.
    const fs::path odd = dir / "a\"b\\c.png";
    const std::string reply = debug_reply_to("{\"cmd\":\"screenshot_file\",\"id\":9,\"path\":" + odd.string() + "}");
    EXPECT_EQ(reply, "{\"id\":9,\"ok\":true,\"path\":\"" + dir.string() +
                         "/a\\\"b\\\\c.png\",\"width\":320,"
                         "\"height\":240}\n");
    EXPECT_TRUE(fs::is_regular_file(odd));

    struct Row {
        const char* cmd;
        fs::path path;
        std::string error;
    };
    fs::create_directories(dir / "a_folder.png");
    const Row rows[] = {
        {"screenshot_file", dir / "missing" / "x.png", "cannot open file"},
        {"screenshot_hires", dir / "missing" / "x.png", "cannot open file"},
        {"dump_buffer", dir / "missing" / "x.png", "cannot open file"},
        {"screenshot_file", dir / "a_folder.png", "cannot open file"},
        // Not native-wide: the wide capture answers its reason and writes nothing.
        {"wide_shot", dir / "wide.png", "native-wide not engaged (extra=0; need a wide game frame)"},
        {"wide_full", dir / "wide.png", "no wide surface (SW backend? native-wide engaged?)"},
        {"display_ring_get", dir / "ring.png", "missing frame"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(debug_reply_to(with_path(row.cmd, row.path)), error_reply(9, row.error)) << row.cmd;
    EXPECT_FALSE(fs::exists(dir / "missing"));
    std::vector<std::string> names = files();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a\"b\\c.png", "a_folder.png"}));

    gpu_write_gp1(0x03000001u);  // display off
    EXPECT_EQ(debug_reply_to(with_path("screenshot_file", dir / "off.png")), error_reply(9, "display disabled"));
    EXPECT_EQ(debug_reply_to(with_path("screenshot_hires", dir / "off.png")), error_reply(9, "display disabled"));
    EXPECT_FALSE(fs::exists(dir / "off.png"));
}

// A path a client names never writes through a link, even one of our own user: the picture is refused and the
// file the link names keeps its content.
TEST_F(ShotCmds, ALinkIsNeverWrittenThrough) {
    show_display(0, 0);
    const fs::path target = dir / "target.png", link = dir / "link.png";
    std::ofstream(target) << "old";
    fs::create_symlink("target.png", link);
    EXPECT_EQ(debug_reply_to(with_path("screenshot_file", link)), error_reply(9, "cannot open file"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(zp_test::read_file_text(target), "old");
}

TEST_F(ShotCmds, DisplayRingBeforeAndAfterItStarts) {
    const fs::path path = dir / "ring.png";
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"display_ring_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(debug_reply_to(with_path("display_ring_get", path, ",\"frame\":3")),
              error_reply(9, "display ring not started"));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"display_ring_get\",\"id\":9,\"frame\":3}"), error_reply(9, "missing path"));

    show_display(0, 0);
    fill_vram_pattern();
    ASSERT_EQ(debug_state_allocate_rings(), 1);
    debug_cpu_ptr = &ctx;
    for (s_frame_count = 0; s_frame_count < 70; ++s_frame_count) {
        if (s_frame_count == 69) gpu_get_vram()[5] = 0x7C00;  // the last frame differs from those before it
        debug_server_record_frame();
    }
    --s_frame_count;
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"display_ring_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":6,\"newest_frame\":69}\n");
    EXPECT_EQ(debug_reply_to(with_path("display_ring_get", path, ",\"frame\":5")),
              error_reply(9, "frame not in display ring"));
    EXPECT_EQ(debug_reply_to(with_path("display_ring_get", path, ",\"frame\":68")),
              "{\"id\":9,\"ok\":true,\"frame\":68,\"path\":\"" + escaped(path.string()) +
                  "\",\"width\":320,\"height\":240,\"depth24\":0}\n");
    int w = 0, h = 0;
    std::vector<uint8_t> frame68 = decode(path, &w, &h);
    ASSERT_EQ(frame68.size(), 320u * 240u * 3u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const std::vector<uint8_t> now = display_pixels(info, 320, 240);
    EXPECT_NE(frame68, now);  // frame 68 was taken before pixel 5 changed
    EXPECT_TRUE(std::equal(frame68.begin() + 18, frame68.end(), now.begin() + 18));

    const fs::path raw = dir / "ring.vram";
    EXPECT_EQ(debug_reply_to(with_path("display_ring_aux", raw, ",\"frame\":69")),
              "{\"id\":9,\"ok\":true,\"frame\":69,\"path\":\"" + escaped(raw.string()) + "\",\"vram_words\":524288}\n");
    std::string bytes;
    ASSERT_TRUE(platform_read_regular_file(raw, 2 << 20, bytes));
    ASSERT_EQ(bytes.size(), 1048576u);
    EXPECT_EQ(std::memcmp(bytes.data(), gpu_get_vram(), bytes.size()), 0);
}

TEST_F(ShotCmds, PresentAndHostShots) {
    // Without a present path running, the shot is staged for a present that never comes.
    ASSERT_FALSE(present_headless());
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"present_shot\",\"id\":4}"),
              strf("{\"id\":4,\"ok\":true,\"path\":\"psx_present_shot.png\",\"staged\":true,\"seq\":%d}\n",
                   present_shot_seq()));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"present_shot_seq\",\"id\":4}"),
              strf("{\"id\":4,\"ok\":true,\"seq\":%d,\"wrote\":%d}\n", present_shot_seq(), present_shot_ok()));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"host_osd_shot\",\"id\":4}"), error_reply(4, "need path"));
}

}  // namespace
