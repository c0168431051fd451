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
// then the tables, shared out by the size of their text. With `unit_bytes`, the units are filled in that order
// instead, each up to about that much text (a routine larger than that has a unit to itself; a BIOS dispatch
// table larger than half of it is written in parts joined on first use), so a unit's compile
// time follows the size limit rather than the program's size; units the code does not need hold only the
// declarations. `needed` (when given) receives how many units the code fills; when that is more than `count`
// the last unit holds the rest.
std::vector<std::string> emit_units(const Program& program, uint32_t count, size_t unit_bytes = 0,
                                    uint32_t* needed = nullptr);

// Name of the routine that starts at a run address (game: entry; BIOS: dispatch key).
std::string routine_name(const Program& program, uint32_t entry);

}  // namespace recompiler
