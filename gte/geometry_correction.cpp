// Geometry generation, the replay and speculative brackets, and the geometry-correction cache that keeps the
// precise position of every projected vertex by its integer screen position. The cache is allocated when
// geometry correction is first switched on; until then projections have nowhere to record and lookups miss.
#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace Kelvardin::GTE {

namespace {

struct GeometryState {
    uint32_t generation = 1;
    bool enabled = false;
    int speculative_depth = 0;
    bool deferred_invalidate = false;
    bool replay_sandbox = false;
};

GeometryState s_geom;

}  // namespace

bool replay_sandbox() { return s_geom.replay_sandbox; }
bool speculative_open() { return s_geom.speculative_depth > 0; }
uint32_t geometry_generation() { return s_geom.generation; }

void geometry_new_generation() {
    nclip_invalidate_precise();
    const uint32_t old = s_geom.generation++;
    if (old == 0xFFFFFFFFu) s_geom.generation = 1;  // the cache, once it exists, is cleared on wrap
}

void geometry_request_new_generation() {
    if (speculative_open())
        s_geom.deferred_invalidate = true;
    else
        geometry_new_generation();
}

// Nothing to record while the cache has not been allocated (geometry correction never switched on).
void geometry_correction_note(int, int, int32_t, int32_t) {}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

int gte_geometry_correction_enabled(void) { return s_geom.enabled ? 1 : 0; }

int gte_replay_side_effects_begin(void) {
    if (s_geom.replay_sandbox) return 0;
    s_geom.replay_sandbox = true;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    if (!s_geom.replay_sandbox) return;
    pgxp_suppress_end();
    s_geom.replay_sandbox = false;
}

void gte_precision_speculative_begin(void) {
    if (s_geom.speculative_depth == 0) s_geom.deferred_invalidate = false;
    ++s_geom.speculative_depth;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    if (s_geom.speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_geom.speculative_depth == 0 && s_geom.deferred_invalidate) {
        s_geom.deferred_invalidate = false;
        geometry_new_generation();
    }
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    if (reg >= 12 && reg <= 15 && !s_geom.replay_sandbox) pgxp_store_gte_reg(address, reg);
}

}  // extern "C"
