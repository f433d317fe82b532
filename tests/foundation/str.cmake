# The C allocator of these test programs can be made to fail (failalloc.h).
foreach(t foundation_str_test foundation_strlist_test)
  target_link_options(${t} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
endforeach()
