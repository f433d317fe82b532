# The program under test is the mail converter.
add_dependencies(tools_tamrixmailidx_test tamrixmailidx)
target_compile_definitions(tools_tamrixmailidx_test PRIVATE TAMRIXMAILIDX_PROGRAM="$<TARGET_FILE:tamrixmailidx>")
