// Frame generation on the render thread: the switches the main thread sets, the counters and report it reads,
// the render thread's capture, present and tick steps the executor and the ring call, and the test hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/gl_rth_ring.h"

extern "C" {

// ---- fg_tick.cpp: switches and inputs (main thread) ---------------------------------------------------------------
void gl_renderer_set_frame_generation(int on);
// 1 reprojection, anything else replay; answers the method stored.
int gl_renderer_set_frame_generation_method(int method);
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Asks for a pause in planning: kind 1 "over budget" (ignored under reprojection), any other "stepped down".
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// The generated count and a consistent pair of cost samples taken and their total in ns.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
// The render thread's timer: answers when it wants to run again, 0 for never.
uint64_t fg_tick(void* context, uint64_t now);
// The ring's tick callback: fg_tick on frame generation's clock.
uint64_t fg_tick_timer(void* context, uint64_t now);

// The 84-byte frame-generation source of one triangle as the ring carries it.
void gl_renderer_fg_source_payload(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                                   const int* xs, const int* ys, uint8_t out[84]);

// The swap on the render thread: 1 while a generated frame is being presented; the flips counted so far.
int gl_renderer_fg_presenting_generated(void);
uint64_t gl_renderer_fg_flip_count(void);

// ---- fg_report.cpp ------------------------------------------------------------------------------------------------
// The state and counters as JSON members without braces; answers what snprintf answers.
int gl_renderer_frame_gen_json(char* buf, size_t size);

// ---- Test hooks ---------------------------------------------------------------------------------------------------
struct FgLayerInfo {
    int32_t valid, wide, ncmd, nprims;
    int32_t dx, dy, dw, dh;
    int32_t first_opcode;  // opcode of the first captured command, -1 none
};
struct FgCaptureInfo {
    int32_t cur, newer, older, cur_buf, nbuf;
    int32_t buf[4][4];
    int32_t nraw, partial, pending, n, k, last_n, flip_vb;
    uint64_t flips, dups, flushed, generated, real_presents, skipped_plan, rejected;
    char noplan_why[96];
};
void gl_renderer_fg_capture_for_test(FgCaptureInfo* out);
// Answers 0 when the layer is out of range.
int gl_renderer_fg_layer_for_test(int layer, FgLayerInfo* out);
// The primitive index a closed layer's command maps to (-1 none, -2 out of range).
int gl_renderer_fg_layer_map_for_test(int layer, int command);
// A raw triangle of the frame being captured: its source identity and screen positions; 0 when out of range.
int gl_renderer_fg_raw_for_test(int index, uint32_t ident[3], float sx[3], float sy[3]);
// Replaces the clock frame generation reads (0: the render thread's clock again).
void gl_renderer_fg_clock_for_test(uint64_t now_ns);
// Starts a job of n frames between the newest two layers as the present step would, without drawing or ticking.
void gl_renderer_fg_job_for_test(int n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns);
// The job's state: pending, next frame, planned, due.
void gl_renderer_fg_job_state_for_test(int* pending, int* k, int* n, uint64_t* due);
// The ceiling's current value (set up at 15 when it was not).
int gl_renderer_fg_ceiling_for_test(uint64_t now_ns);
// The hold's end time and the reason taken last.
uint64_t gl_renderer_fg_hold_until_for_test(void);
// Reports a trip ("guest late" or "queue backed up") as the present step would.
void gl_renderer_fg_trip_for_test(const char* reason);
// Marks a generated frame as presented at the given time.
void gl_renderer_fg_note_generated_for_test(uint64_t at_ns);
// The cap on each layer's command log and on the raw triangle list, in bytes (0: the normal 64 MiB).
void gl_renderer_fg_capture_cap_for_test(uint64_t bytes);
// Replays a closed layer at phase t into the scaled surface as it is, with the fit as it stands; objects_only
// draws only HUD triangles and small moving textured objects.
void gl_renderer_fg_replay_for_test(int layer, double t, int objects_only);
// Depth-id passes reprojection has made.
uint64_t gl_renderer_rp_depth_passes_for_test(void);
// Makes reprojection's programs fail to build (1) until cleared (0, which also forgets an earlier failure).
void gl_renderer_rp_break_program_for_test(int on);
// Forgets everything frame generation learned: buffers, layers, job, counters, feedback records.
void gl_renderer_fg_reset_for_test(void);
// Runs one command through the render thread's executor on the calling thread (which must hold the context).
void gl_renderer_exec_for_test(uint16_t opcode, uint16_t flags, const void* payload, uint32_t bytes);
// Sets the render thread's behind count and producer waits the tick reads (-1: the ring's own).
void gl_renderer_fg_pressure_for_test(int64_t frames_ahead, int64_t backpressure_events);

}  // extern "C"

namespace glr {
// Executor and ring hooks (render thread).
// Offers one command to the capture; only while frame generation is on.
void fg_capture_offer(const RtRecordHeader* header, const uint8_t* payload);
// The present step of commands 31 and 32: 1 when it presented or ended the command, 0 to fall through to the
// stale rule and the normal present.
int fg_on_present(uint16_t opcode, const uint8_t* payload, int stale);
// The render thread starts: capture state reset and the current layer seeded.
void fg_render_thread_start();
// The render thread gives up the context: pending frames are flushed and the history is broken.
void fg_context_release();
// The guest frame boundary on the main thread: the pacing check.
void fg_frame_boundary();
// 1 while frame generation is on.
int fg_enabled();
// The swap path: when the real frame is to be held for the job, keeps a copy and answers 1 (no swap now).
int fg_keep_real_frame();
// The swap on the render thread took this long.
void fg_note_swap(uint64_t ns);
}  // namespace glr
