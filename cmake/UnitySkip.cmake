# Marks the files of cmake/unity-skip.txt (paths from the root, '#' starts a comment line) to compile outside
# the unity batches, in the folder whose targets compile them. A folder this build form does not add (the
# test suites with -DZP_BUILD_TESTS=OFF or in the fuzzing build) has nothing to mark.
function(zp_added_folders dir out)
  set(found ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zp_added_folders(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
zp_added_folders(${CMAKE_SOURCE_DIR} zp_added)

file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-skip.txt zp_unity_skips REGEX "^[^#]")
foreach(path ${zp_unity_skips})
  get_filename_component(dir ${CMAKE_SOURCE_DIR}/${path} DIRECTORY)
  # A subfolder without a CMakeLists.txt of its own (gl/fg) is compiled by the nearest folder above it that has.
  set(own ${dir})
  while(NOT EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_SOURCE_DIR)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  if(NOT EXISTS ${dir}/CMakeLists.txt OR (dir STREQUAL CMAKE_SOURCE_DIR AND NOT own STREQUAL dir))
    message(FATAL_ERROR "cmake/unity-skip.txt names ${path}, outside any folder with targets")
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
    message(FATAL_ERROR "cmake/unity-skip.txt names ${path}, which does not exist")
  endif()
  if(dir IN_LIST zp_added)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${path} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endforeach()
# An edit of the list configures the build again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity-skip.txt)
