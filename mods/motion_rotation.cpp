// Rotations of the console's 4.12 matrices as unit quaternions: the orthonormality test that decides whether
// a matrix is a rotation at all, the sign correction of mirrored matrices, and the spherical blend.
#include "mods/motion_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace motion_rotation {

struct Quat {
    double w, x, y, z;
};

// Rows within 4 % of unit length and pairwise within 4 % of perpendicular (in 4.12 units).
bool orthonormal(const int32_t* m) {
    for (int r = 0; r < 3; ++r) {
        const double x = m[3 * r], y = m[3 * r + 1], z = m[3 * r + 2];
        if (std::fabs(std::sqrt(x * x + y * y + z * z) - 4096.0) > 163.84) return false;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot = double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] +
                               double(m[3 * a + 2]) * m[3 * b + 2];
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

bool improper(const int32_t* m) {
    const int64_t d = int64_t(m[0]) * (int64_t(m[4]) * m[8] - int64_t(m[5]) * m[7]) -
                      int64_t(m[1]) * (int64_t(m[3]) * m[8] - int64_t(m[5]) * m[6]) +
                      int64_t(m[2]) * (int64_t(m[3]) * m[7] - int64_t(m[4]) * m[6]);
    return d < 0;
}

// A mirrored matrix is used with its third row negated, which makes it proper; the result counts the mirrored
// ones (0, 1 or 2).
int proper_pair(const int32_t* a, const int32_t* b, int32_t* ca, int32_t* cb) {
    int k = 0;
    for (auto [in, out] : {std::pair{a, ca}, std::pair{b, cb}}) {
        std::memcpy(out, in, 9 * sizeof(int32_t));
        if (improper(in)) {
            for (int i = 6; i < 9; ++i) out[i] = -out[i];
            ++k;
        }
    }
    return k;
}

Quat to_quat(const int32_t* mi) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = mi[i] / 4096.0;
    Quat q;
    const double trace = m[0] + m[4] + m[8];
    // A near-rotation can leave the chosen branch's radicand at or below zero; it is taken as zero.
    auto root2 = [](double v) { return std::sqrt(std::max(v, 0.0)) * 2.0; };
    if (trace > 0) {
        const double s = root2(trace + 1.0);
        q = {s / 4, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = root2(1.0 + m[0] - m[4] - m[8]);
        q = {(m[7] - m[5]) / s, s / 4, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        const double s = root2(1.0 + m[4] - m[0] - m[8]);
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, s / 4, (m[5] + m[7]) / s};
    } else {
        const double s = root2(1.0 + m[8] - m[0] - m[4]);
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4};
    }
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(n > 0) || !std::isfinite(n)) return {1, 0, 0, 0};
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

double dot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

int32_t element(double v) { return motion_round(std::clamp(v * 4096.0, -32768.0, 32767.0)); }

bool within_4096(const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 9; ++i)
        if (std::fabs(double(a[i]) - double(b[i])) > 4096.0) return false;
    return true;
}

// 1 with the blended rotation in out; 0 (out untouched) when the pair cannot be blended.
int blend_rotation(const int32_t* from, const int32_t* to, double t, double max_angle, int32_t* out) {
    if (orthonormal(from) && orthonormal(to)) {
        int32_t a[9], b[9];
        const int k = proper_pair(from, to, a, b);
        if (k == 1) return 0;
        const Quat q1 = to_quat(a);
        Quat q2 = to_quat(b);
        double d = dot(q1, q2);
        if (d < 0) {
            q2 = {-q2.w, -q2.x, -q2.y, -q2.z};
            d = -d;
        }
        const double theta = std::acos(std::min(d, 1.0));
        if (2.0 * theta > (max_angle <= 0 ? kMotionPi : max_angle)) return 0;
        double w1 = 1.0 - t, w2 = t;
        if (theta > 1e-6) {
            const double s = std::sin(theta);
            w1 = std::sin((1.0 - t) * theta) / s;
            w2 = std::sin(t * theta) / s;
        }
        const double w = w1 * q1.w + w2 * q2.w, x = w1 * q1.x + w2 * q2.x, y = w1 * q1.y + w2 * q2.y,
                     z = w1 * q1.z + w2 * q2.z;
        out[0] = element(1 - 2 * (y * y + z * z));
        out[1] = element(2 * (x * y - w * z));
        out[2] = element(2 * (x * z + w * y));
        out[3] = element(2 * (x * y + w * z));
        out[4] = element(1 - 2 * (x * x + z * z));
        out[5] = element(2 * (y * z - w * x));
        out[6] = element(2 * (x * z - w * y));
        out[7] = element(2 * (y * z + w * x));
        out[8] = element(1 - 2 * (x * x + y * y));
        if (k == 2)
            for (int i = 6; i < 9; ++i) out[i] = -out[i];
        return 1;
    }
    if (!within_4096(from, to)) return 0;
    for (int i = 0; i < 9; ++i) out[i] = motion_lerp(from[i], to[i], t);
    return 1;
}

}  // namespace motion_rotation

int32_t motion_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

int32_t motion_lerp(int32_t from, int32_t to, double t) { return motion_round((double(to) - double(from)) * t + from); }

bool motion_rotation_pair_angle_ok(const int32_t* previous, const int32_t* current, double max_angle) {
    namespace r = motion_rotation;
    if (!r::orthonormal(previous) || !r::orthonormal(current)) return r::within_4096(previous, current);
    int32_t a[9], b[9];
    const int k = r::proper_pair(previous, current, a, b);
    const double d = std::fabs(r::dot(r::to_quat(a), r::to_quat(b)));
    const double angle = k == 1 ? 2.0 * kMotionPi : 2.0 * std::acos(std::min(d, 1.0));
    return angle <= max_angle;
}

int motion_blend_rotation_translation(const int32_t* from_m, const int32_t* from_t, const int32_t* to_m,
                                      const int32_t* to_t, double t, double max_angle, int32_t* out_m, int32_t* out_t) {
    int32_t rotation[9];
    if (!motion_rotation::blend_rotation(from_m, to_m, t, max_angle, rotation)) {
        std::memcpy(out_m, to_m, sizeof rotation);
        std::memcpy(out_t, to_t, 3 * sizeof(int32_t));
        return 0;
    }
    std::memcpy(out_m, rotation, sizeof rotation);
    for (int i = 0; i < 3; ++i) out_t[i] = motion_lerp(from_t[i], to_t[i], t);
    return 1;
}
