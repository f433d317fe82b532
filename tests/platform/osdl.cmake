# A tiny plug-in library for the osdl tests.
add_library(osdl_plugin SHARED ${CMAKE_CURRENT_LIST_DIR}/osdl_plugin.cpp)
set_target_properties(osdl_plugin PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(platform_osdl_test osdl_plugin)
