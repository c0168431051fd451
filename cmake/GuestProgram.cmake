# Guest test programs: MIPS code built with Debian's cross compiler and wrapped as PS-X EXE files.
#
#   zp_add_guest_program(<name> SOURCES <.c/.s/.S files> [NO_CRT0] [LINKER_SCRIPT <file>] [OUTPUT_DIR <dir>])
#
# Produces, in ${CMAKE_BINARY_DIR}/tests/guest (or OUTPUT_DIR): <name>.elf, <name>.exe (PS-X EXE) and <name>.map (the ELF's
# symbols sorted by address, nm format with 8-digit addresses). The target guest_<name> builds them as part
# of the default build and carries their paths in the properties GUEST_EXE, GUEST_ELF and GUEST_MAP. Unless NO_CRT0 is given the
# program starts in tests/guest/crt0.s (see its header for the result convention).

# Script mode: writes the symbol map of an ELF (invoked by the build, not by configure).
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${ZP_NM} -n ${ZP_ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ZP_NM} failed on ${ZP_ELF}")
  endif()
  # nm shows 32-bit MIPS addresses sign-extended to 64 bits; keep the guest's 8 hex digits.
  string(REGEX REPLACE "(^|\n)ffffffff([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f] )"
         "\\1\\2" symbols "${symbols}")
  file(WRITE ${ZP_OUT}.tmp "${symbols}")
  file(RENAME ${ZP_OUT}.tmp ${ZP_OUT})
  return()
endif()

find_program(ZP_MIPSEL_GCC mipsel-linux-gnu-gcc)
find_program(ZP_MIPSEL_NM mipsel-linux-gnu-nm)
find_program(ZP_MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy)
if(NOT ZP_MIPSEL_GCC)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc not found: the guest test programs need the MIPS cross compiler "
                      "(Debian package gcc-mipsel-linux-gnu).")
endif()
if(NOT ZP_MIPSEL_NM OR NOT ZP_MIPSEL_OBJCOPY)
  message(FATAL_ERROR "mipsel-linux-gnu-nm/objcopy not found: the guest test programs need the MIPS cross "
                      "binutils (Debian package binutils-mipsel-linux-gnu).")
endif()

set(ZP_GUEST_DIR ${CMAKE_BINARY_DIR}/tests/guest)
set(ZP_GUEST_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/guest)
# The console's RAM starts at address 0: the kernel's tables there are no null pointers to warn about.
set(ZP_GUEST_CFLAGS -march=r3000 -mno-abicalls -fno-pic -G0 -msoft-float -nostdlib -ffreestanding -static -no-pie
    -O2 -Wall --param=min-pagesize=0)
if(ZP_WERROR)
  list(APPEND ZP_GUEST_CFLAGS -Werror)
endif()
set(ZP_GUEST_PROGRAM_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# The settings above are set in every folder that includes this file; the functions are defined once.
include_guard(GLOBAL)

function(zp_add_guest_program name)
  cmake_parse_arguments(A "NO_CRT0" "LINKER_SCRIPT;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "zp_add_guest_program(${name}): no SOURCES")
  endif()
  if(NOT A_LINKER_SCRIPT)
    set(A_LINKER_SCRIPT ${ZP_GUEST_SOURCE_DIR}/guest.ld)
  endif()
  get_filename_component(script ${A_LINKER_SCRIPT} ABSOLUTE)
  set(sources ${A_SOURCES})
  if(NOT A_NO_CRT0)
    list(PREPEND sources ${ZP_GUEST_SOURCE_DIR}/crt0.s)
  endif()

  set(out_dir ${ZP_GUEST_DIR})
  if(A_OUTPUT_DIR)
    set(out_dir ${A_OUTPUT_DIR})
  endif()
  set(obj_dir ${out_dir}/${name}.obj)
  set(objects)
  foreach(src ${sources})
    get_filename_component(src_abs ${src} ABSOLUTE)
    get_filename_component(src_name ${src} NAME)
    get_filename_component(ext ${src} LAST_EXT)
    set(obj ${obj_dir}/${src_name}.o)
    # Plain .s is not preprocessed, so only .c and .S have header dependencies to track.
    if(ext STREQUAL ".c" OR ext STREQUAL ".S")
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
        COMMAND ${ZP_MIPSEL_GCC} ${ZP_GUEST_CFLAGS} -MD -MF ${obj}.d -c ${src_abs} -o ${obj}
        DEPENDS ${src_abs}
        DEPFILE ${obj}.d
        COMMENT "Guest ${name}: compiling ${src_name}"
        VERBATIM)
    elseif(ext STREQUAL ".s")
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
        COMMAND ${ZP_MIPSEL_GCC} ${ZP_GUEST_CFLAGS} -c ${src_abs} -o ${obj}
        DEPENDS ${src_abs}
        COMMENT "Guest ${name}: assembling ${src_name}"
        VERBATIM)
    else()
      message(FATAL_ERROR "zp_add_guest_program(${name}): ${src} is not a .c, .s or .S file")
    endif()
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${out_dir}/${name}.elf)
  set(exe ${out_dir}/${name}.exe)
  set(map ${out_dir}/${name}.map)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${ZP_MIPSEL_GCC} ${ZP_GUEST_CFLAGS} -T ${script} -Wl,--build-id=none -o ${elf} ${objects}
    DEPENDS ${objects} ${script}
    COMMENT "Guest ${name}: linking ${name}.elf"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND psxexe-wrap ${elf} ${exe}
    DEPENDS ${elf} psxexe-wrap
    COMMENT "Guest ${name}: wrapping ${name}.exe"
    VERBATIM)
  add_custom_command(
    OUTPUT ${map}
    COMMAND ${CMAKE_COMMAND} -DZP_NM=${ZP_MIPSEL_NM} -DZP_ELF=${elf} -DZP_OUT=${map} -P ${ZP_GUEST_PROGRAM_SCRIPT}
    DEPENDS ${elf} ${ZP_GUEST_PROGRAM_SCRIPT}
    COMMENT "Guest ${name}: symbol map"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${exe} ${map})
  set_target_properties(guest_${name} PROPERTIES GUEST_EXE ${exe} GUEST_ELF ${elf} GUEST_MAP ${map})
endfunction()

# zp_add_game_unit(<library> PROGRAM <guest program> PREFIX <p>): the guest program generated in the game
# form from its symbol map (functions <p>func_*, tables <p>psx_game_tables), built as the static library
# <library> for tests that run the program both interpreted and as native code.
function(zp_add_game_unit library)
  cmake_parse_arguments(A "" "PROGRAM;PREFIX" "" ${ARGN})
  get_target_property(exe guest_${A_PROGRAM} GUEST_EXE)
  get_target_property(map guest_${A_PROGRAM} GUEST_MAP)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${A_PROGRAM}_game.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND psx-recompile --input ${exe} --form game --prefix ${A_PREFIX}func_ --table-prefix ${A_PREFIX}
            --map ${map} --output ${out}
    DEPENDS psx-recompile guest_${A_PROGRAM} ${exe} ${map}
    COMMENT "Generating ${A_PROGRAM}_game.cpp"
    VERBATIM)
  add_library(${library} STATIC ${out})
  target_link_libraries(${library} PUBLIC zp_includes)
  # On the source, after the project's -Wall, which clang lets switch them back on.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-Wno-unused-label;-Wno-unused-variable")
endfunction()
