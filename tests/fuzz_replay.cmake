# The fuzz targets as ordinary programs that replay the kept inputs: every
# input that once broke a promise (fuzz/regressions/<target>/) and the seed
# inputs (fuzz/corpus/<target>/) run as unit tests, under whatever sanitizers
# the build has.
set(fuzz_dir ${CMAKE_SOURCE_DIR}/fuzz)
foreach(target inflate roundtrip gzread)
  add_executable(${target}_fuzz_replay ${fuzz_dir}/${target}_fuzz.cpp ${fuzz_dir}/replay_main.cpp)
  target_include_directories(${target}_fuzz_replay PRIVATE ${fuzz_dir} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target}_fuzz_replay PRIVATE qelt104_static)
  add_test(NAME fuzz_replay_${target} COMMAND ${target}_fuzz_replay
    ${fuzz_dir}/regressions/${target} ${fuzz_dir}/corpus/${target})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS unit TIMEOUT 300)
endforeach()

# The parallel reader's target links the parallel module.
add_executable(parallel_read_fuzz_replay ${fuzz_dir}/parallel_read_fuzz.cpp ${fuzz_dir}/replay_main.cpp)
target_include_directories(parallel_read_fuzz_replay PRIVATE ${fuzz_dir} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(parallel_read_fuzz_replay PRIVATE qelt104_parallel qelt104_static qelt_test_support)
add_test(NAME fuzz_replay_parallel_read COMMAND parallel_read_fuzz_replay
  ${fuzz_dir}/regressions/parallel_read ${fuzz_dir}/corpus/parallel_read)
set_tests_properties(fuzz_replay_parallel_read PROPERTIES LABELS unit TIMEOUT 300)
