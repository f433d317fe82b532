# A helper program for the osprocess tests: prints its own command line as
# the platform layer gives it to the file named by its first argument.
add_executable(osprocess_cmdline ${CMAKE_CURRENT_LIST_DIR}/osprocess_cmdline.cpp)
target_link_libraries(osprocess_cmdline PRIVATE tamrix_platform)
add_dependencies(platform_osprocess_test osprocess_cmdline)
