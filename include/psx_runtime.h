/* Runtime header for native guest code.
 *
 * Every generated unit (BIOS routines, game functions, overlay units built by the external compiler)
 * includes this header. It defines the guest CPU context, the native-function type and the inline helpers
 * that charge guest cycles and model load delays. The same header is compiled as C by the external
 * compiler and as C++ by the runtime, so it sticks to the common subset. Each unit gets its own private
 * copy of the static inline helpers; all copies share the exported clock state defined by the runtime.
 */
#ifndef PSX_RUNTIME_H
#define PSX_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Guest CPU context --------------------------------------------------------------------------- */

typedef struct CPUState {
    /* Architectural state: the first 131 words are what savestates store. */
    uint32_t gpr[32]; /* r0..r31 */
    uint32_t pc;      /* next guest address to run; resume address on entry; 0 = none */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32]; /* SR = 12, Cause = 13, EPC = 14 */
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];

    /* Memory bus callbacks. */
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);

    /* Stall models. */
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;

    /* Load-overlap scoreboard. Entry 32 is the slot of "no register"; entry 0 is the sink for a load
     * that was overwritten before it retired. */
    uint8_t load_counters[33];
    uint8_t load_counter_index;
    uint8_t retired_load_reg;
    uint8_t pending_load_reg; /* 32 = no load in flight */
    uint32_t load_latency;
} CPUState;

typedef void (*PsxGuestFn)(CPUState* ctx);

#define PSX_CPU_ARCH_WORDS 131u
#define PSX_COP0_SR 12
#define PSX_COP0_CAUSE 13
#define PSX_COP0_EPC 14
#define PSX_SR_BEV 0x00400000u
#define PSX_SR_ISC 0x00010000u
#define PSX_RESET_VECTOR 0xBFC00000u
#define PSX_EXCEPTION_RETURN_SENTINEL 0x80000048u
#define PSX_NO_LOAD_REG 32u

/* Values the freeze watchdog reads from its own thread are accessed with relaxed atomics. Single writer
 * (the main thread), so a load-add-store is enough for updates. */
#define PSX_RELAXED_LOAD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define PSX_RELAXED_STORE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

/* ---- Guest clock (exported by the runtime) ------------------------------------------------------- */

extern uint64_t psx_cycle_count;        /* applied guest cycles since boot */
extern uint64_t psx_next_service_cycle; /* 0 = the next charge services the devices */
extern uint32_t psx_in_device_service;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int32_t g_psx_cyc_bb_defer;    /* native nesting counter */
extern uint32_t* g_psx_cyc_local_acc; /* optional local accumulator; null when absent */
extern uint32_t g_event_step_conservative;
extern uint32_t g_psx_gcs_recip_q16; /* speed factor reciprocal, 0x10000 = factor 1 */
extern uint32_t g_psx_gcs_frac;
extern int g_ls_mode; /* lockstep: 0 off, 1 recording, 2 replay */
extern int g_ls_replay_active;
extern int g_ds_recording; /* data-shard recording */
extern uint8_t* g_psx_ram;
extern const uint8_t* const g_psx_rom; /* host copy of the 512 KiB boot ROM */
extern uint32_t g_psx_ram_mask;
extern int g_psx_load_delay; /* negative until first read */
extern uint32_t g_psx_last_fn_entry;
extern int g_psx_precise_slice; /* precise slicing on: blocks ask psx_slice_block_impl first */
extern uint32_t g_debug_last_store_pc;

/* The switches generated code consults, in one word that the runtime keeps current: a bit for each reason that
 * turns one of its in-line paths off, and above them a count that moves whenever a value generated code keeps
 * beside the switches (the RAM mask, the native nesting count) may have changed. Every writer of a switch updates
 * the word at once (psx_switch_set for the few written all the time, psx_switches_changed for the rest), so a
 * routine decodes the word at its entry and, after a call, only compares it with the word it decoded. */
extern uint32_t g_psx_switches;
#define PSX_SW_SCALED 0x00000001u        /* a speed factor other than 1 */
#define PSX_SW_REPLAY 0x00000002u        /* a lockstep replay */
#define PSX_SW_CONSERVATIVE 0x00000004u  /* conservative event stepping */
#define PSX_SW_IN_SERVICE 0x00000008u    /* the devices are being serviced */
#define PSX_SW_LOCAL_ACC 0x00000010u     /* a local accumulator takes the charges */
#define PSX_SW_NO_LOAD_DELAY 0x00000020u /* load delays not modelled, or the switch not read yet */
#define PSX_SW_LOCKSTEP 0x00000040u      /* lockstep recording or replay */
#define PSX_SW_SHARDS 0x00000080u        /* data-shard recording */
#define PSX_SW_READ_WATCH 0x00000100u    /* a RAM read watch */
#define PSX_SW_DMA_RUNNING 0x00000200u   /* a DMA transfer is moving memory */
#define PSX_SW_POLL_PROOF 0x00000400u    /* the poll-proof wait, or the switch not read yet */
#define PSX_SW_HOOKS 0x00000800u         /* precise geometry listens */
#define PSX_SW_ICACHE_ON 0x00001000u     /* the instruction-cache model runs */
#define PSX_SW_ICACHE_UNREAD 0x00002000u /* the model's switch is not latched yet */
#define PSX_SW_UNCACHED_TAGS 0x00004000u /* a tag names an uncached address */
#define PSX_SW_SLICE 0x00008000u         /* precise slicing */
#define PSX_SW_FROZEN 0x00010000u        /* guest time is frozen */
#define PSX_SW_IDLE_SKIP 0x00020000u     /* idle skipping on, or its switch not read yet */
#define PSX_SW_IN_EXCEPTION 0x00040000u  /* a runtime-entered exception handler runs */
#define PSX_SW_DEFER_SWITCH 0x00080000u  /* a thread switch waits for the next safe point */
#define PSX_SW_CHANGE_ONE 0x00100000u    /* the count's unit */
/* Charges that only add to the open batch need none of these; RAM loads read host memory with none of these. */
#define PSX_SW_NOT_FAST (PSX_SW_SCALED | PSX_SW_REPLAY | PSX_SW_CONSERVATIVE | PSX_SW_IN_SERVICE | PSX_SW_LOCAL_ACC)
#define PSX_SW_NOT_QUICK                                                                            \
    (PSX_SW_NOT_FAST | PSX_SW_NO_LOAD_DELAY | PSX_SW_LOCKSTEP | PSX_SW_SHARDS | PSX_SW_READ_WATCH | \
     PSX_SW_DMA_RUNNING | PSX_SW_POLL_PROOF)
#define PSX_SW_NOT_IRQ_PLAIN (PSX_SW_FROZEN | PSX_SW_IDLE_SKIP | PSX_SW_IN_EXCEPTION | PSX_SW_DEFER_SWITCH)

/* One reason set or cleared, by the writer of a switch written all the time. */
static inline void psx_switch_set(uint32_t bit, int on) {
    g_psx_switches = on ? (g_psx_switches | bit) : (g_psx_switches & ~bit);
}
/* The word read again from every switch after a write of any of them (or of the RAM mask or the nesting count). */
void psx_switches_changed(void);

/* The guest cycle now: the applied count plus the open batch and a local accumulator's pending cycles. Rooms
 * below the clock (the diagnostics) read the time through this. */
static inline uint64_t psx_cycle_count_now(void) {
    uint64_t c = PSX_RELAXED_LOAD(psx_cycle_count) + g_psx_cyc_batch;
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc) c += *acc;
    return c;
}

void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);
void psx_cyc_charge_ones(uint32_t count);
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
/* psx_cyc_load_word / psx_cyc_load_half out of line, for code that keeps its in-line paths for the usual case. */
uint32_t psx_cyc_load_word_any(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
uint32_t psx_cyc_load_half_any(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t address);

/* ---- Control transfer, traps and interrupts (called by generated code) ---------------------------- */

#if defined(__GNUC__)
#define PSX_NORETURN __attribute__((noreturn))
#define PSX_ALWAYS_INLINE __attribute__((always_inline))
#define PSX_NOINLINE __attribute__((noinline, unused))
#else
#define PSX_NORETURN
#define PSX_ALWAYS_INLINE
#define PSX_NOINLINE
#endif

/* The safe-point check every block end makes with the next guest address. */
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
/* RFE in generated code: marks the return from a runtime-entered exception handler. */
void psx_rfe_mark_escape(void);
/* The kernel's return through a saved context, while a runtime-entered handler runs. */
void psx_restore_state_escape(void);

/* Traps: psx_syscall returns 0 when the call was handled in place, 1 when control was transferred (pc then
 * holds where execution continues). The others end the process. */
int psx_syscall(CPUState* ctx, uint32_t code);
PSX_NORETURN void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
PSX_NORETURN void psx_arith_overflow(CPUState* ctx);
PSX_NORETURN void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc);
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t key);

/* Game text fall-through: may the native function at this entry run directly? */
int psx_game_text_native_ok(uint32_t address);
/* The same for code holding the load scoreboard itself: the line's wait is charged (the gathered cycles must
 * be in the batch), and 1 tells that the fetch missed, which ends the running load overlap. */
int psx_icache_fetch_timed(uint32_t pc);
/* Instruction-cache fetch point: block starts, line crossings, every instruction of uncached code. */
void psx_icache_fetch(CPUState* ctx, uint32_t pc);
/* The wait of a fetch from uncached memory (KSEG1, KSEG2), which never fills a line. */
#define PSX_ICACHE_UNCACHED_FETCH_CYCLES 4u
/* The cache model's tags (one per word slot) and its switch (negative until latched). */
extern uint32_t g_psx_icache_tv[1024];
extern int g_psx_icache_active;
/* Set once an isolated-cache store has left a tag that names an uncached address, which an uncached fetch then
 * hits (the model keeps such tags as the stores leave them); cleared when the model is reset. */
extern int g_psx_icache_uncached_tags;

/* Precise slicing at a block start (only while g_psx_precise_slice is set): 1 when the block was run by the
 * interpreter and the caller must return to the dispatch loop, which continues at pc. */
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t instruction_count, int force);

/* ---- Multiplier/divider and GTE latency ---------------------------------------------------------------- */

/* MULT/MULTU latency from the first operand; DIV/DIVU take 37. */
uint32_t psx_mult_latency_s(int32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
/* Right after MULT/MULTU/DIV/DIVU wrote HI and LO: the result is ready `latency` cycles from now. */
uint64_t psx_muldiv_set(CPUState* ctx, uint32_t latency);
/* MFHI/MFLO (after their step): waits for the multiplier/divider result. */
void psx_muldiv_stall(CPUState* ctx);
/* A GTE command's cycles minus its own issue cycle. */
uint32_t psx_gte_cmd_latency(uint32_t instruction);
/* Starts a GTE command (waiting for the previous one first). */
uint64_t psx_gte_set(CPUState* ctx, uint32_t latency);
/* Before MTC2, CTC2, LWC2 and SWC2: waits for the running GTE command. */
void psx_gte_stall(CPUState* ctx);
/* Before MFC2 and CFC2: waits for the running command; the transfer retires like a load into rt. */
void psx_gte_read(CPUState* ctx, uint32_t rt);

/* ---- Cycle charging ---------------------------------------------------------------------------------- */

/* Applies x cycles to the clock and services the devices when the deadline is reached. */
static inline void psx_cyc_apply(uint32_t x) {
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(x);
        return;
    }
    uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count) + x;
    PSX_RELAXED_STORE(psx_cycle_count, count);
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

/* Adds a closed batch straight to the count, servicing when due; used when batch + charge would wrap. */
static inline void psx_cyc_add_closed_batch(uint32_t b) {
    uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count) + b;
    PSX_RELAXED_STORE(psx_cycle_count, count);
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

/* Folds the open batch into n and applies the sum at once. */
static inline void psx_advance_cycles(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t s = b + n;
        if (s < b)
            psx_cyc_add_closed_batch(b);
        else
            n = s;
    }
    if (n == 0) return;
    psx_cyc_apply(n);
}

/* Charges n cycles scaled by the speed factor, without batching. */
static inline void psx_cpu_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
        n = (uint32_t)(t >> 16);
        if (n == 0) return;
    }
    psx_advance_cycles(n);
}

/* Every case of a charge; psx_cyc_charge answers the common one in line. */
static PSX_NOINLINE void psx_cyc_charge_full(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cpu_charge(n);
        return;
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        PSX_RELAXED_STORE(psx_cycle_count, PSX_RELAXED_LOAD(psx_cycle_count) + n);
        return;
    }
    if (g_psx_cyc_local_acc) {
        uint32_t* acc = g_psx_cyc_local_acc;
        uint32_t v = *acc;
        uint32_t s = v + n;
        if (s >= v && s <= 0x0FFFFFFFu) {
            *acc = s;
            return;
        }
        *acc = 0;
        g_psx_cyc_local_acc = 0;
        psx_advance_cycles(v);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t s = b + n;
    if (s < b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cyc_add_closed_batch(b);
        psx_cyc_apply(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b > 0) {
        if (s < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = s;
            return;
        }
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cyc_apply(s);
        return;
    }
    uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count);
    uint32_t limit = 1;
    if (psx_next_service_cycle > count) {
        uint64_t ahead = psx_next_service_cycle - count;
        limit = ahead < 64 ? (uint32_t)ahead : 64u;
    }
    g_psx_cyc_batch_limit = limit;
    if (n < limit) {
        g_psx_cyc_batch = n;
        return;
    }
    psx_cyc_apply(n);
}

/* A charge that fits the open batch, or starts one (unscaled, not replaying, not conservative, outside device
 * service and a local accumulator), only touches the batch; that is the case nearly every instruction takes. */
static inline PSX_ALWAYS_INLINE void psx_cyc_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u && !g_ls_replay_active && !g_event_step_conservative &&
        !psx_in_device_service && !g_psx_cyc_local_acc) {
        uint32_t b = g_psx_cyc_batch;
        uint32_t s = b + n;
        if (s >= b) {
            if (g_psx_cyc_bb_defer > 0 || (b > 0 && s < g_psx_cyc_batch_limit)) {
                g_psx_cyc_batch = s;
                return;
            }
            if (b == 0) {
                /* A new batch: the same limit the full path sets, then the full path when it does not fit. */
                uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count);
                uint32_t limit = 1;
                if (psx_next_service_cycle > count) {
                    uint64_t ahead = psx_next_service_cycle - count;
                    limit = ahead < 64 ? (uint32_t)ahead : 64u;
                }
                if (n < limit) {
                    g_psx_cyc_batch_limit = limit;
                    g_psx_cyc_batch = n;
                    return;
                }
            }
        }
    }
    psx_cyc_charge_full(n);
}

/* Applies everything pending; generated code calls it at every block end. */
static inline void psx_cyc_batch_flush(void) {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc && *acc) {
        uint32_t v = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = 0;
        uint32_t b = g_psx_cyc_batch;
        if (b) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            uint32_t s = b + v;
            if (s < b)
                psx_cyc_add_closed_batch(b);
            else
                v = s;
        }
        psx_cyc_apply(v);
        g_psx_cyc_local_acc = acc;
    }
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cyc_apply(b);
    }
}

/* ---- Load-overlap model -------------------------------------------------------------------------- */

static inline void psx_cyc_clear_counters(CPUState* ctx, uint32_t regmask) {
    regmask &= ~1u;
    while (regmask) {
        ctx->load_counters[__builtin_ctz(regmask)] = 0;
        regmask &= regmask - 1;
    }
}

/* What every instruction step and timed load share: the issue cycle (hidden under an outstanding load when
 * possible), the end of the overlap of every register the instruction touches, and the retirement of the pending
 * load into slot `retire`. */
static inline PSX_ALWAYS_INLINE void psx_cyc_issue_and_retire(CPUState* ctx, uint32_t regmask, uint8_t retire) {
    uint8_t* issue = &ctx->load_counters[ctx->load_counter_index];
    if (*issue)
        --*issue;
    else
        psx_cyc_charge(1);
    psx_cyc_clear_counters(ctx, regmask);
    ctx->load_counters[retire] = (uint8_t)ctx->load_latency;
    ctx->retired_load_reg = retire;
    ctx->load_counter_index = (uint8_t)(ctx->load_counter_index | (retire & 31));
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
}

/* A load retires the pending load into its register's slot, or into the sink slot 0 when it overwrites the same
 * register. */
static inline uint8_t psx_cyc_load_retire_slot(const CPUState* ctx, uint32_t rt) {
    return ctx->pending_load_reg == rt ? (uint8_t)0 : ctx->pending_load_reg;
}

/* One non-load instruction: the shared issue and retire, the pending load into its own slot. */
static inline PSX_ALWAYS_INLINE void psx_cyc_step(CPUState* ctx, uint32_t regmask) {
    psx_cyc_issue_and_retire(ctx, regmask, ctx->pending_load_reg);
}

static inline uint32_t psx_ram_word_at(uint32_t physical) {
    const uint8_t* b = g_psx_ram + (physical & g_psx_ram_mask);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static inline uint32_t psx_ram_half_at(uint32_t physical) {
    const uint8_t* b = g_psx_ram + (physical & g_psx_ram_mask);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8);
}

/* The timing of a RAM load on the fast path; nothing at all while load-delay modelling is off. */
static inline void psx_cyc_fast_load_timing(CPUState* ctx, uint32_t rt, uint32_t regmask) {
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    if (g_psx_load_delay == 0) return;
    psx_cyc_issue_and_retire(ctx, regmask, psx_cyc_load_retire_slot(ctx, rt));
    /* The running overlap ends with the new load. */
    ctx->load_counters[ctx->load_counter_index] = 0;
    ctx->load_counter_index = 0;
    ctx->load_latency = 5;
    psx_cyc_charge(ctx->retired_load_reg < 32 ? 5u : 7u);
    ctx->pending_load_reg = (uint8_t)rt;
}

static inline uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    uint32_t a = address & 0x1FFFFFFFu;
    if (g_ls_mode != 0 || g_ds_recording || a >= 0x800000u) return psx_cyc_load_word_slow(ctx, address, rt, regmask);
    psx_cyc_fast_load_timing(ctx, rt, regmask);
    return psx_ram_word_at(a);
}

static inline uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    uint32_t a = address & 0x1FFFFFFFu;
    if (g_ls_mode != 0 || g_ds_recording || a >= 0x800000u) return psx_cyc_load_half_slow(ctx, address, rt, regmask);
    psx_cyc_fast_load_timing(ctx, rt, regmask);
    return psx_ram_half_at(a);
}

/* ---- Unaligned loads and stores ------------------------------------------------------------------ */

/* The register after LWL/LWR of the aligned word w holding `address`. */
static inline uint32_t psx_lwl_merge(uint32_t w, uint32_t address, uint32_t old_rt) {
    switch (address & 3u) {
    case 0: return (w << 24) | (old_rt & 0x00FFFFFFu);
    case 1: return (w << 16) | (old_rt & 0x0000FFFFu);
    case 2: return (w << 8) | (old_rt & 0x000000FFu);
    default: return w;
    }
}

static inline uint32_t psx_lwr_merge(uint32_t w, uint32_t address, uint32_t old_rt) {
    switch (address & 3u) {
    case 0: return w;
    case 1: return (w >> 8) | (old_rt & 0xFF000000u);
    case 2: return (w >> 16) | (old_rt & 0xFFFF0000u);
    default: return (w >> 24) | (old_rt & 0xFFFFFF00u);
    }
}

static inline void psx_swl(CPUState* ctx, uint32_t address, uint32_t value) {
    uint32_t aligned = address & ~3u;
    uint32_t o = ctx->read_word(aligned);
    uint32_t n;
    switch (address & 3u) {
    case 0: n = (o & 0xFFFFFF00u) | (value >> 24); break;
    case 1: n = (o & 0xFFFF0000u) | (value >> 16); break;
    case 2: n = (o & 0xFF000000u) | (value >> 8); break;
    default: n = value; break;
    }
    ctx->write_word(aligned, n);
}

static inline void psx_swr(CPUState* ctx, uint32_t address, uint32_t value) {
    uint32_t aligned = address & ~3u;
    uint32_t o = ctx->read_word(aligned);
    uint32_t n;
    switch (address & 3u) {
    case 0: n = value; break;
    case 1: n = (o & 0x000000FFu) | (value << 8); break;
    case 2: n = (o & 0x0000FFFFu) | (value << 16); break;
    default: n = (o & 0x00FFFFFFu) | (value << 24); break;
    }
    ctx->write_word(aligned, n);
}

/* ---- Safe-point check, quiet cases ---------------------------------------------------------------------- */

/* The interrupt path's state the quiet answer reads and counts. */
typedef struct PsxIrqQuick {
    uint64_t path_entry;
    uint64_t path_fast_sr;
    uint64_t path_fast_none;
    const uint32_t* i_stat;
    const uint32_t* i_mask;
    uint32_t fast_maintenance;
    uint8_t in_exception;
    uint8_t defer_switch_pending;
} PsxIrqQuick;
extern PsxIrqQuick g_psx_irq_quick;
extern int g_psx_guest_time_frozen;
extern int g_idle_skip_enabled;

/* ---- Timing state held in locals by generated code ---------------------------------------------------
 *
 * A generated routine keeps the load-overlap scoreboard and the issue cycles it has not charged yet in a local
 * copy, so the steps of straight-line code depend on registers rather than on each other's stores. The copy is
 * written back (psx_lt_store) before anything that reads or changes the scoreboard or the clock and read again
 * (psx_lt_load) after it. While the charge of a cycle would only add it to the open batch (`fast`), cycles
 * gather in `cycles` and reach the batch at the next write-back; otherwise every charge is made at once, as the
 * steps in memory make it. The switches the steps consult are decoded from the runtime's switch word with the
 * copy; after every call, the only place they can change, the word is compared with the one decoded. */
extern int g_psx_pgxp_hooks;
extern long g_mmio_poll_proof;
extern int g_ram_read_watch_active;
extern int g_dma_exec_depth;
uint32_t psx_read_byte(uint32_t address);

typedef struct PsxLocalTiming {
    uint8_t counters[33]; /* the scoreboard; the slot at `index` is held in `hide` */
    uint32_t index;
    uint32_t hide;
    uint32_t pending;
    uint32_t latency;
    uint32_t retired;
    uint32_t cycles;
    uint32_t sw;   /* the switch word `mode` was decoded from */
    uint32_t mode; /* PSX_LT_* below: what the switches allow, one bit each, so that a test is one bit */
    const uint8_t* ram;
    uint32_t ram_mask;
} PsxLocalTiming;
#define PSX_LT_FAST 0x01u      /* a charge only adds to the open batch */
#define PSX_LT_QUICK 0x02u     /* fast, load delays modelled, and RAM loads read host memory with nothing watching */
#define PSX_LT_HOOKS 0x04u     /* precise geometry listens */
#define PSX_LT_SLICE 0x08u     /* precise slicing */
#define PSX_LT_IRQ_PLAIN 0x10u /* the safe-point check's quiet answers need nothing but the interrupt lines */
#define PSX_LT_ICACHE_ON 0x20u /* the instruction-cache model runs */
#define PSX_LT_ICACHE_UNREAD 0x40u /* the model's switch is not latched yet: every fetch point asks the model */
#define PSX_LT_UNCACHED_MISS 0x80u /* on, fast, and an uncached fetch is known to miss (no tag names one) */

/* The switches decoded from the word, out of line: the in-line decoding would make every routine much larger to
 * compile for no speed, since it runs only at entries and after a switch changed. */
typedef struct PsxLtSwitches {
    const uint8_t* ram;
    uint32_t ram_mask;
    uint32_t sw;
    uint32_t mode;
} PsxLtSwitches;
PsxLtSwitches psx_lt_read_switches(void);

static inline PSX_ALWAYS_INLINE void psx_lt_refresh(PsxLocalTiming* t) {
    const PsxLtSwitches w = psx_lt_read_switches();
    t->sw = w.sw;
    t->mode = w.mode;
    t->ram = w.ram;
    t->ram_mask = w.ram_mask;
}

/* After a call: the switches decoded again only when the word moved. */
static inline PSX_ALWAYS_INLINE void psx_lt_after_call(PsxLocalTiming* t) {
    if (__builtin_expect(g_psx_switches != t->sw, 0)) psx_lt_refresh(t);
}

static inline PSX_ALWAYS_INLINE void psx_lt_copy_in(const CPUState* ctx, PsxLocalTiming* t) {
    __builtin_memcpy(t->counters, ctx->load_counters, sizeof t->counters);
    t->index = ctx->load_counter_index;
    t->hide = t->counters[t->index];
    t->pending = ctx->pending_load_reg;
    t->latency = ctx->load_latency;
    t->retired = ctx->retired_load_reg;
    t->cycles = 0;
}

/* At a routine's entry: the scoreboard and the switches. */
static inline PSX_ALWAYS_INLINE void psx_lt_load(const CPUState* ctx, PsxLocalTiming* t) {
    psx_lt_copy_in(ctx, t);
    psx_lt_refresh(t);
}

/* After a call that held the scoreboard in the context: the scoreboard again, the switches when they moved. */
static inline PSX_ALWAYS_INLINE void psx_lt_reload(const CPUState* ctx, PsxLocalTiming* t) {
    psx_lt_copy_in(ctx, t);
    psx_lt_after_call(t);
}

/* Hands the gathered cycles to the clock: as one charge in fast mode, else as the one-cycle charges they are.
 * Fast mode is the case where a charge that does not wrap the open batch only adds to it. */
static inline PSX_ALWAYS_INLINE void psx_lt_sync_cycles(PsxLocalTiming* t) {
    if (t->cycles) {
        uint32_t c = t->cycles;
        t->cycles = 0;
        if (__builtin_expect(t->mode & PSX_LT_FAST, 1)) {
            const uint32_t b = g_psx_cyc_batch, s = b + c;
            if (__builtin_expect(s >= b, 1))
                g_psx_cyc_batch = s;
            else
                psx_cyc_charge_full(c);
        } else {
            psx_cyc_charge_ones(c);
        }
    }
}

static inline PSX_ALWAYS_INLINE void psx_lt_store(CPUState* ctx, PsxLocalTiming* t) {
    t->counters[t->index] = (uint8_t)t->hide;
    __builtin_memcpy(ctx->load_counters, t->counters, sizeof t->counters);
    ctx->load_counter_index = (uint8_t)t->index;
    ctx->pending_load_reg = (uint8_t)t->pending;
    ctx->load_latency = t->latency;
    ctx->retired_load_reg = (uint8_t)t->retired;
    psx_lt_sync_cycles(t);
}

/* In fast mode: the open batch, the gathered cycles and n applied to the clock at once (what a charge of the
 * gathered cycles followed by an unbatched charge of n does), servicing the devices when due. */
static inline PSX_ALWAYS_INLINE void psx_lt_apply_now(PsxLocalTiming* t, uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    const uint64_t s = (uint64_t)b + t->cycles + n;
    if (__builtin_expect(s > 0xFFFFFFFFu, 0)) {
        psx_lt_sync_cycles(t);
        psx_cpu_charge(n);
        psx_lt_after_call(t);
        return;
    }
    if (b | t->cycles) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
    t->cycles = 0;
    if (s == 0) return;
    const uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count) + s;
    PSX_RELAXED_STORE(psx_cycle_count, count);
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || count >= psx_next_service_cycle)) {
        psx_devices_service_to_now();
        psx_lt_after_call(t);
    }
}

/* The issue cycle, hidden under an outstanding load when possible, and the end of the hiding slot's overlap
 * when the instruction touches its register. The caller then clears the other registers' slots in `counters`
 * and retires the pending load. */
static inline PSX_ALWAYS_INLINE void psx_lt_issue(PsxLocalTiming* t, uint32_t regmask) {
    if (t->hide)
        --t->hide;
    else
        ++t->cycles; /* an issue cycle: gathered in either mode */
    if (((regmask & ~1u) >> t->index) & 1u) t->hide = 0;
}

/* The pending load retires into slot `retire`. */
static inline PSX_ALWAYS_INLINE void psx_lt_retire(PsxLocalTiming* t, uint32_t retire) {
    const uint8_t l = (uint8_t)t->latency;
    t->counters[retire] = l;
    if (retire == t->index) t->hide = l;
    t->retired = retire;
    const uint32_t next = t->index | (retire & 31u);
    if (next != t->index) {
        t->counters[t->index] = (uint8_t)t->hide;
        t->index = next;
        t->hide = next == retire ? l : t->counters[next];
    }
    t->pending = PSX_NO_LOAD_REG;
}

/* The same when no load is pending: slot 32, which is never the hiding slot, takes the latency. */
static inline PSX_ALWAYS_INLINE void psx_lt_retire_none(PsxLocalTiming* t) {
    t->counters[PSX_NO_LOAD_REG] = (uint8_t)t->latency;
    t->retired = PSX_NO_LOAD_REG;
    t->pending = PSX_NO_LOAD_REG;
}

/* The slot a load retires the pending load into: the sink when it overwrites the same register. */
static inline PSX_ALWAYS_INLINE uint32_t psx_lt_load_slot(const PsxLocalTiming* t, uint32_t rt) {
    return t->pending == rt ? 0u : t->pending;
}

/* The running load overlap ends: the hiding slot empties and slot 0 hides from now on. */
static inline PSX_ALWAYS_INLINE void psx_lt_overlap_end(PsxLocalTiming* t) {
    t->hide = 0;
    if (t->index != 0) {
        t->counters[t->index] = 0;
        t->index = 0;
        t->hide = t->counters[0];
    }
}

/* After a load's issue and retire: the running overlap ends with the new load, which is now in flight. */
static inline PSX_ALWAYS_INLINE void psx_lt_ram_load_begin(PsxLocalTiming* t) {
    psx_lt_overlap_end(t);
    t->latency = 5;
}

/* A word or halfword RAM load's own cycles in quick mode, which is fast: batched. */
static inline PSX_ALWAYS_INLINE void psx_lt_ram_load_charge_quick(PsxLocalTiming* t, uint32_t rt) {
    psx_lt_ram_load_begin(t);
    t->cycles += t->retired < 32 ? 5u : 7u;
    t->pending = rt;
}

/* A byte RAM load's own cycles in quick mode (no poll-proof extra there): applied at once. */
static inline PSX_ALWAYS_INLINE void psx_lt_ram_byte_charge_quick(PsxLocalTiming* t, uint32_t rt) {
    psx_lt_ram_load_begin(t);
    psx_lt_apply_now(t, 5u + ((t->retired >> 4) & 2u));
    t->pending = rt;
}

/* A byte from RAM after its timing in quick mode: nothing watches reads, so the host copy unless the segment
 * sends the address to the bus. */
static inline PSX_ALWAYS_INLINE uint32_t psx_lt_ram_byte_read_quick(PsxLocalTiming* t, uint32_t address) {
    if (__builtin_expect(address < 0xC0000000u, 1)) return t->ram[address & 0x1FFFFFFFu & t->ram_mask];
    psx_lt_sync_cycles(t);
    const uint32_t v = psx_read_byte(address);
    psx_lt_after_call(t);
    return v;
}

static inline PSX_ALWAYS_INLINE uint32_t psx_lt_ram_word(const PsxLocalTiming* t, uint32_t address) {
    const uint8_t* b = t->ram + (address & 0x1FFFFFFFu & t->ram_mask);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static inline PSX_ALWAYS_INLINE uint32_t psx_lt_ram_half(const PsxLocalTiming* t, uint32_t address) {
    const uint8_t* b = t->ram + (address & 0x1FFFFFFFu & t->ram_mask);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8);
}

/* A boot ROM address a load reads straight from the ROM's host copy (KUSEG, KSEG0, KSEG1). */
static inline PSX_ALWAYS_INLINE int psx_lt_rom_address(uint32_t address) {
    return address < 0xC0000000u && (address & 0x1FF80000u) == 0x1FC00000u;
}

/* A ROM load's own cycles in quick mode: the bus's 2 (no wait states), and 2 more after a retire into the
 * no-register slot, applied at once as the bus applies them; the load is then in flight with latency 2. */
static inline PSX_ALWAYS_INLINE void psx_lt_rom_load_charge_quick(PsxLocalTiming* t, uint32_t rt) {
    psx_lt_overlap_end(t);
    t->latency = 2;
    psx_lt_apply_now(t, 2u + ((t->retired >> 4) & 2u));
    t->pending = rt;
}

static inline PSX_ALWAYS_INLINE uint32_t psx_lt_rom_word(uint32_t address) {
    const uint8_t* b = g_psx_rom + (address & 0x7FFFFu);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}
static inline PSX_ALWAYS_INLINE uint32_t psx_lt_rom_half(uint32_t address) {
    const uint8_t* b = g_psx_rom + (address & 0x7FFFFu);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8);
}
static inline PSX_ALWAYS_INLINE uint32_t psx_lt_rom_byte(uint32_t address) { return g_psx_rom[address & 0x7FFFFu]; }

/* Instruction-cache fetch point with the cached switch: nothing to do while the model is off or on a hit. */
static inline PSX_ALWAYS_INLINE int psx_lt_icache_quiet(const PsxLocalTiming* t, uint32_t pc) {
    const uint32_t m = t->mode & (PSX_LT_ICACHE_ON | PSX_LT_ICACHE_UNREAD);
    return m == 0 || (m == PSX_LT_ICACHE_ON && g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc);
}

/* An instruction fetch point: a miss ends the running load overlap and waits for the line. An uncached fetch
 * (every instruction of ROM and KSEG1 code) misses without filling a line, so in fast mode its wait is only
 * gathered with the issue cycles: the clock is not looked at before the next sync, which charges it. */
static inline PSX_ALWAYS_INLINE void psx_lt_fetch(PsxLocalTiming* t, uint32_t pc) {
    if (pc >= 0xA0000000u && __builtin_expect(t->mode & PSX_LT_UNCACHED_MISS, 1)) {
        psx_lt_overlap_end(t);
        t->cycles += PSX_ICACHE_UNCACHED_FETCH_CYCLES;
        return;
    }
    if (__builtin_expect(psx_lt_icache_quiet(t, pc), 1)) return;
    psx_lt_sync_cycles(t);
    if (psx_icache_fetch_timed(pc)) psx_lt_overlap_end(t);
    psx_lt_after_call(t);
}

/* A block end's check when it has nothing to deliver and nothing to service: counted as the full check counts
 * it, and 1. Otherwise 0 and the caller makes the full check (with the guest state written back). Every cycle
 * must already be applied. */
/* The quiet answer once nothing but the lines, the status register, the poll count and the idle-skip switch is
 * left to look at. */
static inline PSX_ALWAYS_INLINE int psx_irq_quiet_lines(const CPUState* ctx, PsxIrqQuick* q, int idle_skip) {
    if (((q->fast_maintenance + 1u) & 0x3FFFu) == 0) return 0;
    const uint32_t pending = *q->i_stat & *q->i_mask;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (pending) {
        if ((sr & 0x401u) == 0x401u) return 0;
        ++q->path_fast_sr;
    } else {
        if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) || idle_skip != 0) return 0;
        ++q->path_fast_none;
    }
    ++q->path_entry;
    ++q->fast_maintenance;
    return 1;
}

static inline PSX_ALWAYS_INLINE int psx_check_interrupts_quiet(const CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 1;
    PsxIrqQuick* q = &g_psx_irq_quick;
    if (q->in_exception || q->defer_switch_pending) return 0;
    if (g_psx_cyc_batch || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc)) return 0;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)) return 0;
    return psx_irq_quiet_lines(ctx, q, g_idle_skip_enabled);
}

/* Out of line parts of a block end: the devices serviced, then the quiet check; and the whole block end outside
 * fast mode or plain interrupt state, with the gathered cycles charged as psx_lt_sync_cycles charges them. */
int psx_lt_service_then_check(const CPUState* ctx);
int psx_lt_end_block_general(const CPUState* ctx, uint32_t cycles, int fast);

/* A block's end: every gathered cycle applied, then the safe-point check's quiet answer (see above). In fast
 * mode with plain interrupt state the batch is known to be empty and the devices serviced once the cycles are
 * applied, so only the lines, the status register and the poll count are left to look at. */
static inline PSX_ALWAYS_INLINE int psx_lt_end_block(const CPUState* ctx, PsxLocalTiming* t) {
    if (__builtin_expect((t->mode & (PSX_LT_FAST | PSX_LT_IRQ_PLAIN)) == (PSX_LT_FAST | PSX_LT_IRQ_PLAIN), 1)) {
        const uint32_t b = g_psx_cyc_batch;
        const uint64_t s = (uint64_t)b + t->cycles;
        if (__builtin_expect(s != 0 && s <= 0xFFFFFFFFu, 1)) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            t->cycles = 0;
            const uint64_t count = PSX_RELAXED_LOAD(psx_cycle_count) + s;
            PSX_RELAXED_STORE(psx_cycle_count, count);
            if (psx_next_service_cycle == 0 || count >= psx_next_service_cycle) {
                const int quiet = psx_lt_service_then_check(ctx);
                psx_lt_after_call(t);
                return quiet;
            }
            return psx_irq_quiet_lines(ctx, &g_psx_irq_quick, 0); /* plain state: idle skip is off */
        }
    }
    const int quiet = psx_lt_end_block_general(ctx, t->cycles, (t->mode & PSX_LT_FAST) != 0);
    t->cycles = 0;
    psx_lt_after_call(t);
    return quiet;
}

/* At the branch back to `head` of an idle polling loop's folded copy, after a quiet block end: once two
 * iterations have run alike, the iterations that end before the devices' next service are made at once, as
 * running them would make them. */
void psx_idle_forward_folded(const CPUState* ctx, const PsxLocalTiming* t, uint32_t head);

/* ---- Guest stores to RAM in line ------------------------------------------------------------------ */

/* What the bus's store observers read to tell that they have nothing to do; each room owns its own. A store
 * takes the in-line path only when every one of them would let the full path do no more than count it and write
 * the bytes, so both paths have the same effect. */
extern void (*g_overlay_flush_pending_cycles)(void); /* overlay capture's cycle flush */
extern int g_psx_render_pass_active;                 /* stores go to a render pass */
extern uint32_t g_parity_armed;                      /* the parity watch traces stores */
extern int g_card_data_write_armed;                  /* the card-data check waits for a store */
extern uint32_t g_psx_game_started;                  /* the low-RAM guards apply from here on */
extern int g_psx_card_event_guard;                   /* the card-event guard: 1 on, 0 off, negative unread */
extern int g_host_store_depth;                       /* a host store runs */
extern uint32_t* g_psx_live_sr;                      /* the live context's SR (cache isolation), or null */
extern uint8_t* g_text_ref_image;                    /* the text guard's image, or null */
extern uint32_t g_text_ref_lo, g_text_ref_hi;
extern uint32_t g_dirty_ram_exec_page_bitmap[]; /* RAM pages holding code that runs */
extern uint32_t g_overlay_watch_bitmap[];       /* RAM pages whose stores are overlay code writes */
extern uint32_t g_dirty_ram_bitmap[];           /* RAM pages stores have changed */
extern int g_kbless_enabled;                    /* kernel bodies checked in the window below, when 1 */
extern uint32_t g_kbless_lo, g_kbless_span;
extern uint32_t g_psx_ram_size;
extern uint64_t g_guest_store_count;
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);

/* Stores below this mark the kernel's code pages (in line once the page is marked and no kernel body is checked
 * there); the one word a diagnostic traces takes the full path. */
#define PSX_STORE_KERNEL_AREA 0x10000u
#define PSX_STORE_TRACED_WORD 0x00079D44u

/* The RAM offset a guest store of `width` bytes writes with no observer wanting it, or -1 for the full path. */
static inline PSX_ALWAYS_INLINE int64_t psx_ram_store_plain(uint32_t address, uint32_t width) {
    if (g_overlay_flush_pending_cycles || g_psx_render_pass_active || g_ls_mode || g_ds_recording || g_parity_armed ||
        g_card_data_write_armed || g_dma_exec_depth || g_host_store_depth)
        return -1;
    if (g_psx_game_started && g_psx_card_event_guard != 0) return -1;
    const uint32_t* sr = g_psx_live_sr;
    if (sr && (*sr & PSX_SR_ISC)) return -1;
    if (address >= 0xC0000000u) return -1; /* KSEG2 and the cache control register */
    uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x00800000u) return -1;
    p &= g_psx_ram_mask;
    if (width == 4 && p == PSX_STORE_TRACED_WORD) return -1;
    if (p < PSX_STORE_KERNEL_AREA) {
        if (!((g_dirty_ram_bitmap[0] >> (p >> 12)) & 1u)) return -1;
        if (g_kbless_enabled == 1 && p - g_kbless_lo < g_kbless_span) return -1;
        if (p < 16u && g_psx_game_started) return -1; /* the exception vector's guard */
    }
    if (g_text_ref_image && p >= g_text_ref_lo && (uint64_t)p + width <= g_text_ref_hi) return -1;
    if (p < g_psx_ram_size) {
        const uint32_t page = p >> 12;
        if (((g_dirty_ram_exec_page_bitmap[page >> 5] | g_overlay_watch_bitmap[page >> 5]) >> (page & 31)) & 1u)
            return -1;
    }
    return (int64_t)p;
}

/* SW, SH and SB: in line to plain RAM, else through the context's bus port (`port`, the bus's own being `bus`). */
static inline PSX_ALWAYS_INLINE void psx_store_width(uint32_t address, uint32_t v, uint32_t width,
                                                     void (*port)(uint32_t, uint32_t),
                                                     void (*bus)(uint32_t, uint32_t)) {
    const int64_t p = port == bus ? psx_ram_store_plain(address, width) : -1;
    if (__builtin_expect(p < 0, 0)) {
        port(address, width == 4 ? v : v & ((1u << (8 * width)) - 1u));
        return;
    }
    ++g_guest_store_count;
    uint8_t* b = g_psx_ram + p;
    for (uint32_t k = 0; k < width; ++k) b[k] = (uint8_t)(v >> (8 * k));
}
static inline PSX_ALWAYS_INLINE void psx_store_word(CPUState* ctx, uint32_t address, uint32_t v) {
    psx_store_width(address, v, 4u, ctx->write_word, psx_write_word);
}
static inline PSX_ALWAYS_INLINE void psx_store_half(CPUState* ctx, uint32_t address, uint32_t v) {
    psx_store_width(address, v, 2u, ctx->write_half, psx_write_half);
}
static inline PSX_ALWAYS_INLINE void psx_store_byte(CPUState* ctx, uint32_t address, uint32_t v) {
    psx_store_width(address, v, 1u, ctx->write_byte, psx_write_byte);
}

/* ---- Precision geometry hooks: values are reported after the instructions they shadow -------------- */

/* Set while precise geometry tracks values: the interpreter and generated code report to these hooks only
 * then. */
extern int g_psx_pgxp_hooks;
void psx_pgxp_alu(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_load(CPUState* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState* ctx, uint32_t insn, uint32_t value, uint32_t address);

#ifdef __cplusplus
}
#endif

#endif /* PSX_RUNTIME_H */
