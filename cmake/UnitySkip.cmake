# Marks the files of cmake/unity-skip.txt (paths from the root, '#' starts a comment line) to compile outside
# the unity batches, in the folder whose targets compile them.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-skip.txt zp_unity_skips REGEX "^[^#]")
foreach(path ${zp_unity_skips})
  get_filename_component(dir ${CMAKE_SOURCE_DIR}/${path} DIRECTORY)
  if(NOT EXISTS ${dir}/CMakeLists.txt)
    message(FATAL_ERROR "cmake/unity-skip.txt names ${path}, outside any folder with targets")
  endif()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${path} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
# An edit of the list configures the build again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity-skip.txt)
