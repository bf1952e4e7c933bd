# The allocation-failure test diverts the C allocator calls of the library's
# objects (the gzip layer's records, the default stream hooks) to its own
# wrappers, so that each one can be refused in turn. The wrapping is a link
# option of this one test program; the library itself is unchanged.
if(TARGET alloc_failure_test)
  target_link_options(alloc_failure_test PRIVATE
    -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=free)
endif()
