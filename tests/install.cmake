# install.cmake (tests): installs the build into a temporary prefix and builds
# the examples against it through pkg-config and find_package.
add_test(NAME install_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/install_check.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR})
set_tests_properties(install_check PROPERTIES
  LABELS slow
  TIMEOUT 300
  ENVIRONMENT "CC=${CMAKE_C_COMPILER};CXX=${CMAKE_CXX_COMPILER};CMAKE=${CMAKE_COMMAND};QELT_SANITIZE=${QELT_SANITIZE};QELT_TARGET_FLAGS=${CMAKE_C_FLAGS}")
