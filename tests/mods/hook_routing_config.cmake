# Script mode: writes the game.toml of the hook_routing guest program from its symbol map: hr_scale's entry for
# the function-entry hooks, and its second instruction for the instruction hooks.
#   cmake -DMAP=<program.map> -DOUT=<game.toml> -P hook_routing_config.cmake
file(STRINGS ${MAP} lines REGEX " hr_scale$")
if(NOT lines)
  message(FATAL_ERROR "${MAP} names no hr_scale")
endif()
list(GET lines 0 line)
string(SUBSTRING "${line}" 0 8 entry)
math(EXPR site "0x${entry} + 4" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${OUT}.tmp "[recompiler]\nmod_function_entry_funcs = [\"0x${entry}\"]\nmod_instruction_sites = [\"${site}\"]\n")
file(RENAME ${OUT}.tmp ${OUT})
