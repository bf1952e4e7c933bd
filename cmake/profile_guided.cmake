# profile_guided.cmake: the profile-guided build of the compressor's objects.
#
# training/ builds a second, instrumented copy of the library, runs its
# training program over inputs the program makes itself, and leaves the
# counters in build/profile/; the compressor's sources in qelt104_objects are
# then compiled from them.  The profile is made afresh by every build from the
# code being built (a change to any library source trains again and
# recompiles the compressor), so it never needs updating by hand; it steers
# only how the code is laid out and optimised, never what it computes.
#
# Only the compressor is built from the profile: the decoder built so ran
# slower on small messages, and the other parts gained nothing measurable.
# Default: on for 64-bit Release builds with gcc and no sanitizer, off
# otherwise (clang builds as before).  -DQELT_PROFILE_GUIDED=OFF turns it
# off, for quicker rebuilds while editing the library.

set(qelt_profile_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_C_COMPILER_ID STREQUAL "GNU" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND NOT QELT_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  set(qelt_profile_default ON)
endif()
option(QELT_PROFILE_GUIDED
  "Compile the compressor from a training run's profile (default: 64-bit gcc Release builds)"
  ${qelt_profile_default})
if(QELT_PROFILE_GUIDED AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
                                AND CMAKE_C_COMPILER_ID STREQUAL "GNU"))
  message(STATUS "QELT_PROFILE_GUIDED needs gcc: building without a profile")
  set(QELT_PROFILE_GUIDED OFF)
endif()

if(QELT_PROFILE_GUIDED)
  set(QELT_PROFILE_DIR ${CMAKE_BINARY_DIR}/profile)
  set(QELT_PROFILE_STAMP ${QELT_PROFILE_DIR}/trained.stamp)
  set(QELT_TRAINED_SOURCES ${QELT_SOURCES})
  list(FILTER QELT_TRAINED_SOURCES INCLUDE REGEX "/compressor/[^/]*\\.cpp$")
  add_subdirectory(training)
  # The counters' files are named by each object's path below its target's
  # object folder, which both copies share.
  set_source_files_properties(${QELT_TRAINED_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-fprofile-use=${QELT_PROFILE_DIR};--param=profile-func-internal-id=1;-fprofile-prefix-path=${CMAKE_BINARY_DIR}/CMakeFiles/qelt104_objects.dir;-fprofile-partial-training"
    OBJECT_DEPENDS ${QELT_PROFILE_STAMP})
endif()
