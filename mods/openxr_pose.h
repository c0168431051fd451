// Tracking poses turned into the GTE's view: the rotation and translation from one tracked pose (the reference,
// a) to another (b) in guest axes (x right, y down, z forward), and an eye's field of view as a projection.
#pragma once

#include <cstdint>

#include "gte/gte.h"

namespace vr {
// A unit quaternion (x y z w) as a row-major rotation; 0 for a non-finite component or a squared norm outside
// 0.5..1.5 (the quaternion is normalised first).
int matrix(const double quaternion[4], double rotation[9]);
}  // namespace vr

// The GTE render pose of pose b seen from pose a: positions in metres, fov the angles left, right, up, down in
// radians, units guest units per metre (1..65,536), width 1..1024 and height 1..512 the eye picture. 0 refuses
// (non-finite input, an angle of 1.56 rad or more, a field narrower than 0.05 in tangents, or a value beyond
// what the pose record holds) and leaves out as it was.
int vr_pose_to_view(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                    const double fov[4], double units, uint32_t width, uint32_t height, GteRenderPose* out);

// The reverse mapping of vr_pose_to_view's rotation and translation, in doubles: what takes guest coordinates
// seen from b back to those seen from a. 0 on the same input refusals or a translation beyond +-65,536.
int vr_pose_to_transform(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                         double units, double rotation[9], double translation[3]);
