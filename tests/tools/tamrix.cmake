# The program under test is the server program itself.
add_dependencies(tools_tamrix_test tamrix)
target_compile_definitions(tools_tamrix_test PRIVATE TAMRIX_PROGRAM="$<TARGET_FILE:tamrix>")
# The action module some runs load, built by the action server tests.
add_dependencies(tools_tamrix_test oxa_oxaserver_module_good)
target_compile_definitions(tools_tamrix_test PRIVATE
  TAMRIX_TEST_MODULE="$<TARGET_FILE:oxa_oxaserver_module_good>")
