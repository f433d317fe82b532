# The program under test is the registry tool.
add_dependencies(tools_tamrixreg_test tamrixreg)
target_compile_definitions(tools_tamrixreg_test PRIVATE TAMRIXREG_PROGRAM="$<TARGET_FILE:tamrixreg>")
