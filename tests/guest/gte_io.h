/* Geometry coprocessor access for guest test programs: register moves, the projection commands and a camera
   with identity rotation. */
#ifndef ZP_GUEST_GTE_IO_H
#define ZP_GUEST_GTE_IO_H

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define SWC2(reg, address) __asm__ volatile("swc2 $" #reg ", 0(%0)" : : "r"(address) : "memory")
#define RTPT() __asm__ volatile("nop\n\tnop\n\t.word 0x4A080030\n\tnop\n\tnop" ::: "memory")
#define RTPS() __asm__ volatile("nop\n\tnop\n\t.word 0x4A180001\n\tnop\n\tnop" ::: "memory")

/* Identity rotation, translation (0, 0, tz), screen centre (ofx, ofy), projection distance h. */
static inline void gte_camera(int tz, int ofx, int ofy, int h) {
    CTC2(0x1000, 0);
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(tz, 7);
    CTC2(ofx << 16, 24);
    CTC2(ofy << 16, 25);
    CTC2(h, 26);
}

/* A one-colour Gouraud quad over the world rectangle (x0, y0)-(x1, y1) at depth z, projected (RTPT, then RTPS for
   the fourth corner) into the list node n: its header word, then the command, colours and screen positions. */
static inline void gte_project_quad(unsigned int* n, int x0, int y0, int x1, int y1, int z, unsigned int rgb) {
    MTC2(((unsigned int)y0 << 16) | ((unsigned int)x0 & 0xFFFFu), 0);
    MTC2(z, 1);
    MTC2(((unsigned int)y0 << 16) | ((unsigned int)x1 & 0xFFFFu), 2);
    MTC2(z, 3);
    MTC2(((unsigned int)y1 << 16) | ((unsigned int)x0 & 0xFFFFu), 4);
    MTC2(z, 5);
    RTPT();
    n[1] = 0x38000000u | rgb;
    SWC2(12, &n[2]);
    n[3] = rgb;
    SWC2(13, &n[4]);
    n[5] = rgb;
    SWC2(14, &n[6]);
    MTC2(((unsigned int)y1 << 16) | ((unsigned int)x1 & 0xFFFFu), 0);
    MTC2(z, 1);
    RTPS();
    n[7] = rgb;
    SWC2(14, &n[8]);
}

#endif
