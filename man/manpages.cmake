# manpages.cmake: the section 3 manual pages of the C interface, generated
# from include/qelt.h's comments into build/man/man3 and installed with the
# development files.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(GNUInstallDirs)

set(QELT_MAN3_DIR ${CMAKE_BINARY_DIR}/man/man3)
set(QELT_MAN3_SOURCE ${CMAKE_SOURCE_DIR}/include/qelt.h)
set(QELT_MAN3_GENERATOR ${CMAKE_SOURCE_DIR}/man/make_pages.py)
# Which pages there are depends on the header: asked again whenever it changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QELT_MAN3_SOURCE} ${QELT_MAN3_GENERATOR})
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${QELT_MAN3_GENERATOR} ${QELT_MAN3_SOURCE} ${QELT_MAN3_DIR} --list
  OUTPUT_VARIABLE man3_names RESULT_VARIABLE man3_result)
if(NOT man3_result EQUAL 0)
  message(FATAL_ERROR "man/make_pages.py could not read include/qelt.h")
endif()
string(REGEX REPLACE "\n$" "" man3_names "${man3_names}")
string(REPLACE "\n" ";" man3_names "${man3_names}")
list(TRANSFORM man3_names PREPEND ${QELT_MAN3_DIR}/ OUTPUT_VARIABLE QELT_MAN3_PAGES)

add_custom_command(OUTPUT ${QELT_MAN3_PAGES}
  COMMAND ${Python3_EXECUTABLE} ${QELT_MAN3_GENERATOR} ${QELT_MAN3_SOURCE} ${QELT_MAN3_DIR}
  DEPENDS ${QELT_MAN3_SOURCE} ${QELT_MAN3_GENERATOR}
  COMMENT "Manual pages of the C interface from include/qelt.h")
add_custom_target(qelt104_man3 ALL DEPENDS ${QELT_MAN3_PAGES})
install(FILES ${QELT_MAN3_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
