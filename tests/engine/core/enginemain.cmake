# The program under test is the engine program.
add_dependencies(engine_core_enginemain_test tamrix)
target_compile_definitions(engine_core_enginemain_test PRIVATE TAMRIX_PROGRAM="$<TARGET_FILE:tamrix>")
