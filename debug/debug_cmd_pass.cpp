// Render passes, stereo pairs and the VR interface: their statistics, forced refusal and image dumps, the
// stereo capture records, and the OpenXR status, views, control, input and hands.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cpu/dirty_ram.h"
#include "debug/debug_cmd_internal.h"
#include "mods/render_pass_status.h"
#include "sio/host_input.h"

namespace {

using ull = unsigned long long;

// Passing a null pointer to %s is undefined, so optional strings go through here before they are
// formatted.
const char* text_or(const char* text, const char* fallback) { return text ? text : fallback; }

// The request's folder (399 characters at most); false when absent or empty.
bool dump_path(const char* line, char (&path)[400]) { return json_get_str(line, "path", path, sizeof path) && path[0]; }

}  // namespace

// Gathers its figures from several sources, formats the last failure and the admission plan as
// JSON objects in local buffers, and then inserts both, unquoted, into a single reply. The buffers
// must stay alive and complete until that final call.
void cmd_render_pass_stats(int id, const char*) {
    // The braces zero the structure before it is filled, as they do for the other snapshots here,
    // so a field that the getter leaves alone prints as 0 instead of stack garbage.
    RenderPassStats s{};
    render_pass_get_stats(&s);
    SpanRunFailure span{};
    dirty_ram_span_last_failure(&span);
    char detail[1152];
    json_escape_string(detail, sizeof detail, s.last_abort_detail);
    // The buffer starts as the JSON literal null and is replaced only if a failure was recorded.
    // The reply therefore always has the last_failure key, and a client tests it for null.
    char failure[2048] = "null";
    const RenderPassAttempt& a = s.last_failure;
    // The reason pointer doubles as the sign that a failure exists, so it is printed directly
    // below. The two strings of the nested GL record can still be null on their own and go through
    // text_or.
    if (a.reason) {
        const GlPassBeginDiag& g = a.gl;
        // The four rectangle values are read by index as x, y, width and height, for the outer
        // rectangle and for the generation's alike.
        std::snprintf(
            failure, sizeof failure,
            "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,"
            "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"%s\","
            "\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,"
            "\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,"
            "\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,"
            "\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
            a.reason, ull(a.attempt), ull(a.plan), ull(a.guest_cycle), a.status, a.alpha_q16, a.struct_size, a.rect[0],
            a.rect[1], a.rect[2], a.rect[3], text_or(g.reason, ""), text_or(g.resource, ""), g.status, g.active,
            g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide,
            g.requested_w, g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0], g.generation_rect[1],
            g.generation_rect[2], g.generation_rect[3], g.fbo_status, g.gl_error_before, g.gl_error);
    }
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    // These are the values behind the latest plan: the times in milliseconds with three decimals,
    // next to how many passes were wanted and how many planned.
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  ull(p.plans), ull(p.frame), ull(p.zero_credit_refusals), p.idle_ms, p.present_ms, p.prior_pass_ms,
                  p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms, p.budget_ms, p.wanted, p.planned);
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    uint64_t image_bytes = 0;
    // Called ahead of the reply because it returns the texture count and fills in the byte total.
    // Inside the argument list below, the order of evaluation is unspecified, and image_bytes
    // could be read before it was set.
    const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
    // Keys and arguments are matched by position alone, so a new field must be added at the same
    // place in both lists. The dropped array maps as 0 spu, 1 cd, 2 timer, 3 dma, 4 gpu and 5
    // other. The two status numbers and the journal and backup counters come from calls made while
    // the arguments are evaluated, not from the snapshots above.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
        "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
        "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,"
        "\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
        "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,"
        "\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,"
        "\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
        "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
        "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
        "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
        "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
        ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads),
        s.last_device_read, s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch), ull(s.dropped[0]),
        ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]), ull(s.dropped[5]), s.last_pass_ms,
        s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms, ull(s.guest_cycles_last),
        int(s.disabled), ull(d.promotions), ull(d.pass_presents), ull(d.blended_presents), ull(d.expired),
        ull(d.late_presents), ull(d.unmatched_flips), ull(d.early_presents), ull(d.cost_us), ull(d.cost_rewarms),
        ull(d.frame_images), ull(gl_renderer_pass_journaled()), image_textures, ull(image_bytes),
        psx_mod_render_pass_status(), ull(gl_renderer_pass_backups_reused()), ull(s.pass_attempts),
        ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused), ull(s.checkpoint_refused), ull(s.spans),
        ull(s.span_failures), ull(s.local_views), ull(s.local_attempts), psx_mod_render_local_view_status(), admission,
        failure, detail, span.reason, span.pc, span.span_start, span.span_end, span.return_address, span.reached_pc,
        ull(span.instructions));
}

void cmd_render_pass_refuse(int id, const char* line) {
    // A request without the field turns the forced refusal on; "on":0 lifts it, and any other
    // number counts as 1.
    const long on = debug_field_long(line, "on", 1);
    gl_renderer_pass_force_refuse(on != 0);
    // The status is asked for after the switch, so the reply shows it under the new setting.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on != 0 ? 1 : 0,
                          psx_mod_render_pass_status());
}

void cmd_render_pass_dump(int id, const char* line) {
    const long count = debug_field_long(line, "count", 1);
    char path[400];
    // The folder is checked before anything is armed, so a refused request leaves the renderer as
    // it was.
    if (!dump_path(line, path)) return send_error(id, "missing path");
    // This call only arms the dump. The reply confirms the request and the count, not that an
    // image has been written.
    gl_renderer_pass_dump_arm(path, int(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, int(count));
}

void cmd_stereo_dump(int id, const char* line) {
    const long count = debug_field_long(line, "count", 1);
    char path[400];
    if (!dump_path(line, path)) return send_error(id, "missing path");
    // The range is closed at both ends: 1 and 100 pass, 0 and 101 are refused. The upper bound
    // equals the number of records that cmd_stereo_stats can list. A request that also lacks a
    // path gets the path error, since that test comes first.
    if (count < 1 || count > 100) return send_error(id, "count must be 1..100");
    gl_renderer_stereo_dump_arm(path, int(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, int(count));
}

// Turns the capture records into a JSON array first, and sends nothing until that array is
// complete. An error found on the way is then the only reply, never a second one after half a
// result.
void cmd_stereo_stats(int id, const char*) {
    // Static, so the hundred records take no stack; each call overwrites them, and only the first
    // n are read.
    static StereoCaptureRecord records[100];
    const int n = gl_renderer_stereo_capture_records(records, 100);
    // Comes to about 327 bytes for each of 100 records.
    DebugText captures(32768);
    if (!captures.data) return send_error(id, "alloc failed");
    captures.add("[");
    for (int i = 0; i < n; ++i) {
        const StereoCaptureRecord& r = records[i];
        // Remembered so that the check after the add can tell whether the record went in at all.
        const size_t before = captures.length;
        // The eye numbers are constants that tell the client how to index view_offset: entry 0 is
        // the left eye's three values and entry 1 the right eye's.
        captures.add("%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                     "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                     i ? "," : "", ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.view_offset[0][0],
                     r.view_offset[0][1], r.view_offset[0][2], r.view_offset[1][0], r.view_offset[1][1],
                     r.view_offset[1][2]);
        // Two signs of a full buffer: no room left for the closing bracket and the terminator, or
        // a length that did not change because the record was not appended. Either one ends the
        // command with an error, as a silently shortened list would look complete to the client.
        if (captures.length + 2 >= captures.capacity || captures.length == before)
            return send_error(id, "capture metadata response overflow");
    }
    captures.add("]");
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    // A second source: the renderer's view of the pair, sent under "published". It is kept apart
    // from the pass statistics above, so the pair_id there can be compared with last_pair_id and
    // retained_pair_id.
    GlStereoDiag g{};
    gl_renderer_stereo_diag(&g);
    // The hashes are sent as quoted, zero-padded hexadecimal, because many JSON readers store
    // numbers as doubles and lose bits above 2^53; a hash of 255 appears as 00000000000000ff. The
    // captures go in without quotes, as they already form an array.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
        "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
        "\"presents\":%llu},\"captures\":%s}",
        id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), psx_mod_render_stereo_status(),
        ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]), ull(s.eye_hashes[0]),
        ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1],
        s.eye_view[1][2], s.last_eye, text_or(s.last_failure, ""), ull(s.last_failed_attempt), s.last_failed_eye,
        text_or(s.last_failed_reason, ""), ull(s.retained_pair_id), s.last_pair_ms, s.avg_pair_ms, g.valid,
        ull(g.pair_id), ull(g.guest_cycle), g.width, g.height, g.staged_mask, g.mode, ull(g.presents), captures.data);
}

// Also serves as the reply of cmd_openxr_control, so a change to these fields changes both
// commands.
void cmd_openxr_stats(int id, const char*) {
    OpenXrStatus x{};
    psx_openxr_stats(&x);
    char runtime[129];
    // Copies at most 128 characters and always adds the terminator.
    std::snprintf(runtime, sizeof runtime, "%s", x.runtime);
    // A missing stage is reported as "off" and a missing failure as an empty string, so both keys
    // always hold strings. The result codes and the swapchain format are printed as signed
    // numbers, the flags, times and counters as unsigned ones.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,"
        "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,"
        "\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,"
        "\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
        id, x.compiled, x.enabled, x.initialized, x.running, x.state, x.tracking, x.frame_open, x.result,
        text_or(x.stage, "off"), runtime, text_or(x.last_failure, ""), x.last_failure_result, ull(x.view_flags),
        ull(x.waits), ull(x.submitted), ull(x.empty), ull(x.failures), ull(x.predicted_time), double(x.ipd_m),
        x.units_per_meter, ull(x.gl_version), ull(x.min_gl_version), ull(x.max_gl_version),
        (long long)x.swapchain_format, x.submitted_layer, ull(x.quad_submitted), x.submitted_source,
        ull(x.native_submitted), ull(x.submitted_native_frame), x.quad_distance_m, x.quad_width_m, x.quad_height_m,
        ull(x.losses));
}

// Handles both fields in one request, in a fixed order: recenter, then enable or disable, then the
// status. A recenter has already been requested when the enable is refused, and the error does not
// take it back.
void cmd_openxr_control(int id, const char* line) {
    if (debug_field_long(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    // The default of -1 means that the field is absent and the state stays as it is. Zero asks for
    // off and any positive number for on.
    const long enable = debug_field_long(line, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return send_error(id, "OpenXR enable refused (not compiled or rendering)");
    // The status is read afresh after the changes, so the client sees their effect without a
    // second request.
    cmd_openxr_stats(id, line);
}

// Sends its reply in four pieces: the head, one object for each eye and the closing brackets. Only
// all of them joined in this order form valid JSON, so no early return may come between them.
void cmd_openxr_views(int id, const char*) {
    OpenXrStatus x{};
    // One snapshot serves the head and both eyes, so the poses belong to the same reading as the
    // times sent with them.
    psx_openxr_stats(&x);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
        "\"submitted_predicted_time\":%llu,\"eyes\":[",
        id, ull(x.predicted_time), ull(x.submitted_pair_id), ull(x.submitted_guest_cycle),
        ull(x.submitted_predicted_time));
    for (int e = 0; e < 2; ++e) {
        // These pointers and the reference look into the local snapshot and are valid only within
        // this command.
        const float* p = x.eye_position[e];
        const float* o = x.eye_orientation[e];
        const float* f = x.eye_fov[e];
        const GteRenderPose& r = x.eye_pose[e];
        // Gives each eye twice: as floating-point position, orientation and field of view, and as
        // the integer pose. The integers are sent raw, so a client has to scale them: in Q12 a
        // rotation value of 4096 means 1.0, in Q16 a projection value of 65536 does. The
        // projection lists both multipliers before both offsets.
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
            "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
            "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
            e ? "," : "", e, double(p[0]), double(p[1]), double(p[2]), double(o[0]), double(o[1]), double(o[2]),
            double(o[3]), double(f[0]), double(f[1]), double(f[2]), double(f[3]), r.rotation[0], r.rotation[1],
            r.rotation[2], r.rotation[3], r.rotation[4], r.rotation[5], r.rotation[6], r.rotation[7], r.rotation[8],
            r.view[0], r.view[1], r.view[2], r.xmul, r.ymul, r.xoff, r.yoff);
    }
    debug_server_send_line("]}");
}

void cmd_openxr_input(int id, const char*) {
    OpenXrInputSnapshot s{};
    // The whole reply except p1_source comes from this one snapshot.
    psx_openxr_input_snapshot(&s);
    // Each two-element array keeps the snapshot's index order, and stick nests one level deeper,
    // with two axis values per entry. The last field comes from the controller layer instead: it
    // asks for source 0, as players are counted from zero there, and reports it as player 1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, ull(s.sequence), s.synthetic, s.focused, s.active[0], s.active[1], double(s.stick[0][0]),
        double(s.stick[0][1]), double(s.stick[1][0]), double(s.stick[1][1]), double(s.trigger[0]), double(s.trigger[1]),
        double(s.squeeze[0]), double(s.squeeze[1]), s.trigger_active[0], s.trigger_active[1], s.squeeze_active[0],
        s.squeeze_active[1], s.buttons[0], s.buttons[1], s.buttons_active[0], s.buttons_active[1],
        mod_controller_source_present(0) ? 1 : 0);
}

void cmd_openxr_hands(int id, const char*) {
    OpenXrHands h{};
    // Set after the zeroing and before the call, because the structure's size is the one field the
    // callee receives filled in.
    h.struct_size = 240;
    // On failure the structure is not used at all; the client gets an error instead of a reply
    // full of zeros that could pass for a real pose.
    if (!psx_openxr_hands(&h)) return send_error(id, "hand snapshot unavailable");
    DebugText text(4096);
    if (!text.data) return send_error(id, "alloc failed");
    // Leaves the pose array open; the loops below fill it, and the last add closes both the array
    // and the object.
    text.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
             "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
             "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
             id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
             h.origin_position[0], h.origin_position[1], h.origin_position[2], h.origin_orientation[0],
             h.origin_orientation[1], h.origin_orientation[2], h.origin_orientation[3]);
    for (int group = 0; group < 2; ++group) {
        text.add("%s[", group ? "," : "");
        for (int k = 0; k < 2; ++k) {
            // The four poses lie in one flat array and are sent as two groups of two: group 0
            // takes entries 0 and 1, group 1 takes 2 and 3, giving [[0,1],[2,3]]. The comma is
            // written before every element but the first, at both levels.
            const OpenXrHandPose& p = h.pose[2 * group + k];
            text.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                     "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                     k ? "," : "", p.active, p.flags, double(p.position[0]), double(p.position[1]),
                     double(p.position[2]), double(p.orientation[0]), double(p.orientation[1]),
                     double(p.orientation[2]), double(p.orientation[3]));
        }
        text.add("]");
    }
    text.add("]}");
    text.send();
}
