# The text library's exhausted-memory tests: one program whose calls of the C
# allocator go through counting wrappers (-Wl,--wrap), so that a test can make
# the n-th malloc, calloc or realloc of its thread fail.
add_executable(text_allocfail ${CMAKE_CURRENT_LIST_DIR}/allocfail.cpp)
target_link_libraries(text_allocfail PRIVATE tamrix_testsupport "$<LINK_GROUP:RESCAN,${tamrix_libs}>")
target_link_options(text_allocfail PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
gtest_discover_tests(text_allocfail
  DISCOVERY_TIMEOUT 60
  PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
