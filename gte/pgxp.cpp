#include <cstdint>

// Precise geometry shadows: nothing is tracked yet, so there is nothing to invalidate.
extern "C" void pgxp_invalidate_word(uint32_t) {}
