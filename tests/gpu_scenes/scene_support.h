// What the psx-exe-run tests share: running the tool, decoding its PNG files with libpng (independently of the
// project's own writer) and comparing pictures.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scenes {

namespace fs = std::filesystem;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // packed triplets
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline Picture make_picture(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign(size_t(width) * size_t(height) * 3, 0);
    return p;
}

// A 15-bit colour as the pictures hold it: each 5-bit channel c as (c << 3) | (c >> 2).
inline void put15(Picture& p, int x, int y, uint16_t c) {
    uint8_t* o = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
    for (int k = 0; k < 3; ++k) {
        const int v = (c >> (5 * k)) & 0x1F;
        o[k] = uint8_t(v << 3 | v >> 2);
    }
}

// Decodes a PNG file with libpng's simplified reader into 8-bit RGB. Fails the test when it cannot.
inline Picture decode_png(const fs::path& file) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "libpng cannot read " << file << ": " << image.message;
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.width = int(image.width);
    p.height = int(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "libpng cannot decode " << file << ": " << image.message;
        p = Picture{};
    }
    return p;
}

// The number of different colours in a picture (a blank display has one).
inline size_t distinct_colours(const Picture& p) {
    std::vector<uint32_t> colours;
    colours.reserve(p.rgb.size() / 3);
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        colours.push_back(uint32_t(p.rgb[i]) << 16 | uint32_t(p.rgb[i + 1]) << 8 | p.rgb[i + 2]);
    std::sort(colours.begin(), colours.end());
    return size_t(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// Equal pictures, or the size difference, the number of differing pixels and the first few of them.
inline ::testing::AssertionResult same_picture(const Picture& want, const Picture& got) {
    if (want.width != got.width || want.height != got.height)
        return ::testing::AssertionFailure()
               << "size " << got.width << "x" << got.height << ", expected " << want.width << "x" << want.height;
    int bad = 0;
    std::string first;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const uint8_t *a = want.at(x, y), *b = got.at(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            if (++bad <= 8) {
                char text[96];
                std::snprintf(text, sizeof text, "\n  (%d, %d): got %02X%02X%02X, expected %02X%02X%02X", x, y, b[0],
                              b[1], b[2], a[0], a[1], a[2]);
                first += text;
            }
        }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ; the first:" << first;
}

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private folder for one test's files, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->test_suite_name()) + "_" + t->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = fs::temp_directory_path() / ("zp_gpu_scenes_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& leaf) const { return path_ / leaf; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs psx-exe-run in the folder (where a fatal error leaves its crash text) with the arguments, each quoted
// for the shell, and collects its exit code and output.
inline ToolRun run_tool(const ScratchDir& dir, const std::vector<std::string>& args) {
    // Built by appending: GCC's -Wrestrict misfires on chains of string additions here.
    std::string command = "cd ";
    command.append(quoted(dir.path().string())).append(" && ").append(quoted(ZP_PSX_EXE_RUN));
    for (const std::string& a : args) command.append(" ").append(quoted(a));
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    command.append(" >").append(quoted(out.string())).append(" 2>").append(quoted(err.string())).append(" </dev/null");
    const int status = std::system(command.c_str());
    ToolRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

inline std::string guest_exe(const std::string& name) { return ZP_GUEST_DIR "/" + name + ".exe"; }

}  // namespace scenes
