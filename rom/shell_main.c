/* The boot shell's main program (RAM 0x80030064): sets up the display, the music and the shell's own CD-ROM
   driver, then draws the intro frame by frame (a turning model, its outline ring every five seconds, colour
   stages) while the driver checks the disc; four seconds after the end phase has begun, which needs the
   disc accepted and the first second over, it stops the music and returns 0 to the kernel main. Without an
   accepted disc it never returns. Interrupts stay off (SYSCALL 1) for the whole run; the frame is paced by
   the vertical-blank wait, whose callback keeps the driver and the music going. */
#include "shell.h"

/* The main program's fields in the shell's BSS. */
#define DISC_OUTCOME 0x80044DA4u
#define CD_FINISHED 0x80044DA8u
#define END_COUNTER 0x80044DACu
#define DISC_ACCEPTED 0x80044DB0u
#define ANGLE_Y 0x80044DB4u
#define ANGLE_X 0x80044DB8u
#define ACCEL_Z 0x80044DBCu
#define ACCEL_Y 0x80044DC0u
#define ACCEL_X 0x80044DC4u
#define SHADE 0x80044DC8u
#define LIGHT 0x80044DCCu
#define BACKGROUND 0x80044DD0u
#define TIME_STEP 0x80044DD4u
#define FRAME_RATE 0x80044DD8u
#define ZOOM_DONE 0x80044DDCu
#define FRAME_COUNTER 0x80044DE0u
#define RING_FRAME 0x80044DE4u
#define RING_COUNT 0x80044DE8u
#define FACE_DEPTHS 0x80044DECu
#define PROJECTED 0x80044E04u
/* Why the disc check last refused the disc (1 no boot file, 2 no "CD001", 3 another version; 0 none), and
   whether that has been said: a refused disc restarts the chain for ever, the log hears of it once. */
#define REFUSAL 0x80043D48u
#define REFUSAL_SAID 0x80043D6Cu

/* The shell's initialised data (shell_data.S). */
#define ENTRY_TEXT 0x80043504u
#define EXPANSION_TEXT 0x8004352Cu
#define ACCEPTED_TEXT 0x80043588u
#define REFUSED_TEXT 0x80043480u /* the format; the reason texts follow, 16 bytes each, from reason 1 */
#define NORMALS 0x80043624u
#define FACES 0x8004366Cu
#define VERTICES 0x800436CCu
#define ENTRIES 0x80043C74u
#define MODEL_SCALE 0x80043D1Cu
#define ANGLE_Z 0x80043D20u
#define SPEED_Z 0x80043D24u
#define SPEED_Y 0x80043D28u
#define SPEED_X 0x80043D2Cu

#define REGION_BYTE 0xBFC7FF52u
#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define EXPANSION_2_WORD 0x1F802084u
#define ONE 0x01000000

/* Pinned shell routines. */
void r_1FC0E050(u32 format, u32 a1);     /* printf */
void r_1FC0B8CC(void);                   /* cosine table */
void r_1FC0C110(u32 stage);              /* animation restart */
void r_1FC0BB94(u32 pal);                /* GPU initialisation */
void r_1FC0CC40(void);                   /* music start */
void r_1FC0B218(void);                   /* CD start */
void r_1FC0B2B0(u32 limit);              /* CD poll */
u32 r_1FC0B250(void);                    /* finished test */
u32 r_1FC0B280(void);                    /* accepted test */
u32 r_1FC0B298(void);                    /* state-15 test */
void r_1FC0BAA8(u32 mode, u32 callback); /* vertical-blank wait */
void r_1FC0B94C(u32 swap, u32 colour);   /* screen clear */
void r_1FC0CD74(void);                   /* music stop */
void r_1FC0CD8C(void);                   /* music: ring start */
void r_1FC0CDEC(void);                   /* music: CD running again */
void r_1FC0CE20(void);                   /* music: end phase second 1 */
void r_1FC0CE78(void);                   /* music: CD finished */
void r_1FC0C3C0(s32* m, s32 angle, u32 axis);
void r_1FC0C4A8(s32* a, s32* b, s32* c);
void r_1FC0C828(s32* m, s32 factor);
void r_1FC0C970(const s32* m, const s32* v, s32* out);
s32 r_1FC0CAB0(const s32* m, const s32* v);
s32 r_1FC0CB20(s32 a, s32 b);
u32 r_1FC0C0DC(const ShellPoint* p);                                              /* vertex word */
void r_1FC0C2C8(u32 dest, u32 a0, u32 a1, u32 a2, u32 b0, u32 b1, u32 b2, u32 w); /* colour blend */
#define WAIT_CALLBACK 0x80031DACu

typedef struct {
    u32 start, end, target;
    s32 progress, step;
    u32 mode;
} AnimationEntry;

static inline __attribute__((always_inline)) u32 kernel_critical(u32 n)
{
    register u32 a0 __asm__("$4") = n;
    register u32 v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0), "+r"(a0) : : "memory");
    return v0;
}

static inline __attribute__((always_inline)) void gpu_ready(void)
{
    while (!(W(GP1) & 0x04000000u)) {
    }
}

static inline __attribute__((always_inline)) void blend(u32 dest, u32 a, u32 b, u32 w)
{
    r_1FC0C2C8(dest, B(a), B(a + 1), B(a + 2), B(b), B(b + 1), B(b + 2), w);
}

/* One advance of the seven entries: each running entry writes its target at its progress, then moves on;
   the advance that starts at 1.0 writes the end value and makes it idle. */
static inline __attribute__((always_inline)) void advance_entries(void)
{
    volatile AnimationEntry* e = (volatile AnimationEntry*)ENTRIES;
    for (u32 n = 0; n < 7; ++n, ++e) {
        if (e->step == 0)
            continue;
        const s32 p = e->progress;
        if (p >= ONE)
            e->step = 0;
        const u32 mode = e->mode;
        if (mode == 2) {
            W(e->target) = (u32)(fmul(ONE - p, (s32)e->start) + fmul(p, (s32)e->end));
        } else if (mode < 3) {
            const u32 f = (u32)(p >> 16);
            W(e->target) = ((256 - f) * e->start + f * e->end) >> 8;
        } else if (mode == 3) {
            blend(e->target, (u32)&e->start, (u32)&e->end, (u32)(p >> 16));
        }
        s32 next = p + e->step;
        if (next >= ONE + 1)
            next = ONE;
        e->progress = next;
    }
}

/* angle += speed before this frame's acceleration, folded into one turn. */
static inline __attribute__((always_inline)) void spin(u32 angle, u32 speed, u32 accel)
{
    const s32 old = SW(speed);
    SW(speed) = old + SW(accel);
    s32 a = SW(angle) + old;
    while (a >= ONE)
        a -= ONE;
    while (a < 0)
        a += ONE;
    SW(angle) = a;
}

SHELL_ROUTINE(1FC0A564) s32 r_1FC0A564(u32 a0, u32 a1)
{
    (void)a0;
    r_1FC0E050(ENTRY_TEXT, a1);
    const u32 interrupts_were_on = kernel_critical(1);
    const u32 pal = *(volatile signed char*)REGION_BYTE == 0x45;
    const u32 rate = pal ? 50 : 60;
    W(FRAME_RATE) = rate;
    r_1FC0B8CC();
    W(TIME_STEP) = 0x04000000u / rate;
    B(SHADE) = 0;
    B(SHADE + 1) = 0;
    B(SHADE + 2) = 0;
    W(LIGHT) = W(SHADE);
    W(BACKGROUND) = W(SHADE);
    r_1FC0C110(0);
    r_1FC0BB94(pal);
    r_1FC0CC40();
    r_1FC0B218();
    W(GP1) = 0x03000000u;

    s32 model[9], second[9], v[3];
    ShellPoint ring[8];
    u32 visible[6];
    u8 colour[4];
    for (;;) {
        /* End phase: stage 1 at once, stage 3 after a second, stage 4 after two, the return after four. */
        if (W(DISC_ACCEPTED) && W(ZOOM_DONE)) {
            const u32 n = W(END_COUNTER);
            W(END_COUNTER) = n + 1;
            if (n == 0) {
                r_1FC0C110(1);
                W(ACCEL_Z) = 2503;
                W(ACCEL_Y) = 2503;
                W(ACCEL_X) = 2503;
            } else if (n == rate) {
                r_1FC0CE20();
                r_1FC0C110(3);
            } else if (n == 2 * rate) {
                r_1FC0C110(4);
            } else if (n == 4 * rate) {
                r_1FC0CD74();
                break;
            }
        }
        advance_entries();

        const u32 f = W(FRAME_COUNTER);
        W(FRAME_COUNTER) = f + 1;
        if (f == rate)
            W(ZOOM_DONE) = 1;
        /* A ring every five seconds from f = r + 1, round the outline of the last frame's projection. */
        if ((4 * rate + f) % (5 * rate) == 1) {
            W(RING_FRAME) = 0;
            W(RING_COUNT) = (u32)r_1FC0BEAC((ShellPoint*)PROJECTED, 8);
            r_1FC0CD8C();
        }
        const u32 spinning = W(ZOOM_DONE);

        /* Model matrix: the zoom turns about Z and shrinks from 1.58 to 1.0 over the first second; the spin
           is scale x Ry x Rx x Rz at the angles from before this frame's advance. */
        if (!spinning) {
            const s32 t = (s32)((f << 24) / rate);
            const s32 q = (s32)((f << 8) / rate);
            const s32 s = t + fmul(ONE - t, 0x01947AE1);
            r_1FC0C3C0(model, 0x800 - 3 * q, 2);
            r_1FC0C828(model, s);
        } else {
            r_1FC0C3C0(model, SW(ANGLE_Z) >> 13, 2);
            r_1FC0C3C0(second, SW(ANGLE_X) >> 13, 0);
            r_1FC0C4A8(model, second, model);
            r_1FC0C3C0(second, SW(ANGLE_Y) >> 13, 1);
            r_1FC0C4A8(model, second, model);
            r_1FC0C828(model, SW(MODEL_SCALE));
            spin(ANGLE_X, SPEED_X, ACCEL_X);
            spin(ANGLE_Y, SPEED_Y, ACCEL_Y);
            spin(ANGLE_Z, SPEED_Z, ACCEL_Z);
        }
        ShellPoint* projected = (ShellPoint*)PROJECTED;
        for (u32 i = 0; i < 8; ++i) {
            r_1FC0C970(model, (const s32*)(VERTICES + 12 * i), v);
            if (!spinning) {
                projected[i].x = v[0];
                projected[i].y = v[1];
            } else {
                const s32 p = r_1FC0CB20(0x0C000000, 0x0D000000 - v[2]);
                projected[i].x = fmul(p, v[0]);
                projected[i].y = fmul(p, v[1]);
            }
        }
        volatile s32* depth = (volatile s32*)FACE_DEPTHS;
        for (u32 i = 0; i < 6; ++i)
            depth[i] = !spinning ? (i == 0 ? ONE : -ONE) : r_1FC0CAB0(model, (const s32*)(NORMALS + 12 * i));

        /* The shell's CD-ROM driver, polled once a frame with the frame rate as its wait limit. */
        r_1FC0B2B0(rate);
        const u32 finished = r_1FC0B250();
        const u32 outcome = r_1FC0B280();
        u32 running = 0;
        if (finished && !W(CD_FINISHED)) {
            W(CD_FINISHED) = 1;
            r_1FC0CE78();
            r_1FC0C110(2);
            W(EXPANSION_2_WORD) = EXPANSION_TEXT;
        } else if (finished && !outcome) {
        } else if (!outcome) {
            running = 1;
        } else if (!W(DISC_OUTCOME)) {
            W(DISC_OUTCOME) = 1;
            if (!r_1FC0B298()) {
                r_1FC0E050(ACCEPTED_TEXT, 0);
                W(DISC_ACCEPTED) = 1;
            }
        } else if (!finished) {
            running = 1;
        }
        if (running && W(CD_FINISHED)) {
            W(CD_FINISHED) = 0;
            r_1FC0CDEC();
            r_1FC0C110(0);
        }

        const u32 refusal = W(REFUSAL);
        if (refusal && !W(REFUSAL_SAID)) {
            W(REFUSAL_SAID) = 1;
            r_1FC0E050(REFUSED_TEXT, REFUSED_TEXT + 16 + 16 * refusal);
        }

        r_1FC0BAA8(1, WAIT_CALLBACK);
        r_1FC0B94C(0, W(BACKGROUND));

        /* The ring: 41 frames, growing to 1.75 x (at 60) and fading from the light colour to the background. */
        const u32 n = W(RING_COUNT);
        if (n) {
            const u32 t = W(RING_FRAME);
            W(RING_FRAME) = t + 1;
            blend((u32)colour, LIGHT, BACKGROUND, (3 * t * 256) / (2 * rate));
            gpu_ready();
            W(GP0) = 0x48000000u | (u32)colour[2] << 16 | (u32)colour[1] << 8 | colour[0];
            const s32 q = (s32)(((3 * t) << 24) / (2 * rate));
            const s32 k = ONE - q + fmul(q, 0x01C00000);
            const ShellPoint* points = (const ShellPoint*)(PROJECTED + 64);
            for (u32 j = 0; j < n; ++j) {
                ring[j].x = fmul(k, points[j].x);
                ring[j].y = fmul(k, points[j].y);
                r_1FC0C0DC(&ring[j]);
            }
            r_1FC0C0DC(&ring[0]);
            W(GP0) = 0x50005000u;
            if (t >= 40)
                W(RING_COUNT) = 0;
        }

        /* The faces turned towards the viewer, farthest first, shaded by how squarely they face it. */
        u32 count = 0;
        for (u32 i = 0; i < 6; ++i)
            if (depth[i] >= 1)
                visible[count++] = i;
        for (u32 pass = 0; pass + 1 < count; ++pass)
            for (u32 j = 0; j + 1 < count - pass; ++j)
                if (depth[visible[j + 1]] < depth[visible[j]]) {
                    const u32 x = visible[j];
                    visible[j] = visible[j + 1];
                    visible[j + 1] = x;
                }
        for (u32 k = 0; k < count; ++k) {
            const u32 face = visible[k];
            blend((u32)colour, SHADE, LIGHT, (u32)(depth[face] >> 16));
            gpu_ready();
            W(GP0) = 0x28000000u | (u32)colour[2] << 16 | (u32)colour[1] << 8 | colour[0];
            const u32* corners = (const u32*)(FACES + 16 * face);
            r_1FC0C0DC(&projected[corners[0]]);
            r_1FC0C0DC(&projected[corners[1]]);
            r_1FC0C0DC(&projected[corners[3]]);
            r_1FC0C0DC(&projected[corners[2]]);
        }
    }
    if (!interrupts_were_on)
        kernel_critical(2);
    return 0;
}
