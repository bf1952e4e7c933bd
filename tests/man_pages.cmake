# man_pages.cmake (tests): the generated section 3 pages render without
# warnings and cover every function of qelt.h.
add_test(NAME man_pages
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/man_pages_test.py
          ${PROJECT_SOURCE_DIR} ${QELT_MAN3_DIR})
set_tests_properties(man_pages PROPERTIES LABELS unit TIMEOUT 120)
