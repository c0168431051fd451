/* Projected objects for projection capture (tests/mods). draw_frame projects each object's triangle (RTPT) and
   fourth corner (RTPS) with the object's own matrix through project(): objects 0 to guest_loop_count - 1 from
   the call site in the loop, object 2 from the call after it, so the loop's site records the same vertices with
   two matrices. The test writes the objects' matrices between frames and reads the screen positions each
   projection left in guest_screen. */
#include "gte_io.h"

/* The console library's matrix: nine 4.12 rotation elements, padding, translation. */
struct Matrix {
    short m[9];
    short pad;
    int t[3];
};

struct Matrix guest_objects[3];
unsigned int guest_screen[3][4];
volatile int guest_loop_count = 2;
volatile int guest_frames;

/* A leaf: the projections see the caller's return address, which names its call site. */
static void __attribute__((noinline)) project(const struct Matrix* o, unsigned int* out) {
    const unsigned short* m = (const unsigned short*)o->m;
    CTC2(m[0] | (unsigned int)m[1] << 16, 0);
    CTC2(m[2] | (unsigned int)m[3] << 16, 1);
    CTC2(m[4] | (unsigned int)m[5] << 16, 2);
    CTC2(m[6] | (unsigned int)m[7] << 16, 3);
    CTC2(o->m[8], 4);
    CTC2(o->t[0], 5);
    CTC2(o->t[1], 6);
    CTC2(o->t[2], 7);
    MTC2(0xFF9CFF9Cu, 0); /* (-100, -100, 0) */
    MTC2(0, 1);
    MTC2(0xFF9C0064u, 2); /* (100, -100, 0) */
    MTC2(0, 3);
    MTC2(0x0064FF9Cu, 4); /* (-100, 100, 0) */
    MTC2(0, 5);
    RTPT();
    SWC2(12, &out[0]);
    SWC2(13, &out[1]);
    SWC2(14, &out[2]);
    MTC2(0x00640064u, 0); /* (100, 100, 0) */
    MTC2(0, 1);
    RTPS();
    SWC2(14, &out[3]);
}

void draw_frame(void) {
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(300, 26);
    const int n = guest_loop_count;
    for (int i = 0; i < n; ++i) project(&guest_objects[i], guest_screen[i]);
    project(&guest_objects[2], guest_screen[2]);
    guest_frames = guest_frames + 1; /* keeps the last call a call, not a jump */
}

int main(void) {
    draw_frame();
    return 0;
}
