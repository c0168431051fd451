// GPU snapshot: the fixed 288-byte record of the register and command state, its writer and reader, the
// render-pass checkpoint and the state hash.
#include <cstdio>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"

namespace gpu {

namespace {

// Saves and restores g_regs as a fixed little-endian record, and derives a text dump and a hash
// from the same state. One field visitor fixes the order; put and get move single fields through a
// bounded cursor, while emit and parse wrap them with the packing of the extra bits. Loading
// parses into a temporary, checks it, and only then replaces the live registers and updates the
// timing and renderer. The render-pass checkpoint reuses the record but adds the counters that it
// lacks, and is consumed by its restore. VRAM contents are not part of any of these.
constexpr uint32_t kSnapshotBytes = 288;

// Visits every field of the record in record order with its name; the writer, the reader and the text dump
// all walk this one list, so they cannot disagree.
template <class F>
void visit_fields(GpuRegisters& r, F&& f) {
    f("texpage_x", r.texpage_x);
    f("texpage_y", r.texpage_y);
    f("semi_transparency", r.semi_transparency);
    f("texpage_colors", r.texpage_colors);
    f("dither_enabled", r.dither_enabled);
    f("draw_to_display", r.draw_to_display);
    f("texture_disable", r.texture_disable);
    f("texture_window_value", r.texture_window_value);
    f("set_mask_bit", r.set_mask_bit);
    f("check_mask_bit", r.check_mask_bit);
    f("interlace_field", r.interlace_field);
    f("reverse_flag", r.reverse_flag);
    f("draw_area_left", r.draw_area_left);
    f("draw_area_top", r.draw_area_top);
    f("draw_area_right", r.draw_area_right);
    f("draw_area_bottom", r.draw_area_bottom);
    f("draw_offset_x", r.draw_offset_x);
    f("draw_offset_y", r.draw_offset_y);
    f("hres1", r.hres1);
    f("hres2", r.hres2);
    f("vres", r.vres);
    f("video_mode", r.video_mode);
    f("display_depth", r.display_depth);
    f("vertical_interlace", r.vertical_interlace);
    f("display_disabled", r.display_disabled);
    f("irq1_flag", r.irq1_flag);
    f("dma_direction", r.dma_direction);
    f("lcf", r.lcf);
    f("display_area_x", r.display_area_x);
    f("display_area_y", r.display_area_y);
    f("h_display_x1", r.h_display_x1);
    f("h_display_x2", r.h_display_x2);
    f("v_display_y1", r.v_display_y1);
    f("v_display_y2", r.v_display_y2);
    f("gpuread_latch", r.gpuread_latch);
    // Fields are stored at the size of their type without padding: 140 bytes come before this one,
    // then 4 for the state, 64 for the command buffer and 80 for the rest, 288 in all. A new field
    // or a changed type shifts everything after it and must be matched in kSnapshotBytes.
    f("gp0_state", r.gp0_state);
    // A null name tells the text dump to number these entries itself.
    for (int i = 0; i < 16; ++i) f(nullptr, r.gp0_cmd_buf[i]);
    f("gp0_words_collected", r.gp0_words_collected);
    f("gp0_words_needed", r.gp0_words_needed);
    f("gp0_next_source_addr", r.gp0_next_source_addr);
    f("gp0_cmd_source_addr", r.gp0_cmd_source_addr);
    f("polyline_color", r.polyline_color);
    f("polyline_prev_x", r.polyline_prev_x);
    f("polyline_prev_y", r.polyline_prev_y);
    f("polyline_prev_c", r.polyline_prev_c);
    f("polyline_semi_trans", r.polyline_semi_trans);
    f("polyline_has_prev", r.polyline_has_prev);
    f("vram_write_x", r.vram_write_x);
    f("vram_write_y", r.vram_write_y);
    f("vram_write_w", r.vram_write_w);
    f("vram_write_h", r.vram_write_h);
    f("vram_write_col", r.vram_write_col);
    f("vram_write_row", r.vram_write_row);
    f("vram_write_remaining", r.vram_write_remaining);
    f("vram_read_active", r.vram_read_active);
    f("vram_read_x", r.vram_read_x);
    f("vram_read_y", r.vram_read_y);
    f("vram_read_w", r.vram_read_w);
    f("vram_read_h", r.vram_read_h);
    f("vram_read_col", r.vram_read_col);
    f("vram_read_row", r.vram_read_row);
    f("s_d24_upload_x1", r.s_d24_upload_x1);
    f("s_d24_present_hold", r.s_d24_present_hold);
    f("s_d24_prev_disp_h", r.s_d24_prev_disp_h);
}

// Writes the low byte first whatever the host's byte order. Room is checked before the first byte,
// so a failed put leaves the buffer and cursor untouched. A negative value is sign-extended and
// then cut to its size: an int32_t of -1 becomes four FF bytes.
template <class T>
bool put(GpuSnapCursor* c, T value) {
    if (size_t(c->end - c->next) < sizeof(T)) return false;
    for (size_t i = 0; i < sizeof(T); ++i) c->next[i] = uint8_t(uint64_t(value) >> (8 * i));
    c->next += sizeof(T);
    c->count += sizeof(T);
    return true;
}

// Mirror of put: bytes are gathered unsigned and cast last, so FE FF FF FF read as int32_t gives
// -2. On a short buffer neither the value nor the cursor changes.
template <class T>
bool get(GpuSnapCursor* c, T* value) {
    if (size_t(c->end - c->next) < sizeof(T)) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(c->next[i]) << (8 * i);
    *value = T(v);
    c->next += sizeof(T);
    c->count += sizeof(T);
    return true;
}

// The record has no field of its own for the rectangle flip bits; the texture_disable word carries them in
// bits 1 and 2 (a record without them reads as no flip).
GpuRegisters with_flips_packed(const GpuRegisters& r) {
    // Works on a copy, because the live registers must keep these words as single bits. Whatever
    // is packed here has to be taken apart in unpack_flips.
    GpuRegisters p = r;
    // With texture disable, Y flip and the allow bit set, the word is 1 + 4 + 8 = 13.
    p.texture_disable = (r.texture_disable & 1) | (r.texture_rect_flip_x & 1) << 1 | (r.texture_rect_flip_y & 1) << 2 |
                        (r.texture_disable_allowed & 1) << 3;
    // Semi-transparency 1 with blue bytes 20h (current) and 10h (previous) gives 0x00102001.
    p.polyline_semi_trans =
        (r.polyline_semi_trans & 1) | uint32_t(r.polyline_color_hi) << 8 | uint32_t(r.polyline_prev_c_hi) << 16;
    return p;
}
// The extra bits must be extracted before each carrier word is masked back to its own bit 0, or
// they would be lost.
void unpack_flips(GpuRegisters& r) {
    r.texture_rect_flip_x = (r.texture_disable >> 1) & 1;
    r.texture_rect_flip_y = (r.texture_disable >> 2) & 1;
    r.texture_disable_allowed = (r.texture_disable >> 3) & 1;
    r.texture_disable &= 1;
    r.polyline_color_hi = uint8_t(r.polyline_semi_trans >> 8);
    r.polyline_prev_c_hi = uint8_t(r.polyline_semi_trans >> 16);
    r.polyline_semi_trans &= 1;
}

int emit(const GpuRegisters& regs, GpuSnapCursor* c) {
    // A cursor without a buffer only measures: the size is added to count and nothing is written.
    if (!c->next) {
        c->count += kSnapshotBytes;
        return 1;
    }
    GpuRegisters r = with_flips_packed(regs);
    bool ok = true;
    visit_fields(r, [&](const char*, auto& field) {
        // The visitor cannot be stopped early, so after the first failure the remaining fields are
        // skipped through this flag.
        if (ok) ok = put(c, field);
    });
    return ok ? 1 : 0;
}

// A failure can leave r partly overwritten and still packed, so callers parse into a temporary,
// never straight into g_regs.
int parse(GpuRegisters& r, GpuSnapCursor* c) {
    bool ok = true;
    visit_fields(r, [&](const char*, auto& field) {
        if (ok) ok = get(c, &field);
    });
    if (ok) unpack_flips(r);
    return ok ? 1 : 0;
}

// A savestate is a user file: the command and transfer state of a record must describe something the port can
// continue from, or the section is refused before anything is applied.
bool record_is_sound(const GpuRegisters& r) {
    // The state was cast from a raw word and may hold any number; the comparison is unsigned, so
    // one upper bound is enough.
    if (uint32_t(r.gp0_state) > uint32_t(Gp0State::ShadedPolyline)) return false;
    // Both counts are limited by the 16 entries of gp0_cmd_buf.
    if (r.gp0_words_collected > 16 || r.gp0_words_needed > 16) return false;
    // While collecting, the command word itself is already stored, so at least one word is
    // present, and at least one must still be due.
    if (r.gp0_state == Gp0State::Collect && (r.gp0_words_collected < 1 || r.gp0_words_collected >= r.gp0_words_needed))
        return false;
    if (r.polyline_has_prev > 3) return false;
    // An idle transfer may have zero width or height; only an active one must have a real size,
    // checked below.
    if (r.vram_write_x > 1023 || r.vram_write_y > 511 || r.vram_write_w > 1024 || r.vram_write_h > 512) return false;
    if (r.gp0_state == Gp0State::CpuToVram) {
        if (r.vram_write_w == 0 || r.vram_write_h == 0) return false;
        if (r.vram_write_col >= r.vram_write_w || r.vram_write_row >= r.vram_write_h) return false;
        // Two pixels travel per word, rounded up: a 3x3 transfer has 9 pixels and needs 5 words.
        // More words remaining than that cannot belong to this rectangle.
        const uint32_t total = (uint32_t(r.vram_write_w) * r.vram_write_h + 1) / 2;
        if (r.vram_write_remaining == 0 || r.vram_write_remaining > total) return false;
    }
    if (r.vram_read_active > 1) return false;
    if (r.vram_read_active) {
        if (r.vram_read_x > 1023 || r.vram_read_y > 511) return false;
        if (r.vram_read_w == 0 || r.vram_read_w > 1024 || r.vram_read_h == 0 || r.vram_read_h > 512) return false;
        // The cursor must lie inside the rectangle, since gpu_read_gpuread fetches the pixel first
        // and tests for the end afterwards.
        if (r.vram_read_col >= r.vram_read_w || r.vram_read_row >= r.vram_read_h) return false;
    }
    return true;
}

// Render-pass checkpoint.
uint8_t s_pass_regs[512];
// Zero means that no checkpoint is held.
uint32_t s_pass_regs_len = 0;
// State that a pass changes but the 288-byte record does not carry: the status poll count and the
// draw-offset statistics of the current frame.
struct PassExtras {
    uint32_t gpustat_poll_count;
    int32_t doff_min, doff_max, doff_cnt;
};
PassExtras s_pass_extras;

}  // namespace

}  // namespace gpu

using namespace gpu;

extern "C" {

uint32_t gpu_snapshot_bytes(void) { return kSnapshotBytes; }

int gpu_snapshot_write(uint8_t* dst) {
    // A null destination counts as success and writes nothing.
    if (!dst) return 1;
    GpuSnapCursor c{dst, dst + kSnapshotBytes, 0};
    return emit(g_regs, &c);
}

// A dry run of gpu_snapshot_read: same length, parse and soundness checks, but the live state is
// untouched.
int gpu_snapshot_validate(const uint8_t* src, uint32_t len) {
    if (len != kSnapshotBytes || !src) return 0;
    GpuRegisters tmp = g_regs;
    // The cast only satisfies the cursor type shared with the writer; get never writes through it.
    GpuSnapCursor c{const_cast<uint8_t*>(src), const_cast<uint8_t*>(src) + len, 0};
    return parse(tmp, &c) && record_is_sound(tmp) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* src, uint32_t len) {
    if (len != kSnapshotBytes || !src) return 0;
    GpuRegisters tmp = g_regs;
    GpuSnapCursor c{const_cast<uint8_t*>(src), const_cast<uint8_t*>(src) + len, 0};
    // Everything that can refuse the record happens before the assignment below, so a rejected one
    // changes nothing.
    if (!parse(tmp, &c) || !record_is_sound(tmp)) return 0;
    g_regs = tmp;
    // The timing and the renderer are told separately about values just loaded, as replacing
    // g_regs alone does not call them.
    psx_video_timing_set_pal(int(g_regs.video_mode & 1));
    g_gpu_wide_hooks.ws_reset_frame_state();
    gr_set_draw_area(int(g_regs.draw_area_left), int(g_regs.draw_area_top), int(g_regs.draw_area_right),
                     int(g_regs.draw_area_bottom));
    gr_set_dither(int(g_regs.dither_enabled));
    gr_vram_upload_set_open(g_regs.gp0_state == Gp0State::CpuToVram);
    g_gpu_wide_hooks.ws_nw_sync_target();
    return 1;
}

void gpu_cosim_dump(char* buf, int size) {
    if (!buf || size < 2) return;
    buf[0] = 0;
    int used = 0;
    int cmd_index = 0;
    bool stop = false;
    visit_fields(g_regs, [&](const char* name, auto& field) {
        if (stop) return;
        // These fields are left out of the text, though they are in the binary record.
        if (name && std::strncmp(name, "s_d24_", 6) == 0) return;
        const int room = size - used;
        // Less than two bytes leaves no space for a character and its terminator.
        if (room < 2) {
            stop = true;
            return;
        }
        int n;
        // Going through uint32_t prints negative offsets as eight digits: -1 becomes ffffffff.
        if (name)
            n = std::snprintf(buf + used, size_t(room), " %s %llx", name, (unsigned long long)uint32_t(field));
        else
            n = std::snprintf(buf + used, size_t(room), " gp0_cmd_buf%d %08x", cmd_index++, unsigned(uint32_t(field)));
        if (n < 0) {
            buf[0] = 0;
            stop = true;
            return;
        }
        // snprintf returns the length it wanted, not what fitted. With 10 bytes of room and 15
        // wanted, used advances by 9, onto the terminator, and the next field finds a room of 1
        // and stops.
        used += n < room ? n : room - 1;
    });
    if (!stop && size - used >= 2) std::snprintf(buf + used, size_t(size - used), "\n");
}

int gpu_pass_checkpoint_save(void) {
    if (kSnapshotBytes > sizeof s_pass_regs) return 0;
    if (!gpu_snapshot_write(s_pass_regs)) return 0;
    s_pass_regs_len = kSnapshotBytes;
    s_pass_extras = PassExtras{gpustat_poll_count, g_doff_min_this, g_doff_max_this, g_doff_cnt_this};
    if (!g_gpu_wide_hooks.ws_pass_checkpoint_save()) {
        // If the hook fails, the half-made checkpoint is dropped, so a later restore does nothing.
        s_pass_regs_len = 0;
        return 0;
    }
    return 1;
}

// Puts back the state of the last successful save, once: the length is cleared at the end, so a
// second call returns at once.
void gpu_pass_checkpoint_restore(void) {
    if (s_pass_regs_len == 0) return;
    GpuRegisters tmp = g_regs;
    GpuSnapCursor c{s_pass_regs, s_pass_regs + s_pass_regs_len, 0};
    // The soundness check is left out because these bytes came from gpu_snapshot_write in this
    // process, not from a file.
    if (parse(tmp, &c)) g_regs = tmp;
    gpustat_poll_count = s_pass_extras.gpustat_poll_count;
    g_doff_min_this = s_pass_extras.doff_min;
    g_doff_max_this = s_pass_extras.doff_max;
    g_doff_cnt_this = s_pass_extras.doff_cnt;
    g_gpu_wide_hooks.ws_pass_checkpoint_restore(0);
    // Assigning g_regs bypasses the command handlers, so window, area, offset, mask and dither are
    // pushed to the renderer here.
    gr_set_texture_window(g_regs.texture_window_value);
    gr_set_draw_area(int(g_regs.draw_area_left), int(g_regs.draw_area_top), int(g_regs.draw_area_right),
                     int(g_regs.draw_area_bottom));
    gr_set_draw_offset(g_regs.draw_offset_x, g_regs.draw_offset_y);
    gr_set_mask_bits(int(g_regs.set_mask_bit), int(g_regs.check_mask_bit));
    gr_set_dither(int(g_regs.dither_enabled));
    g_gpu_wide_hooks.ws_nw_sync_target();
    // What the re-application changed of the frame state does not survive.
    g_gpu_wide_hooks.ws_pass_checkpoint_restore(1);
    s_pass_regs_len = 0;
}

// Hashes the record byte by byte, xor then multiply in the manner of FNV-1a, so the order of bytes
// matters. Equal hashes suggest equal register state and poll count; VRAM is not covered.
uint64_t gpu_pass_state_hash(void) {
    uint8_t buf[kSnapshotBytes];
    if (!gpu_snapshot_write(buf)) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : buf) h = (h ^ b) * 0x100000001B3ull;
    // Mixed in separately because the record has no field for the poll count.
    h = (h ^ uint64_t(gpustat_poll_count)) * 0x100000001B3ull;
    return h;
}

}  // extern "C"
