# install.cmake: what `cmake --install` puts under the prefix (headers, both
# libraries, the qelt tool and its manual page) and the two package
# descriptions: pkg-config's qelt104.pc and the CMake package qelt104.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QELT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelt104 CACHE STRING
  "Where the CMake package files go, relative to the prefix")

# The libraries see the source tree while they are built; once installed,
# their users see only the prefix's include directory.
foreach(target qelt104 qelt104_static)
  get_target_property(build_includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${build_includes}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endforeach()

# The tool finds the library beside it wherever the prefix is moved.
set_property(TARGET qelt PROPERTY INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS qelt104 qelt104_static qelt
  EXPORT qelt104Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/include/qelt.h ${PROJECT_SOURCE_DIR}/include/qelt.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelt
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# Manual pages of the tools (tools/qelt.1); the glob notices one that appears later.
file(GLOB QELT_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.1)
if(QELT_MAN_PAGES)
  install(FILES ${QELT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# CMake package: find_package(qelt104) gives qelt104::qelt104 (shared),
# qelt104::qelt104_static and qelt104::qelt.
install(EXPORT qelt104Targets
  NAMESPACE qelt104::
  DESTINATION ${QELT_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/qelt104Config.cmake.in
  ${CMAKE_BINARY_DIR}/qelt104Config.cmake
  INSTALL_DESTINATION ${QELT_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qelt104ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qelt104Config.cmake ${CMAKE_BINARY_DIR}/qelt104ConfigVersion.cmake
  DESTINATION ${QELT_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so the file
# stays right for `cmake --install --prefix`, DESTDIR and a moved tree.
set(QELT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QELT_PC_DIR}")
  set(QELT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix "/prefix/${QELT_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(QELT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QELT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QELT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The library needs nothing beyond the C library, static or shared.
set(QELT_PC_LIBS_PRIVATE "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qelt104.pc.in ${CMAKE_BINARY_DIR}/qelt104.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qelt104.pc DESTINATION ${QELT_PC_DIR} COMPONENT development)
