// CRC-32 fingerprints of the machine's parts, taken from the same device snapshots the container stores, so
// that two runs in the same state give the same digests and the first part to differ can be named.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/hash.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "psx_mod_plugin.h"
#include "savestate/savestate.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// Grow-only scratch buffers: once the sizes are known, a frame's digests allocate nothing.
struct Scratch {
    std::vector<uint8_t> bytes;
    // Returns at least n bytes, or null when memory runs out. The bytes still hold what the last
    // user left, so the caller must overwrite all n. A later call that grows the buffer makes
    // earlier pointers invalid. For n = 0 on a fresh buffer the result may be null too, which is
    // why netplay_sio_digest_parts asks for at least one byte.
    uint8_t* take(size_t n) {
        if (bytes.size() < n) {
            try {
                bytes.resize(n);
            } catch (...) {
                return nullptr;
            }
        }
        return bytes.data();
    }
};
Scratch s_cdrom, s_gpu, s_sio, s_sio_parts, s_module;

// -1 until the environment has been read, then 0 or 1.
int s_spu_regs_only = -1;

// A chain of byte ranges: one CRC register over all of them, inverted at the end.
struct Chain {
    uint32_t r = 0xFFFFFFFFu;
    Chain& bytes(const void* p, size_t n) {
        r = crc32_update(r, static_cast<const uint8_t*>(p), n);
        return *this;
    }
    // Feeds the value low byte first whatever the host's byte order: 0x11223344 goes in as 44 33
    // 22 11.
    Chain& u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return bytes(b, 4);
    }
    Chain& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    uint32_t done() const { return ~r; }
};

// Runs one size-and-write pair of a device through the shared s_module buffer. Only the CRC
// leaves, so the next device may overwrite the bytes. A result of 0 stands for an empty snapshot
// as well as for a failed allocation.
template <typename WriteFn>
uint32_t digest_module(uint32_t size, WriteFn write) {
    if (size == 0) return 0;
    uint8_t* buf = s_module.take(size);
    if (buf == nullptr) return 0;
    write(buf);
    return crc32_compute(buf, size);
}

uint32_t cdrom_crc() {
    const uint32_t n = cdrom_snapshot_bytes();
    if (n == 0) return 0;
    uint8_t* buf = s_cdrom.take(n);
    if (buf == nullptr) return 0;
    cdrom_snapshot_write(buf);
    return crc32_compute(buf, n);
}

uint32_t spu_regs_crc() {
    return digest_module(spu_snapshot_bytes(), [](uint8_t* p) { spu_snapshot_write(p); });
}
uint32_t mdec_crc() { return digest_module(mdec_snapshot_bytes(), mdec_snapshot_write); }
uint32_t dma_crc() { return digest_module(dma_snapshot_bytes(), dma_snapshot_write); }

// Reads the variable on the first call and keeps the answer, so the notice is printed once and not
// for each digest. Only the exact text "1" switches it on.
bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        const char* v = platform_env_string("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (s_spu_regs_only)
            std::fputs("kelvardin: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n",
                       stderr);
    }
    return s_spu_regs_only != 0;
}

}  // namespace

extern "C" {

uint32_t netplay_cdrom_digest(void) { return cdrom_crc(); }

// Chains the GPU snapshot and the 1,048,576 bytes of VRAM. With no snapshot, or no memory for it,
// the digest covers VRAM alone.
uint32_t netplay_av_digest(void) {
    Chain c;
    const uint32_t n = gpu_snapshot_bytes();
    if (n != 0) {
        uint8_t* buf = s_gpu.take(n);
        if (buf != nullptr) {
            gpu_snapshot_write(buf);
            // The last three words never take part: they are not part of what two runs must agree on.
            if (n > 11) std::memset(buf + n - 12, 0, 12);
            c.bytes(buf, n);
        }
    }
    return c.bytes(gpu_get_vram(), 1024 * 512 * 2).done();
}

// Each part gets a CRC of its own, and total is a CRC over those CRCs in a fixed order. Two runs
// can compare total first and look at the parts only when it differs. A null ctx gives zero in
// every part and in the result.
uint32_t netplay_core_digest_parts(const CPUState* ctx, CoreDigestParts* out) {
    CoreDigestParts p{};
    if (ctx != nullptr) {
        Chain cpu;
        cpu.bytes(ctx->gpr, 128).u32(ctx->pc).u32(ctx->hi).u32(ctx->lo);
        // Of the COP0 registers only these three take part; a difference in another one does not
        // show in the CPU part.
        cpu.u32(ctx->cop0[PSX_COP0_SR]).u32(ctx->cop0[PSX_COP0_CAUSE]).u32(ctx->cop0[PSX_COP0_EPC]);
        p.cpu = cpu.bytes(ctx->gte_data, 128).bytes(ctx->gte_ctrl, 128).done();

        p.clk = Chain()
                    .u64(psx_cycle_count)
                    .u32(g_irq.i_stat)
                    .u32(g_irq.i_mask)
                    .u32(interrupts_get_cycles_since_vblank())
                    .bytes(g_psx_icache_tv, 4096)
                    .done();

        // The byte counts below follow these types: three 16-bit values make 6 bytes, three 32-bit
        // values make 12. Change them together.
        uint16_t values[3], targets[3];
        uint32_t modes[3], fourth[3], frac[3];
        timers_get_snapshot(values, modes, targets, fourth, frac);
        p.tim = Chain().bytes(values, 6).bytes(modes, 12).bytes(targets, 6).bytes(fourth, 12).bytes(frac, 12).done();

        const uint8_t* ram = memory_get_ram_ptr();
        p.ram = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0;

        // With no bitmap words nothing is fed in, and the inverted start value gives 0.
        Chain dirty;
        for (uint32_t i = 0, n = dirty_ram_get_bitmap_word_count(); i < n; ++i) dirty.u32(dirty_ram_get_bitmap_word(i));
        p.dirty = dirty.done();

        Chain total;
        total.u32(p.cpu).u32(p.clk).u32(p.tim).u32(p.ram).u32(p.dirty);
        // A title's netplay profile may digest state of its own that the machine's parts do not show.
        if (psx_mod_netplay_has_state_digest()) {
            // The extra word enters total only when a profile supplies it; otherwise total covers
            // five words and p.mod stays 0.
            p.mod = psx_mod_netplay_state_digest();
            total.u32(p.mod);
        }
        p.total = total.done();
    }
    if (out) *out = p;
    return p.total;
}

uint32_t netplay_core_digest(const CPUState* ctx) { return netplay_core_digest_parts(ctx, nullptr); }

uint32_t netplay_spu_regs_digest(void) { return spu_regs_crc(); }

// The snapshot's CRC goes in as one word, followed by the SPU RAM unless the setting leaves it
// out. Both runs need the same setting for their digests to agree, and the same holds for the aux
// and baseline digests built on this one.
uint32_t netplay_spu_digest(void) {
    Chain c;
    c.u32(spu_regs_crc());
    if (!spu_regs_only()) c.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_mdec_digest(void) { return mdec_crc(); }

uint32_t netplay_aux_digest(void) { return Chain().u32(netplay_spu_digest()).u32(mdec_crc()).done(); }

uint32_t netplay_spad_digest(void) { return crc32_compute(memory_get_scratchpad_ptr(), 1024); }

uint32_t netplay_dma_digest(void) { return dma_crc(); }

uint32_t netplay_sio_digest(void) {
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0) return 0;
    uint8_t* buf = s_sio.take(n);
    if (buf == nullptr) return digest_module(n, sio_snapshot_write);
    sio_snapshot_write(buf);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // The section table is believed only when its last end equals the snapshot size. Then the CRC
    // stops at ends[3] and leaves the tail section out; otherwise it covers all n bytes.
    const bool table_fits = ends[4] == n && ends[3] <= n;
    return crc32_compute(buf, table_fits ? ends[3] : n);
}

// Returns the snapshot size in every case, so a null out is a plain size query. The parts are
// cleared first and stay zero when there is no memory or the section table does not fit.
uint32_t netplay_sio_digest_parts(SioDigestParts* out) {
    const uint32_t n = sio_snapshot_bytes();
    if (out == nullptr) return n;
    *out = SioDigestParts{};
    uint8_t* buf = s_sio_parts.take(n ? n : 1);
    if (buf == nullptr) return n;
    sio_snapshot_write(buf);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Rising ends keep the unsigned subtractions below from wrapping. With ends 10, 30, 80, 90 and
    // 100, pads covers the 20 bytes from offset 10 and tail the 10 bytes from offset 90.
    if (e[4] != n || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= n)) return n;
    out->registers = crc32_compute(buf, e[0]);
    out->pads = crc32_compute(buf + e[0], e[1] - e[0]);
    out->memory_cards = crc32_compute(buf + e[1], e[2] - e[1]);
    out->state_machine = crc32_compute(buf + e[2], e[3] - e[2]);
    out->tail = crc32_compute(buf + e[3], n - e[3]);
    return n;
}

uint32_t netplay_baseline_ext_digest(void) {
    return Chain()
        .u32(netplay_aux_digest())
        .u32(cdrom_crc())
        .u32(netplay_spad_digest())
        .u32(dma_crc())
        .u32(netplay_sio_digest())
        .done();
}

// A null ctx returns 0 at once, without taking the CD-ROM snapshot.
uint32_t netplay_master_digest(const CPUState* ctx) {
    if (ctx == nullptr) return 0;
    return Chain().u32(netplay_core_digest(ctx)).u32(cdrom_crc()).done();
}

// Makes the next SPU digest read the variable again.
void netplay_digest_reload_env_for_test(void) { s_spu_regs_only = -1; }

}  // extern "C"
