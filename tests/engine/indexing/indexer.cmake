# The engine program runs under some of the indexer's tests.
add_dependencies(engine_indexing_indexer_test tamrix)
target_compile_definitions(engine_indexing_indexer_test PRIVATE TAMRIX_PROGRAM="$<TARGET_FILE:tamrix>")
