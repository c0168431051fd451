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

#endif
