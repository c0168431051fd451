/* A GTE-heavy guest loop for the GTE benchmark: one RTPT per iteration with a rotation that changes every
   iteration, the three screen positions stored, `bench_passes` times 4096 iterations. */
#include "gte_io.h"

unsigned int bench_passes = 4;
unsigned int bench_screen[3];

int main(void) {
    gte_camera(1000, 160, 120, 300);
    unsigned int sum = 0;
    for (unsigned int pass = 0; pass < bench_passes; ++pass) {
        for (unsigned int i = 0; i < 4096; ++i) {
            CTC2(0x1000 - (i & 63), 0);
            CTC2(i & 0x3FF, 7);
            MTC2(0xFF9CFF9Cu + i, 0);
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
