// What a render pass's checkpoint holds and how it is put back: the guest context, RAM, the scratchpad, the
// instruction cache, the interrupt controller, the root counters, the DMA unit, the GPU front end's pass state,
// and every host depth and flag that guest code running under the pass can leave changed when it is cut off by
// a long jump. The state hash proves a rollback complete; the nesting checks name what the cut-off run left.
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gte/gte.h"
#include "mods/mod_runtime.h"
#include "mods/render_pass.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// Copies the emulated machine into one static record and two heap buffers, and writes it back
// after guest code has run under a pass. checkpoint_save has to return 1 first: it fills s_ck, the
// RAM copy and the DMA copy, which checkpoint_restore then takes as valid. nesting_balanced and
// nesting_describe compare the live depths and flags with s_ck, so they belong between the run and
// the restore, which wipes out the differences. state_hash walks the live machine instead and
// gives one number to compare. There is a single s_ck, so a second successful save replaces the
// first and checkpoints do not nest.
struct TimerSnapshot {
    uint16_t values[3];
    uint32_t modes[3];
    uint16_t targets[3];
    uint32_t toggles[3];
    uint32_t fractions[3];
};

// Member order matters: checkpoint_save clears from safe_resume_pc to the end after it has filled
// the members above it. A new member may go in either half, but its assignment must stand on the
// right side of that memset.
struct RenderPassCheckpoint {
    CPUState cpu;
    uint8_t scratchpad[kPsxScratchpadSize];
    uint32_t icache[1024];
    uint32_t i_stat, i_mask;
    uint32_t cycles_since_vblank;
    TimerSnapshot timers;
    uint64_t guest_store_count, mmio_access_count;
    uint32_t last_store_pc, current_function;
    uint32_t dispatch_depth, call_bail;
    uint32_t dma_snapshot_size, ram_bytes;
    // From here on the record is zeroed before it is filled.
    uint32_t safe_resume_pc;
    uint32_t call_unit_depth;
    int32_t dma_exec_depth, dma_channel, host_store_depth;
    uint32_t dma_madr, dma_bcr, dma_initiator_pc;
    int32_t interp_active, precise_mode;
    ExecPhase exec_phase;
    LoadDelaySlotState load_delay;
    uint32_t overlay_nesting[2];
    // The pointer value itself is kept and compared; nothing here calls through it.
    void (*overlay_flush_hook)(void);
    ModFunctionEntryContext function_entry;
    int32_t host_call_depth;
    GteRenderPose render_pose;
    uint32_t span_start, span_end;
};

RenderPassCheckpoint s_ck;
// Kept between passes and grown when the guest RAM is larger than s_ram_copy_cap, so a later save
// of the same size allocates nothing.
uint8_t* s_ram_copy = nullptr;
uint32_t s_ram_copy_cap = 0;
uint8_t* s_dma_copy = nullptr;
const char* s_checkpoint_failure = nullptr;
bool s_fail_ram_for_test = false;

// Both results start at 0, so with no overlay hook installed the nesting reads as zero at the save
// and at the later comparison alike.
void read_overlay_nesting(uint32_t* depth, uint32_t* inprogress) {
    *depth = *inprogress = 0;
    if (const auto get = g_overlay_hooks.native_nesting) get(depth, inprogress);
}

void timers_save(TimerSnapshot* t) { timers_get_snapshot(t->values, t->modes, t->targets, t->toggles, t->fractions); }

// ---- the FNV-1a chain of the state hash ----
struct Fnv {
    uint64_t h = 0x14650FB0739D0383ull;
    // The XOR comes before the multiplication, so the result depends on the order of the items;
    // the product wraps modulo 2^64.
    void item(uint64_t x) {
        h ^= x;
        h *= 0x100000001B3ull;
    }
    // Takes eight bytes per item and the rest one by one: 20 bytes make two word items and four
    // byte items. Splitting a range over two calls can therefore change the hash, even with the
    // same bytes in the same order.
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            // memcpy allows a source that is not aligned for a 64-bit read.
            std::memcpy(&w, p + i, 8);
            item(w);
        }
        for (; i < n; ++i) item(p[i]);
    }
    // Feeds four items, low byte first, whatever the host's byte order: 0x01020304 goes in as 04,
    // 03, 02, 01.
    void u32_bytes(uint32_t v) {
        for (int i = 0; i < 4; ++i) item((v >> (8 * i)) & 0xFFu);
    }
};

// A device snapshot hashed through a temporary buffer; skipped when it has no size or no buffer can be had (the
// same on both sides of a comparison).
template <typename Buffer>
void hash_snapshot(Fnv& f, uint32_t size, void (*write)(Buffer*)) {
    if (size == 0) return;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer) return;
    // The writer is not told the buffer's size, so the size passed in must come from the matching
    // snapshot_bytes function.
    write(reinterpret_cast<Buffer*>(buffer));
    f.bytes(buffer, size);
    std::free(buffer);
}

void append(char* detail, uint32_t size, int* count, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// Adds one entry to a comma-separated list. The count goes up before any check for room, so it
// stays right when the text is cut short or size is 0. detail must already hold a terminated
// string, because its length is where the writing starts.
void append(char* detail, uint32_t size, int* count, const char* fmt, ...) {
    ++*count;
    if (size == 0) return;
    size_t used = std::strlen(detail);
    if (used + 1 >= size) return;
    if (used > 0) {
        // The separator may itself be cut, hence the second measurement: with size 16 and 14
        // characters used, just the comma and the terminator fit, used becomes 15 and the entry's
        // text is left out.
        std::snprintf(detail + used, size - used, ", ");
        used = std::strlen(detail);
        if (used + 1 >= size) return;
    }
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(detail + used, size - used, fmt, args);
    va_end(args);
}

}  // namespace

extern "C" {

// Returns 1 once the whole state is held, or 0 with the reason left for checkpoint_failure. The
// steps that can fail come before the first write to s_ck, so a failed save leaves the old
// record's members as they were.
int checkpoint_save(CPUState* ctx) {
    const uint32_t dma_size = dma_snapshot_bytes();
    const uint32_t ram_size = g_psx_ram_size;
    s_checkpoint_failure = nullptr;
    // The test switch forces the failure even when the buffer is already large enough.
    if (s_ram_copy_cap < ram_size || s_fail_ram_for_test) {
        // The result goes into its own variable because a failed realloc leaves the old block
        // allocated; s_ram_copy and its capacity then still describe that block. On the first call
        // the null pointer makes realloc act as malloc.
        auto* grown = s_fail_ram_for_test ? nullptr : static_cast<uint8_t*>(std::realloc(s_ram_copy, ram_size));
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return 0;
        }
        s_ram_copy = grown;
        s_ram_copy_cap = ram_size;
    }
    if (!s_dma_copy) {
        // At least one byte is requested, since malloc(0) may return null and would be taken for a
        // failure.
        s_dma_copy = static_cast<uint8_t*>(std::malloc(dma_size ? dma_size : 1));
        if (!s_dma_copy) {
            s_checkpoint_failure = "checkpoint_dma";
            return 0;
        }
    }
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return 0;
    }

    s_ck.cpu = *ctx;
    // The restore copies back this many bytes, not whatever g_psx_ram_size says by then.
    s_ck.ram_bytes = ram_size;
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_size);
    std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), kPsxScratchpadSize);
    std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
    s_ck.i_stat = g_irq.i_stat;
    s_ck.i_mask = g_irq.i_mask;
    s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_save(&s_ck.timers);
    s_ck.dma_snapshot_size = dma_size;
    dma_snapshot_write(s_dma_copy);

    s_ck.guest_store_count = g_guest_store_count;
    s_ck.mmio_access_count = g_mmio_access_count;
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_function = g_debug_current_func_addr;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;

    // The length runs from safe_resume_pc to the end of the record, padding included. It must stay
    // ahead of the assignments below, which it would otherwise erase.
    std::memset(&s_ck.safe_resume_pc, 0, sizeof s_ck - offsetof(RenderPassCheckpoint, safe_resume_pc));
    s_ck.call_unit_depth = g_call_unit_depth;
    s_ck.dma_exec_depth = g_dma_exec_depth;
    s_ck.host_store_depth = g_host_store_depth;
    s_ck.dma_channel = g_dma_cur_ch;
    s_ck.dma_madr = g_dma_cur_madr;
    s_ck.dma_bcr = g_dma_cur_bcr;
    s_ck.dma_initiator_pc = g_dma_initiator_pc;
    s_ck.interp_active = g_dirty_interp_active;
    s_ck.exec_phase = g_exec_phase;
    s_ck.precise_mode = g_precise_mode;
    s_ck.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&s_ck.load_delay);
    read_overlay_nesting(&s_ck.overlay_nesting[0], &s_ck.overlay_nesting[1]);
    s_ck.overlay_flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&s_ck.function_entry);
    s_ck.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&s_ck.render_pose);
    dirty_ram_span_get(&s_ck.span_start, &s_ck.span_end);

    // Comes last, when no failure return is left, so a begin always belongs to a save that returns
    // 1; checkpoint_restore makes the matching rollback call.
    gte_precision_checkpoint_begin();
    return 1;
}

// Needs an earlier checkpoint_save that returned 1. ctx is overwritten as a whole, so nothing the
// cut-off run left in the registers survives.
void checkpoint_restore(CPUState* ctx) {
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, s_ck.dma_snapshot_size);
    const TimerSnapshot& t = s_ck.timers;
    timers_set_snapshot(t.values, t.modes, t.targets, t.toggles, t.fractions);
    interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
    g_irq.i_stat = s_ck.i_stat;
    g_irq.i_mask = s_ck.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_bytes);
    // The memcpy above replaces RAM without passing through guest stores, so the code pages have
    // to be reported as rewritten separately, after the new bytes are in place.
    code_pages_rewritten();
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, kPsxScratchpadSize);
    std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
    *ctx = s_ck.cpu;
    // Must follow the return of i_stat, i_mask and the CPU registers: the pending bit in Cause
    // depends on the interrupt controller, and a later register copy would overwrite it.
    psx_irq_refresh_cause_ip2();
    // The stereo code compares this counter with its starting value before each eye, so a count
    // left raised by the first eye would end the pair with "checkpoint_changed".
    g_guest_store_count = s_ck.guest_store_count;
    g_mmio_access_count = s_ck.mmio_access_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_function;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    g_call_unit_depth = s_ck.call_unit_depth;
    g_dma_exec_depth = s_ck.dma_exec_depth;
    g_host_store_depth = s_ck.host_store_depth;
    g_dma_cur_ch = s_ck.dma_channel;
    g_dma_cur_madr = s_ck.dma_madr;
    g_dma_cur_bcr = s_ck.dma_bcr;
    g_dma_initiator_pc = s_ck.dma_initiator_pc;
    g_dirty_interp_active = s_ck.interp_active;
    g_exec_phase = s_ck.exec_phase;
    g_precise_mode = s_ck.precise_mode;
    g_dirty_safe_resume_pc = s_ck.safe_resume_pc;
    dirty_ram_ld_delay_restore(&s_ck.load_delay);
    // Without a setter there is no overlay nesting to put back.
    if (const auto set = g_overlay_hooks.set_native_nesting) set(s_ck.overlay_nesting[0], s_ck.overlay_nesting[1]);
    g_overlay_flush_pending_cycles = s_ck.overlay_flush_hook;
    mod_runtime_function_entry_context_restore(&s_ck.function_entry);
    psx_snapshot_host_call_restore(s_ck.host_call_depth);
    gte_render_pose_set(&s_ck.render_pose);
    dirty_ram_span_set(s_ck.span_start, s_ck.span_end);
    // The mod arenas have no member in s_ck, so they are rolled back through this call; state_hash
    // includes them, so a difference left there shows.
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// Null after a successful save, otherwise a string literal the caller must not free. The next
// checkpoint_save clears it.
const char* checkpoint_failure(void) { return s_checkpoint_failure; }

// Stays in force for later saves until called again with 0.
void checkpoint_fail_ram_for_test(int on) { s_fail_ram_for_test = on != 0; }

// Hashes the live state in a fixed order, so equal numbers are expected from equal machines.
// Adding, removing or moving an item changes the value, which matters to anything that keeps
// hashes across builds.
uint64_t state_hash(CPUState* ctx) {
    Fnv f;
    f.bytes(ctx->gpr, sizeof ctx->gpr);
    f.u32_bytes(ctx->hi);
    f.u32_bytes(ctx->lo);
    // One length covers three arrays, which relies on cop0, gte_data and gte_ctrl lying back to
    // back in CPUState in that order.
    f.bytes(ctx->cop0, sizeof ctx->cop0 + sizeof ctx->gte_data + sizeof ctx->gte_ctrl);
    f.bytes(memory_get_ram_ptr(), g_psx_ram_size);
    f.bytes(memory_get_scratchpad_ptr(), kPsxScratchpadSize);
    f.item(render_pass_mod_arenas_hash());
    f.bytes(g_psx_icache_tv, 4096);
    f.u32_bytes(g_irq.i_stat);
    f.u32_bytes(g_irq.i_mask);
    f.u32_bytes(interrupts_get_cycles_since_vblank());
    // The cycle counter has no member in s_ck, so equal hashes before and after a pass also
    // require that the counter ends where it began.
    f.item(psx_get_cycle_count());
    GuestCycleScaleSnapshot gcs{};
    psx_guest_cycle_scale_snapshot(&gcs);
    // Packs two values into one item: fraction 5 with gate_open 1 gives 0x100000005.
    f.item(uint64_t(gcs.fraction) | uint64_t(gcs.gate_open) << 32);
    f.u32_bytes(gcs.ram_open);
    TimerSnapshot t{};
    timers_save(&t);
    // The arrays are hashed one at a time so that the padding after the three 16-bit values stays
    // out. Those six bytes are too few for a word and go in as six items.
    f.bytes(t.values, sizeof t.values);
    f.bytes(t.modes, sizeof t.modes);
    f.bytes(t.targets, sizeof t.targets);
    f.bytes(t.toggles, sizeof t.toggles);
    f.bytes(t.fractions, sizeof t.fractions);
    // The DMA unit counts from the first save that allocated the copy buffer, so a hash taken
    // before that may differ from one taken after it on an unchanged machine. The snapshot goes to
    // a temporary buffer and leaves the saved copy alone.
    if (s_dma_copy) hash_snapshot(f, dma_snapshot_bytes(), dma_snapshot_write);
    f.item(gpu_pass_state_hash());
    // These four devices have no member in s_ck; hashing them reveals a pass that changed one.
    hash_snapshot(f, cdrom_snapshot_bytes(), cdrom_snapshot_write);
    hash_snapshot(f, spu_snapshot_bytes(), spu_snapshot_write);
    hash_snapshot(f, sio_snapshot_bytes(), sio_snapshot_write);
    hash_snapshot(f, mdec_snapshot_bytes(), mdec_snapshot_write);
    return f.h;
}

// Returns 1 when the compared depths, flags and context all equal the checkpoint's. The pending
// load and the cycle deferral are not looked at here; nesting_describe reports those.
int nesting_balanced(void) {
    uint32_t nest[2] = {0, 0};
    // The hook delivers two numbers, but only the depth is compared; the second is saved and
    // restored without a check.
    read_overlay_nesting(&nest[0], &nest[1]);
    uint32_t span_lo = 0, span_hi = 0;
    dirty_ram_span_get(&span_lo, &span_hi);
    ModFunctionEntryContext entry{};
    mod_runtime_function_entry_context_save(&entry);
    const ModFunctionEntryContext& saved = s_ck.function_entry;
    return g_call_unit_depth == s_ck.call_unit_depth && g_dma_exec_depth == s_ck.dma_exec_depth &&
           g_host_store_depth == s_ck.host_store_depth && g_dirty_interp_active == s_ck.interp_active &&
           g_exec_phase == s_ck.exec_phase && g_precise_mode == s_ck.precise_mode &&
           nest[0] == s_ck.overlay_nesting[0] && g_overlay_flush_pending_cycles == s_ck.overlay_flush_hook &&
           span_lo == s_ck.span_start && span_hi == s_ck.span_end && entry.depth == saved.depth &&
           entry.plugin == saved.plugin && entry.cpu == saved.cpu && entry.finish_requested == saved.finish_requested &&
           psx_snapshot_host_call_depth() == s_ck.host_call_depth;
}

// Writes the differences as text and returns how many there are. Depths are shown as live minus
// saved: 2 saved and 5 live gives "call unit +3". The deferral at the save is passed in because
// s_ck does not hold it. detail may be null only when size is 0.
int nesting_describe(int32_t saved_cycle_deferral, char* detail, uint32_t size) {
    // append looks for the end of the string, so the buffer must be terminated before the first
    // entry.
    if (size) detail[0] = '\0';
    int n = 0;
    uint32_t nest[2] = {0, 0};
    read_overlay_nesting(&nest[0], &nest[1]);
    LoadDelaySlotState load{};
    dirty_ram_ld_delay_save(&load);
    ModFunctionEntryContext entry{};
    mod_runtime_function_entry_context_save(&entry);
    const ModFunctionEntryContext& saved = s_ck.function_entry;
    uint32_t span_lo = 0, span_hi = 0;
    dirty_ram_span_get(&span_lo, &span_hi);
    const int host_depth = psx_snapshot_host_call_depth();

    if (g_psx_cyc_bb_defer != saved_cycle_deferral)
        append(detail, size, &n, "cycle deferral %+d", int(g_psx_cyc_bb_defer - saved_cycle_deferral));
    // The subtraction may wrap, and the cast to int brings the sign back: 3 saved and 1 live gives
    // 0xFFFFFFFE, printed as -2.
    if (g_call_unit_depth != s_ck.call_unit_depth)
        append(detail, size, &n, "call unit %+d", int(g_call_unit_depth - s_ck.call_unit_depth));
    if (nest[0] != s_ck.overlay_nesting[0])
        append(detail, size, &n, "shard stack %+d", int(nest[0] - s_ck.overlay_nesting[0]));
    if (g_overlay_flush_pending_cycles != s_ck.overlay_flush_hook) append(detail, size, &n, "shard cycle hook");
    if (g_dma_exec_depth != s_ck.dma_exec_depth)
        append(detail, size, &n, "DMA depth %+d", g_dma_exec_depth - s_ck.dma_exec_depth);
    if (g_host_store_depth != s_ck.host_store_depth)
        append(detail, size, &n, "host store depth %+d", g_host_store_depth - s_ck.host_store_depth);
    if (g_dirty_interp_active != s_ck.interp_active) append(detail, size, &n, "interpreter flag");
    if (g_precise_mode != s_ck.precise_mode) append(detail, size, &n, "precise flag");
    if (g_exec_phase != s_ck.exec_phase)
        append(detail, size, &n, "exec phase %d->%d", int(g_exec_phase), int(s_ck.exec_phase));
    // The register is compared only while a load is pending, so a stale register number in an
    // unarmed slot is not reported.
    if (load.armed != s_ck.load_delay.armed || (load.armed && load.reg != s_ck.load_delay.reg))
        append(detail, size, &n, "pending load");
    if (entry.depth != saved.depth) append(detail, size, &n, "mod entries %+d", entry.depth - saved.depth);
    if (entry.plugin != saved.plugin) append(detail, size, &n, "mod owner");
    if (entry.cpu != saved.cpu || entry.finish_requested != saved.finish_requested)
        append(detail, size, &n, "mod completion context");
    if (host_depth != s_ck.host_call_depth)
        append(detail, size, &n, "host adapter depth %u->%u", unsigned(s_ck.host_call_depth), unsigned(host_depth));
    if (span_hi != s_ck.span_end) append(detail, size, &n, "guest span");
    // Entries that no longer fitted into detail are counted too, so this can exceed the number of
    // entries in the text.
    return n;
}

}  // extern "C"
