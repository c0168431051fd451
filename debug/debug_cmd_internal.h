// What the command handlers share: the request fields they read, the reply pieces they build, and the handlers
// the command table names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/debug_protocol.h"
#include "debug/debug_state.h"

// ---- request fields (debug_reply.cpp) ----
// The numeric field lookup: the key in double quotes, the spaces and colons after it, one opening quote, then
// '-' or a digit read with base 0. Absent or not numeric gives the default and *present = false.
long debug_field_long(const char* line, const char* key, long fallback, bool* present = nullptr);
unsigned long debug_field_ulong(const char* line, const char* key, unsigned long fallback, bool* present = nullptr);
// The request id: the numeric field "id", 0 when absent.
int debug_request_id(const char* line);
// The command name: the "cmd" value, or the line's first 63 characters without trailing spaces and CRs.
void debug_request_name(const char* line, char* out, size_t size);
// A hex field: the text value (31 characters at most), an optional 0x or 0X skipped, the rest read in base 16
// (its leading hex digits; 0 when there are none). False when the key is absent.
bool debug_field_hex(const char* line, const char* key, uint32_t* out);
// Clamps to 1..n: values below 2 become 1, values above n become n.
inline long debug_clamp_count(long value, long n) { return value < 2 ? 1 : (value > n ? n : value); }

// ---- reply pieces (debug_reply.cpp) ----
// Appends one fragment of exactly `length` bytes and its line feed (the reply collection's rules).
void debug_reply_append(const char* text, size_t length);
// The bytes the reply can still take before fragments are dropped: a list that could outgrow the reply stops
// early enough to close.
size_t debug_reply_room(void);
// Test hook: runs body as a command runs, its fragments collected into a fresh reply.
void debug_reply_run_for_test(void (*body)(void));
void send_ok(int id);
void send_error(int id, const char* message);
// "[" words "]" at buf + *pos, each "0x%08X" in quotes; no word once *pos reaches size - 16.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, size_t count);
// Escapes a double quote and a backslash with a backslash, and bytes 0x00-0x1F and bytes that are not part of
// well-formed UTF-8 as \u00XX (so a reply is valid UTF-8 whatever a path holds); stops before an escape that would
// not fit. Returns the length written (always NUL-terminated when size > 0).
size_t json_escape_string(char* out, size_t size, const char* text);
// The function-trace dump keys: seq_lo, seq_hi, addr_lo, addr_hi and count (1..2,048).
void fn_dump_parse(const char* line, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo, uint32_t* addr_hi,
                   int* count);
struct SioCardTxn;
// One memory-card transaction as a run of fragments.
void emit_card_txn_json(const SioCardTxn* txn, bool live);

// A text buffer a handler fills before one send; a failed allocation leaves data null.
struct DebugText {
    explicit DebugText(size_t capacity);
    ~DebugText();
    DebugText(const DebugText&) = delete;
    DebugText& operator=(const DebugText&) = delete;
    // Appends formatted text while it fits (the text is cut at the capacity, as snprintf cuts it).
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void send() const;
    char* data;
    size_t capacity;
    size_t length;
};

// ---- guest memory as the debugger reads it (debug_cmd_memory.cpp) ----
// RAM, the scratchpad and the ROM as they hold it; device registers through the devices' own side-effect-free
// looks; registers whose read would pop a FIFO or acknowledge a flag read as 0 (read_ram and mem_words name them).
uint8_t debug_read_byte(uint32_t address);

// ---- handlers ----
#define DEBUG_HANDLER(name) void name(int id, const char* line)
// Run-time switches and status.
DEBUG_HANDLER(cmd_data_shards);
DEBUG_HANDLER(cmd_vsync_query_hle);
DEBUG_HANDLER(cmd_warm_cd_route);
DEBUG_HANDLER(cmd_idle_skip);
DEBUG_HANDLER(cmd_ping);
DEBUG_HANDLER(cmd_xlate);
DEBUG_HANDLER(cmd_game_options);
DEBUG_HANDLER(cmd_mod_counters);
DEBUG_HANDLER(cmd_host_launch_timings);
DEBUG_HANDLER(cmd_resident_status);
DEBUG_HANDLER(cmd_netplay_status);
DEBUG_HANDLER(cmd_resident_events);
DEBUG_HANDLER(cmd_kernel_bless);
// Frame record, registers and memory.
DEBUG_HANDLER(cmd_frame);
DEBUG_HANDLER(cmd_frame_fingerprint);
DEBUG_HANDLER(cmd_record_frame);
DEBUG_HANDLER(cmd_record_frame_dump);
DEBUG_HANDLER(cmd_record_reads_dump);
DEBUG_HANDLER(cmd_get_registers);
DEBUG_HANDLER(cmd_read_ram);
DEBUG_HANDLER(cmd_write_ram);
DEBUG_HANDLER(cmd_mem_words);
DEBUG_HANDLER(cmd_vram_peek);
// Input, savestates and run control.
DEBUG_HANDLER(cmd_set_input);
DEBUG_HANDLER(cmd_press);
DEBUG_HANDLER(cmd_pad_status);
DEBUG_HANDLER(cmd_rewind_status);
DEBUG_HANDLER(cmd_clear_input);
DEBUG_HANDLER(cmd_input_route_clear);
DEBUG_HANDLER(cmd_input_route_append);
DEBUG_HANDLER(cmd_input_route_start);
DEBUG_HANDLER(cmd_input_route_stop);
DEBUG_HANDLER(cmd_input_route_status);
DEBUG_HANDLER(cmd_savestate);
DEBUG_HANDLER(cmd_savestate_status);
DEBUG_HANDLER(cmd_snapshot_status);
DEBUG_HANDLER(cmd_turbo);
DEBUG_HANDLER(cmd_turbo_state);
DEBUG_HANDLER(cmd_pause);
DEBUG_HANDLER(cmd_continue);
DEBUG_HANDLER(cmd_step);
DEBUG_HANDLER(cmd_run_to_frame);
DEBUG_HANDLER(cmd_dirty_break_range);
DEBUG_HANDLER(cmd_dirty_break_clear);
DEBUG_HANDLER(cmd_dirty_break_state);
// Frame history and RAM snapshots.
DEBUG_HANDLER(cmd_history);
DEBUG_HANDLER(cmd_get_frame);
DEBUG_HANDLER(cmd_frame_range);
DEBUG_HANDLER(cmd_frame_timeseries);
DEBUG_HANDLER(cmd_first_failure);
DEBUG_HANDLER(cmd_read_frame_ram);
DEBUG_HANDLER(cmd_set_snapshot);
DEBUG_HANDLER(cmd_get_snapshots);
// Dispatch, function trace and quit.
DEBUG_HANDLER(cmd_quit);
DEBUG_HANDLER(cmd_dispatch_stats);
DEBUG_HANDLER(cmd_segment_misses);
DEBUG_HANDLER(cmd_dispatch_check);
DEBUG_HANDLER(cmd_dispatch_tail);
DEBUG_HANDLER(cmd_card_mgr_trace);
DEBUG_HANDLER(cmd_card_mgr_clear);
DEBUG_HANDLER(cmd_fn_filter);
DEBUG_HANDLER(cmd_fn_disable);
DEBUG_HANDLER(cmd_fn_clear);
DEBUG_HANDLER(cmd_fn_stats);
DEBUG_HANDLER(cmd_fn_entry_dump);
DEBUG_HANDLER(cmd_fn_entry_tail);
DEBUG_HANDLER(cmd_fn_exit_dump);
// Interrupts, timers and DMA.
DEBUG_HANDLER(cmd_irq_state);
DEBUG_HANDLER(cmd_vblank_rate);
DEBUG_HANDLER(cmd_cycles_to_next_event);
DEBUG_HANDLER(cmd_timers_state);
DEBUG_HANDLER(cmd_dma_state);
DEBUG_HANDLER(cmd_dma_trace_dump);
DEBUG_HANDLER(cmd_dma_trace_clear);
DEBUG_HANDLER(cmd_dma_cdrom_history);
DEBUG_HANDLER(cmd_dma_hold_stats);
DEBUG_HANDLER(cmd_imask_trace);
// CD-ROM controller.
DEBUG_HANDLER(cmd_cdrom_state);
DEBUG_HANDLER(cmd_cdrom_sector_dump);
DEBUG_HANDLER(cmd_cdrom_sector_history);
DEBUG_HANDLER(cmd_cdrom_sector_history_clear);
DEBUG_HANDLER(cmd_cdrom_command_history);
DEBUG_HANDLER(cmd_cdrom_command_history_clear);
DEBUG_HANDLER(cmd_cdrom_trace_dump);
DEBUG_HANDLER(cmd_cdrom_trace_clear);
DEBUG_HANDLER(cmd_cdrom_timing_dump);
// CD-ROM side of loads and the load accelerators.
DEBUG_HANDLER(cmd_cd_read_log);
DEBUG_HANDLER(cmd_disc_select);
DEBUG_HANDLER(cmd_cd_reinsert);
DEBUG_HANDLER(cmd_cdrom_instant_rate);
DEBUG_HANDLER(cmd_cd_overwrite);
DEBUG_HANDLER(cmd_cdrom_bursts);
DEBUG_HANDLER(cmd_cdrom_timing);
DEBUG_HANDLER(cmd_turbo_loads);
DEBUG_HANDLER(cmd_turbo_audio_sink);
DEBUG_HANDLER(cmd_load_transitions);
// Serial port 0.
DEBUG_HANDLER(cmd_sio_state);
DEBUG_HANDLER(cmd_sio_arm_audit);
DEBUG_HANDLER(cmd_sio_burst_stats);
DEBUG_HANDLER(cmd_pace_state);
DEBUG_HANDLER(cmd_sio_trace);
DEBUG_HANDLER(cmd_sio_trace_window);
DEBUG_HANDLER(cmd_sio_irq_dump);
DEBUG_HANDLER(cmd_sio_irq_window);
DEBUG_HANDLER(cmd_chain_trace);
DEBUG_HANDLER(cmd_sio_pc_trace);
DEBUG_HANDLER(cmd_sio_pc_window);
DEBUG_HANDLER(cmd_sio_ctrl_reg_trace);
DEBUG_HANDLER(cmd_sio_ctrl_reg_window);
DEBUG_HANDLER(cmd_sio_ctrl_reg_clear);
// Memory cards.
DEBUG_HANDLER(cmd_mc_status);
DEBUG_HANDLER(cmd_card_buffer_dump);
DEBUG_HANDLER(cmd_card_txn_dump);
DEBUG_HANDLER(cmd_card_read_summary);
DEBUG_HANDLER(cmd_card_data_writes);
DEBUG_HANDLER(cmd_card_read_summary_reset);
DEBUG_HANDLER(cmd_card_data_writes_reset);
DEBUG_HANDLER(cmd_card_handoff);
DEBUG_HANDLER(cmd_card_trace_dump);
// SPU and audio.
DEBUG_HANDLER(cmd_spu_status);
DEBUG_HANDLER(cmd_spu_voices);
DEBUG_HANDLER(cmd_spu_ram);
DEBUG_HANDLER(cmd_spu_events);
DEBUG_HANDLER(cmd_spu_events_reset);
DEBUG_HANDLER(cmd_audio_stats);
DEBUG_HANDLER(cmd_audio_wav);
DEBUG_HANDLER(cmd_audio_events);
// Guest threads and kernel events.
DEBUG_HANDLER(cmd_thread_ctx_ring);
DEBUG_HANDLER(cmd_evcb_snapshot);
DEBUG_HANDLER(cmd_restore_trace);
DEBUG_HANDLER(cmd_restore_trace_window);
DEBUG_HANDLER(cmd_thread_trace);
DEBUG_HANDLER(cmd_sreg_trace_dump);
DEBUG_HANDLER(cmd_sreg_trace_find);
DEBUG_HANDLER(cmd_sreg_trace_stats);
DEBUG_HANDLER(cmd_probe_trace);
DEBUG_HANDLER(cmd_evcb_walk_dump);
DEBUG_HANDLER(cmd_evcb_walk_stats);
DEBUG_HANDLER(cmd_trace_clear_unrecorded);
// BIOS calls, undispatchable addresses and the guest's console.
DEBUG_HANDLER(cmd_unknown_dispatch_log);
DEBUG_HANDLER(cmd_bioscall_dump);
DEBUG_HANDLER(cmd_guest_tty_dump);
DEBUG_HANDLER(cmd_bios_info);
DEBUG_HANDLER(cmd_hle_dump);
// Exception contexts and the freeze check.
DEBUG_HANDLER(cmd_irqctx_ring);
DEBUG_HANDLER(cmd_irq_exc_stats);
DEBUG_HANDLER(cmd_d44_ring);
DEBUG_HANDLER(cmd_freeze_check);
// Lockstep, parity and device traces, the crossing probe.
DEBUG_HANDLER(cmd_lockstep);
DEBUG_HANDLER(cmd_lockstep_func);
DEBUG_HANDLER(cmd_parity_ctl);
DEBUG_HANDLER(cmd_devtrace_ctl);
DEBUG_HANDLER(cmd_parity_dump);
DEBUG_HANDLER(cmd_devtrace_dump);
DEBUG_HANDLER(cmd_xprobe);
DEBUG_HANDLER(cmd_xprobe_arm);
DEBUG_HANDLER(cmd_xprobe_watch);
// Instruction gate and freeze, register watches, the call/return window.
DEBUG_HANDLER(cmd_dirty_insn_gate);
DEBUG_HANDLER(cmd_insn_freeze);
DEBUG_HANDLER(cmd_insn_freeze_status);
DEBUG_HANDLER(cmd_insn_freeze_target);
DEBUG_HANDLER(cmd_insn_freeze_snapshot);
DEBUG_HANDLER(cmd_s3_smear_watch);
DEBUG_HANDLER(cmd_ra_load_watch);
DEBUG_HANDLER(cmd_callret_watch);
// The dirty-RAM interpreter and the function-entry trace.
DEBUG_HANDLER(cmd_dirty_ram_stats);
DEBUG_HANDLER(cmd_dirty_ram_unsupported);
DEBUG_HANDLER(cmd_dirty_block_log);
DEBUG_HANDLER(cmd_dirty_flow_log);
DEBUG_HANDLER(cmd_dirty_insn_log);
DEBUG_HANDLER(cmd_dirty_insn_dump_file);
DEBUG_HANDLER(cmd_dirty_block_dump_file);
DEBUG_HANDLER(cmd_fntrace_arm);
DEBUG_HANDLER(cmd_fntrace_arm_clear);
DEBUG_HANDLER(cmd_fntrace_clear);
DEBUG_HANDLER(cmd_fntrace_armed);
DEBUG_HANDLER(cmd_fntrace_dump);
// Profiles and samplers.
DEBUG_HANDLER(cmd_phase_profile);
DEBUG_HANDLER(cmd_starv_ring);
DEBUG_HANDLER(cmd_phase_hot);
DEBUG_HANDLER(cmd_gcp_ring);
DEBUG_HANDLER(cmd_host_profile);
DEBUG_HANDLER(cmd_stack_profile);
DEBUG_HANDLER(cmd_ce_profile);
DEBUG_HANDLER(cmd_latency);
DEBUG_HANDLER(cmd_vk_perf);
// The watch table, the traced ranges and the write-trace rings.
DEBUG_HANDLER(cmd_watch);
DEBUG_HANDLER(cmd_unwatch);
DEBUG_HANDLER(cmd_wtrace_add);
DEBUG_HANDLER(cmd_wtrace_del);
DEBUG_HANDLER(cmd_wtrace_disarm_all);
DEBUG_HANDLER(cmd_wtrace_range);
DEBUG_HANDLER(cmd_wtrace_ranges);
DEBUG_HANDLER(cmd_wtrace_dump);
DEBUG_HANDLER(cmd_wtrace_stats);
DEBUG_HANDLER(cmd_wtrace_reset);
DEBUG_HANDLER(cmd_wtrace_boot_dump);
DEBUG_HANDLER(cmd_wtrace_boot_summary);
DEBUG_HANDLER(cmd_wtrace_boot_stats);
DEBUG_HANDLER(cmd_wtrace_boot_reset);
DEBUG_HANDLER(cmd_wtrace_all_dump);
DEBUG_HANDLER(cmd_wtrace_all_stats);
DEBUG_HANDLER(cmd_wtrace_all_reset);
DEBUG_HANDLER(cmd_wtrace_trans_dump);
DEBUG_HANDLER(cmd_wtrace_trans_stats);
DEBUG_HANDLER(cmd_wtrace_trans_reset);
DEBUG_HANDLER(cmd_call_focus_dump);
DEBUG_HANDLER(cmd_call_focus_stats);
DEBUG_HANDLER(cmd_call_focus_reset);
// Device and dispatch rings, the cycle watch, probes, MMIO traces, MDEC and FMV.
DEBUG_HANDLER(cmd_dma_hold_ring);
DEBUG_HANDLER(cmd_sp_ring);
DEBUG_HANDLER(cmd_disp_ring);
DEBUG_HANDLER(cmd_cyc_watch);
DEBUG_HANDLER(cmd_cyc_watch_dump);
DEBUG_HANDLER(cmd_cyc_watch_clear);
DEBUG_HANDLER(cmd_pc_probe_arm);
DEBUG_HANDLER(cmd_pc_probe_dump);
DEBUG_HANDLER(cmd_pc_probe_clear);
DEBUG_HANDLER(cmd_mmio_dump);
DEBUG_HANDLER(cmd_rtrace_dump);
DEBUG_HANDLER(cmd_gp1_dump);
DEBUG_HANDLER(cmd_mmio_clear);
DEBUG_HANDLER(cmd_rtrace_clear);
DEBUG_HANDLER(cmd_capture_freeze);
DEBUG_HANDLER(cmd_rtrace_arm);
DEBUG_HANDLER(cmd_rtrace_ranges);
DEBUG_HANDLER(cmd_rtrace_stats);
DEBUG_HANDLER(cmd_mdec_state);
DEBUG_HANDLER(cmd_mdec_trace);
DEBUG_HANDLER(cmd_mdec_trace_clear);
DEBUG_HANDLER(cmd_fmv_state);
// The overlay pipeline, the event ring and the dirty-region dump.
DEBUG_HANDLER(cmd_overlay_dump);
DEBUG_HANDLER(cmd_overlay_loader_status);
DEBUG_HANDLER(cmd_overlay_candidates);
DEBUG_HANDLER(cmd_overlay_static_entries);
DEBUG_HANDLER(cmd_overlay_native_ring);
DEBUG_HANDLER(cmd_overlay_irq_suppress_on);
DEBUG_HANDLER(cmd_overlay_irq_suppress_off);
DEBUG_HANDLER(cmd_overlay_irq_ratelimit);
DEBUG_HANDLER(cmd_overlay_native_event_granularity);
DEBUG_HANDLER(cmd_event_ring_dump);
DEBUG_HANDLER(cmd_event_ring_tail);
DEBUG_HANDLER(cmd_event_ring_clear);
DEBUG_HANDLER(cmd_overlay_diff_on);
DEBUG_HANDLER(cmd_overlay_diff_off);
DEBUG_HANDLER(cmd_overlay_shadow_dump);
DEBUG_HANDLER(cmd_overlay_shadow_detail);
DEBUG_HANDLER(cmd_overlay_fp_dump);
DEBUG_HANDLER(cmd_overlay_native_on);
DEBUG_HANDLER(cmd_overlay_native_off);
DEBUG_HANDLER(cmd_overlay_native_block);
DEBUG_HANDLER(cmd_overlay_cps_probe);
DEBUG_HANDLER(cmd_overlay_capture_dump);
DEBUG_HANDLER(cmd_autocompile_status);
DEBUG_HANDLER(cmd_autocompile_run);
DEBUG_HANDLER(cmd_overlay_rescan);
// GPU state and precision geometry.
DEBUG_HANDLER(cmd_gpu_state);
DEBUG_HANDLER(cmd_geom_correction);
DEBUG_HANDLER(cmd_pgxp);
DEBUG_HANDLER(cmd_pgxp_tri_ring);
DEBUG_HANDLER(cmd_pgxp_store_ring);
DEBUG_HANDLER(cmd_pgxp_shadow);
DEBUG_HANDLER(cmd_pgxp_miss_ring);
DEBUG_HANDLER(cmd_nclip_stats);
// GPU and GTE captures.
DEBUG_HANDLER(cmd_gpu_opcodes);
DEBUG_HANDLER(cmd_gpu_ring_stats);
DEBUG_HANDLER(cmd_gpu_frame_dump);
DEBUG_HANDLER(cmd_a0_history);
DEBUG_HANDLER(cmd_c0_history);
DEBUG_HANDLER(cmd_capture_quads);
DEBUG_HANDLER(cmd_get_quads);
DEBUG_HANDLER(cmd_gte_state);
DEBUG_HANDLER(cmd_gte_ring_dump);
DEBUG_HANDLER(cmd_gte_intpl_dump);
DEBUG_HANDLER(cmd_gte_frame_stats);
DEBUG_HANDLER(cmd_gte_latch_dump);
// Screenshots, the display ring and the wide captures.
DEBUG_HANDLER(cmd_screenshot);
DEBUG_HANDLER(cmd_screenshot_file);
DEBUG_HANDLER(cmd_screenshot_hires);
DEBUG_HANDLER(cmd_present_shot);
DEBUG_HANDLER(cmd_present_shot_seq);
DEBUG_HANDLER(cmd_host_osd_shot);
DEBUG_HANDLER(cmd_display_ring_get);
DEBUG_HANDLER(cmd_display_ring_aux);
DEBUG_HANDLER(cmd_display_ring_stats);
DEBUG_HANDLER(cmd_dump_buffer);
DEBUG_HANDLER(cmd_wide_full);
DEBUG_HANDLER(cmd_screenshot_wide_hires);
DEBUG_HANDLER(cmd_wide_shot);
// Widescreen and display shape.
DEBUG_HANDLER(cmd_ws_aspect_cone_site);
DEBUG_HANDLER(cmd_ws_margin);
DEBUG_HANDLER(cmd_ws_hud_mode);
DEBUG_HANDLER(cmd_ws_tag_stats);
DEBUG_HANDLER(cmd_ws_aspect);
DEBUG_HANDLER(cmd_display_aspect);
DEBUG_HANDLER(cmd_window_size);
DEBUG_HANDLER(cmd_ws_nw);
DEBUG_HANDLER(cmd_ws_backdrop_ring);
DEBUG_HANDLER(cmd_ws_ui_groups);
DEBUG_HANDLER(cmd_ws_far_threshold);
DEBUG_HANDLER(cmd_ws_dome);
DEBUG_HANDLER(cmd_ws_dome_probe);
DEBUG_HANDLER(cmd_ws_census);
DEBUG_HANDLER(cmd_kvo2_freshfix);
DEBUG_HANDLER(cmd_ws_backdrop_margin);
DEBUG_HANDLER(cmd_ws_backdrop_stretch);
DEBUG_HANDLER(cmd_ws_dbg_stretch);
// Presentation and renderer diagnostics.
DEBUG_HANDLER(cmd_capture_mark);
DEBUG_HANDLER(cmd_present_image_ring_stats);
DEBUG_HANDLER(cmd_render_thread);
DEBUG_HANDLER(cmd_frame_gen);
DEBUG_HANDLER(cmd_present_image_ring_get);
DEBUG_HANDLER(cmd_debug_key);
DEBUG_HANDLER(cmd_scanline);
DEBUG_HANDLER(cmd_gl_coh_ring);
DEBUG_HANDLER(cmd_gl_present_ring);
DEBUG_HANDLER(cmd_present_ring);
DEBUG_HANDLER(cmd_gpu_timeline);
DEBUG_HANDLER(cmd_frame_perf);
DEBUG_HANDLER(cmd_batch_sites);
// Renderer settings and inspection.
DEBUG_HANDLER(cmd_post_aa);
DEBUG_HANDLER(cmd_fmv_chroma);
DEBUG_HANDLER(cmd_texture_lod);
DEBUG_HANDLER(cmd_accurate_blending);
DEBUG_HANDLER(cmd_texture_filter);
DEBUG_HANDLER(cmd_bloom);
DEBUG_HANDLER(cmd_dithering);
DEBUG_HANDLER(cmd_gl_ws_ablate);
DEBUG_HANDLER(cmd_gl_interp);
DEBUG_HANDLER(cmd_gl_wide_fast);
DEBUG_HANDLER(cmd_gl_texwin_batch);
DEBUG_HANDLER(cmd_synth_recurse);
DEBUG_HANDLER(cmd_gl_fbo_peek);
DEBUG_HANDLER(cmd_gl_vram_diff);
// Video state, HD textures and dynamic resolution.
DEBUG_HANDLER(cmd_video_info);
DEBUG_HANDLER(cmd_hd_textures);
DEBUG_HANDLER(cmd_dynres);
DEBUG_HANDLER(cmd_dynres_force);
DEBUG_HANDLER(cmd_dynres_check);
// Render passes, stereo pairs and the VR interface.
DEBUG_HANDLER(cmd_render_pass_stats);
DEBUG_HANDLER(cmd_openxr_stats);
DEBUG_HANDLER(cmd_openxr_views);
DEBUG_HANDLER(cmd_openxr_control);
DEBUG_HANDLER(cmd_openxr_input);
DEBUG_HANDLER(cmd_openxr_hands);
DEBUG_HANDLER(cmd_stereo_stats);
DEBUG_HANDLER(cmd_stereo_dump);
DEBUG_HANDLER(cmd_render_pass_dump);
DEBUG_HANDLER(cmd_render_pass_refuse);
#undef DEBUG_HANDLER
// Test hook: empties the BIOS-call log.
void debug_bioscall_reset_for_test(void);
