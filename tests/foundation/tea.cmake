# The C allocator of this test program can be made to fail (failalloc.h).
target_link_options(foundation_tea_test PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
