// Precise geometry (PGXP): the exact screen positions that shadow the guest's integer coordinates. This
// header holds what the GTE hands to PGXP and asks of it. Tracking is not switched on in this build yet, so
// the shadow operations do nothing and every query answers "no precise value"; the projection helpers
// (pgxp_project_precise, pgxp_ppp_accept) are complete.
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
    int32_t shift;           // 0 or 12
    int32_t matrix[9];       // the elements used, row order
    int32_t vector[3];
    int64_t translation[3];  // already shifted left by 12; zero for cv = 3
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
};

/* ---- Switches (session settings) ---- */
int pgxp_active(void);
int pgxp_enabled(void);
int pgxp_projection_tracking(void);
int pgxp_preserve_projection(void);
int pgxp_position_fallback(void);
int pgxp_culling(void);

/* ---- Generation and suppression ---- */
void pgxp_invalidate_all(void);
// A guest word changed by a write that no tracking hook followed (DMA, host stores): its shadow is stale.
void pgxp_invalidate_word(uint32_t physical);
void pgxp_suppress_begin(void);
int pgxp_suppress_end(void);

/* ---- GTE screen-position shadows ---- */
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy);
void pgxp_gte_set_projection(const struct PGXPProjection* record);
void pgxp_gte_reg_written(uint32_t n, uint32_t value);
int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

/* ---- GTE command results ---- */
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_mvmva(const struct PGXPMvmvaRecord* record);

/* ---- Queries and statistics ---- */
// Precise NCLIP value of the three GTE screen positions (32.32 fixed point); 1 when all three are precise.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* value);
void pgxp_note_nclip(int disagree, int corrected);

/* ---- Precise projection of one vertex ---- */
// The exact 16.16 screen position of a projection from its unshifted camera-space sums; 0 when the inputs
// do not describe an unsaturated, in-range projection.
int pgxp_project_precise(int64_t mac1sum, int64_t mac2sum, int64_t mac3sum, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t mul, int64_t div,
                         int32_t* x16, int32_t* y16);
// Whether a precise position may stand for the GTE's integer screen position sxy.
int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy);

// What the GPU front end asks of precise geometry: the switch, precise positions of packet words, and
// counts of how much of each primitive was precise.
int pgxp_set_enabled(int on);
int gte_precision_load_word(uint32_t address, uint32_t raw_word, int32_t* x, int32_t* y, uint16_t* depth);
int pgxp_get_precise_vertex(uint32_t address, uint32_t raw_word, int x, int y, int32_t* px, int32_t* py,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_count);
void pgxp_note_triangle_detail(const void* record);

// One frame-generation source recorded for a screen position.
struct FgSourceCandidate {
    uint32_t hash;
    uint32_t pc;
    int32_t view_x, view_y, view_z;
    uint32_t distance;
};
void gte_fg_source_set(int on);
int gte_fg_source_lookup(uint32_t vertex_word, struct FgSourceCandidate* out);

#ifdef __cplusplus
}
#endif
