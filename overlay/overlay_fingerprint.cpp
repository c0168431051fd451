// Fingerprints: a ring of register snapshots taken before and after each call of a candidate entry, native or
// interpreted, that can be written to a JSON file and compared between two runs to find the first call whose
// registers went another way.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/hash.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace ovl {

namespace {

constexpr uint32_t kFpRingSize = 65536;

struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in, out, native;
    uint32_t in_regs[34], out_regs[34];
};

// The ring is large; only the count is reset, records beyond it are never read.
FpRecord s_fp[kFpRingSize];
uint64_t s_fp_seq = 0;
int s_fp_on = -1;  // -1 until the environment is read

// CRC-32 of r1..r31, HI and LO as little-endian words; r0 is left out.
uint32_t regs_block_crc(const uint32_t regs[34]) {
    uint8_t bytes[33 * 4];
    for (int i = 0; i < 33; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(regs[i + 1] >> (8 * b));
    return crc32_compute(bytes, sizeof bytes);
}

}  // namespace

void fingerprint_reset() {
    s_fp_seq = 0;
    s_fp_on = -1;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

int overlay_fp_enabled(void) {
    if (s_fp_on < 0) {
        s_fp_on = platform_env_flag("PSX_OVERLAY_FP_LOG");
    }
    return s_fp_on;
}

void overlay_regs_snap(OverlayRegsSnapshot* snapshot, CPUState* ctx) {
    std::memcpy(snapshot->words, ctx->gpr, sizeof ctx->gpr);
    snapshot->words[32] = ctx->hi;
    snapshot->words[33] = ctx->lo;
}

uint32_t overlay_fp_log(uint32_t target, const OverlayRegsSnapshot* before, CPUState* ctx, int native) {
    FpRecord& r = s_fp[s_fp_seq % kFpRingSize];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = target & 0x1FFFFFFFu;
    r.native = native ? 1u : 0u;
    std::memcpy(r.in_regs, before->words, sizeof r.in_regs);
    OverlayRegsSnapshot after;
    overlay_regs_snap(&after, ctx);
    std::memcpy(r.out_regs, after.words, sizeof r.out_regs);
    r.in = regs_block_crc(r.in_regs);
    r.out = regs_block_crc(r.out_regs);
    return r.out;
}

// Written whole under a temporary name beside the target, then renamed: a failure leaves no file.
int overlay_loader_write_fp_file(const char* path) {
    if (!path) return -1;
    const uint64_t held = s_fp_seq < kFpRingSize ? s_fp_seq : kFpRingSize;
    auto writer = [](FILE* f, void* user) {
        const uint64_t n = *static_cast<const uint64_t*>(user);
        std::fputs("[", f);
        for (uint64_t k = 0; k < n; ++k) {
            const FpRecord& r = s_fp[(s_fp_seq - n + k) % kFpRingSize];
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                         "\"native\":%d,\"in_regs\":[",
                         k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in, r.out,
                         int(r.native));
            for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
            std::fputs("],\"out_regs\":[", f);
            for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
            std::fputs("]}", f);
        }
        std::fputs("]\n", f);
        return true;
    };
    uint64_t n = held;
    if (!platform_write_file_atomic_with(path, writer, &n, nullptr)) return -1;
    return int(held);
}

}  // extern "C"
