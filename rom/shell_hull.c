/* The boot shell's convex hull of its projected vertices, the outline its ring effect draws: a Graham scan
   over the points sorted by angle about the lowest one (the turn test, comparator and sort: shell_hull.S). */
#include "shell.h"

static inline __attribute__((always_inline)) s32 turn(const ShellPoint* a, const ShellPoint* b, const ShellPoint* c)
{
    return r_1FC0BC24(a->x, a->y, b->x, b->y, c->x, c->y);
}
/* Convex hull (RAM 0x800319AC): of the n records at base, written from base + 64; v0 = its point count. The
   input is reordered: the pivot point (smallest y, then smallest x) first, the rest by angle, and of each
   run in line with the pivot point only the farthest kept. */
SHELL_ROUTINE(1FC0BEAC) s32 r_1FC0BEAC(ShellPoint* base, s32 n)
{
    W(HULL_PIVOT) = (u32)base;
    ShellPoint* best = base;
    s32 ymin = base->y;
    for (ShellPoint* r = base + 1; r < base + n; ++r) {
        if (r->y < ymin) {
            best = r;
            ymin = r->y;
        } else if (r->y == ymin && r->x < best->x) {
            best = r;
        }
    }
    const ShellPoint t = *base;
    *base = *best;
    *best = t;
    if (n >= 2)
        r_1FC0BD6C(base + 1, (u32)(n - 1));
    ShellPoint* kept = base + 1;
    for (ShellPoint* r = base + 1; r < base + n;) {
        while (r + 1 != base + n && turn(base, r, r + 1) == 0)
            ++r;
        *kept++ = *r++;
    }
    const s32 m = kept - base;
    if (m < 3)
        return m;
    ShellPoint* out = base + 8;
    out[0] = base[0];
    out[1] = base[1];
    out[2] = base[2];
    ShellPoint* top = out + 2;
    for (ShellPoint* c = base + 3; c < kept; ++c) {
        while (turn(top - 1, top, c) != -1)
            --top;
        *++top = *c;
    }
    return top - out + 1;
}
