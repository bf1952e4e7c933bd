# examples.cmake: the programs of examples/ built against the build tree and run.
add_executable(example_roundtrip ${PROJECT_SOURCE_DIR}/examples/roundtrip.c)
target_link_libraries(example_roundtrip PRIVATE qelt104)
add_test(NAME example_roundtrip COMMAND example_roundtrip)

add_executable(example_gzip_lines ${PROJECT_SOURCE_DIR}/examples/gzip_lines.cpp)
target_link_libraries(example_gzip_lines PRIVATE qelt104)
add_test(NAME example_gzip_lines
  COMMAND example_gzip_lines ${CMAKE_CURRENT_BINARY_DIR}/example_gzip_lines.gz)

add_executable(example_parallel_gzip ${PROJECT_SOURCE_DIR}/examples/parallel_gzip.cpp)
target_link_libraries(example_parallel_gzip PRIVATE qelt104_parallel)
add_test(NAME example_parallel_gzip
  COMMAND example_parallel_gzip ${CMAKE_CURRENT_BINARY_DIR}/example_parallel_gzip.gz)

set_tests_properties(example_roundtrip example_gzip_lines example_parallel_gzip PROPERTIES
  LABELS unit PASS_REGULAR_EXPRESSION "^qelt 1\\.0\\.4: ")
