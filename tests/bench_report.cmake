# bench_report.cmake (tests): the benchmark report made in its quick mode
# (small input, one repetition) writes whole PNG charts and its tables.
if(QELT_BUILD_BENCH AND NOT QELT_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_test(NAME bench_report_quick
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench_report_check.py
              ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/bench-report-quick)
    # Both this and the package test may install packages: one at a time.
    set_tests_properties(bench_report_quick PROPERTIES LABELS slow TIMEOUT 600 RESOURCE_LOCK apt)
  endif()
endif()
