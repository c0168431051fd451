// The programs' sources.
#pragma once

namespace glr {

// ---- gl_shaders.cpp: program sources -----------------------------------------------------------------------------
extern const char* const kGeoVs;
// A const at namespace scope has internal linkage by default, so the defining file must see these
// extern declarations first, or repeat extern itself; otherwise users of the pointers fail to
// link.
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kFullscreenVs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;
extern const char* const kInterpFs;

}  // namespace glr
