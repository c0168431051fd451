// Emitters of the generator: print one C++ unit from the analysed description. They never decode the image
// themselves beyond asking the decoder for each word's meaning.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/analyse.h"

namespace recompiler {

// The whole unit: header line, declarations, every routine in the program's form with its stubs, and tables.
std::string emit_unit(const Program& program);
// The same program in `count` units that compile apart: the routines (a long one in parts) in address order,
// then the tables, shared out by the size of their text.
std::vector<std::string> emit_units(const Program& program, uint32_t count);

// Name of the routine that starts at a run address (game: entry; BIOS: dispatch key).
std::string routine_name(const Program& program, uint32_t entry);

}  // namespace recompiler
