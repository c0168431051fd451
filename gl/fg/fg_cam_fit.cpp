// The camera fit: how each view's scenery moved between two real frames. A vertex that the geometry
// coprocessor produced in both frames (same source key) gives a pair of view-space points; a rigid motion that
// explains most pairs within about a pixel is the view's camera motion. Pairs that do not follow it but stay
// close belong to objects moving on their own. The fit then tells every vertex of the newer list how it moves:
// with the camera, as an object, by borrowing from neighbours, or not at all.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gl/fg/fg_core.h"

namespace FrameGen {

namespace {

bool has_nan(const FgSrcVert& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// The sort order of gathered vertices: src_cmp's order, with vertices carrying a NaN after every other vertex
// of their key. src_cmp alone is no strict order once NaN is involved, and the sort must have one.
bool src_less(const FgSrcVert& a, const FgSrcVert& b) {
    if (a.key != b.key) return a.key < b.key;
    const bool an = has_nan(a), bn = has_nan(b);
    if (an || bn) return !an && bn;
    return src_cmp(a, b) < 0;
}

// Room for three entries per triangle, or 0 when that does not fit a size_t.
size_t vertex_room(uint32_t count) {
    return size_t(count) > std::numeric_limits<size_t>::max() / 3 ? 0 : size_t(count) * 3;
}

double dist3(const float* a, const float* b) {
    const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Motion {
    double q[4];
    double t[3];
    double r[9];
};

void motion_from(const double out[7], Motion* m) {
    std::memcpy(m->q, out, sizeof m->q);
    std::memcpy(m->t, out + 4, sizeof m->t);
    quat_matrix(m->q, m->r);
}

// The world-space size of tolerance_px screen pixels at the second point's depth, squared: a pair is an
// inlier when the motion misses it by less.
double inlier_limit2(const float* q, float h, double tolerance_px) {
    const double limit = std::max(std::fabs(double(q[2])), 1.0) * tolerance_px / std::max(double(h), 1.0);
    return limit * limit;
}

// The pairs' points and limits as columns of doubles, for the inlier passes.
struct PairColumns {
    double *px, *py, *pz, *qx, *qy, *qz, *lim2;
};

inline bool is_inlier(const Motion& m, const PairColumns& c, uint32_t i) {
    const double* r = m.r;
    const double ex = r[0] * c.px[i] + r[1] * c.py[i] + r[2] * c.pz[i] + m.t[0] - c.qx[i];
    const double ey = r[3] * c.px[i] + r[4] * c.py[i] + r[5] * c.pz[i] + m.t[1] - c.qy[i];
    const double ez = r[6] * c.px[i] + r[7] * c.py[i] + r[8] * c.pz[i] + m.t[2] - c.qz[i];
    return ex * ex + ey * ey + ez * ez < c.lim2[i];
}

// Scratch of gathering, room for every vertex of a list: (source key, entry) composites and a second buffer
// to sort them, the entries in list order and their vertex numbers.
struct GatherScratch {
    uint64_t* order;
    uint64_t* spare;
    FgSrcVert* entry;
    uint32_t* vertex;
};
constexpr size_t kGatherBytes = 2 * sizeof(uint64_t) + sizeof(FgSrcVert) + sizeof(uint32_t);

GatherScratch gather_scratch(void* b, size_t room) {
    GatherScratch g;
    g.order = static_cast<uint64_t*>(b);
    g.spare = g.order + room;
    g.entry = reinterpret_cast<FgSrcVert*>(g.spare + room);
    g.vertex = reinterpret_cast<uint32_t*>(g.entry + room);
    return g;
}

// The working arrays of one view, in one allocation.
struct ViewWork {
    GatherScratch g;
    uint32_t* origin;  // per vertex of the second list: its entry in s
    int32_t* pair_of;  // per entry of s: its pair, -1 none
    FgSrcVert* f;      // gathered from the first list
    FgSrcVert* s;      // gathered from the second list
    float* p;          // per pair: first-frame point
    float* q;          // per pair: second-frame point
    PairColumns col;   // per pair: both points and the inlier limit, squared
    uint32_t* index;   // per pair: its entry in s; then scratch for the fits
    uint32_t* pick;    // scratch: indices handed to the rigid fit
    uint8_t* inlier;   // per pair
    void* block;
};

bool view_work_alloc(ViewWork* w, size_t room_f, size_t room_s) {
    std::memset(w, 0, sizeof *w);
    const size_t room = std::max<size_t>(room_s, 1);
    const size_t per_pair = 3 * sizeof(float) * 2 + 7 * sizeof(double) + 4 * sizeof(uint32_t) + 1;
    const size_t per_vertex = sizeof(FgSrcVert) + kGatherBytes;
    if (room_f > (SIZE_MAX / 4) / per_vertex || room > (SIZE_MAX / 4) / (per_vertex + per_pair)) return false;
    const size_t scratch = std::max(room_f, room);
    const size_t bytes = (room_f + room) * per_vertex + room * per_pair + 64;
    char* b = static_cast<char*>(alloc(bytes));
    if (!b) return false;
    w->block = b;
    double* col = reinterpret_cast<double*>(b);
    w->col = {col, col + room, col + 2 * room, col + 3 * room, col + 4 * room, col + 5 * room, col + 6 * room};
    w->g = gather_scratch(col + 7 * room, scratch);
    w->origin = reinterpret_cast<uint32_t*>(w->g.vertex + scratch);
    w->pair_of = reinterpret_cast<int32_t*>(w->origin + room);
    w->f = reinterpret_cast<FgSrcVert*>(w->pair_of + room);
    w->s = w->f + room_f;
    w->p = reinterpret_cast<float*>(w->s + room);
    w->q = w->p + 3 * room;
    w->index = reinterpret_cast<uint32_t*>(w->q + 3 * room);
    w->pick = w->index + room;
    w->inlier = reinterpret_cast<uint8_t*>(w->pick + room);
    return true;
}

// Stops as soon as the count can no longer exceed `beat` (a hypothesis that cannot win need not be counted
// out); -1 counts every pair.
uint32_t count_inliers(const Motion& m, const ViewWork& w, uint32_t pairs, uint8_t* flags, int64_t beat = -1) {
    uint32_t n = 0;
    if (flags) {
        for (uint32_t i = 0; i < pairs; ++i) {
            flags[i] = is_inlier(m, w.col, i) ? 1 : 0;
            n += flags[i];
        }
        return n;
    }
    // In blocks without a branch, so that the compiler can keep several pairs in flight.
    constexpr uint32_t kBlock = 128;
    for (uint32_t i0 = 0; i0 < pairs; i0 += kBlock) {
        if (int64_t{n} + (pairs - i0) <= beat) return n;
        const uint32_t i1 = std::min(pairs, i0 + kBlock);
        uint32_t c = 0;
        for (uint32_t i = i0; i < i1; ++i) c += is_inlier(m, w.col, i) ? 1 : 0;
        n += c;
    }
    return n;
}

// The median depth of a view from a 64-bin histogram of its vertices' depths. Depths that are not finite
// take no part.
double median_depth(const FgSrcVert* s, uint32_t n) {
    double lo = 0, hi = 0;
    uint32_t finite = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double z = s[i].z;
        if (!std::isfinite(z)) continue;
        if (finite++ == 0) lo = hi = z;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
    }
    if (finite == 0) return 0;
    if (lo >= hi) return lo;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const double z = s[i].z;
        if (!std::isfinite(z)) continue;
        const int b = int(std::floor((z - lo) / (hi - lo) * 63.999));
        bins[std::clamp(b, 0, 63)] += 1;
    }
    uint64_t c = 0;
    int b = 63;
    for (int i = 0; i < 64; ++i) {
        c += bins[i];
        if (2 * c >= finite) {
            b = i;
            break;
        }
    }
    return lo + (hi - lo) * (b + 0.5) / 64;
}

// Stable sort of (key << 32 | entry) composites by key: four byte-wide counting passes.
void sort_by_key(uint64_t* a, uint64_t* spare, size_t n) {
    for (int shift = 32; shift < 64; shift += 8) {
        size_t start[257] = {};
        for (size_t i = 0; i < n; ++i) start[((a[i] >> shift) & 0xFF) + 1] += 1;
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (size_t i = 0; i < n; ++i) spare[start[(a[i] >> shift) & 0xFF]++] = a[i];
        std::swap(a, spare);
    }
}

// Gathering: the view's keyed vertices in list order, sorted by source key (stable, so that entries keep list
// order within a key), each run of one key then by position. origin (optional) receives, per keyed vertex of
// the view, its entry in out.
uint32_t gather_with(const FgPrimList* list, uint32_t view_key, FgSrcVert* out, const GatherScratch& g,
                     uint32_t* origin) {
    if (list->count > UINT32_MAX / 3) return 0;  // vertex numbers must fit 32 bits
    size_t n = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const FgPrim& pr = list->prims[i];
        if (pr.view_key != view_key) continue;
        for (int k = 0; k < 3; ++k)
            if (pr.src_key[k]) {
                g.entry[n] = {pr.src_key[k], pr.pos[k][0], pr.pos[k][1], pr.pos[k][2], pr.proj[k]};
                g.vertex[n] = 3 * i + uint32_t(k);
                g.order[n] = uint64_t{pr.src_key[k]} << 32 | n;
                ++n;
            }
    }
    sort_by_key(g.order, g.spare, n);
    const FgSrcVert* e = g.entry;
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && (g.order[b] >> 32) == (g.order[a] >> 32)) ++b;
        if (b - a > 1)
            std::sort(g.order + a, g.order + b,
                      [e](uint64_t x, uint64_t y) { return src_less(e[uint32_t(x)], e[uint32_t(y)]); });
        a = b;
    }
    // Shared vertices of adjacent triangles count once.
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = uint32_t(g.order[i]);
        if (m == 0 || src_cmp(out[m - 1], e[at]) != 0) out[m++] = e[at];
        if (origin) origin[g.vertex[at]] = uint32_t(m - 1);
    }
    return uint32_t(m);
}

// Pairs each vertex of s with the nearest first-frame vertex of the same key, when that one is clearly the
// nearest (no other within twice its distance). Returns the number of pairs.
uint32_t pair_up(ViewWork& w, uint32_t nf, uint32_t ns, double tolerance_px) {
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < ns; ++i) {
        w.pair_of[i] = -1;
        const FgSrcVert& sv = w.s[i];
        const FgSrcVert* it =
            std::lower_bound(w.f, w.f + nf, sv.key, [](const FgSrcVert& e, uint32_t k) { return e.key < k; });
        const FgSrcVert* best = nullptr;
        double d1 = std::numeric_limits<double>::infinity(), d2 = d1;
        bool second = false;
        const float q[3] = {sv.x, sv.y, sv.z};
        for (; it != w.f + nf && it->key == sv.key; ++it) {
            const float p[3] = {it->x, it->y, it->z};
            const double d = dist3(p, q);
            if (d < d1) {
                if (best) second = true;
                d2 = d1;
                d1 = d;
                best = it;
            } else {
                if (best) second = true;
                if (d < d2) d2 = d;
            }
        }
        if (!best || (second && !(d1 <= 0.5 * d2))) continue;
        float* p = w.p + 3 * pairs;
        p[0] = best->x;
        p[1] = best->y;
        p[2] = best->z;
        std::memcpy(w.q + 3 * pairs, q, sizeof q);
        w.col.px[pairs] = p[0];
        w.col.py[pairs] = p[1];
        w.col.pz[pairs] = p[2];
        w.col.qx[pairs] = q[0];
        w.col.qy[pairs] = q[1];
        w.col.qz[pairs] = q[2];
        w.col.lim2[pairs] = inlier_limit2(q, sv.proj, tolerance_px);
        w.index[pairs] = i;
        w.pair_of[i] = int32_t(pairs);
        ++pairs;
    }
    return pairs;
}

// Fits one view; returns null when the view is usable, else why not. Leaves the pairs in w.
const char* fit_view(const FgPrimList* first, const FgPrimList* second, const FgCamParams& prm, FgCamView& cv,
                     ViewWork& w, uint32_t* pairs_out) {
    *pairs_out = 0;
    const uint32_t nf = first && first->prims ? gather_with(first, cv.view_key, w.f, w.g, nullptr) : 0;
    const uint32_t ns = gather_with(second, cv.view_key, w.s, w.g, w.origin);
    cv.verts = ns;
    const uint32_t pairs = pair_up(w, nf, ns, prm.tolerance_px);
    cv.pairs = pairs;
    *pairs_out = pairs;
    if (int64_t{pairs} < prm.min_pairs) return "few pairs";
    if (prm.iterations < 1) return "no consistent camera";

    Motion best{}, m{};
    uint32_t best_count = 0;
    bool have = false;
    uint32_t state = pairs ^ 0x9E3779B9u;
    for (int32_t it = 0; it < prm.iterations && pairs > 0; ++it) {
        uint32_t idx[3];
        for (uint32_t& k : idx) {
            state = state * 1664525u + 1013904223u;
            k = (state >> 8) % pairs;
        }
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
        double out[7];
        if (!fit_rigid(w.p, w.q, idx, 3, out)) continue;
        motion_from(out, &m);
        const uint32_t n = count_inliers(m, w, pairs, nullptr, have ? int64_t{best_count} : -1);
        if (!have || n > best_count) {
            have = true;
            best_count = n;
            best = m;
        }
    }
    if (!have || best_count < 3) return "no consistent camera";

    for (int round = 0; round < 2; ++round) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < pairs; ++i)
            if (is_inlier(best, w.col, i)) w.pick[n++] = i;
        double out[7];
        if (n >= 3 && fit_rigid(w.p, w.q, w.pick, n, out)) motion_from(out, &best);
    }
    cv.inliers = count_inliers(best, w, pairs, w.inlier);
    cv.qw = best.q[0];
    cv.qx = best.q[1];
    cv.qy = best.q[2];
    cv.qz = best.q[3];
    cv.tx = best.t[0];
    cv.ty = best.t[1];
    cv.tz = best.t[2];

    const double angle = 2 * std::acos(std::min(std::fabs(best.q[0]), 1.0));
    const double depth = median_depth(w.s, ns);
    const double shift = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (double(pairs) * double(prm.min_inlier_share) > double(cv.inliers) || int64_t{cv.inliers} < prm.min_pairs)
        return "few inliers";
    if (angle > double(prm.max_angle)) return "camera turned too far";
    if (depth > 0 && shift > depth * double(prm.max_shift)) return "camera moved too far";
    return nullptr;
}

// Marks the keyed vertices of an accepted view: camera vertices, and among the pairs that do not follow the
// camera, those close to their other-frame position as moving objects.
void classify_view(const FgPrimList* second, const FgCamParams& prm, uint32_t view_key, int v, const ViewWork& w,
                   FgVertMatch* matches) {
    for (uint32_t i = 0; i < second->count; ++i) {
        const FgPrim& pr = second->prims[i];
        if (pr.view_key != view_key) continue;
        for (int k = 0; k < 3; ++k) {
            if (!pr.src_key[k]) continue;
            FgVertMatch& mt = matches[3 * i + k];
            mt.view = int8_t(v);
            mt.kind = FG_CAMERA;
            // The vertex's gathered entry and that entry's pair, if any.
            const int32_t pair = w.pair_of[w.origin[3 * i + k]];
            if (pair < 0) continue;
            mt.matched = 1;
            const float* p = w.p + 3 * size_t(pair);
            const double reach = std::fabs(double(pr.pos[k][2])) * double(prm.object_tolerance) + 1;
            if (!w.inlier[pair] && dist3(p, pr.pos[k]) <= reach) {
                mt.kind = FG_OBJECT;
                std::memcpy(mt.other, p, sizeof mt.other);
            }
        }
    }
}

void reset_matches(FgVertMatch* matches, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        matches[i].kind = FG_UNCHANGED;
        matches[i].view = -1;
        matches[i].matched = 0;
    }
}

}  // namespace

int src_cmp(const FgSrcVert& a, const FgSrcVert& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    const float av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; ++k) {
        if (std::isnan(av[k]) || std::isnan(bv[k])) return 1;
        if (av[k] < bv[k]) return -1;
        if (av[k] > bv[k]) return 1;
    }
    return 0;
}

uint32_t gather(const FgPrimList* list, uint32_t view_key, FgSrcVert* out) {
    const size_t room = vertex_room(list->count);
    if (room == 0 || room > SIZE_MAX / kGatherBytes) return 0;
    void* scratch = alloc(room * kGatherBytes);
    if (!scratch) return 0;
    const uint32_t n = gather_with(list, view_key, out, gather_scratch(scratch, room), nullptr);
    std::free(scratch);
    return n;
}

void quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - w * z);
    r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y);
    r[7] = 2 * (y * z + w * x);
    r[8] = 1 - 2 * (x * x + y * y);
}

void partial_quat(const double q[4], double phase, double out[4]) {
    const double c = std::min(std::fabs(q[0]), 1.0);
    const double half = std::acos(c);
    const double s = std::sqrt(std::max(1 - c * c, 0.0));
    if (!(s > 1e-9)) {
        out[0] = 1;
        out[1] = out[2] = out[3] = 0;
        return;
    }
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    const double sn = std::sin(half * phase);
    out[0] = std::cos(half * phase);
    for (int k = 1; k < 4; ++k) out[k] = sign * q[k] / s * sn;
}

// Closed-form absolute orientation with unit quaternions: the rotation is the eigenvector of the largest
// eigenvalue of a symmetric 4 x 4 matrix built from the cross-covariance, found by cyclic Jacobi rotations.
int fit_rigid(const float* first, const float* second, const uint32_t* indices, uint32_t n, double out[7]) {
    if (n == 0) return 0;
    double pc[3] = {}, qc[3] = {};
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            pc[k] += first[3 * indices[i] + k];
            qc[k] += second[3 * indices[i] + k];
        }
    for (int k = 0; k < 3; ++k) {
        pc[k] /= n;
        qc[k] /= n;
    }
    double s[3][3] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const float* p = first + 3 * indices[i];
        const float* q = second + 3 * indices[i];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) s[a][b] += (p[a] - pc[a]) * (q[b] - qc[b]);
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    double a[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (const auto& pq : kPairs) off += a[pq[0]][pq[1]] * a[pq[0]][pq[1]];
        if (!(off >= 1e-30)) break;
        for (const auto& pq : kPairs) {
            const int p = pq[0], q = pq[1];
            if (std::fabs(a[p][q]) < 1e-300) continue;
            const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
            const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
            const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
            for (int k = 0; k < 4; ++k) {
                const double akp = a[k][p], akq = a[k][q];
                a[k][p] = c * akp - sn * akq;
                a[k][q] = sn * akp + c * akq;
            }
            for (int k = 0; k < 4; ++k) {
                const double apk = a[p][k], aqk = a[q][k];
                a[p][k] = c * apk - sn * aqk;
                a[q][k] = sn * apk + c * aqk;
            }
            for (int k = 0; k < 4; ++k) {
                const double vkp = v[k][p], vkq = v[k][q];
                v[k][p] = c * vkp - sn * vkq;
                v[k][q] = sn * vkp + c * vkq;
            }
        }
    }
    int top = 0;
    for (int k = 1; k < 4; ++k)
        if (a[k][k] > a[top][top]) top = k;
    double q[4] = {v[0][top], v[1][top], v[2][top], v[3][top]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0)) return 0;
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (double& e : q) e = e / len * sign;
    double r[9];
    quat_matrix(q, r);
    std::memcpy(out, q, sizeof q);
    for (int k = 0; k < 3; ++k) out[4 + k] = qc[k] - (r[3 * k] * pc[0] + r[3 * k + 1] * pc[1] + r[3 * k + 2] * pc[2]);
    return 1;
}

}  // namespace FrameGen

using namespace FrameGen;

extern "C" {

void fg_prims_reset(FgPrimList* list) { list->count = 0; }

void fg_prims_free_for_test(FgPrimList* list) {
    std::free(list->prims);
    list->prims = nullptr;
    list->count = list->capacity = 0;
}

int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count == list->capacity) {
        if (list->capacity > UINT32_MAX / 2) return 0;
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        if (size_t(cap) > SIZE_MAX / sizeof(FgPrim)) return 0;
        void* grown = FrameGen::grow(list->prims, size_t(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        list->prims = static_cast<FgPrim*>(grown);
        list->capacity = cap;
    }
    list->prims[list->count++] = *prim;
    return 1;
}

uint32_t fg_hash(uint32_t hash, const uint32_t* words, int n) {
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            hash ^= (words[i] >> (8 * b)) & 0xFFu;
            hash *= 16777619u;
        }
    return hash;
}

void fg_cam_defaults(FgCamParams* params) {
    params->iterations = 64;
    params->tolerance_px = 1.0f;
    params->min_inlier_share = 0.5f;
    params->min_pairs = 24;
    params->max_angle = 0.35f;
    params->max_shift = 0.5f;
    params->object_tolerance = 0.25f;
    params->allow_partial = 0;
    params->freeze_small_views = 0;
}

int fg_cam_fit(const FgPrimList* first, const FgPrimList* second, const FgCamParams* params, FgCamFit* fit,
               FgVertMatch* matches) {
    std::memset(fit, 0, sizeof *fit);
    fit->freeze_small_views = params->freeze_small_views;
    fit->prims = second ? second->count : 0;
    if (!second || second->count == 0 || !second->prims) {
        fit->reason = "no projections";
        return 0;
    }
    const size_t entries = vertex_room(second->count);
    reset_matches(matches, entries);

    uint32_t keys[4] = {}, triangles[4] = {};
    uint32_t views = 0;
    for (uint32_t i = 0; i < second->count; ++i) {
        const FgPrim& pr = second->prims[i];
        if (!pr.src_key[0] && !pr.src_key[1] && !pr.src_key[2]) continue;
        uint32_t v = 0;
        while (v < views && keys[v] != pr.view_key) ++v;
        if (v == views) {
            if (views == 4) {
                fit->reason = "too many views";
                return 0;
            }
            keys[views++] = pr.view_key;
        }
        triangles[v] += 1;
    }
    if (views == 0) {
        fit->reason = "no projections";
        return 0;
    }
    fit->views = views;
    fit->ok = 1;

    const size_t room_f = first ? vertex_room(first->count) : 0;
    for (uint32_t v = 0; v < views; ++v) {
        FgCamView& cv = fit->view[v];
        cv.view_key = keys[v];
        for (uint32_t i = 0; i < second->count; ++i)
            if (second->prims[i].view_key == keys[v]) {
                std::memcpy(cv.rect, second->prims[i].view_rect, sizeof cv.rect);
                break;
            }
        ViewWork w;
        const char* why = "out of memory";
        uint32_t pairs = 0;
        if (entries && (room_f || !first || first->count == 0) && view_work_alloc(&w, room_f, entries)) {
            why = fit_view(first, second, *params, cv, w, &pairs);
            if (!why) classify_view(second, *params, keys[v], int(v), w, matches);
            std::free(w.block);
        }
        cv.ok = why ? 0 : 1;
        cv.reason = why;
        if (why && int64_t{triangles[v]} >= params->min_pairs) {
            if (fit->ok) fit->reason = why;
            fit->ok = 0;
        }
    }

    if (!fit->ok) {
        bool any_ok = false;
        for (uint32_t v = 0; v < views; ++v) any_ok = any_ok || fit->view[v].ok;
        if (params->allow_partial && any_ok) {
            for (size_t i = 0; i < entries; ++i) {
                const int8_t v = matches[i].view;
                if (v >= 0 && uint32_t(v) < views && !fit->view[v].ok) {
                    matches[i].kind = FG_UNCHANGED;
                    matches[i].view = -1;
                }
            }
            fit->ok = 1;
        } else {
            for (size_t i = 0; i < entries; ++i) matches[i].kind = FG_UNCHANGED;
            return 0;
        }
    }

    // Neighbours: vertices without a motion of their own beside ones that have it.
    for (uint32_t i = 0; i < second->count; ++i) {
        FgVertMatch* m = matches + 3 * size_t(i);
        if (m[0].kind != FG_OBJECT && m[1].kind != FG_OBJECT && m[2].kind != FG_OBJECT) continue;
        for (int k = 0; k < 3; ++k)
            if (m[k].kind == FG_CAMERA && !m[k].matched) m[k].kind = FG_NEIGHBOUR;
    }
    for (uint32_t i = 0; i < second->count; ++i) {
        FgVertMatch* m = matches + 3 * size_t(i);
        const int placed = (m[0].kind != 0) + (m[1].kind != 0) + (m[2].kind != 0);
        if (placed != 1 && placed != 2) continue;
        const int8_t view = m[2].view >= 0 ? m[2].view : m[1].view >= 0 ? m[1].view : m[0].view >= 0 ? m[0].view : -1;
        for (int k = 0; k < 3; ++k)
            if (m[k].kind == FG_UNCHANGED && second->prims[i].src_key[k] == 0) {
                m[k].kind = FG_NEIGHBOUR;
                m[k].view = view;
            }
    }
    for (size_t i = 0; i < entries; ++i) {
        switch (matches[i].kind) {
        case FG_CAMERA: fit->place_camera += 1; break;
        case FG_OBJECT: fit->place_object += 1; break;
        case FG_NEIGHBOUR: fit->place_neighbour += 1; break;
        default: fit->place_unchanged += 1; break;
        }
    }
    return 1;
}

}  // extern "C"
