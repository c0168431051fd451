// Frame-generation sources: which guest code and which view-space vertex produced each projected screen
// position, for generated in-between frames. The grid exists only while frame generation asks for it; it
// has not been asked for in this build, so nothing is recorded.
#include "gte/pgxp.h"
#include "gte/gte_internal.h"

namespace Kelvardin::GTE {

void fgsrc_note(const GTEState&, uint32_t, uint32_t, int) {}

}  // namespace Kelvardin::GTE

extern "C" int gte_fg_source_enabled(void) { return 0; }

// Nothing is recorded while the grid is absent.
extern "C" void gte_fg_source_set(int) {}
extern "C" int gte_fg_source_lookup(uint32_t, FgSourceCandidate*) { return 0; }
