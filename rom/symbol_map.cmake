# Writes the ROM ELF's symbols sorted by address with 8-digit addresses (nm shows 32-bit MIPS addresses
# sign-extended to 64 bits), through a temporary file.
execute_process(COMMAND ${NM} -n ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ELF}")
endif()
string(REGEX REPLACE "(^|\n)ffffffff([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f] )" "\\1\\2"
       symbols "${symbols}")
file(WRITE ${OUT}.tmp "${symbols}")
file(RENAME ${OUT}.tmp ${OUT})
