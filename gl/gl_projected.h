// The texture banks of projected draws.
#pragma once

namespace glr {

// ---- gl_projected.cpp --------------------------------------------------------------------------------------------
// Deletes every bank texture (shutdown).
void banks_free_all();

}  // namespace glr
