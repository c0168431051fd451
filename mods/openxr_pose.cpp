// Tracking poses into the GTE's view. The tracking space has y up and z towards the viewer; the guest's has y down
// and z into the screen, so both ends of every product are conjugated by S = diag(1, -1, -1).
#include "mods/openxr_pose.h"

#include <cmath>

namespace vr {

namespace {

constexpr double kMaxAngle = 1.56;        // just short of a right angle, where the tangent runs away
constexpr double kMinTangentSpan = 0.05;  // narrower fields give focal lengths no pose record holds
constexpr double kMaxTranslation = 65536.0;
constexpr double kMaxProjection = 32767.0;
constexpr double kSign[3] = {1.0, -1.0, -1.0};
constexpr uint32_t kPoseSize = 76;
static_assert(sizeof(GteRenderPose) == kPoseSize, "the render pose is passed as 76 bytes");

bool finite_all(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The inputs both conversions share: two quaternions as rotations, two finite positions, units in range.
bool pose_inputs(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3], double units,
                 double a[9], double b[9]) {
    if (!q_a || !p_a || !q_b || !p_b) return false;
    if (!finite_all(p_a, 3) || !finite_all(p_b, 3) || !std::isfinite(units)) return false;
    if (units < 1.0 || units > 65536.0) return false;
    return matrix(q_a, a) && matrix(q_b, b);
}

// S * Xt * Y * S, the rotation from Y's frame into X's in guest axes.
void relative_rotation(const double x[9], const double y[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += x[k * 3 + r] * y[k * 3 + c];
            out[r * 3 + c] = kSign[r] * sum * kSign[c];
        }
}

// S * Xt * (to - from) * units: the offset from `from` to `to` in X's frame, guest axes and units.
void relative_offset(const double x[9], const double from[3], const double to[3], double units, double out[3]) {
    const double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    for (int r = 0; r < 3; ++r)
        out[r] = kSign[r] * (x[0 * 3 + r] * d[0] + x[1 * 3 + r] * d[1] + x[2 * 3 + r] * d[2]) * units;
}

}  // namespace

int matrix(const double quaternion[4], double rotation[9]) {
    if (!quaternion || !rotation || !finite_all(quaternion, 4)) return 0;
    const double n2 = quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] + quaternion[2] * quaternion[2] +
                      quaternion[3] * quaternion[3];
    if (!(n2 >= 0.5 && n2 <= 1.5)) return 0;
    const double inv = 1.0 / std::sqrt(n2);
    const double x = quaternion[0] * inv, y = quaternion[1] * inv, z = quaternion[2] * inv, w = quaternion[3] * inv;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) rotation[i] = m[i];
    return 1;
}

}  // namespace vr

int vr_pose_to_view(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                    const double fov[4], double units, uint32_t width, uint32_t height, GteRenderPose* out) {
    using namespace vr;
    double a[9], b[9];
    if (!out || !fov || !pose_inputs(q_a, p_a, q_b, p_b, units, a, b)) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !finite_all(fov, 4)) return 0;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(fov[i]) >= kMaxAngle) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (tr - tl <= kMinTangentSpan || tu - td <= kMinTangentSpan) return 0;

    GteRenderPose pose{};
    double rot[9], offset[3];
    relative_rotation(a, b, rot);
    for (int i = 0; i < 9; ++i) pose.rotation[i] = int32_t(std::llround(rot[i] * 4096.0));
    relative_offset(a, p_a, p_b, units, offset);
    for (int i = 0; i < 3; ++i) {
        // Far positions must not reach the rounding, whose result is undefined past the integer range.
        if (!(std::fabs(offset[i]) < kMaxTranslation + 1.0)) return 0;
        const long long t = std::llround(offset[i]);
        if (t > kMaxTranslation || t < -kMaxTranslation) return 0;
        pose.view[i] = int32_t(t);
    }
    const double w = double(width), h = double(height);
    const double fx = w / (tr - tl), fy = h / (tu - td);
    const double projection[4] = {fx, fy, -tl * fx - w / 2.0, tu * fy - h / 2.0};
    int32_t q16[4];
    for (int i = 0; i < 4; ++i) {
        if (projection[i] > kMaxProjection || projection[i] < -kMaxProjection) return 0;
        q16[i] = int32_t(std::llround(projection[i] * 65536.0));
    }
    pose.struct_size = kPoseSize;
    pose.project = 1;
    pose.divisor = 0;
    pose.xmul = q16[0], pose.ymul = q16[1], pose.xoff = q16[2], pose.yoff = q16[3];
    *out = pose;
    return 1;
}

int vr_pose_to_transform(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                         double units, double rotation[9], double translation[3]) {
    using namespace vr;
    double a[9], b[9];
    if (!rotation || !translation || !pose_inputs(q_a, p_a, q_b, p_b, units, a, b)) return 0;
    double rot[9], offset[3];
    relative_rotation(b, a, rot);
    relative_offset(b, p_b, p_a, units, offset);
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(offset[i]) || std::fabs(offset[i]) > kMaxTranslation) return 0;
    for (int i = 0; i < 9; ++i) rotation[i] = rot[i];
    for (int i = 0; i < 3; ++i) translation[i] = offset[i];
    return 1;
}
