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
