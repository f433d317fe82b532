# The document term extraction tests break values with the sentence-break
# test plug-ins of tests/text/sentencebreak.cmake.
add_dependencies(engine_store_indexdoc_test sbtest_utf8 sbtest_chinese sbtest_overlong)
