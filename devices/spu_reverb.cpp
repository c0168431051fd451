// The SPU's reverb unit: delay lines in a work area at the top of sound RAM, run at half the output rate.
#include "devices/spu.h"
#include "devices/spu_internal.h"

namespace spu {
namespace {

// Work-area registers (address registers in 8-byte units, the rest signed volumes).
constexpr uint32_t kApfOffset1 = 0x1F801DC0u, kApfOffset2 = 0x1F801DC2u;
constexpr uint32_t kVolIir = 0x1F801DC4u;
constexpr uint32_t kVolComb[4] = {0x1F801DC6u, 0x1F801DC8u, 0x1F801DCAu, 0x1F801DCCu};
constexpr uint32_t kVolWall = 0x1F801DCEu;
constexpr uint32_t kVolApf1 = 0x1F801DD0u, kVolApf2 = 0x1F801DD2u;
constexpr uint32_t kSameDest[2] = {0x1F801DD4u, 0x1F801DD6u};
// Indexed by comb, then channel. The last two pairs do not follow the first two in the register
// map.
constexpr uint32_t kCombSrc[4][2] = {{0x1F801DD8u, 0x1F801DDAu},
                                     {0x1F801DDCu, 0x1F801DDEu},
                                     {0x1F801DE8u, 0x1F801DEAu},
                                     {0x1F801DECu, 0x1F801DEEu}};
constexpr uint32_t kSameSrc[2] = {0x1F801DE0u, 0x1F801DE2u};
constexpr uint32_t kCrossDest[2] = {0x1F801DE4u, 0x1F801DE6u};
constexpr uint32_t kCrossSrc[2] = {0x1F801DF0u, 0x1F801DF2u};
constexpr uint32_t kApf1Dest[2] = {0x1F801DF4u, 0x1F801DF6u};
constexpr uint32_t kApf2Dest[2] = {0x1F801DF8u, 0x1F801DFAu};
constexpr uint32_t kVolIn[2] = {0x1F801DFCu, 0x1F801DFEu};

struct WorkArea {
    // Byte address where the area starts; it runs to the end of sound RAM. The largest register
    // value gives 0x7FFF8, so the size is at least 8 and the modulo never divides by 0.
    uint32_t base;
    uint32_t size;
};

inline int32_t vol(uint32_t address) { return int16_t(reg(address)); }

// Byte address of register R (8-byte units) plus a byte delta, relative to the current address and
// wrapped inside the work area.
uint32_t area_address(const WorkArea& area, uint32_t address_register, int32_t delta) {
    const int64_t offset = int64_t(reg(address_register)) * 8 + delta + int64_t(s_spu.rev_cur) - int64_t(area.base);
    int64_t m = offset % int64_t(area.size);
    // The remainder of a negative offset is negative in C++. With base 0x70000, the current
    // address at the base, register 0 and delta -2, the offset becomes 0xFFFE and the address
    // 0x7FFFE.
    if (m < 0) m += area.size;
    return (area.base + uint32_t(m)) & 0x7FFFEu;
}

int32_t area_read(const WorkArea& area, uint32_t address_register, int32_t delta = 0) {
    const uint32_t a = area_address(area, address_register, delta);
    irq_check(a, 2);
    return int16_t(uint16_t(s_spu.ram[a] | (s_spu.ram[a + 1] << 8)));
}

void area_write(const WorkArea& area, bool enable, uint32_t address_register, int32_t value) {
    // With reverb off, a write neither changes RAM nor checks the interrupt address; reads still
    // do check it.
    if (!enable) return;
    const uint32_t a = area_address(area, address_register, 0);
    irq_check(a, 2);
    const uint16_t v = uint16_t(clamp16(value));
    s_spu.ram[a] = uint8_t(v);
    s_spu.ram[a + 1] = uint8_t(v >> 8);
}

// The product needs 64 bits: the reflection sum can come near 3 * 32768, and times 32768 that
// exceeds the int32 range.
inline int32_t mul15(int64_t a, int64_t b) { return int32_t((a * b) >> 15); }

}  // namespace
}  // namespace spu

using namespace spu;

extern "C" {

// Runs one half-rate step: reflections go into the delay lines, four combs per channel read them
// back, two all-pass stages smear the sum, and the result stays in rev_out_l and rev_out_r. With
// enable_flag 0 only the writes stop, so old contents of the area are still heard.
void reverb_step(int32_t in_left, int32_t in_right, int32_t enable_flag) {
    const bool enable = enable_flag != 0;
    WorkArea area;
    area.base = uint32_t(reg(kReverbStart)) * 8u;
    area.size = kRamBytes - area.base;
    const int32_t iir = vol(kVolIir);
    const int32_t wall = vol(kVolWall);
    const int32_t in[2] = {mul15(vol(kVolIn[0]), in_left), mul15(vol(kVolIn[1]), in_right)};

    // Same-side reflections.
    for (int ch = 0; ch < 2; ++ch) {
        // Two bytes back lies the value written one step ago, as rev_cur advances by 2. The write
        // then moves from it towards the new input: p = 1000, a target of 3000 and iir = 0x4000
        // give 2000.
        const int32_t p = area_read(area, kSameDest[ch], -2);
        const int32_t q = area_read(area, kSameSrc[ch]);
        area_write(area, enable, kSameDest[ch], p + mul15(iir, int64_t(in[ch]) + mul15(wall, q) - p));
    }
    // Cross-side reflections take the other channel's source.
    for (int ch = 0; ch < 2; ++ch) {
        const int32_t p = area_read(area, kCrossDest[ch], -2);
        const int32_t q = area_read(area, kCrossSrc[1 - ch]);
        area_write(area, enable, kCrossDest[ch], p + mul15(iir, int64_t(in[ch]) + mul15(wall, q) - p));
    }
    // Combs: all four left sources, then all four right sources.
    int32_t comb[2][4];
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4; ++k) comb[ch][k] = area_read(area, kCombSrc[k][ch]);
    int32_t out[2] = {0, 0};
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4; ++k) out[ch] += mul15(vol(kVolComb[k]), comb[ch][k]);

    const int32_t apf1 = vol(kVolApf1), apf2 = vol(kVolApf2);
    // The offsets are negated because the all-pass stages read behind their destination.
    const int32_t off1 = -int32_t(reg(kApfOffset1)) * 8;
    const int32_t off2 = -int32_t(reg(kApfOffset2)) * 8;

    // Each all-pass stage stores the input minus the scaled delayed value, then outputs the scaled
    // stored value plus the delayed one.
    const int32_t a = clamp16(out[0] - mul15(apf1, area_read(area, kApf1Dest[0], off1)));
    area_write(area, enable, kApf1Dest[0], a);
    // Read again after the write: with an offset of 0 and writes enabled this returns the value
    // just stored.
    const int32_t b = area_read(area, kApf1Dest[0], off1);
    const int32_t c = clamp16(out[1] - mul15(apf1, area_read(area, kApf1Dest[1], off1)));
    area_write(area, enable, kApf1Dest[1], c);
    const int32_t e = area_read(area, kApf1Dest[1], off1);

    out[0] = mul15(apf1, a) + b;
    const int32_t a2 = clamp16(out[0] - mul15(apf2, area_read(area, kApf2Dest[0], off2)));
    area_write(area, enable, kApf2Dest[0], a2);
    const int32_t b2 = area_read(area, kApf2Dest[0], off2);
    out[1] = mul15(apf1, c) + e;
    const int32_t c2 = clamp16(out[1] - mul15(apf2, area_read(area, kApf2Dest[1], off2)));
    area_write(area, enable, kApf2Dest[1], c2);
    const int32_t e2 = area_read(area, kApf2Dest[1], off2);

    s_spu.rev_out_l = mul15(clamp16(b2 + mul15(apf2, a2)), vol(kReverbVolL));
    s_spu.rev_out_r = mul15(clamp16(e2 + mul15(apf2, c2)), vol(kReverbVolR));

    // Past the last sample at 0x7FFFE the mask gives 0, which is not above the base, so the
    // address restarts at the base. The same test lifts it when the area has been moved up.
    const uint32_t next = (s_spu.rev_cur + 2) & 0x7FFFEu;
    s_spu.rev_cur = next > area.base ? next : area.base;
}

}  // extern "C"
