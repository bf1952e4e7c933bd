# parallel_writer_read_fault.cmake (tests): the library that the parallel tool tests
# preload into the qelt command to make its input fail or stall part way.
if(TARGET parallel_writer_tool_test)
  add_library(read_fault MODULE ${CMAKE_CURRENT_SOURCE_DIR}/read_fault.c)
  target_link_libraries(read_fault PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(parallel_writer_tool_test PRIVATE
    QELT_READ_FAULT="$<TARGET_FILE:read_fault>")
  add_dependencies(parallel_writer_tool_test read_fault)
endif()
