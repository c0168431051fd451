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

// Rows within 4 % of unit length and pairwise within 4 % of perpendicular (in 4.12 units). A row's length is
// compared squared: its square is an integer, never as close to the squared bounds as rounding could matter.
bool orthonormal(const int32_t* m) {
    constexpr double kShortest = (4096.0 - 163.84) * (4096.0 - 163.84),
                     kLongest = (4096.0 + 163.84) * (4096.0 + 163.84);
    for (int r = 0; r < 3; ++r) {
        const double x = m[3 * r], y = m[3 * r + 1], z = m[3 * r + 2];
        const double squared = x * x + y * y + z * z;
        if (squared < kShortest || squared > kLongest) return false;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot =
                double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] + double(m[3 * a + 2]) * m[3 * b + 2];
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

Quat to_quat(const int32_t* mi) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = mi[i] / 4096.0;
    Quat q;
    const double trace = m[0] + m[4] + m[8];
    // A near-rotation can leave the chosen branch's radicand at or below zero; it is taken as zero (and the
    // result, not finite, as no rotation).
    auto root2 = [](double v) { return std::sqrt(std::max(v, 0.0)) * 2.0; };
    if (trace > 0) {
        const double s = root2(trace + 1.0), r = 1.0 / s;
        q = {s / 4, (m[7] - m[5]) * r, (m[2] - m[6]) * r, (m[3] - m[1]) * r};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = root2(1.0 + m[0] - m[4] - m[8]), r = 1.0 / s;
        q = {(m[7] - m[5]) * r, s / 4, (m[1] + m[3]) * r, (m[2] + m[6]) * r};
    } else if (m[4] > m[8]) {
        const double s = root2(1.0 + m[4] - m[0] - m[8]), r = 1.0 / s;
        q = {(m[2] - m[6]) * r, (m[1] + m[3]) * r, s / 4, (m[5] + m[7]) * r};
    } else {
        const double s = root2(1.0 + m[8] - m[0] - m[4]), r = 1.0 / s;
        q = {(m[3] - m[1]) * r, (m[2] + m[6]) * r, (m[5] + m[7]) * r, s / 4};
    }
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(n > 0) || !std::isfinite(n)) return {1, 0, 0, 0};
    const double r = 1.0 / n;
    return {q.w * r, q.x * r, q.y * r, q.z * r};
}

// motion_round(clamp(v * 4096, -32768, 32767)) on the clamped range only: a not-a-number becomes 0 and every
// other value fits a 32-bit truncation, so the nine elements of a blend take no branch.
inline int32_t element(double v) {
    double c = std::min(std::max(v * 4096.0, -32768.0), 32767.0);  // a not-a-number stays one
    c = c == c ? c : 0.0;
    const int32_t whole = int32_t(c);
    const double rest = c - double(whole);
    return whole + int32_t(rest >= 0.5) - int32_t(rest <= -0.5);
}

bool within_4096(const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 9; ++i)
        if (std::fabs(double(a[i]) - double(b[i])) > 4096.0) return false;
    return true;
}

}  // namespace motion_rotation

int32_t motion_round(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483646.5) return INT32_MAX;
    if (v <= -2147483648.5) return INT32_MIN;
    // Truncation and the remainder are exact in this range, so the half is decided exactly, without a library call.
    // The two comparisons are added rather than branched on: which way a blended value rounds follows no pattern,
    // and a branch on it missed about every other time.
    const int64_t whole = int64_t(v);
    const double rest = v - double(whole);
    return int32_t(whole + int64_t(rest >= 0.5) - int64_t(rest <= -0.5));
}

int32_t motion_lerp(int32_t from, int32_t to, double t) { return motion_round((double(to) - double(from)) * t + from); }

MotionRotation motion_rotation_of(const int32_t* m) {
    namespace r = motion_rotation;
    MotionRotation out{};
    if (!r::orthonormal(m)) return out;
    out.orthonormal = 1;
    // A mirrored matrix is used with its third row negated, which makes it proper.
    int32_t proper[9];
    std::memcpy(proper, m, sizeof proper);
    if (r::improper(m)) {
        for (int i = 6; i < 9; ++i) proper[i] = -proper[i];
        out.improper = 1;
    }
    const r::Quat q = r::to_quat(proper);
    out.q[0] = q.w, out.q[1] = q.x, out.q[2] = q.y, out.q[3] = q.z;
    return out;
}

MotionRotationPair motion_rotation_pair_of(const MotionRotation& from, const MotionRotation& to, const int32_t* from_m,
                                           const int32_t* to_m) {
    namespace r = motion_rotation;
    MotionRotationPair pair{};
    if (!from.orthonormal || !to.orthonormal) {
        pair.path = r::within_4096(from_m, to_m) ? MotionRotationPair::ElementWise : MotionRotationPair::Refused;
        return pair;
    }
    pair.mirrored = uint8_t(from.improper + to.improper);
    pair.path = MotionRotationPair::Quaternions;
    const double* q1 = from.q;
    double q2[4] = {to.q[0], to.q[1], to.q[2], to.q[3]};
    double d = q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3];
    if (d < 0) {
        for (double& v : q2) v = -v;
        d = -d;
    }
    // The cosine is the dot product itself, and the sine follows from it: one inverse cosine per pair.
    pair.cos_theta = std::min(d, 1.0);
    pair.theta = std::acos(pair.cos_theta);
    pair.sin_theta = std::sqrt(std::max(0.0, 1.0 - pair.cos_theta * pair.cos_theta));
    std::memcpy(pair.q1, q1, sizeof pair.q1);
    std::memcpy(pair.q2, q2, sizeof pair.q2);
    return pair;
}

MotionRotationPair motion_rotation_pair(const int32_t* from, const int32_t* to) {
    return motion_rotation_pair_of(motion_rotation_of(from), motion_rotation_of(to), from, to);
}

bool motion_rotation_pair_angle_ok(const MotionRotationPair& pair, double max_angle) {
    switch (pair.path) {
    case MotionRotationPair::Quaternions: return (pair.mirrored == 1 ? 2.0 * kMotionPi : 2.0 * pair.theta) <= max_angle;
    case MotionRotationPair::ElementWise: return true;
    default: return false;
    }
}

bool motion_rotation_blendable(const MotionRotationPair& pair, double max_angle) {
    switch (pair.path) {
    case MotionRotationPair::Quaternions:
        return pair.mirrored != 1 && 2.0 * pair.theta <= (max_angle <= 0 ? kMotionPi : max_angle);
    case MotionRotationPair::ElementWise: return true;
    default: return false;
    }
}

int motion_blend_rotation_translation(const MotionRotationPair& pair, const int32_t* from_m, const int32_t* from_t,
                                      const int32_t* to_m, const int32_t* to_t, double t, double max_angle,
                                      int32_t* out_m, int32_t* out_t) {
    namespace r = motion_rotation;
    if (!motion_rotation_blendable(pair, max_angle)) {
        std::memcpy(out_m, to_m, 9 * sizeof(int32_t));
        std::memcpy(out_t, to_t, 3 * sizeof(int32_t));
        return 0;
    }
    if (pair.path == MotionRotationPair::Quaternions) {
        double w1 = 1.0 - t, w2 = t;
        if (pair.theta > 1e-6) {
            // sin((1 - t) theta) = sin theta cos(t theta) - cos theta sin(t theta): one sine and cosine of t theta
            // give both weights.
            const double s = std::sin(t * pair.theta), c = std::cos(t * pair.theta);
            w2 = s / pair.sin_theta;
            w1 = c - pair.cos_theta * w2;
        }
        const double* a = pair.q1;
        const double* b = pair.q2;
        const double w = w1 * a[0] + w2 * b[0], x = w1 * a[1] + w2 * b[1], y = w1 * a[2] + w2 * b[2],
                     z = w1 * a[3] + w2 * b[3];
        out_m[0] = r::element(1 - 2 * (y * y + z * z));
        out_m[1] = r::element(2 * (x * y - w * z));
        out_m[2] = r::element(2 * (x * z + w * y));
        out_m[3] = r::element(2 * (x * y + w * z));
        out_m[4] = r::element(1 - 2 * (x * x + z * z));
        out_m[5] = r::element(2 * (y * z - w * x));
        out_m[6] = r::element(2 * (x * z - w * y));
        out_m[7] = r::element(2 * (y * z + w * x));
        out_m[8] = r::element(1 - 2 * (x * x + y * y));
        if (pair.mirrored == 2)
            for (int i = 6; i < 9; ++i) out_m[i] = -out_m[i];
    } else {
        for (int i = 0; i < 9; ++i) out_m[i] = motion_lerp(from_m[i], to_m[i], t);
    }
    for (int i = 0; i < 3; ++i) out_t[i] = motion_lerp(from_t[i], to_t[i], t);
    return 1;
}
