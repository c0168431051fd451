// Placement: where every vertex of a captured real frame is at a phase of the interval. Camera vertices ride
// their view's fitted motion, object vertices blend between their two recorded positions, and vertices without
// a motion of their own borrow one: from an edge they lie on, else from triangles at the same screen position.
// Vertices at one screen position in one view are welded to one offset so that no cracks open. The result is
// an offset on the recorded screen positions, and the strips the moved picture uncovers at each view's edges.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gl/fg/fg_core.h"

namespace {

// Grid cell of the edge snapping, in pixels. With cell indices held to -64..128, the grid spans
// screen positions from -1024 up to, but not including, 2064 and has at most 193 x 193 cells;
// vertices outside it are not snapped.
constexpr float kCell = 16.0f;
constexpr int kGridMin = -64, kGridMax = 128;
// An edge whose bounding box covers more cells than this is skipped, which bounds the work one
// huge triangle can cause. A box of 64 x 64 cells, about 1024 x 1024 pixels, still passes.
constexpr size_t kMaxEdgeCells = 4096;

// The offsets pooled at one quantized screen position; their mean is sum / count.
struct WeldRecord {
    int32_t qx, qy;
    float sum_dx, sum_dy;
    int32_t count;  // 0 = empty
};

// Screen position in 1/16 pixel, nearest with ties to even; false when the value has no such integer.
bool quantize(float s, int32_t* q) {
    const double v = double(s) * 16.0;
    // Written as a negated range test so that NaN is refused as well.
    if (!(v >= -2147483648.5 && v <= 2147483647.5)) return false;
    // Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties to even, in the default rounding
    // mode (exact for magnitudes below 2^51).
    const double r = v + 6755399441055744.0;
    const double rounded = r - 6755399441055744.0;
    // The rounded value needs its own test: 2147483647.5 passes the first one, but the tie goes to
    // the even 2147483648, which does not fit an int32_t.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return false;
    *q = int32_t(rounded);
    return true;
}

// Open-addressed hash table from a quantized position to its record, with linear probing. It
// neither grows nor removes, so record pointers stay valid for its lifetime, but alloc must be
// given at least twice the number of adds to come: probing ends only at a match or an empty
// record.
struct WeldTable {
    WeldRecord* rec = nullptr;
    size_t mask = 0;

    // A table of 64 records, doubled while smaller than `least`.
    bool alloc(size_t least) {
        // The size stays a power of two because slot wraps with a mask; 200 wanted records give
        // 256.
        size_t size = 64;
        while (size < least) {
            if (size > std::numeric_limits<size_t>::max() / 2 / sizeof(WeldRecord)) return false;
            size *= 2;
        }
        rec = static_cast<WeldRecord*>(FrameGen::alloc_zeroed(size, sizeof(WeldRecord)));
        mask = size - 1;
        return rec != nullptr;
    }
    ~WeldTable() { std::free(rec); }

    // Returns the record of this position, or the empty one where it would go. The hash multiplies
    // as unsigned, so wrapping is well defined for negative coordinates too.
    WeldRecord* slot(int32_t qx, int32_t qy) const {
        size_t i = (uint32_t(qx) * 73856093u ^ uint32_t(qy) * 19349663u) & mask;
        while (rec[i].count != 0 && (rec[i].qx != qx || rec[i].qy != qy)) i = (i + 1) & mask;
        return &rec[i];
    }
    WeldRecord* add(int32_t qx, int32_t qy, float dx, float dy) {
        WeldRecord* r = slot(qx, qy);
        // The zeroed allocation makes every record start as empty, so the key is written by the
        // first add.
        if (r->count == 0) *r = {qx, qy, 0, 0, 0};
        r->sum_dx += dx;
        r->sum_dy += dy;
        r->count += 1;
        return r;
    }
    const WeldRecord* find(int32_t qx, int32_t qy) const {
        const WeldRecord* r = slot(qx, qy);
        return r->count ? r : nullptr;
    }
};

bool placed(uint8_t kind) { return kind == FG_CAMERA || kind == FG_OBJECT; }

// The vertex's view as an index usable with both the fit's views and the four-entry arrays, or -1
// when it has none in range.
int view_index(const FgCamFit* fit, const FgVertMatch& m) {
    return m.view >= 0 && uint32_t(m.view) < fit->views && m.view < 4 ? m.view : -1;
}

struct Offsets {
    float* dx;
    float* dy;
    uint8_t* resolved;
};

// Edge snapping: a neighbour vertex that lies (within 0.75 px) on an edge between two placed vertices takes
// the offset interpolated along that edge.
void snap_to_edges(const FgPrimList* list, const FgVertMatch* matches, size_t n, Offsets& o) {
    // The range starts inverted, so a list without one finite vertex leaves it inverted after the
    // clamping below and the function returns.
    double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
    for (uint32_t i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            const float sx = list->prims[i].sx[k], sy = list->prims[i].sy[k];
            if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
            const double cx = std::floor(sx / kCell), cy = std::floor(sy / kCell);
            lo_x = std::min(lo_x, cx);
            hi_x = std::max(hi_x, cx);
            lo_y = std::min(lo_y, cy);
            hi_y = std::max(hi_y, cy);
        }
    // Clamping while still in double keeps the conversions to int in range, however far off screen
    // a vertex lies.
    lo_x = std::max(lo_x, double(kGridMin));
    lo_y = std::max(lo_y, double(kGridMin));
    hi_x = std::min(hi_x, double(kGridMax));
    hi_y = std::min(hi_y, double(kGridMax));
    if (!(hi_x >= lo_x) || !(hi_y >= lo_y)) return;
    const int gx0 = int(lo_x), gy0 = int(lo_y), gw = int(hi_x) - gx0 + 1, gh = int(hi_y) - gy0 + 1;

    const size_t cells = size_t(gw) * size_t(gh);
    // Each cell heads a linked list of the neighbour vertices in it: head holds a vertex index,
    // next chains to the following one, -1 ends the chain.
    int32_t* head = static_cast<int32_t*>(FrameGen::alloc(cells * sizeof(int32_t)));
    int32_t* next = static_cast<int32_t*>(FrameGen::alloc(n * sizeof(int32_t)));
    float* best = static_cast<float*>(FrameGen::alloc(n * sizeof(float)));
    // Failed allocations only skip the snapping. The chains hold vertex indices as int32_t, hence
    // the limit on n.
    if (head && next && best && n <= size_t(INT32_MAX)) {
        std::fill(head, head + cells, -1);
        for (size_t j = 0; j < n; ++j) {
            // The starting distance doubles as the snapping limit; each closer edge lowers it, so
            // the nearest edge found decides and the first one wins a tie.
            best[j] = 0.75f;
            next[j] = -1;
            if (matches[j].kind != FG_NEIGHBOUR) continue;
            const FgPrim& pr = list->prims[j / 3];
            const float sx = pr.sx[j % 3], sy = pr.sy[j % 3];
            if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
            const double cx = std::floor(sx / kCell) - gx0, cy = std::floor(sy / kCell) - gy0;
            if (cx < 0 || cy < 0 || cx >= gw || cy >= gh) continue;
            const size_t cell = size_t(cy) * size_t(gw) + size_t(cx);
            next[j] = head[cell];
            head[cell] = int32_t(j);
        }
        static constexpr int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
        for (uint32_t i = 0; i < list->count; ++i) {
            const FgPrim& pr = list->prims[i];
            for (const auto& e : kEdges) {
                const size_t ja = 3 * size_t(i) + e[0], jb = 3 * size_t(i) + e[1];
                if (!placed(matches[ja].kind) || !placed(matches[jb].kind)) continue;
                const double ax = pr.sx[e[0]], ay = pr.sy[e[0]], bx = pr.sx[e[1]], by = pr.sy[e[1]];
                const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
                // Edges shorter than one pixel give no dependable direction and would make the
                // division by len2 unstable; NaN and infinite lengths drop out here as well.
                if (!(len2 >= 1) || !std::isfinite(len2)) continue;
                const double c0x = std::max(std::floor(std::min(ax, bx) / kCell) - gx0, 0.0);
                const double c1x = std::min(std::floor(std::max(ax, bx) / kCell) - gx0, double(gw - 1));
                const double c0y = std::max(std::floor(std::min(ay, by) / kCell) - gy0, 0.0);
                const double c1y = std::min(std::floor(std::max(ay, by) / kCell) - gy0, double(gh - 1));
                // The clamped range is empty when the edge lies wholly outside the grid.
                if (c1x < c0x || c1y < c0y) continue;
                if ((c1x - c0x + 1) * (c1y - c0y + 1) > double(kMaxEdgeCells)) continue;
                for (int cy = int(c0y); cy <= int(c1y); ++cy)
                    for (int cx = int(c0x); cx <= int(c1x); ++cx)
                        for (int32_t c = head[size_t(cy) * size_t(gw) + size_t(cx)]; c >= 0; c = next[c]) {
                            const FgPrim& pc = list->prims[size_t(c) / 3];
                            const double px = pc.sx[c % 3] - ax, py = pc.sy[c % 3] - ay;
                            // Position of the vertex's projection along the edge, 0 at its start
                            // and 1 at its end. For an edge from (0, 0) to (100, 0) and a vertex
                            // at (25, 0.5), t is 0.25 and the distance 0.5, so it snaps; end
                            // offsets of 4 and 8 then give it 5.
                            const double t = (px * ex + py * ey) / len2;
                            if (!(t > 0 && t < 1)) continue;
                            const double d = std::hypot(px - t * ex, py - t * ey);
                            if (!(d < best[c])) continue;
                            best[c] = float(d);
                            o.dx[c] = float(o.dx[ja] + (o.dx[jb] - o.dx[ja]) * t);
                            o.dy[c] = float(o.dy[ja] + (o.dy[jb] - o.dy[ja]) * t);
                            // Keeps weld_neighbours from replacing this offset with a pooled mean.
                            o.resolved[c] = 1;
                        }
            }
        }
    }
    std::free(head);
    std::free(next);
    std::free(best);
}

// Neighbours left over take the mean offset of the placed vertices of the triangles they belong to, pooled
// over every triangle that has a vertex at the same screen position.
void weld_neighbours(const FgPrimList* list, FgCamFit* fit, const FgVertMatch* matches, size_t neighbours, Offsets& o) {
    WeldTable table;
    // Each unresolved neighbour adds at most once, so twice their number keeps the table at most
    // half full. If this fails they stay at offset zero until weld_all.
    if (neighbours > std::numeric_limits<size_t>::max() / 2 || !table.alloc(2 * neighbours)) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        const FgPrim& pr = list->prims[i];
        const size_t j0 = 3 * size_t(i);
        double mx = 0, my = 0;
        int n = 0;
        for (int k = 0; k < 3; ++k)
            if (placed(matches[j0 + k].kind) && !std::isnan(o.dx[j0 + k])) {
                mx += o.dx[j0 + k];
                my += o.dy[j0 + k];
                ++n;
            }
        // A triangle with no placed vertex has nothing to contribute, but its neighbours can still
        // receive an offset from another triangle at the same position in the second pass.
        if (n == 0) continue;
        mx /= n;
        my /= n;
        // Largest squared distance of a placed vertex's offset from the triangle's mean. Offsets
        // of 2 and 6 pixels have the mean 4 and a spread of 4; above 1 the placed vertices
        // disagree by more than a pixel and the borrowed offset counts as guessed.
        double spread = 0;
        for (int k = 0; k < 3; ++k)
            if (placed(matches[j0 + k].kind) && !std::isnan(o.dx[j0 + k])) {
                const double ex = o.dx[j0 + k] - mx, ey = o.dy[j0 + k] - my;
                spread = std::max(spread, ex * ex + ey * ey);
            }
        for (int k = 0; k < 3; ++k) {
            if (matches[j0 + k].kind != FG_NEIGHBOUR || o.resolved[j0 + k]) continue;
            int32_t qx, qy;
            if (!quantize(pr.sx[k], &qx) || !quantize(pr.sy[k], &qy)) continue;
            // The key carries no view here, so triangles of different views at one position share
            // a record, unlike in weld_all.
            table.add(qx, qy, float(mx), float(my));
            if (spread > 1) fit->guessed += 1;
        }
    }
    // A separate pass, because the means are complete only once every triangle has contributed.
    // Contributions of 4 and 6 at one position give 5, whatever the order of the triangles.
    for (uint32_t i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            const size_t j = 3 * size_t(i) + k;
            if (matches[j].kind != FG_NEIGHBOUR || o.resolved[j]) continue;
            int32_t qx, qy;
            if (!quantize(list->prims[i].sx[k], &qx) || !quantize(list->prims[i].sy[k], &qy)) continue;
            if (const WeldRecord* r = table.find(qx, qy)) {
                o.dx[j] = r->sum_dx / r->count;
                o.dy[j] = r->sum_dy / r->count;
            }
        }
}

// Every placed vertex at one screen position in one view takes the mean offset of all of them there.
void weld_all(const FgPrimList* list, const FgVertMatch* matches, Offsets& o) {
    WeldTable table;
    // Six records per triangle are twice its three vertices, which keeps the table at most half
    // full.
    if (size_t(list->count) > std::numeric_limits<size_t>::max() / 6 || !table.alloc(6 * size_t(list->count))) return;
    // Each vertex remembers its record; null stays out of the welding.
    const size_t n = 3 * size_t(list->count);
    WeldRecord** slot = static_cast<WeldRecord**>(FrameGen::alloc((n ? n : 1) * sizeof(WeldRecord*)));
    if (!slot) return;
    for (uint32_t i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            const size_t j = 3 * size_t(i) + k;
            slot[j] = nullptr;
            int32_t qx, qy;
            // Unchanged vertices neither give nor take. Neighbours do take part, including those
            // still at offset zero, so they pull on the mean and follow it.
            if (matches[j].kind == FG_UNCHANGED || !quantize(list->prims[i].sx[k], &qx) ||
                !quantize(list->prims[i].sy[k], &qy))
                continue;
            // Mixing the view into the top byte separates views that share a screen position: qx
            // 160 in view 1 becomes 16777376. Positions within 524288 pixels of the origin cannot
            // collide across views this way.
            qx = int32_t(uint32_t(qx) ^ (uint32_t(uint8_t(matches[j].view)) << 24));
            slot[j] = table.add(qx, qy, o.dx[j], o.dy[j]);
        }
    for (size_t j = 0; j < n; ++j)
        if (const WeldRecord* r = slot[j]) {
            o.dx[j] = r->sum_dx / r->count;
            o.dy[j] = r->sum_dy / r->count;
        }
    std::free(slot);
}

bool finite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

extern "C" {

// x and y take three floats per triangle, vertex k of triangle i at 3 * i + k, the same indexing
// as matches. The list is the one the matches classify, the fit's second: phase 1 is its own
// frame, phase 0 the other one. The recorded positions are written first, so every later early
// return leaves a complete, unmoved picture.
void fg_cam_place(const FgPrimList* list, FgCamFit* fit, const FgVertMatch* matches, double phase, float* x, float* y,
                  float* margins) {
    if (margins) std::memset(margins, 0, 16 * sizeof(float));
    if (!list || !list->prims) return;
    for (uint32_t i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            x[3 * size_t(i) + k] = list->prims[i].sx[k];
            y[3 * size_t(i) + k] = list->prims[i].sy[k];
        }
    // A phase of 1 or more, or NaN, means the recorded frame itself; below, negative phases are
    // held at 0.
    if (!(phase < 1) || !fit || !fit->ok || !matches) return;
    phase = phase > 0 ? phase : 0;
    if (size_t(list->count) > std::numeric_limits<size_t>::max() / 3 / (2 * sizeof(float) + 1)) return;
    const size_t n = 3 * size_t(list->count);
    // One zeroed block holds dx, dy and then the resolved bytes, floats first for alignment. For
    // 300 vertices that is 2700 bytes, with dy at 1200 and resolved at 2400. Zero means no offset,
    // which is what vertices skipped further down rely on.
    void* block = FrameGen::alloc_zeroed(n ? n : 1, 2 * sizeof(float) + 1);
    if (!block) return;
    Offsets o;
    o.dx = static_cast<float*>(block);
    o.dy = o.dx + n;
    o.resolved = reinterpret_cast<uint8_t*>(o.dy + n);
    fit->clamped = 0;
    fit->guessed = 0;

    const uint32_t views = std::min<uint32_t>(fit->views, 4);
    // Per view the whole rotation, the phase's share of it and the phase's share of the
    // translation, computed once rather than per vertex.
    double rot[4][9], part[4][9], shift[4][3];
    for (uint32_t v = 0; v < views; ++v) {
        const FgCamView& cv = fit->view[v];
        const double q[4] = {cv.qw, cv.qx, cv.qy, cv.qz};
        double pq[4];
        FrameGen::quat_matrix(q, rot[v]);
        FrameGen::partial_quat(q, phase, pq);
        FrameGen::quat_matrix(pq, part[v]);
        shift[v][0] = phase * cv.tx;
        shift[v][1] = phase * cv.ty;
        shift[v][2] = phase * cv.tz;
    }

    // Own motion. A vertex whose view-space values are not finite keeps its recorded position.
    size_t neighbours = 0;
    for (size_t j = 0; j < n; ++j) {
        const FgVertMatch& m = matches[j];
        if (m.kind == FG_NEIGHBOUR) ++neighbours;
        if (!placed(m.kind)) continue;
        const FgPrim& pr = list->prims[j / 3];
        const int k = int(j % 3);
        const double p[3] = {pr.pos[k][0], pr.pos[k][1], pr.pos[k][2]};
        const double h = pr.proj[k];
        // Skipped vertices keep offset zero but still count as placed, so they enter the edge
        // snapping and both weldings with that zero.
        if (!(p[2] >= 1) || !finite3(p) || !std::isfinite(h)) continue;
        double moved[3];
        if (m.kind == FG_OBJECT) {
            for (int a = 0; a < 3; ++a) moved[a] = m.other[a] + (p[a] - m.other[a]) * phase;
        } else {
            const int v = view_index(fit, m);
            if (v < 0) continue;
            const double* r = rot[v];
            const FgCamView& cv = fit->view[v];
            const double d[3] = {p[0] - cv.tx, p[1] - cv.ty, p[2] - cv.tz};
            // Rᵀ(p − T): the position in the other frame.
            const double p0[3] = {r[0] * d[0] + r[3] * d[1] + r[6] * d[2], r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                                  r[2] * d[0] + r[5] * d[1] + r[8] * d[2]};
            // Forward again by the phase's share of the motion. At phase 1 the two steps cancel
            // and the vertex returns to p.
            const double* pm = part[v];
            for (int a = 0; a < 3; ++a)
                moved[a] = pm[3 * a] * p0[0] + pm[3 * a + 1] * p0[1] + pm[3 * a + 2] * p0[2] + shift[v][a];
        }
        if (!finite3(moved)) continue;
        // A vertex the in-between camera would pass is held at a quarter of its depth.
        const double zmin = std::max(0.25 * p[2], 16.0);
        // The floor also keeps the division below away from zero and negative depths. A vertex
        // recorded at depth 100 is held at 25, one at depth 40 at 16. Only the depth is raised; x
        // and y stay as moved.
        if (moved[2] < zmin) {
            moved[2] = zmin;
            fit->clamped += 1;
        }
        // The difference of two projections, so the screen centre cancels out and the recorded
        // position's own rounding is kept. With proj and both depths at 300, x moving from 100 to
        // 120 gives +20 pixels.
        o.dx[j] = float(moved[0] * h / moved[2] - p[0] * h / p[2]);
        o.dy[j] = float(moved[1] * h / moved[2] - p[1] * h / p[2]);
    }

    if (neighbours) {
        // Snapping goes first because the pooled mean serves only what it left unresolved; both
        // precede weld_all, which averages the neighbours' offsets in with the rest.
        snap_to_edges(list, matches, n, o);
        weld_neighbours(list, fit, matches, neighbours, o);
    }
    weld_all(list, matches, o);

    // Views under 15 percent of the largest view's area stay as recorded. Beside a 320 x 240 view
    // the limit is 11520 square pixels, so a 100 x 100 view is frozen. This follows the welding,
    // which would otherwise write offsets back.
    if (fit->freeze_small_views) {
        double largest = 0, area[4] = {};
        for (uint32_t v = 0; v < views; ++v) {
            const float* r = fit->view[v].rect;
            area[v] = (double(r[2]) - r[0]) * (double(r[3]) - r[1]);
            largest = std::max(largest, area[v]);
        }
        const double small = 0.15 * largest;
        for (size_t j = 0; j < n; ++j) {
            const int v = view_index(fit, matches[j]);
            if (v >= 0 && area[v] < small) o.dx[j] = o.dy[j] = 0;
        }
    }

    for (size_t j = 0; j < n; ++j) {
        x[j] += o.dx[j];
        y[j] += o.dy[j];
    }

    // A vertex at or beyond a view's edge, or up to one pixel inside it, covered that edge in the
    // recorded frame; how far inside it now lies is the strip it uncovers, and the largest per
    // side is kept. With the left edge at 0, a vertex at -4 moved by 10 uncovers 6 pixels, while
    // one moving outward leaves the margin alone.
    if (margins) {
        for (size_t j = 0; j < n; ++j) {
            const int v = view_index(fit, matches[j]);
            if (matches[j].kind == FG_UNCHANGED || v < 0 || std::isnan(o.dx[j])) continue;
            const float* r = fit->view[v].rect;
            const FgPrim& pr = list->prims[j / 3];
            const float px = pr.sx[j % 3], py = pr.sy[j % 3], dx = o.dx[j], dy = o.dy[j];
            float* mg = margins + 4 * v;
            if (r[0] + 1 >= px) mg[0] = std::max(mg[0], dx + px - r[0]);
            if (r[1] + 1 >= py) mg[1] = std::max(mg[1], dy + py - r[1]);
            if (r[2] - 1 <= px) mg[2] = std::max(mg[2], r[2] - (px + dx));
            if (r[3] - 1 <= py) mg[3] = std::max(mg[3], r[3] - (py + dy));
        }
    }
    std::free(block);
}

}  // extern "C"
