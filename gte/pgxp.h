// Precise geometry (PGXP): the exact screen positions that shadow the guest's integer coordinates, followed
// through loads, stores and arithmetic, and what the GPU front end, the GTE, the host shell, the mod runtime
// and the debug server ask of them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The projection of one vertex: screen position before the divide (px / z, py / z) and half of H'.
struct PGXPProjection {
    float px;
    float py;
    float z;
    float w;
};

// Inputs and results of one MVMVA, for the arithmetic shadows.
struct PGXPMvmvaRecord {
    uint32_t mx, v, cv;
    int32_t shift;      // 0 or 12
    int32_t matrix[9];  // the elements used, row order
    int32_t vector[3];
    int64_t translation[3];  // already shifted left by 12; zero for cv = 3
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
};

// The statistics record: 27 counters.
struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
        w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
        rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
    uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};

// What the host shell hands in when it arms the session.
struct PGXPSessionSettings {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance;
    int32_t position_fallback;
    int32_t tolerance_given;
    int32_t position_fallback_given;
    int32_t preserve_projection;
    int32_t mod_only;  // only a mod request or the environment switches geometry, perspective and CPU mode on
    int32_t netplay;
};

struct PGXPSessionFlags {
    int32_t geometry;
    int32_t perspective;
    int32_t cpu_tracking;
    int32_t culling;
};

// How the session was decided: -1 for an environment variable that is not set.
struct PGXPSessionReport {
    int32_t settings_geometry, settings_perspective, settings_cpu_mode;
    int32_t env_geometry, env_perspective, env_cpu_mode, env_culling;
    int32_t mod_requested, mod_cpu_mode, mod_culling;
    int32_t mod_only;
    int32_t netplay;
};

// One store the tracking followed (40 bytes).
struct PGXPStoreRingEntry {
    uint64_t sequence;
    uint32_t frame;
    uint32_t pc;
    uint32_t address;
    uint32_t value;
    uint8_t opcode;  // 41 SH, 43 word stores, 58 SWC2
    uint8_t source_reg;
    uint8_t source_current;
    uint8_t reserved;
    uint16_t source_flags;
    uint16_t result_flags;
    int32_t result_x;
    int32_t result_y;
};

// One word query that found no precise value (24 bytes).
struct PGXPWordMiss {
    uint64_t sequence;
    uint32_t address;
    uint32_t word;
    uint32_t shadow_value;
    uint8_t shadow_flags;
    uint8_t shadow_current;
    uint8_t reason;  // 1 untracked, 2 mismatch, 3 partial, 4 no_z
    uint8_t reserved;
};

/* ---- Switches (session settings) ---- */
int pgxp_active(void);
int pgxp_enabled(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
float pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
int pgxp_set_culling(int on);
int pgxp_culling(void);

/* ---- Session ---- */
void pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);
void psx_pgxp_session_reset(void);
struct PGXPSessionFlags psx_pgxp_session_arm(struct PGXPSessionFlags* flags, const struct PGXPSessionSettings* settings,
                                             struct PGXPSessionReport* report);

/* ---- Generation, suppression and checkpoints ---- */
void pgxp_invalidate_all(void);
// A guest word changed by a write that no tracking hook followed (DMA, host stores): its shadow is stale.
void pgxp_invalidate_word(uint32_t physical);
void pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

/* ---- Statistics and diagnostic rings ---- */
void pgxp_get_stats(struct PGXPStats* out);
uint64_t pgxp_store_ring(const struct PGXPStoreRingEntry** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const struct PGXPWordMiss** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc_source, const uint32_t* frame_source);
int pgxp_debug_shadow(int kind, uint32_t index_or_address, int* current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* z);

/* ---- Word shadow capture and restore ---- */
// One word's shadow as a savestate or a relocating copy carries it.
struct PGXPWordShadow {
    uint32_t address;  // physical, word aligned
    uint32_t value;
    uint32_t generation;
    uint32_t valid;  // 1 when the shadow was current for `value` with tracking enabled
    int32_t x, y;
    uint16_t z;
    uint16_t flags;
    struct PGXPProjection projection;
};
// Nothing in this system captures or restores a word shadow; the interface is kept whole with its tests.
int pgxp_capture_word_shadow(uint32_t address, uint32_t value, struct PGXPWordShadow* out);
// Both restore only inside an open, complete checkpoint and only a record that validates as a whole.
int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const struct PGXPWordShadow* shadow);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const struct PGXPWordShadow* shadow);

/* ---- Test entry points ---- */
void pgxp_seed_gte_sxy_for_test(uint32_t i, uint32_t value, int32_t x, int32_t y, uint32_t z, int current);
int pgxp_get_gte_sxy_for_test(uint32_t i, uint32_t* value, int32_t* x, int32_t* y, uint32_t* z, int* valid);
// A register's CPU-mode scalar (kind 1 CPU register, 2 GTE data, 3 GTE control): 1 with its value when
// current for the integer the register holds.
int pgxp_get_scalar_for_test(int kind, uint32_t index, double* value, int32_t* integer);
uint32_t pgxp_generation_for_test(void);
void pgxp_set_generation_for_test(uint32_t g);
uint32_t pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
// Makes every later large-table allocation of gte/ fail (nonzero) or succeed again (0).
void gte_fail_allocations_for_test(int fail);
// Precise geometry and geometry correction as a fresh process has them: off, default settings, zero statistics,
// empty rings, no mod request, no open checkpoint or suppression, and no tables (the next switch-on allocates).
void pgxp_reset_for_test(void);

/* ---- GTE screen-position shadows ---- */
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy);
void pgxp_gte_set_projection(const struct PGXPProjection* record);
void pgxp_gte_reg_written(uint32_t n, uint32_t value);
int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_load_projection(uint32_t address, uint32_t word, struct PGXPProjection* out);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

/* ---- The ALU hook's two forms ---- */
// The ALU hook (psx_pgxp_alu is this): its inline common cases (gte/pgxp_fast.h), else pgxp_alu_full. 1 when an
// inline form did it, which must leave exactly what pgxp_alu_full leaves.
int pgxp_alu_quick(struct CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
// The ALU hook with every case worked out in full: the reference the inline forms are checked against, and what
// the interpreter's single steps report through.
void pgxp_alu_full(struct CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);

/* ---- GTE command results ---- */
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_mvmva(const struct PGXPMvmvaRecord* record);

/* ---- Queries and statistics ---- */
// Precise NCLIP value of the three GTE screen positions (32.32 fixed point); 1 when all three are precise.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* value);

/* ---- Precise projection of one vertex ---- */
// The exact 16.16 screen position of a projection from its unshifted camera-space sums; 0 when the inputs
// do not describe an unsaturated, in-range projection.
int pgxp_project_precise(int64_t mac1sum, int64_t mac2sum, int64_t mac3sum, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t mul, int64_t div, int32_t* x16,
                         int32_t* y16);
// Whether a precise position may stand for the GTE's integer screen position sxy.
int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy);

// What the GPU front end asks of precise geometry: the switch, precise positions of packet words, and
// counts of how much of each primitive was precise.
int pgxp_set_enabled(int on);
int pgxp_get_precise_vertex(uint32_t address, uint32_t raw_word, int x, int y, int32_t* px, int32_t* py,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
// 0 accepted, 1 integer mismatch, 2 outside the tolerance.
int pgxp_accept(int32_t x16, int32_t y16, int x, int y, uint32_t word, uint32_t flags);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_count);
void pgxp_note_triangle_detail(const void* record);
void pgxp_note_nclip(int disagree, int corrected);

// One frame-generation source recorded for a screen position (28 bytes).
struct FgSourceCandidate {
    uint32_t sequence;  // never 0
    uint32_t hash;      // never 0
    uint32_t pc;        // the code address of the projection
    int32_t view_x, view_y, view_z;
    uint32_t distance;  // the scaled projection distance H'
};
void gte_fg_source_set(int on);
// Copies up to two sources of the screen position the vertex word names; answers how many.
int gte_fg_source_lookup(uint32_t vertex_word, struct FgSourceCandidate* out);

#ifdef __cplusplus
}
#endif
