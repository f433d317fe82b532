# The character conversion tables: the build zips foundation/tables/TB_*.txt
# into langfiles.zip and links the archive's bytes into the foundation
# library, where langfilesUnpack finds them (langfilesArchiveData and
# langfilesArchiveSize, foundation/langfiles.cpp). `install` puts the tables
# into share/tamrix/langfiles; the build tree gets a copy in <build>/langfiles.
if(NOT TARGET tamrix_foundation)
  return()
endif()
file(GLOB tamrix_table_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/TB_*.txt)
set(tamrix_langfiles_zip ${CMAKE_CURRENT_BINARY_DIR}/langfiles.zip)
set(tamrix_langfiles_src ${CMAKE_CURRENT_BINARY_DIR}/langfiles_archive.cpp)
set(tamrix_zipfiles ${PROJECT_SOURCE_DIR}/tools/zipfiles.py)

add_custom_command(OUTPUT ${tamrix_langfiles_zip} ${tamrix_langfiles_src}
  COMMAND /usr/bin/python3 ${tamrix_zipfiles} --source ${tamrix_langfiles_src} langfilesArchive
          ${tamrix_langfiles_zip} ${tamrix_table_files}
  DEPENDS ${tamrix_table_files} ${tamrix_zipfiles}
  COMMENT "Zipping the character tables into langfiles.zip"
  VERBATIM)
set_source_files_properties(${tamrix_langfiles_src} PROPERTIES OBJECT_DEPENDS ${tamrix_langfiles_zip})
target_sources(tamrix_foundation PRIVATE ${tamrix_langfiles_src})

# A copy of the tables in the build tree, where a program run from there
# finds them as its language directory.
set(tamrix_langfiles_dir ${PROJECT_BINARY_DIR}/langfiles)
add_custom_command(OUTPUT ${tamrix_langfiles_dir}/.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tamrix_langfiles_dir}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tamrix_table_files} ${tamrix_langfiles_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${tamrix_langfiles_dir}/.stamp
  DEPENDS ${tamrix_table_files}
  VERBATIM)
add_custom_target(tamrix_langfiles ALL DEPENDS ${tamrix_langfiles_dir}/.stamp)

install(FILES ${tamrix_table_files} DESTINATION share/tamrix/langfiles)
