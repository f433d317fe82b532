# The small service that the serviceutils tests start as a child process.
add_executable(service_serviceutils_child ${CMAKE_CURRENT_LIST_DIR}/serviceutils_child.cpp)
target_link_libraries(service_serviceutils_child PRIVATE "$<LINK_GROUP:RESCAN,${tamrix_libs}>")
set_target_properties(service_serviceutils_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(service_serviceutils_test service_serviceutils_child)
