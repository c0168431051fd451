/* Back-face culling by the sign of NCLIP, as the game tests it (ws_nclip_sites.s), over the triangles of
   ws_scenes.h: ws_nclip_culled holds each test's outcome (1 culled). */
#include "gte_io.h"
#include "ws_scenes.h"

#define NCLIP() __asm__ volatile("nop\n\tnop\n\t.word 0x4A400006\n\tnop\n\tnop" ::: "memory")

int culled_by_last_nclip(void);
int culled_by(int nclip);

int ws_nclip_culled[WS_NCLIP_RESULTS];

static void project(int i) {
    const int* t = ws_nclip_tri[i];
    MTC2(((unsigned int)t[1] << 16) | ((unsigned int)t[0] & 0xFFFFu), 0);
    MTC2(WS_DEPTH, 1);
    MTC2(((unsigned int)t[3] << 16) | ((unsigned int)t[2] & 0xFFFFu), 2);
    MTC2(WS_DEPTH, 3);
    MTC2(((unsigned int)t[5] << 16) | ((unsigned int)t[4] & 0xFFFFu), 4);
    MTC2(WS_DEPTH, 5);
    RTPT();
    NCLIP();
}

/* One frame's tests; a host test runs it alone. */
__attribute__((noinline)) void ws_nclip_frame(void) {
    int kept;
    gte_camera(0, WS_OFX, WS_OFY, WS_H);
    for (int i = 0; i < WS_NCLIP_TRIANGLES; ++i) {
        project(i);
        ws_nclip_culled[i] = culled_by_last_nclip();
    }
    project(2);
    MFC2(kept, 24);
    project(0);
    ws_nclip_culled[WS_NCLIP_TRIANGLES] = culled_by(kept);
}

int main(void) {
    ws_nclip_frame();
    return 0;
}
