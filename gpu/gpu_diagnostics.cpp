// GPU diagnostics and switches: VRAM transfer histories, the shaded-quad capture and texture correction.
#include <cstdio>
#include <cstring>

#include "diag/diag_state.h"
#include "diag/guest_bus_port.h"
#include "gpu/gpu_internal.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "gpu/wide_hooks.h"
#include "gte/gte.h"

namespace gpu {

// Keeps fixed-size records of GPU activity for tools to read back by index. Opening a transfer
// record notes its rectangle and the guest CPU state, and the word functions then add data through
// a slot variable that is -1 while no record is open. CPU-to-VRAM history stops after the first
// 128 transfers, whereas VRAM-to-CPU history is a ring of 256 that overwrites its oldest entry.
// The rest counts ignored commands, captures shaded quads once armed, and decides whether precise
// tracking runs.
uint64_t s_texcorr[5] = {};
int s_texture_correction_enabled = 0;

namespace {

struct A0Record {
    uint16_t x, y, w, h;
    uint32_t words[4];
    int32_t count;
    uint32_t func;
    int32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};
static_assert(sizeof(A0Record) == 100, "CPU-to-VRAM history records are 100 bytes");

struct C0Record {
    uint16_t x, y, w, h;
    uint32_t func;
    int32_t sp, s1;
    uint32_t words[4];
    int32_t count;
    uint32_t frame;
};
static_assert(sizeof(C0Record) == 44, "VRAM-to-CPU history records are 44 bytes");

struct ShadedQuadRecord {
    int32_t xs[4];
    int32_t ys[4];
    uint32_t colours[4];
};
static_assert(sizeof(ShadedQuadRecord) == 48, "shaded-quad records are 48 bytes");

A0Record a0_history[128];
int a0_history_count = 0;
int a0_capture_slot = -1;
C0Record c0_history_fwd[256];
uint64_t c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;
uint8_t sq_cap_armed = 0;
int sq_cap_count = 0;
ShadedQuadRecord sq_cap_buf[32];

// Gives 0 when no CPU is attached, so records can still be opened then.
int32_t reg(int n) { return debug_cpu_ptr ? int32_t(debug_cpu_ptr->gpr[n]) : 0; }

}  // namespace

void diag_open_a0_slot(int x, int y, int w, int h) {
    // Cleared before the full check; otherwise the words of an unrecorded upload would be added to
    // an earlier record.
    a0_capture_slot = -1;
    if (a0_history_count >= 128) return;
    A0Record& r = a0_history[a0_history_count];
    std::memset(&r, 0, sizeof r);
    r.x = uint16_t(x), r.y = uint16_t(y), r.w = uint16_t(w), r.h = uint16_t(h);
    r.func = g_debug_current_func_addr;
    r.sp = reg(29), r.ra = reg(31), r.s1 = reg(17), r.s2 = reg(18), r.a0 = reg(4), r.a1 = reg(5);
    r.frame = uint32_t(s_frame_count);
    if (debug_cpu_ptr) {
        // Reduces the stack pointer to a RAM offset, which relies on the RAM size being a power of
        // two. With 2 MB, 0x801FFFF0 becomes 0x1FFFF0: four words fit below the end, and the other
        // six stay zero from the memset.
        const uint32_t sp = uint32_t(r.sp) & (guest_ram_size() - 1) & 0x7FFFFF;
        for (int i = 0; i < 10; ++i)
            if (sp + 4u * uint32_t(i) + 4u <= guest_ram_size())
                r.stack[i] = guest_bus_read_word(0x80000000u | (sp + 4u * uint32_t(i)));
    }
    a0_capture_slot = a0_history_count++;
}

void diag_a0_word(uint32_t word) {
    if (a0_capture_slot < 0) return;
    A0Record& r = a0_history[a0_capture_slot];
    // Only the first four words are kept, but the count goes on, so a 64x64 upload ends at 2048.
    if (r.count < 4) r.words[r.count] = word;
    ++r.count;
}

void diag_a0_close() { a0_capture_slot = -1; }

void diag_open_c0_slot(int x, int y, int w, int h) {
    // The low eight bits of the running total pick the slot, so the 257th transfer reuses slot 0.
    const int slot = int(c0_history_count_fwd & 255);
    ++c0_history_count_fwd;
    C0Record& r = c0_history_fwd[slot];
    std::memset(&r, 0, sizeof r);
    r.x = uint16_t(x), r.y = uint16_t(y), r.w = uint16_t(w), r.h = uint16_t(h);
    r.func = g_debug_current_func_addr;
    r.sp = reg(29), r.s1 = reg(17);
    r.frame = uint32_t(s_frame_count);
    c0_capture_slot_fwd = slot;
}

void diag_c0_word(uint32_t word, bool ended) {
    if (c0_capture_slot_fwd < 0) return;
    C0Record& r = c0_history_fwd[c0_capture_slot_fwd];
    if (r.count < 4) r.words[r.count] = word;
    ++r.count;
    // The final word is recorded before the slot closes; words after it are dropped until another
    // readback opens.
    if (ended) c0_capture_slot_fwd = -1;
}

namespace {
uint32_t s_ignored_gp0[256];
uint32_t s_ignored_gp1[64];
}  // namespace

void note_ignored_command(int port, uint32_t opcode, uint32_t word, const char* what) {
    // Port 0 selects the GP0 table and any other value the GP1 one. The masks keep the index
    // inside 256 and 64 entries.
    uint32_t& count = port == 0 ? s_ignored_gp0[opcode & 0xFF] : s_ignored_gp1[opcode & 0x3F];
    // A guest that repeats the word every frame must not flood the log.
    if (count++ == 0)
        std::fprintf(stderr, "GPU GP%d %s command 0x%02X (word 0x%08X) ignored\n", port == 0 ? 0 : 1, what,
                     unsigned(opcode), unsigned(word));
}

void diag_shaded_quad(const int* xs, const int* ys, const uint32_t* colours) {
    // Takes the first 32 quads after arming and ignores later ones, so the earliest are kept.
    if (!sq_cap_armed || sq_cap_count >= 32) return;
    ShadedQuadRecord& r = sq_cap_buf[sq_cap_count++];
    for (int i = 0; i < 4; ++i) {
        r.xs[i] = xs[i];
        r.ys[i] = ys[i];
        // Drops the top byte, leaving the 24-bit colour.
        r.colours[i] = colours[i] & 0xFFFFFF;
    }
}

}  // namespace gpu

using namespace gpu;

extern "C" {

// Masks the opcode just as note_ignored_command does, so both reach the same counter: 0x145 on
// port 1 reads entry 0x05.
uint32_t gpu_ignored_command_count_for_test(int port, uint32_t opcode) {
    return port == 0 ? s_ignored_gp0[opcode & 0xFF] : s_ignored_gp1[opcode & 0x3F];
}

// Precise tracking runs while anything that reads it is on: forced texture correction, geometry correction
// or precise NCLIP; otherwise as native-wide projection correction asks. Precise NCLIP counts by its switch:
// the game's configuration sets it while the view is still 4:3, and the widened view comes later.
int gpu_pgxp_rederive_enable(void) {
    if (s_texture_correction_enabled || gte_geometry_correction_enabled() ||
        g_gpu_wide_hooks.gpu_ws_precise_nclip_configured())
        return pgxp_set_enabled(1);
    return pgxp_set_enabled(s_native_wide_projection_correction);
}

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    // The switch is one of the inputs to precise tracking, so the decision is made again here.
    // Turning it off does not stop tracking that another feature still needs.
    gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
int gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e) {
    uint64_t* out[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = s_texcorr[i];
}

// Arming again discards the previous capture by restarting the count; the old records stay in the
// buffer until overwritten.
void gpu_arm_shaded_quad_capture(void) {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

// Disarms first, so the records stand still while the caller reads them. The pointer refers to the
// static buffer itself, whose contents change once a new capture is armed and filled.
int gpu_get_shaded_quad_capture(const void** out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

int psx_mod_texture_banks_supported(void) {
    const auto supported = g_gpu_renderer_hooks.texture_banks_supported;
    // The hook is tested before it is called, so an empty table entry answers 0.
    return gr_backend() == 1 && supported && supported();
}

int gpu_get_a0_count(void) { return a0_history_count; }

// Index 0 is the oldest upload. Null outputs are skipped, and a bad index returns 0 with nothing
// written. The count may exceed the four stored words.
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1, int* count) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Record& r = a0_history[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (word0) *word0 = r.words[0];
    if (word1) *word1 = r.words[1];
    if (count) *count = r.count;
    return 1;
}

// A non-null stack must have room for ten words.
int gpu_get_a0_extra(int i, uint32_t* func, int32_t* sp, int32_t* ra, int32_t* s1, uint32_t* stack) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Record& r = a0_history[i];
    if (func) *func = r.func;
    if (sp) *sp = r.sp;
    if (ra) *ra = r.ra;
    if (s1) *s1 = r.s1;
    if (stack) std::memcpy(stack, r.stack, sizeof r.stack);
    return 1;
}

int gpu_get_a0_src(int i, int32_t* s2, int32_t* a0, int32_t* a1, uint32_t* frame) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Record& r = a0_history[i];
    if (s2) *s2 = r.s2;
    if (a0) *a0 = r.a0;
    if (a1) *a1 = r.a1;
    if (frame) *frame = r.frame;
    return 1;
}

uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }
int gpu_get_c0_count(void) { return c0_history_count_fwd < 256 ? int(c0_history_count_fwd) : 256; }

namespace {
const C0Record* c0_entry(int i) {
    if (i < 0 || i >= gpu_get_c0_count()) return nullptr;
    // Once the ring has wrapped, the slot due to be overwritten next is the oldest. With a total
    // of 300, i = 0 gives slot 44 and i = 255 gives slot 43, the newest.
    const uint64_t index = c0_history_count_fwd > 256 ? (c0_history_count_fwd + uint64_t(i)) & 255 : uint64_t(i);
    return &c0_history_fwd[index];
}
}  // namespace

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* func, int32_t* sp, int32_t* s1, uint32_t* word0,
                       uint32_t* word1, int* count) {
    const C0Record* r = c0_entry(i);
    if (!r) return 0;
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (w) *w = r->w;
    if (h) *h = r->h;
    if (func) *func = r->func;
    if (sp) *sp = r->sp;
    if (s1) *s1 = r->s1;
    if (word0) *word0 = r->words[0];
    if (word1) *word1 = r->words[1];
    if (count) *count = r->count;
    return 1;
}

// 0 is also the answer for an index outside the history, so compare with gpu_get_c0_count first.
uint32_t gpu_get_c0_frame(int i) {
    const C0Record* r = c0_entry(i);
    return r ? r->frame : 0;
}

}  // extern "C"
