// Emitters of the generator: print one C++ unit from the analysed description. They never decode the image
// themselves beyond asking the decoder for each word's meaning.
#pragma once

#include <string>

#include "tools/recompiler/analyse.h"

namespace recompiler {

// The whole unit: header line, declarations, every routine in the program's form, stubs and tables.
std::string emit_unit(const Program& program);

// Name of the routine that starts at a run address (game: entry; BIOS: dispatch key).
std::string routine_name(const Program& program, uint32_t entry);

}  // namespace recompiler
