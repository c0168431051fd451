// The arithmetic of motion blending on the console's 4.12 rotations and integer values, in doubles with results
// rounded half away from zero: the pair test's angle, quaternion blends with their fall-backs, linear blends.
#pragma once

#include <cstdint>

constexpr double kMotionPi = 3.14159265358979323846;

// Half away from zero; beyond the i32 range it saturates, and a NaN gives 0.
int32_t motion_round(double v);
// round((to - from) * t + from).
int32_t motion_lerp(int32_t from, int32_t to, double t);

// Whether two nine-element rotations are close enough to pair: the angle between them (2 pi for a mirrored
// pair) at most max_angle when both are orthonormal, else every element within 4096.
bool motion_rotation_pair_angle_ok(const int32_t* previous, const int32_t* current, double max_angle);

// Blends from to to at t: the rotations as quaternions (max_angle 0 or less meaning pi), else element-wise for
// rotations that are not orthonormal, then the translations linearly. When the rotation cannot be blended the
// result is the to rotation and translation and the return 0; else 1.
int motion_blend_rotation_translation(const int32_t* from_m, const int32_t* from_t, const int32_t* to_m,
                                      const int32_t* to_t, double t, double max_angle, int32_t* out_m, int32_t* out_t);
