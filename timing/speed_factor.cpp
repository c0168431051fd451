// Guest CPU speed factor: CPU work charges 1/N of its cycles while device time is unchanged. The factor can be
// gated by a mod-controlled switch and by conditions on guest RAM evaluated once per vertical blank; while a
// gate is closed the effective factor is 1.
#include "diag/mod_hooks.h"
#include "timing/timing.h"

extern "C" {

// Reciprocal of the live factor in 16.16 fixed point: 0x10000 is 1.0, and a factor of 4 gives
// 0x4000.
uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;

}  // extern "C"

namespace {

// The address is stored with its segment bits stripped, and value is already masked, so the check
// compares without masking it again.
struct RamCondition {
    uint32_t address, size, mask, value;
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
uint32_t s_psx_gcs_gated = 0;
uint32_t s_psx_gcs_open = 0;
RamCondition s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
uint32_t (*s_psx_gcs_ram_read)(uint32_t, uint32_t) = nullptr;
uint32_t s_psx_gcs_ram_open = 0;

// Both gates must be open for the configured factor to apply; the RAM gate counts only while
// conditions are registered.
uint32_t effective() {
    if (s_psx_gcs_gated && !s_psx_gcs_open) return 1;
    if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open) return 1;
    return s_psx_gcs_cfg;
}

void recompute() {
    const uint32_t f = effective();
    // An unchanged factor returns here, so the carried fraction survives repeated gate calls.
    if (f == s_psx_gcs_live) return;
    s_psx_gcs_live = f;
    const uint32_t n = f > 64 ? 64 : f;
    // Adding n / 2 rounds to nearest: for 6, (65536 + 3) / 6 = 10923, where plain division would
    // give 10922.
    g_psx_gcs_recip_q16 = f < 2 ? 0x10000u : (0x10000u + n / 2) / n;
    psx_switches_changed();
    g_psx_gcs_frac = 0;
}

}  // namespace

extern "C" {

void psx_guest_cycle_scale_set(uint32_t n) {
    s_psx_gcs_cfg = n == 0 ? 1 : (n > 64 ? 64 : n);
    recompute();
}

void psx_guest_cycle_scale_set_gated(int gated) {
    s_psx_gcs_gated = gated ? 1 : 0;
    recompute();
}

void psx_guest_cycle_scale_gate_open(int open) {
    s_psx_gcs_open = open ? 1 : 0;
    recompute();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
    // A mod's request is dropped while the host output scope reports nonzero.
    const auto host_output_scope = g_mod_hooks.host_output_scope;
    if (host_output_scope && host_output_scope()) return;
    psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t size)) {
    s_psx_gcs_ram_read = reader;
}

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    const uint32_t p = address & 0x1FFFFFFFu;
    // Besides a full table and odd sizes, this refuses misaligned addresses and those at or above
    // 8 MB: 0x80012345 with size 2 becomes 0x12345, which is odd, so it returns 0.
    if (s_psx_gcs_ram_n >= 8 || (size != 1 && size != 2 && size != 4) || (p & (size - 1)) || (p & 0x1F800000u))
        return 0;
    // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t m = size == 4 ? mask : (mask & ((1u << (8 * size)) - 1));
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = RamCondition{p, size, m, value & m};
    // A new condition closes the gate until a vertical blank finds the whole set met, even if the
    // earlier ones held.
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1) {
        s_psx_gcs_live = 1;
        g_psx_gcs_recip_q16 = 0x10000;
        psx_switches_changed();
        g_psx_gcs_frac = 0;
    }
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    recompute();
}

void psx_guest_cycle_scale_vblank(void) {
    // Without a reader the gate keeps its state, so newly added conditions hold the factor at 1.
    if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
    uint32_t met = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
        const RamCondition& c = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(c.address, c.size) & c.mask) != c.value) {
            met = 0;
            break;
        }
    }
    if (met == s_psx_gcs_ram_open) return;
    s_psx_gcs_ram_open = met;
    recompute();
}

uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

void psx_guest_cycle_scale_snapshot(GuestCycleScaleSnapshot* out) {
    if (!out) return;
    out->fraction = g_psx_gcs_frac;
    out->gate_open = s_psx_gcs_open;
    out->ram_open = s_psx_gcs_ram_open;
}

// The configured factor and the conditions are not in the snapshot; the restored gates act on the
// current ones.
void psx_guest_cycle_scale_restore(const GuestCycleScaleSnapshot* in) {
    if (!in) return;
    s_psx_gcs_open = in->gate_open ? 1 : 0;
    s_psx_gcs_ram_open = in->ram_open ? 1 : 0;
    recompute();
    // Set after recompute, which zeroes the fraction when the factor changes; at factor 1 it stays
    // 0.
    g_psx_gcs_frac = s_psx_gcs_live != 1 ? (in->fraction & 0xFFFFu) : 0;
}

void psx_guest_cycle_scale_reset_for_test(void) {
    s_psx_gcs_cfg = 1;
    s_psx_gcs_gated = 0;
    s_psx_gcs_open = 0;
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    s_psx_gcs_ram_read = nullptr;
    s_psx_gcs_live = 1;
    g_psx_gcs_recip_q16 = 0x10000;
    psx_switches_changed();
    g_psx_gcs_frac = 0;
}

}  // extern "C"
