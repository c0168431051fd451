// What the console shows for each run of the ws_sites guest program: the plain instruction's outcome with
// widening off, the widened one from the X margin m and the activation margin a otherwise. Worked out here from
// the meaning of each site kind, not from the engine's code. Host side only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ws_sites {

enum class Mode { Off, Projection, NativeWide };

struct View {
    Mode mode;
    int m;                          // X margin: configured reveal plus cull guard pixels
    int a;                          // activation margin: m plus activation guard pixels (0 when m is 0)
    bool adaptive_preload = false;  // the mod switch of the backdrop streaming preload
    bool clamp = false;             // the mod switch of the draw-distance clamp
    bool detection = true;          // automatic cull and backdrop detection (game.toml's auto_* switches)
};

constexpr int kOffset = 53;  // 16:9 over 320 pixels

struct Run {
    std::string kind;
    uint32_t input, outcome;
};

// The program's TTY lines "<kind> <input> <outcome>".
inline std::vector<Run> parse(const std::string& out) {
    std::vector<Run> runs;
    std::istringstream lines(out);
    std::string line;
    auto hex8 = [](const std::string& t) {
        return t.size() == 8 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, in, result, more;
        if (!(words >> kind >> in >> result) || (words >> more) || !hex8(in) || !hex8(result)) continue;
        runs.push_back({kind, uint32_t(std::strtoul(in.c_str(), nullptr, 16)),
                        uint32_t(std::strtoul(result.c_str(), nullptr, 16))});
    }
    return runs;
}

inline int64_t round_half_away(int64_t n, int64_t d) {
    const int64_t q = (std::llabs(n) * 2 + d) / (2 * d);
    return n < 0 ? -q : q;
}

// The mapped x of a backdrop element, truncating toward zero after a rounding term with the sign of d.
inline int backdrop_x(int x, const View& v) {
    const int d = x - 160;
    const int half = d < 0 ? -1 : 1;
    if (v.mode == Mode::NativeWide) return 160 + (d * (320 + 2 * kOffset) + half * 160) / 320;
    if (v.mode == Mode::Projection) return 160 + (d * 3 + half * 2) / 4;  // squeeze 3:4
    return x;
}

// Inside the 45-degree cone (cosine 724/1024) straight ahead, widened by m pixels of a 320-pixel screen, for an
// object at depth 1000 and height 0.
inline bool in_cone(int x, int m) {
    const double c = 724.0 / 1024.0, t = std::sqrt((1 - c * c) / (c * c));
    return std::abs(x) <= (m + 160) / 160.0 * 1000.0 * t;
}

inline uint32_t expect(const std::string& kind, uint32_t in, const View& v) {
    if (!v.detection && (kind == "auto_slti" || kind == "auto_bltz" || kind == "backdrop_bounds")) {
        View off = v;
        off.m = off.a = 0;
        off.detection = true;
        return expect(kind, in, off);
    }
    const int32_t x = int32_t(in);
    const int m = v.m, a = v.a;
    const bool wide = m > 0;
    auto b = [](bool f) { return uint32_t(f ? 1 : 0); };
    if (kind == "bias") return uint32_t(x + 320 + a);
    if (kind == "bias_lower") return uint32_t(x + 16 - a);
    if (kind == "range") return b(in < uint32_t(320 + 2 * a));
    if (kind == "slti" || kind == "auto_slti") return b(x < 320 + m);
    if (kind == "auto_far") return b(x < 320);
    if (kind == "slti_lower") return b(x < 16 - m);
    if (kind == "negsub") return uint32_t(-(x + m));
    if (kind == "vxrange") return b(uint32_t(uint16_t(x + m)) < uint32_t(320 + 2 * m));
    if (kind == "depth") return b(x < (wide ? int(round_half_away(1000 * 16 * 3, 9 * 4)) : 1000));
    if (kind == "plane_nx") return wide ? uint32_t(round_half_away(int64_t(x) * 9 * 4, 16 * 3)) : in;
    if (kind == "xclip_load") return wide ? 0x7FFFFFFFu : in;
    if (kind == "clip_edge_x_load") {
        if (wide && x == 0) return uint32_t(-m);
        if (wide && x == 320) return uint32_t(320 + m);
        return in;
    }
    if (kind == "bltz" || kind == "auto_bltz") return b(x < -m);
    if (kind == "auto_bltz_rewritten") return b(x < 0);
    if (kind == "bgez") return b(x >= -m);
    if (kind == "branch_keep") return b(x == 0 && !wide);
    if (kind == "masked_reject") return b(wide ? (x & 4) != 0 : x != 0);
    if (kind == "keep") return wide ? 0 : b(x < 0);
    if (kind == "scale") return b((wide ? int64_t(x) * (160 + m) / 160 : x) < 200);
    if (kind == "angle") {
        if (!wide) return 512;
        const double pi = std::acos(-1.0);
        const double w = std::atan(std::tan(512 * 2 * pi / 4096) * (m + 160) / 160) * 4096 / (2 * pi);
        return uint32_t(std::lround(w));
    }
    if (kind == "signed_x_bound_lui") return wide ? uint32_t(int64_t(320 + 2 * m) * 0x01400000 / 320) : 0x01400000u;
    if (kind == "signed_x_bound_addiu") return uint32_t(-16 - m);
    if (kind == "signed_x_bound_ori") return uint32_t(320 + m);
    if (kind == "aspect_cone") return wide ? b(!in_cone(x, m)) : 1;
    if (kind == "backdrop_x") return uint32_t(int32_t(int16_t(backdrop_x(int16_t(x), v))));
    if (kind == "draw_distance_clamp") return v.clamp && x > 100 ? 100u : in;
    if (kind == "backdrop_bounds") {
        int left = int(int64_t(uint16_t(in)) * 0x66666667LL >> 32) >> 5, right = left + 256;
        if (v.adaptive_preload && v.mode == Mode::NativeWide && wide) {
            const int h = (m * 256 + 319) / 320;
            left = left - h < 0 ? 0 : left - h;
            right = right + h > 0x7FFF ? 0x7FFF : right + h;
        }
        return uint32_t(right) << 16 | uint32_t(left & 0xFFFF);
    }
    return 0xDEADBEEFu;  // a kind this table does not know
}

}  // namespace ws_sites
