// Precise geometry: session switches, shadow operations on the GTE's registers and the precise projection
// of one vertex. Tracking stays off until the session enables it, so the shadow operations have nothing to
// do and the queries find no precise value.
#include "gte/pgxp.h"
#include "psx_runtime.h"

#include <cmath>

namespace {

struct PgxpSwitches {
    int enabled;
    int active;
    int projection_tracking;
    int preserve_projection;
    int position_fallback;
    int culling;
};

PgxpSwitches s_pgxp = {0, 0, 0, 0, 1, 0};

}  // namespace

extern "C" {

int pgxp_active(void) { return s_pgxp.active; }
int pgxp_enabled(void) { return s_pgxp.enabled; }
int pgxp_projection_tracking(void) { return s_pgxp.projection_tracking; }
int pgxp_preserve_projection(void) { return s_pgxp.preserve_projection; }
int pgxp_position_fallback(void) { return s_pgxp.position_fallback; }
int pgxp_culling(void) { return s_pgxp.culling; }

void pgxp_invalidate_all(void) {}
void pgxp_invalidate_word(uint32_t) {}
void pgxp_suppress_begin(void) {}
int pgxp_suppress_end(void) { return 0; }

void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_set_projection(const PGXPProjection*) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
int pgxp_get_gte_sxy_checked(uint32_t, uint32_t, int, int32_t*, int32_t*) { return 0; }
void pgxp_store_gte_reg(uint32_t, uint32_t) {}

void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PGXPMvmvaRecord*) {}

int pgxp_gte_nclip_precise(uint32_t, uint32_t, uint32_t, int64_t*) { return 0; }
void pgxp_note_nclip(int, int) {}

int pgxp_project_precise(int64_t mac1sum, int64_t mac2sum, int64_t mac3sum, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t mul, int64_t div,
                         int32_t* x16, int32_t* y16) {
    if (div <= 0 || shift != 12) return 0;
    if ((mac1sum >> 12) != ir1 || (mac2sum >> 12) != ir2) return 0;  // an IR saturated
    const int64_t z = mac3sum >> 12;
    if (!(int64_t{h} < 2 * z) || int64_t{sz3} != z) return 0;
    if (mac3sum < 4096 || mac3sum > 0x0FFFFFFF) return 0;
    const double k = double(h) * 65536.0 / double(mac3sum);
    const double lowest = -268435456.0;  // -2^28
    double x = double(mac1sum) * k * double(mul) / double(div) + double(ofx);
    double y = double(mac2sum) * k + double(ofy);
    if (x < lowest) x = lowest;
    if (y < lowest) y = lowest;
    *x16 = x > 268435455.0 ? 0x0FFFFFFF : static_cast<int32_t>(std::floor(x));
    *y16 = y > 268435455.0 ? 0x0FFFFFFF : static_cast<int32_t>(std::floor(y));
    return 1;
}

int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy) {
    auto axis_ok = [](int32_t p, int32_t s) {
        if (!s_pgxp.preserve_projection || s < -1023 || s > 1022) return (p >> 16) == s;
        const int64_t d = int64_t{p} - int64_t{s} * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;  // four pixels below to five above the GTE's pixel
    };
    const int32_t sx = static_cast<int16_t>(sxy);
    const int32_t sy = static_cast<int16_t>(sxy >> 16);
    return axis_ok(x16, sx) && axis_ok(y16, sy) ? 1 : 0;
}

// No precise values are tracked yet: switching reports the requested state, every query falls back to the
// integer position and the statistics notes count nothing.
int pgxp_set_enabled(int on) { return on != 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int pgxp_get_precise_vertex(uint32_t, uint32_t, int x, int y, int32_t* px, int32_t* py, uint16_t* depth) {
    if (px) *px = x * 65536;
    if (py) *py = y * 65536;
    if (depth) *depth = 0;
    return 0;
}
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const void*) {}

// The hooks generated code calls after the instructions precise geometry shadows. Nothing is tracked yet,
// so they observe nothing.
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
