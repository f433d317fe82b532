# The sentence-break plug-ins the sentencebreak tests load, one source built
# in several forms: sbtest_<form>.so in the tests build directory.
function(tamrix_sentencebreak_plugin form)
  add_library(sbtest_${form} MODULE ${CMAKE_CURRENT_LIST_DIR}/sentencebreak_plugin.cpp)
  target_include_directories(sbtest_${form} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(sbtest_${form} PRIVATE ${ARGN})
  set_target_properties(sbtest_${form} PROPERTIES PREFIX "" OUTPUT_NAME "sbtest_${form}"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_dependencies(text_sentencebreak_test sbtest_${form})
endfunction()

tamrix_sentencebreak_plugin(chinese SBP_WIDTH=2 SBP_LANGUAGE="CHINESE" SBP_THREADSAFE="yes")
tamrix_sentencebreak_plugin(japanese SBP_WIDTH=3 SBP_LANGUAGE="JPN" SBP_THREADSAFE="Y")
tamrix_sentencebreak_plugin(korean SBP_WIDTH=2 SBP_LANGUAGE="KOREAN" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(thai SBP_WIDTH=1 SBP_LANGUAGE="THAI" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(utf8 SBP_WIDTH=4 SBP_LANGUAGE="CHINESE" SBP_ENCODING="UTF8" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(shiftjis SBP_WIDTH=3 SBP_LANGUAGE="CHINESE" SBP_ENCODING="SHIFTJIS" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(unsafe SBP_WIDTH=2 SBP_LANGUAGE="CHINESE" SBP_THREADSAFE="NO" SBP_CHECK_OVERLAP)
tamrix_sentencebreak_plugin(other SBP_WIDTH=2 SBP_LANGUAGE="KOREAN" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(unknown SBP_WIDTH=2 SBP_LANGUAGE="KLINGON" SBP_THREADSAFE="YES")
tamrix_sentencebreak_plugin(brokenxml SBP_WIDTH=2 SBP_BROKEN_XML)
tamrix_sentencebreak_plugin(overlong SBP_WIDTH=2 SBP_LANGUAGE="CHINESE" SBP_THREADSAFE="YES" SBP_OVERLONG)
tamrix_sentencebreak_plugin(minimal SBP_WIDTH=2 SBP_NO_INFO SBP_NO_INIT)
tamrix_sentencebreak_plugin(noentry SBP_WIDTH=2 SBP_NO_EX)
