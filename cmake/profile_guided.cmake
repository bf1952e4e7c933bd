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
# QELT_PROFILE_GUIDED: AUTO for 64-bit Release builds with gcc and no
# sanitizer, built as before otherwise (clang, 32-bit, debug, sanitizer and
# fuzz builds); ON asks for it with any gcc build; OFF (the default) never.
# Off by default: the profile makes levels 6 to 9 a few per cent faster but
# the greedy routine of levels 1 to 3 slower by more (its loop is laid out
# by hand for the common case, which the profile's layout undoes), and every
# change to the library would compile twice and train again.

set(QELT_PROFILE_GUIDED OFF CACHE STRING
  "Compile the compressor from a training run's profile: AUTO, ON or OFF")
set_property(CACHE QELT_PROFILE_GUIDED PROPERTY STRINGS AUTO ON OFF)
set(qelt_gcc OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  set(qelt_gcc ON)
endif()
set(qelt_profile_guided OFF)
if(QELT_PROFILE_GUIDED STREQUAL "AUTO")
  if(qelt_gcc AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_SIZEOF_VOID_P EQUAL 8
     AND NOT QELT_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
    set(qelt_profile_guided ON)
  endif()
elseif(QELT_PROFILE_GUIDED)
  if(qelt_gcc)
    set(qelt_profile_guided ON)
  else()
    message(STATUS "QELT_PROFILE_GUIDED needs gcc: building without a profile")
  endif()
endif()

if(qelt_profile_guided)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-partial-training"
    QELT_HAVE_PROFILE_PATHS)
  if(NOT QELT_HAVE_PROFILE_PATHS)
    message(STATUS "QELT_PROFILE_GUIDED: this gcc lacks -fprofile-prefix-path; building without a profile")
    set(qelt_profile_guided OFF)
  endif()
endif()

if(qelt_profile_guided)
  set(QELT_PROFILE_DIR ${CMAKE_BINARY_DIR}/profile)
  set(QELT_PROFILE_STAMP ${QELT_PROFILE_DIR}/trained.stamp)
  set(QELT_TRAINED_SOURCES ${QELT_SOURCES})
  list(FILTER QELT_TRAINED_SOURCES INCLUDE REGEX "/compressor/[^/]*\\.cpp$")
  # Both copies name the counters' files by each object's path below its
  # target's object folder, and functions by their place in the source, so
  # that the two sets of objects share them.  No value profiles: from them the
  # compiler inlines the clearing and copying of tables as string instructions
  # sized for the training's buffers, which made small messages slower.
  set(QELT_PROFILE_OPTIONS --param=profile-func-internal-id=1 -fno-profile-values)
  add_subdirectory(training)
  # Code the training never ran is optimised as without a profile.
  set_source_files_properties(${QELT_TRAINED_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-fprofile-use=${QELT_PROFILE_DIR};${QELT_PROFILE_OPTIONS};-fprofile-prefix-path=${CMAKE_BINARY_DIR}/CMakeFiles/qelt104_objects.dir;-fprofile-partial-training"
    OBJECT_DEPENDS ${QELT_PROFILE_STAMP})
endif()
