/* Header of compiled overlay units.
 *
 * Code the game loads at run time is compiled by the overlay compiler into shared objects that the runtime
 * loads later. Such a unit is plain C99 (the Tiny C Compiler builds it as well as gcc) and links nothing of the
 * executable: every service of the runtime is reached through the callback table that `overlay_init` receives.
 * The guest context's layout and the table's slot order are the runtime's own; the runtime checks them against
 * this header when it is compiled.
 *
 * The generated functions keep the guest registers and the load-overlap scoreboard in locals; the helpers
 * below are the overlay counterparts of the runtime header's in-line timing helpers. Issue cycles are counted
 * in the unit and charged through the table before anything that looks at the clock.
 */
#ifndef PSX_OVERLAY_H
#define PSX_OVERLAY_H

#include <stdint.h>
#include <stddef.h>

#if defined(__GNUC__) && !defined(__TINYC__)
#define PSX_OVL_EXPECT(x, v) __builtin_expect((x), (v))
#define PSX_OVL_EXPORT __attribute__((visibility("default")))
#else
#define PSX_OVL_EXPECT(x, v) (x)
#define PSX_OVL_EXPORT
#endif

/* ---- Guest CPU context (the runtime's layout) ---------------------------------------------------- */

typedef struct OverlayCpuLayout {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_counters[33];
    uint8_t load_counter_index;
    uint8_t retired_load_reg;
    uint8_t pending_load_reg;
    uint32_t load_latency;
} OverlayCpuLayout;

/* The runtime includes this header after its own runtime header, whose CPUState this layout mirrors. */
#ifndef PSX_OVERLAY_RUNTIME
typedef OverlayCpuLayout CPUState;
typedef void (*PsxGuestFn)(CPUState* ctx);
#endif

/* ---- The runtime's callback table: 52 pointer-sized slots in this order ------------------------- */

typedef struct OverlayPgxpHooks {
    void (*load)(CPUState* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(CPUState* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*alu)(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*muldiv)(CPUState* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*cop2)(CPUState* ctx, uint32_t insn, uint32_t value, uint32_t flag);
} OverlayPgxpHooks;

typedef struct OverlayCallbacks {
    int (*dispatch_call)(CPUState* ctx, uint32_t target, uint32_t return_pc);                /* 0 */
    void (*check_interrupts)(CPUState* ctx);                                                 /* 1 */
    void (*check_interrupts_at)(CPUState* ctx, uint32_t resume_pc);                          /* 2 */
    void (*cpu_charge)(uint32_t cycles);                                                     /* 3 */
    void (*gte_execute)(CPUState* ctx, uint32_t command);                                    /* 4 */
    int (*syscall)(CPUState* ctx);                                                           /* 5 */
    void (*unknown_dispatch)(CPUState* ctx, uint32_t target, uint32_t phys);                 /* 6 */
    void* reserved7;                                                                         /* 7 */
    void (*restore_state_escape)(void);                                                      /* 8 */
    uint32_t* call_bail;                                                                     /* 9 */
    uint64_t* bail_first;                                                                    /* 10 */
    uint64_t* bail_resolved;                                                                 /* 11 */
    int32_t (*ws_backdrop_x)(int32_t x);                                                     /* 12 */
    int32_t (*ws_x_margin)(void);                                                            /* 13 */
    void (*ws_sprite_tag)(CPUState* ctx);                                                    /* 14 */
    uint32_t (*ws_backdrop_value)(uint32_t value, uint32_t increase, int32_t step);          /* 15 */
    void (*native_bad_entry)(CPUState* ctx, uint32_t owner, uint32_t pc);                    /* 16 */
    uint32_t (*load_word_slow)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t srcmask); /* 17 */
    uint32_t (*load_half_slow)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t srcmask); /* 18 */
    uint32_t (*load_byte)(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t srcmask);      /* 19 */
    uint32_t (*lwc2_read)(CPUState* ctx, uint32_t addr);                                     /* 20 */
    void (*icache_fetch)(CPUState* ctx, uint32_t pc);                                        /* 21 */
    void (*muldiv_set)(CPUState* ctx, uint32_t latency);                                     /* 22 */
    void (*muldiv_stall)(CPUState* ctx);                                                     /* 23 */
    uint32_t (*mult_latency_s)(int32_t operand);                                             /* 24 */
    uint32_t (*mult_latency_u)(uint32_t operand);                                            /* 25 */
    void (*gte_stall)(CPUState* ctx);                                                        /* 26 */
    void (*gte_read)(CPUState* ctx, uint32_t rt);                                            /* 27 */
    int (*slice_block)(CPUState* ctx, uint32_t block_pc, uint32_t count, int32_t force);     /* 28 */
    uint32_t (*gte_read_data)(CPUState* ctx, uint32_t reg);                                  /* 29 */
    uint32_t (*gte_read_ctrl)(CPUState* ctx, uint32_t reg);                                  /* 30 */
    void (*gte_write_data)(CPUState* ctx, uint32_t reg, uint32_t value);                     /* 31 */
    void (*gte_write_ctrl)(CPUState* ctx, uint32_t reg, uint32_t value);                     /* 32 */
    void (*rfe_mark_escape)(void);                                                           /* 33 */
    int32_t (*ws_player_x_bound)(int32_t value);                                             /* 34 */
    void (*gte_precision_store_word)(uint32_t addr, uint32_t reg);                           /* 35 */
    int32_t (*ws_depth_bound)(int32_t value);                                                /* 36 */
    int32_t (*ws_plane_nx)(int32_t value);                                                   /* 37 */
    int32_t (*ws_xclip_bound)(int32_t value);                                                /* 38 */
    int32_t (*ws_cull_keep_result)(int32_t result, int32_t keep);                            /* 39 */
    /* key; x | z << 16 (signed halfwords); y | game compare result << 16 */
    int32_t (*ws_aspect_cone_result)(uint32_t site_pc, uint32_t key, uint32_t x_z, uint32_t y_result); /* 40 */
    int32_t (*ws_angle_widen)(int32_t half_angle_q12);                                                 /* 41 */
    int (*game_text_native_ok)(uint32_t addr);                                                         /* 42 */
    const OverlayPgxpHooks* pgxp_hooks;                                                                /* 43 */
    int32_t (*ws_screen_x_bound)(int32_t value);                                                       /* 44 */
    int (*mod_function_entry)(CPUState* ctx, uint32_t addr);                                           /* 45 */
    uint32_t* last_store_pc;                                                                           /* 46 */
    int32_t (*ws_masked_reject)(int32_t reject, int32_t mask);                                         /* 47 */
    int32_t (*ws_nclip_branch)(uint32_t pc, uint32_t insn, int32_t mac0, int32_t taken);               /* 48 */
    int32_t (*ws_cull_scale)(int32_t value, int32_t half_extent);                                      /* 49 */
    int32_t (*gte_nclip_exact_sign)(int32_t mac0, uint32_t site);                                      /* 50 */
    void (*mod_instruction)(CPUState* ctx, uint32_t addr, uint32_t insn);                              /* 51 */
} OverlayCallbacks;

#define PSX_OVERLAY_CALLBACK_SLOTS 52
/* The ABI and flavour word every unit answers from overlay_abi. */
#define PSX_OVERLAY_ABI_WORD 0x0002001Eu

#ifndef PSX_OVERLAY_RUNTIME /* the rest is the units' own side */

#ifdef __cplusplus
#error "overlay units are C; the runtime includes this header with PSX_OVERLAY_RUNTIME defined"
#endif

#include <stdbool.h>
#include <string.h>

#define PSX_NO_LOAD_REG 32u

/* The table the unit was given, and the cycles it counted that the clock does not hold yet. */
static const OverlayCallbacks* psx_ovl_cb;
static uint32_t psx_ovl_cycles;

static void psx_ovl_charge_counted(void) {
    uint32_t c = psx_ovl_cycles;
    if (c) {
        psx_ovl_cycles = 0;
        psx_ovl_cb->cpu_charge(c);
    }
}

/* The precision-geometry hooks are filled only while precise geometry listens. */
#define psx_pgxp_load(ctx, w, a, v) psx_ovl_cb->pgxp_hooks->load((ctx), (w), (a), (v))
#define psx_pgxp_store(ctx, w, a, v) psx_ovl_cb->pgxp_hooks->store((ctx), (w), (a), (v))
#define psx_pgxp_alu(ctx, w, r, a, b) psx_ovl_cb->pgxp_hooks->alu((ctx), (w), (r), (a), (b))
#define psx_pgxp_muldiv(ctx, w, h, l, a, b) psx_ovl_cb->pgxp_hooks->muldiv((ctx), (w), (h), (l), (a), (b))
#define psx_pgxp_cop2(ctx, w, v, f) psx_ovl_cb->pgxp_hooks->cop2((ctx), (w), (v), (f))

typedef struct PsxLocalTiming {
    uint8_t counters[33];
    uint32_t index;
    uint32_t hide;
    uint32_t pending;
    uint32_t latency;
    uint32_t retired;
    uint32_t cycles;
    int hooks;
} PsxLocalTiming;

static void psx_lt_after_call(PsxLocalTiming* t) { t->hooks = psx_ovl_cb->pgxp_hooks->alu != 0; }

static void psx_lt_load(const CPUState* ctx, PsxLocalTiming* t) {
    memcpy(t->counters, ctx->load_counters, sizeof t->counters);
    t->index = ctx->load_counter_index;
    t->hide = t->counters[t->index];
    t->pending = ctx->pending_load_reg;
    t->latency = ctx->load_latency;
    t->retired = ctx->retired_load_reg;
    t->cycles = 0;
    psx_lt_after_call(t);
}

/* The gathered cycles join the unit's count. The clock gets them when the runtime asks (overlay_flush_cycles:
 * its memory-write paths and interrupt checks do, and its dispatch after every native call) or before a slot
 * whose operation reads the clock. */
static void psx_lt_sync_cycles(PsxLocalTiming* t) {
    psx_ovl_cycles += t->cycles;
    t->cycles = 0;
}

static void psx_lt_store(CPUState* ctx, PsxLocalTiming* t) {
    t->counters[t->index] = (uint8_t)t->hide;
    memcpy(ctx->load_counters, t->counters, sizeof t->counters);
    ctx->load_counter_index = (uint8_t)t->index;
    ctx->pending_load_reg = (uint8_t)t->pending;
    ctx->load_latency = t->latency;
    ctx->retired_load_reg = (uint8_t)t->retired;
    psx_lt_sync_cycles(t);
}

static void psx_lt_issue(PsxLocalTiming* t, uint32_t regmask) {
    if (t->hide)
        --t->hide;
    else
        ++t->cycles;
    if (((regmask & ~1u) >> t->index) & 1u) t->hide = 0;
}

static void psx_lt_retire(PsxLocalTiming* t, uint32_t retire) {
    uint8_t l = (uint8_t)t->latency;
    uint32_t next;
    t->counters[retire] = l;
    if (retire == t->index) t->hide = l;
    t->retired = retire;
    next = t->index | (retire & 31u);
    if (next != t->index) {
        t->counters[t->index] = (uint8_t)t->hide;
        t->index = next;
        t->hide = next == retire ? l : t->counters[next];
    }
    t->pending = PSX_NO_LOAD_REG;
}

static void psx_lt_retire_none(PsxLocalTiming* t) {
    t->counters[PSX_NO_LOAD_REG] = (uint8_t)t->latency;
    t->retired = PSX_NO_LOAD_REG;
    t->pending = PSX_NO_LOAD_REG;
}

static uint32_t psx_lt_load_slot(const PsxLocalTiming* t, uint32_t rt) { return t->pending == rt ? 0u : t->pending; }

/* A timed load: the runtime's slow path keeps the scoreboard in the context. RAM is no device: only a load
 * elsewhere (a timer, say) needs the clock up to date first. */
static uint32_t psx_ovl_load(CPUState* ctx, PsxLocalTiming* t, uint32_t address, uint32_t rt, uint32_t regmask,
                             uint32_t (*slot)(CPUState*, uint32_t, uint32_t, uint32_t)) {
    uint32_t v;
    psx_lt_store(ctx, t);
    if ((address & 0x1FFFFFFFu) >= 0x00800000u) psx_ovl_charge_counted();
    v = slot(ctx, address, rt, regmask);
    psx_lt_load(ctx, t);
    return v;
}
#define psx_ovl_load_word(ctx, t, a, rt, m) psx_ovl_load((ctx), (t), (a), (rt), (m), psx_ovl_cb->load_word_slow)
#define psx_ovl_load_half(ctx, t, a, rt, m) psx_ovl_load((ctx), (t), (a), (rt), (m), psx_ovl_cb->load_half_slow)
#define psx_ovl_load_byte(ctx, t, a, rt, m) psx_ovl_load((ctx), (t), (a), (rt), (m), psx_ovl_cb->load_byte)

/* An instruction fetch point. The runtime's cache model looks only at the running overlap (the counter at the
 * index): a miss empties it and moves the index to 0, which this copy then follows. */
static void psx_ovl_fetch(CPUState* ctx, PsxLocalTiming* t, uint32_t pc) {
    const uint32_t index = t->index;
    ctx->load_counter_index = (uint8_t)index;
    ctx->load_counters[index] = (uint8_t)t->hide;
    psx_ovl_cb->icache_fetch(ctx, pc);
    if (ctx->load_counter_index != index || ctx->load_counters[index] != (uint8_t)t->hide) {
        t->counters[index] = 0;
        t->index = 0;
        t->hide = t->counters[0];
        if (index == 0) t->hide = 0;
    }
}

/* A block end's gathered cycles go to the clock before the interrupt check. */
static void psx_ovl_end_block(PsxLocalTiming* t) { psx_lt_sync_cycles(t); }

static uint32_t psx_lwl_merge(uint32_t w, uint32_t address, uint32_t old_rt) {
    switch (address & 3u) {
    case 0: return (w << 24) | (old_rt & 0x00FFFFFFu);
    case 1: return (w << 16) | (old_rt & 0x0000FFFFu);
    case 2: return (w << 8) | (old_rt & 0x000000FFu);
    default: return w;
    }
}

static uint32_t psx_lwr_merge(uint32_t w, uint32_t address, uint32_t old_rt) {
    switch (address & 3u) {
    case 0: return w;
    case 1: return (w >> 8) | (old_rt & 0xFF000000u);
    case 2: return (w >> 16) | (old_rt & 0xFFFF0000u);
    default: return (w >> 24) | (old_rt & 0xFFFFFF00u);
    }
}

static void psx_swl(CPUState* ctx, uint32_t address, uint32_t value) {
    uint32_t aligned = address & ~3u, o = ctx->read_word(aligned), n;
    switch (address & 3u) {
    case 0: n = (o & 0xFFFFFF00u) | (value >> 24); break;
    case 1: n = (o & 0xFFFF0000u) | (value >> 16); break;
    case 2: n = (o & 0xFF000000u) | (value >> 8); break;
    default: n = value; break;
    }
    ctx->write_word(aligned, n);
}

static void psx_swr(CPUState* ctx, uint32_t address, uint32_t value) {
    uint32_t aligned = address & ~3u, o = ctx->read_word(aligned), n;
    switch (address & 3u) {
    case 0: n = value; break;
    case 1: n = (o & 0x000000FFu) | (value << 8); break;
    case 2: n = (o & 0x0000FFFFu) | (value << 16); break;
    default: n = (o & 0x00FFFFFFu) | (value << 24); break;
    }
    ctx->write_word(aligned, n);
}

/* Runtime operations by their runtime names, through the table; those that read the clock (stall and ready
 * cycles, guest code run by the runtime) get the unit's counted cycles first. */
#define psx_cyc_lwc2_read(ctx, a) (psx_ovl_charge_counted(), psx_ovl_cb->lwc2_read((ctx), (a)))
#define psx_muldiv_set(ctx, l) (psx_ovl_charge_counted(), psx_ovl_cb->muldiv_set((ctx), (l)))
#define psx_muldiv_stall(ctx) (psx_ovl_charge_counted(), psx_ovl_cb->muldiv_stall(ctx))
#define psx_mult_latency_s(x) psx_ovl_cb->mult_latency_s(x)
#define psx_mult_latency_u(x) psx_ovl_cb->mult_latency_u(x)
#define psx_gte_stall(ctx) (psx_ovl_charge_counted(), psx_ovl_cb->gte_stall(ctx))
#define psx_gte_read(ctx, rt) (psx_ovl_charge_counted(), psx_ovl_cb->gte_read((ctx), (rt)))
#define gte_read_data(ctx, r) psx_ovl_cb->gte_read_data((ctx), (r))
#define gte_read_ctrl(ctx, r) psx_ovl_cb->gte_read_ctrl((ctx), (r))
#define gte_write_data(ctx, r, v) psx_ovl_cb->gte_write_data((ctx), (r), (v))
#define gte_write_ctrl(ctx, r, v) psx_ovl_cb->gte_write_ctrl((ctx), (r), (v))
#define gte_execute(ctx, c) (psx_ovl_charge_counted(), psx_ovl_cb->gte_execute((ctx), (c)))
#define gte_precision_store_word(a, r) psx_ovl_cb->gte_precision_store_word((a), (r))
#define psx_rfe_mark_escape() psx_ovl_cb->rfe_mark_escape()
/* The interrupt check asks for the counted cycles itself (overlay_flush_cycles) when it goes past its quick
 * skips. */
#define psx_check_interrupts_at(ctx, pc) psx_ovl_cb->check_interrupts_at((ctx), (pc))
#define psx_slice_block_impl(ctx, pc, n, f) (psx_ovl_charge_counted(), psx_ovl_cb->slice_block((ctx), (pc), (n), (f)))
#define psx_native_bad_entry(ctx, owner, pc) psx_ovl_cb->native_bad_entry((ctx), (owner), (pc))
#define psx_note_store_pc(pc) (*psx_ovl_cb->last_store_pc = (pc))
/* After a store: the runtime sets bit 0 of the noted store pc when the store hit the running function's own
 * code. The function then leaves, so that the interpreter runs what the guest wrote. */
static int psx_ovl_own_code_written(void) {
    if (!(*psx_ovl_cb->last_store_pc & 1u)) return 0;
    *psx_ovl_cb->last_store_pc &= ~1u;
    return 1;
}
/* SYSCALL: the runtime reads the function number from a0 and pc from the context. */
#define psx_syscall(ctx, code) (psx_ovl_charge_counted(), psx_ovl_cb->syscall(ctx))

/* The unit's exports besides its functions. */
#define PSX_OVERLAY_UNIT_EXPORTS                                                                    \
    PSX_OVL_EXPORT uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_WORD; }                      \
    PSX_OVL_EXPORT void overlay_init(const OverlayCallbacks* callbacks) { psx_ovl_cb = callbacks; } \
    PSX_OVL_EXPORT void overlay_flush_cycles(void) { psx_ovl_charge_counted(); }

#endif /* PSX_OVERLAY_RUNTIME */

#endif /* PSX_OVERLAY_H */
