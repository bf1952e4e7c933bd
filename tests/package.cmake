# package.cmake (tests): the Debian packages built, checked by lintian,
# installed into a throwaway root and used from there (tests/package_check.sh).
# Native 64-bit builds only: the packages are built from the source tree
# with Debian's own flags, whatever this build's sanitizers or target.
if(NOT QELT_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME debian_packages
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_check.sh ${PROJECT_SOURCE_DIR}
            ${QELT_CORPUS_DIR}/man.txt)
  set_tests_properties(debian_packages PROPERTIES
    LABELS "slow;package"
    RESOURCE_LOCK apt
    TIMEOUT 900
    ENVIRONMENT "QELT_PACKAGE_DIR=${CMAKE_BINARY_DIR}/packages")
endif()
