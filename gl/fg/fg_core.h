// Frame generation's arithmetic core: how many in-between frames a guest interval gets and when each is due,
// the breaker, cost model and ceiling that take generation back when it costs too much (fg_plan.cpp); the
// captured triangle lists and the camera fit that recovers each view's rigid motion between two real frames
// (fg_cam_fit.cpp); screen-space interpolation of keyless HUD triangles and the per-view affine map
// (fg_hud.cpp); the placement of every vertex at a phase of the interval (fg_place.cpp).
//
// Everything works on records the caller owns; the render thread keeps one instance of each. Times are
// doubles in seconds or unsigned 64-bit nanoseconds, as each function says.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- fg_plan.cpp: plan, breaker, cost model, ceiling, pacing check -----------------------------------

struct FgBreaker {
    double allowed_at;  // generation may run again from this time
    double backoff;     // the current back-off
    double last_trip;   // end of the last back-off started
    double initial_backoff;
    double max_backoff;
    double repeat_window;
    int32_t trips;       // trips ever reported
    const char* reason;  // the last trip reason; null before the first trip
};

struct FgCostModel {
    double estimate;  // smoothed cost of one generated frame; 0 = none
    int32_t samples;
    int32_t cold_skipped;
    int32_t probes;
    int32_t cold_left;  // samples still to ignore
    int32_t probing;    // a probe was granted and its sample is awaited
    double over_since;  // since when the estimate is over budget; -1 = not over
    double probe_t0;
    double probe_interval;  // time over budget before the next probe
    double initial_interval;
    double max_interval;
    int32_t clamp;  // limit each sample to 4 x the estimate (set by every user before each use)
};

struct FgCeiling {
    int32_t current;  // the most generated frames one interval may get now
    int32_t max;
    double last;  // time of the last trip or recovery step
    double step;  // recovery interval
};

struct FgPace {
    double expected;  // when the next guest frame boundary is expected
    int32_t started;
};

int32_t fg_slots(double interval, double hz);
double fg_plan_hz(double interval, double hz);
int32_t fg_plan(double interval, double hz, double real_cost, double gen_cost, double share, int32_t cap);
double fg_step_s(double interval, double hz, int32_t n);
uint64_t fg_next_due(uint64_t last_due, uint64_t now, uint64_t period);
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t flip);

void fg_breaker_init(FgBreaker* b, double initial, double max, double window);
double fg_breaker_trip(FgBreaker* b, double now_s, const char* reason);
int fg_breaker_open(const FgBreaker* b, double now_s);

void fg_cost_init(FgCostModel* m, double initial_interval, double max_interval);
void fg_cost_cold(FgCostModel* m, int32_t n);
void fg_cost_add(FgCostModel* m, double sample, double budget);
double fg_cost_estimate(FgCostModel* m, double now_s, double budget);

void fg_ceiling_init(FgCeiling* c, int32_t max, double step);
void fg_ceiling_trip(FgCeiling* c, int32_t slots, double now_s);
int32_t fg_ceiling_get(FgCeiling* c, double now_s);

int fg_pace_note(FgPace* p, double now_s, double interval, double tolerance);

// ---- fg_cam_fit.cpp: captured triangles, camera fit, vertex classes -----------------------------------

// One triangle of a captured real frame.
struct FgPrim {
    uint32_t index;       // the drawing command's index in the frame's capture
    uint32_t prim_key;    // the drawing command's identity within its view
    uint32_t view_key;    // the drawing area relative to the display; triangles sharing it share a view
    float view_rect[4];   // that drawing area: x1, y1, x2, y2 relative to the display origin
    uint32_t src_key[3];  // per vertex, the source of its projection; 0 = no precise source
    float sx[3], sy[3];   // screen positions relative to the display origin
    float pos[3][3];      // per vertex the view-space x, y, z (z > 0 in front of the camera)
    float proj[3];        // per vertex the projection distance: screen offset = x * proj / z
};

struct FgPrimList {
    FgPrim* prims;
    uint32_t count;
    uint32_t capacity;
};

struct FgSrcVert {
    uint32_t key;
    float x, y, z, proj;
};

struct FgCamParams {
    int32_t iterations;      // random minimal fits tried
    float tolerance_px;      // inlier tolerance in screen pixels
    float min_inlier_share;  // inliers needed as a share of the pairs
    int32_t min_pairs;       // pairs and inliers needed; a failing view this large fails the fit
    float max_angle;         // largest rotation between the frames, radians
    float max_shift;         // largest translation as a share of the median depth
    float object_tolerance;  // depth share within which an unmatched pair is a moving object
    int32_t allow_partial;   // accept the fit when some views fail
    int32_t freeze_small_views;
};

// One view's motion maps a point p of the first list's frame to R p + T in the second list's frame.
struct FgCamView {
    uint32_t view_key;
    uint32_t verts;  // distinct source vertices of the view in the classified list
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float rect[4];
    double qw, qx, qy, qz;  // unit quaternion, qw >= 0
    double tx, ty, tz;
    const char* reason;
};

struct FgCamFit {
    int32_t ok;
    int32_t freeze_small_views;
    const char* reason;
    uint32_t views;
    uint32_t prims;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped, guessed;  // written by the placement
    FgCamView view[4];
};

// How one vertex of the classified list moves.
enum FgMatchKind : uint8_t { FG_UNCHANGED = 0, FG_CAMERA = 1, FG_OBJECT = 2, FG_NEIGHBOUR = 3 };
struct FgVertMatch {
    uint8_t kind;
    int8_t view;      // index into the fit's views, -1 none
    uint8_t matched;  // found among the fit's pairs
    float other[3];   // an object vertex's position in the other frame
};

void fg_prims_reset(FgPrimList* list);
void fg_prims_free_for_test(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* prim);
uint32_t fg_hash(uint32_t hash, const uint32_t* words, int n);
void fg_cam_defaults(FgCamParams* params);
int fg_cam_fit(const FgPrimList* first, const FgPrimList* second, const FgCamParams* params, FgCamFit* fit,
               FgVertMatch* matches);

// ---- fg_hud.cpp: keyless triangles on screen, the view affine ------------------------------------------

void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double phase, float* x, float* y, float tolerance);
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tolerance, uint8_t* flags);
int fg_view_affine(const FgCamFit* fit, int view, double phase, float m[9], float t[3]);

// ---- fg_place.cpp: vertex placement at a phase --------------------------------------------------------

// margins (16 floats, left/top/right/bottom per view) may be null.
void fg_cam_place(const FgPrimList* list, FgCamFit* fit, const FgVertMatch* matches, double phase, float* x, float* y,
                  float* margins);

// ---- fg_alloc.cpp: working-array allocation ------------------------------------------------------------

// Test hook: after n more allocations of working arrays, every further one fails (n < 0: none fails).
void fg_fail_allocations_after_for_test(int64_t n);

}  // extern "C"

// The fit's building blocks, open to tests.
namespace FrameGen {
// Source key, then x, y, z ascending; a comparison involving NaN orders the left one after.
int src_cmp(const FgSrcVert& a, const FgSrcVert& b);
// The distinct keyed vertices of one view, sorted; out has room for 3 x the list's count.
uint32_t gather(const FgPrimList* list, uint32_t view_key, FgSrcVert* out);
// Least-squares rigid motion taking first[indices[i]] onto second[indices[i]]: out = qw, qx, qy, qz, tx, ty, tz.
int fit_rigid(const float* first, const float* second, const uint32_t* indices, uint32_t n, double out[7]);
// Rotation matrix (row-major) of a unit quaternion w, x, y, z.
void quat_matrix(const double q[4], double r[9]);
// The rotation by the phase's share of the quaternion's angle about the same axis.
void partial_quat(const double q[4], double phase, double out[4]);
// malloc, calloc and realloc for the working arrays (see fg_fail_allocations_after_for_test).
void* alloc(size_t bytes);
void* alloc_zeroed(size_t count, size_t size);
void* grow(void* p, size_t bytes);
}  // namespace FrameGen
