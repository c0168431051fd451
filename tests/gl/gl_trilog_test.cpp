// The triangle log: written while the control file "<path>.on" exists, one line per submitted triangle.
// Its own program, because the log's path is read once per process.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gl_test_util.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(TriangleLog, FollowsTheControlFile) {
    const std::string base = std::string(::testing::TempDir()) + "gl_trilog_" + std::to_string(getpid());
    const std::string on = base + ".on";
    std::remove(base.c_str());
    setenv("PSX_PGXP_TRI_LOG", base.c_str(), 1);
    ASSERT_TRUE(gltest::start_gl(1));
    gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);  // no control file: nothing written
    { std::ofstream(on) << "1"; }
    gr_draw_flat_triangle(1, 2, 11, 2, 1, 12, 0x1F);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_set_semi_transparency(1, 2);
    gr_draw_textured_triangle(5, 5, 0, 0, 20, 5, 15, 0, 5, 20, 0, 15, 0, 480, 10);
    std::remove(on.c_str());
    gr_draw_flat_triangle(3, 3, 13, 3, 3, 13, 0x1F);  // the log is closed at this triangle
    gr_set_semi_transparency(0, 0);
    gl_renderer_shutdown();
    const std::string log = read_all(base);
    std::remove(base.c_str());
    unsetenv("PSX_PGXP_TRI_LOG");
    EXPECT_EQ(log.rfind("G 0 -1 0 1.000 2.000 0.0 11.000 2.000 0.0 1.000 12.000 0.0 area", 0), 0u) << log;
    EXPECT_NE(log.find("\nT 0 2 0"), std::string::npos) << log;
    EXPECT_NE(log.find(" area 0 0 1023 511\n"), std::string::npos) << log;
    int lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2) << log;
}

}  // namespace
