# zorvane-port and the build hash stamped into it.
file(GLOB_RECURSE ZP_HASHED_SOURCES CONFIGURE_DEPENDS
  LIST_DIRECTORIES false
  ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/cmake/*.cmake)
foreach(folder ${ZP_FOLDERS} include rom tools)
  file(GLOB_RECURSE more CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c ${CMAKE_SOURCE_DIR}/${folder}/*.h
    ${CMAKE_SOURCE_DIR}/${folder}/*.S ${CMAKE_SOURCE_DIR}/${folder}/*.s ${CMAKE_SOURCE_DIR}/${folder}/*.ld
    ${CMAKE_SOURCE_DIR}/${folder}/*.py ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
  list(APPEND ZP_HASHED_SOURCES ${more})
endforeach()
list(REMOVE_DUPLICATES ZP_HASHED_SOURCES)
list(JOIN ZP_HASHED_SOURCES "\n" zp_hash_list_text)
file(WRITE ${CMAKE_BINARY_DIR}/build_hash_sources.txt.in "${zp_hash_list_text}\n")
configure_file(${CMAKE_BINARY_DIR}/build_hash_sources.txt.in ${CMAKE_BINARY_DIR}/build_hash_sources.txt COPYONLY)

set(ZP_BUILD_HASH_CPP ${CMAKE_BINARY_DIR}/generated_build_hash.cpp)
add_custom_command(
  OUTPUT ${ZP_BUILD_HASH_CPP}
  COMMAND ${CMAKE_COMMAND} -DSRC_ROOT=${CMAKE_SOURCE_DIR} -DLIST_FILE=${CMAKE_BINARY_DIR}/build_hash_sources.txt
          -DOUT=${ZP_BUILD_HASH_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/BuildHash.cmake
  DEPENDS ${ZP_HASHED_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/BuildHash.cmake ${CMAKE_BINARY_DIR}/build_hash_sources.txt
  COMMENT "Stamping the build hash"
  VERBATIM)
add_library(zp_build_info STATIC ${ZP_BUILD_HASH_CPP})

add_executable(zorvane-port ${CMAKE_SOURCE_DIR}/shell/main.cpp)
target_link_libraries(zorvane-port PRIVATE zp_runtime zp_build_info)
target_link_libraries(zp_runtime INTERFACE zp_build_info)
# The start-up prints the build hash from inside the shell library.
target_link_libraries(zp_shell PUBLIC zp_build_info)

# The runtime header ships beside the executable for the external compiler.
configure_file(${CMAKE_SOURCE_DIR}/include/psx_runtime.h ${CMAKE_BINARY_DIR}/include/psx_runtime.h COPYONLY)

# The colour-style presets the launcher points the post shader at, with their shaders.
foreach(f neutral.pfx neutral.glsl vibrant.pfx vibrant.glsl)
  configure_file(${CMAKE_SOURCE_DIR}/zorvane-postfx/${f} ${CMAKE_BINARY_DIR}/zorvane-postfx/${f} COPYONLY)
endforeach()

# Derived discs are decoded by the system's xdelta3 (Debian package xdelta3), which the runtime looks for beside
# the executable: a link to it is made there (and made again when it goes missing). Without it at configure time
# the build goes on; a mod that needs it is then refused at run time with the decoder's path.
find_program(ZP_SYSTEM_XDELTA3 xdelta3)
get_target_property(zp_exe_dir zorvane-port RUNTIME_OUTPUT_DIRECTORY)
if(NOT zp_exe_dir)
  set(zp_exe_dir ${CMAKE_BINARY_DIR})
endif()
set(ZP_XDELTA3_LINK ${zp_exe_dir}/xdelta3)
if(ZP_SYSTEM_XDELTA3)
  add_custom_command(OUTPUT ${ZP_XDELTA3_LINK}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${ZP_SYSTEM_XDELTA3} ${ZP_XDELTA3_LINK}
    COMMENT "Linking xdelta3 beside zorvane-port"
    VERBATIM)
  add_custom_target(zp_xdelta3_link ALL DEPENDS ${ZP_XDELTA3_LINK})
else()
  message(STATUS "xdelta3 not found: derived-disc mods will find no decoder (Debian package xdelta3)")
  add_custom_target(zp_xdelta3_link)
endif()
