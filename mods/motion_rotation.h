// The arithmetic of motion blending on the console's 4.12 rotations and integer values, in doubles with results
// rounded half away from zero: how two rotations relate (their quaternions and the angle between them), the pair
// test's angle, quaternion blends with their fall-backs, linear blends.
#pragma once

#include <cstdint>

constexpr double kMotionPi = 3.14159265358979323846;

// Half away from zero; beyond the i32 range it saturates, and a NaN gives 0.
int32_t motion_round(double v);
// round((to - from) * t + from).
int32_t motion_lerp(int32_t from, int32_t to, double t);

// Two nine-element rotations as a blend sees them, worked out once so that a pair tested at the frame's end is
// blended any number of times without converting its matrices again.
struct MotionRotationPair {
    enum Path : uint8_t { Refused, Quaternions, ElementWise } path;
    uint8_t mirrored;     // how many of the two are improper (quaternion path)
    double q1[4], q2[4];  // w, x, y, z of the sign-corrected rotations, q2 on q1's side of the sphere
    double theta;         // half the angle between them
    double cos_theta, sin_theta;
};
MotionRotationPair motion_rotation_pair(const int32_t* from, const int32_t* to);

// One matrix as the pair test sees it, so that a matrix met in two frames is converted once: whether it is
// orthonormal and improper, and (orthonormal ones only) the unit quaternion of its sign-corrected rotation.
struct MotionRotation {
    uint8_t orthonormal, improper;
    double q[4];
};
MotionRotation motion_rotation_of(const int32_t* m);
// motion_rotation_pair(from, to) from the two matrices' conversions.
MotionRotationPair motion_rotation_pair_of(const MotionRotation& from, const MotionRotation& to, const int32_t* from_m,
                                           const int32_t* to_m);

// Whether the pair is close enough to be tracked as one object: the angle between them (2 pi for one mirrored
// and one proper) at most max_angle when both are orthonormal, else every element within 4096.
bool motion_rotation_pair_angle_ok(const MotionRotationPair& pair, double max_angle);

// Whether the rotations of the pair blend (at any t) with that maximum angle (0 or less meaning pi).
bool motion_rotation_blendable(const MotionRotationPair& pair, double max_angle);

// The rotations blended at t (max_angle 0 or less meaning pi), then the translations linearly. When the rotation
// cannot be blended the result is the to rotation and translation and the return 0; else 1.
int motion_blend_rotation_translation(const MotionRotationPair& pair, const int32_t* from_m, const int32_t* from_t,
                                      const int32_t* to_m, const int32_t* to_t, double t, double max_angle,
                                      int32_t* out_m, int32_t* out_t);
