# The helper program that the plat tests start as a child process.
add_executable(foundation_plat_helper ${CMAKE_CURRENT_LIST_DIR}/plat_helper.cpp)
target_link_libraries(foundation_plat_helper PRIVATE "$<LINK_GROUP:RESCAN,${tamrix_libs}>")
set_target_properties(foundation_plat_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(foundation_plat_test foundation_plat_helper)
