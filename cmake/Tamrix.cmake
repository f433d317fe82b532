# Helpers shared by the subsystem directories.

# Every subsystem library, in the order they were added; the tests and the
# programs link against all of them.
set_property(GLOBAL PROPERTY TAMRIX_LIBRARIES "")

# tamrix_add_subsystem(NAME [LINK lib...])
# Builds every .cpp of the calling directory into the static library
# tamrix_NAME. Sources are globbed, so a new module needs no CMake edit.
# LINK names outside libraries only: the programs and tests link every
# subsystem library as one group, so the libraries may call each other in
# any order (the foundation's few calls into the service framework).
function(tamrix_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(tamrix_${name} STATIC ${srcs})
  target_include_directories(tamrix_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tamrix_${name} PUBLIC ${ARG_LINK} Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY TAMRIX_LIBRARIES tamrix_${name})
endfunction()
