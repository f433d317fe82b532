# The engine program runs under the program crash campaign.
add_dependencies(engine_indexing_indexprogramcrash_test tamrix)
target_compile_definitions(engine_indexing_indexprogramcrash_test PRIVATE TAMRIX_PROGRAM="$<TARGET_FILE:tamrix>")
