/* A GTE-heavy guest loop for the GTE benchmark: one RTPT per iteration with a rotation that changes every
   iteration, the three screen positions stored, `bench_passes` times 4096 iterations. Each run is a frame: the
   translation moves with a frame count kept outside the program's image, which loading the program leaves alone,
   so every projection's matrix differs from the frame before. Each pass projects vertices of its own, unless the
   word after the frame count is non-zero: then every pass repeats the first one's vertices, as instances of one
   model drawn from one call site do. */
#include "gte_io.h"

#define FRAME_COUNT (*(volatile unsigned int*)0x801F0000u)
#define SHARED_SITES (*(volatile unsigned int*)0x801F0004u)

unsigned int bench_passes = 4;
unsigned int bench_screen[3];

int main(void) {
    gte_camera(1000, 160, 120, 300);
    const unsigned int frame = ++FRAME_COUNT;
    CTC2(frame & 7, 5);
    unsigned int sum = 0;
    const unsigned int shared = SHARED_SITES;
    for (unsigned int pass = 0; pass < bench_passes; ++pass) {
        const unsigned int row = shared ? 0 : pass << 16;
        for (unsigned int i = 0; i < 4096; ++i) {
            CTC2(0x1000 - (i & 63), 0);
            CTC2(i & 0x3FF, 7);
            MTC2(0xFF9CFF9Cu + row + i, 0);
            MTC2(i & 0xFF, 1);
            MTC2(0xFF9C0064u, 2);
            MTC2(0, 3);
            MTC2(0x0064FF9Cu, 4);
            MTC2(0, 5);
            RTPT();
            SWC2(12, &bench_screen[0]);
            SWC2(13, &bench_screen[1]);
            SWC2(14, &bench_screen[2]);
            sum += bench_screen[2];
        }
    }
    return (int)sum;
}
