# External action modules that the action server tests load from their
# "oxamodules" directory: one that offers actions and one whose start fails.
foreach(variant IN ITEMS good bad)
  add_library(oxa_oxaserver_module_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/oxaserver_module.cpp)
  target_include_directories(oxa_oxaserver_module_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(oxa_oxaserver_module_${variant} PROPERTIES PREFIX ""
                        OUTPUT_NAME "oxatestmodule_${variant}"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_dependencies(oxa_oxaserver_test oxa_oxaserver_module_${variant})
endforeach()
target_compile_definitions(oxa_oxaserver_module_bad PRIVATE OXA_TEST_MODULE_FAILS)
