# The engine program runs under the end-to-end indexing tests.
add_dependencies(engine_indexing_indexprogram_test tamrix)
target_compile_definitions(engine_indexing_indexprogram_test PRIVATE TAMRIX_PROGRAM="$<TARGET_FILE:tamrix>")
