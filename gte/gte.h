// Geometry coprocessor (GTE, coprocessor 2): the entry points the interpreter, overlay code, the widescreen
// engine, presentation, the mod runtime and the debug server call. C linkage, so that the runtime header
// and overlay code can declare them too.
#pragma once

#include <stdint.h>

#include "psx_mod_plugin.h"
#include "psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Commands and register moves (gte_execute.cpp, gte_registers.cpp) ------------------------------ */

// Runs one COP2 command word on the context's GTE registers, then starts the command's latency.
void gte_execute(CPUState* ctx, uint32_t instruction);
// The same without charging latency.
void psx_hle_gte_execute(CPUState* ctx, uint32_t instruction);

// MFC2 / SWC2: n is taken modulo 256; 32..255 read 0.
uint32_t gte_read_data(CPUState* ctx, uint32_t n);
// CFC2: n > 31 reads 0.
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t n);
// MTC2 / LWC2 and CTC2: n > 31 is ignored. Both apply the register's write rule and side effects.
void gte_write_data(CPUState* ctx, uint32_t n, uint32_t value);
void gte_write_ctrl(CPUState* ctx, uint32_t n, uint32_t value);

// Brings every GTE word of the context into canonical form (after a savestate load), invalidates the
// precise shadows and starts a new geometry generation.
void gte_canonicalize_cpu_state(CPUState* ctx);
// Brings the context's GTE words into canonical form; done before every register write.
void gte_cpu_canonicalize_backing(CPUState* ctx);

// Number of commands executed; this build keeps no counter.
uint64_t gte_get_exec_count(void);

/* ---- NCLIP signs and statistics (gte_nclip.cpp) ----------------------------------------------------- */

struct GteNclipSiteStat {
    uint32_t key;  // 0 = free slot
    uint32_t evaluations;
    uint32_t changed;    // precise sign used and different from the integer sign
    uint32_t fallbacks;  // no precise sign available for the MAC0 asked about
    uint32_t last_frame;
};

struct GteNclipFuncStat {
    uint32_t key;  // 0 = free slot
    uint32_t evaluations;
    uint32_t disagreements;
    uint32_t saturated;  // a vertex sat on a screen-edge clamp value
    uint32_t last_frame;
};

int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(struct GteNclipFuncStat* items, int n);
int gte_nclip_site_stats(struct GteNclipSiteStat* items, int n);
void gte_nclip_stats_reset(void);

/* ---- Projection settings: widescreen, FOV, render pose (gte_projection_settings.cpp) ---------------- */

// The camera pose and view offset a mod applies to every projection: GteRenderPose and GteRenderView, defined
// by the plug-in interface that hands them in.

int gte_set_display_aspect(int w, int h);
int gte_set_fov_scale(int num, int den);
void gte_ws_set_far_threshold(int value);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int* min_sz3, int* max_sz3, uint32_t* tests, uint32_t* far_results);
void gte_ws_set_suppress(int on);
int gte_ws_set_dome_expand(int on, int w, int h);
void gte_ws_configure_dome_sites(const uint32_t* sites, int n);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* sites, uint32_t* hits, uint32_t* largest, int n);

void gte_render_pose_set(const struct GteRenderPose* pose);
void gte_render_pose_get(struct GteRenderPose* out);
void gte_render_view_set(const struct GteRenderView* view);
void gte_render_view_get(struct GteRenderView* out);

// Diagnostic rings this build does not keep: totals are 0 and the dumps write an empty string.
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* buffer, int size, int max_entries);
int gte_latch_dump_json(char* buffer, int size, int max_entries);
int gte_intpl_ring_dump_json(char* buffer, int size, int max_entries);
int gte_fstat_dump_json(char* buffer, int size);

/* ---- FOV scale from the user's settings file (gte_fov_config.cpp) ------------------------------------ */

// Reads [video] fov_scale: a number in (0, 8]; anything else is reported on stderr and gives 1.0.
double psx_projection_scale_load_config(const char* path);

/* ---- Geometry generation and precision brackets (geometry_correction.cpp) --------------------------- */

// Switches the geometry-correction cache (allocated on first switch-on; a failed allocation leaves it off)
// and answers whether precise tracking now runs.
int gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous);
// The precise 16.16 position last projected to the integer screen position sxy, counted or not.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x16, int32_t* y16);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x16, int32_t* y16);
void gte_precision_timeline_invalidate(void);
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
// The precise position of a vertex word read from guest memory; 0 while a speculative run is open.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
// SWC2 of a GTE data register: hands a screen-position shadow to the stored word.
void gte_precision_store_word(uint32_t address, uint32_t reg);

/* ---- What the geometry asks of the GPU (gte_gpu_port.cpp) ------------------------------------------ */

// The GPU sits beside the GTE and fills this table when the machine's rooms are installed; while a member is
// null the GTE answers as with widescreen unconfigured: frames are not native 4:3, precise NCLIP is off,
// projections go uncounted and texture correction is left as it is.
struct GteGpuPort {
    int (*ws_present_native_43)(void);       // this frame is presented at native 4:3
    int (*ws_precise_nclip_enabled)(void);   // widescreen asks for precise NCLIP signs
    void (*ws_note_project)(int vertices);   // a projection command ran (1 or 3 vertices)
    void (*texture_correction_set)(int on);  // the session's perspective-texturing switch
};
extern struct GteGpuPort g_gte_gpu_port;

/* ---- Frame-generation sources (fg_source.cpp) ----------------------------------------------------- */

int gte_fg_source_enabled(void);

#ifdef __cplusplus
}
#endif
