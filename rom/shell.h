/* Shared by the boot shell's C routines (shell_hull.c, shell_main.c): the shell's RAM fields, its pinned
   routines by their entry symbols, and the macro that places a routine at its pinned entry. Shell code runs
   from its RAM copy at 0x80030000 + (ROM address - 0x1FC0A500); the routines here keep every value in the
   shell's own data, so the compiler must emit no constant pools and call no library helper. */
#ifndef ROM_SHELL_H
#define ROM_SHELL_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

/* A routine at its pinned entry: the section the linker script places at the entry itself. */
#define SHELL_ROUTINE(addr) __attribute__((section(".r." #addr), used, noinline, noipa, optimize("Os")))

#define W(a) (*(volatile u32*)(a))
#define SW(a) (*(volatile s32*)(a))
#define B(a) (*(volatile u8*)(a))

/* A point record: x and y in 8.24, relative to the screen centre. */
typedef struct {
    s32 x, y;
} ShellPoint;

/* 8.24 product: the signed 64-bit product shifted right by 24, cut to 32 bits. */
static inline __attribute__((always_inline)) s32 fmul(s32 a, s32 b)
{
    return (s32)(((long long)a * b) >> 24);
}

/* Hull. */
#define HULL_PIVOT 0x80044DA0u
s32 r_1FC0BC24(s32 ax, s32 ay, s32 bx, s32 by, s32 cx, s32 cy);
s32 r_1FC0BC88(const ShellPoint* p, const ShellPoint* q);
void r_1FC0BD6C(ShellPoint* base, u32 n);
s32 r_1FC0BEAC(ShellPoint* base, s32 n);

#endif
