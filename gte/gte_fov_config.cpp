// The FOV scale from the user's settings file: [video] fov_scale, a number in (0, 8]. Anything unusable is
// reported and the projection stays faithful (1.0).
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include <toml.hpp>

#include "config/config_common.h"
#include "gte/gte.h"

namespace {

// Returns the fallback itself, so each failing check can report and leave in one statement.
double rejected(const std::string& reason) {
    std::fprintf(stderr, "kelvardin: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", reason.c_str());
    return 1.0;
}

}  // namespace

// A null path, a missing [video] table or a missing key gives 1.0 silently, since leaving the
// setting out is no error.
extern "C" double psx_projection_scale_load_config(const char* path) {
    if (!path) return 1.0;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return rejected(std::string("cannot open ") + path);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        const std::string text = bytes.str();
        // The whole text is checked before the parser sees it.
        if (KelvardinV4::utf8_invalid_offset(text) != std::string::npos) return rejected("the file is not UTF-8");
        std::istringstream in(text);
        const toml::value root = toml::parse(in, std::string(path));
        if (!root.is_table() || !root.contains("video")) return 1.0;
        const toml::value& video = root.at("video");
        if (!video.is_table()) return rejected("[video] is not a table");
        if (!video.contains("fov_scale")) return 1.0;
        const toml::value& v = video.at("fov_scale");
        double scale;
        // Integers are accepted too, so 2 works like 2.0.
        if (v.is_integer())
            scale = static_cast<double>(v.as_integer());
        else if (v.is_floating())
            scale = v.as_floating();
        else
            return rejected("must be a number");
        // TOML floats may be inf or nan, hence the finite test. 8.0 passes; 0 and 8.5 are refused.
        if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) return rejected("must be > 0 and <= 8");
        return scale;
    } catch (const std::exception& e) {
        // Parser errors arrive as exceptions and must not leave a function with C linkage.
        return rejected(e.what());
    }
}
