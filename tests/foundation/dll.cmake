# The plug-in library that the dll tests load.
add_library(foundation_dll_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/dll_plugin.cpp)
set_target_properties(foundation_dll_plugin PROPERTIES PREFIX "" OUTPUT_NAME "dll_test_plugin"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(foundation_dll_test foundation_dll_plugin)
