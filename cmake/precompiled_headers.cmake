# An optional precompiled header for the test executables: GoogleTest, fmt and
# the standard headers most tests include, compiled once per build directory
# and reused by every test executable (g++ accepts it only when the compile
# flags match, so the sanitizer flags are set for the whole build).
#
#   vennick_dat_use_test_pch(target)   compile target with it, when enabled
#
# Off by default, because measurement showed no gain: with g++ 12 the tests'
# compile time goes to instantiating and generating code, not to parsing
# headers (-ftime-report on a unit test: parsing 23%, code generation 59%),
# and loading a header of 120 to 175 MB (debug information included) costs
# about what it saves. In CPU seconds per source, -O2 -g: database_test 23.2
# without, 22.2 with GoogleTest and fmt, 26.8 with GoogleMock and nlohmann-json
# added; -O0 with the sanitizers: 22.1 without, 22.9 with. Turn it on to
# measure again when the headers or the compiler change.
option(VENNICK_DAT_TEST_PCH "Precompile GoogleTest, fmt and common standard headers for the tests" OFF)

set(VENNICK_DAT_TEST_PCH_HEADERS <cstdint> <string> <string_view> <vector> <fmt/format.h> <gtest/gtest.h>)

function(vennick_dat_use_test_pch target)
  if(NOT VENNICK_DAT_TEST_PCH)
    return()
  endif()
  if(NOT TARGET vennick_dat_test_pch)
    # Holds the precompiled header; its one source is empty. It links what
    # the tests link, so that it sees the same include paths and definitions.
    add_library(vennick_dat_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/empty.cpp)
    target_link_libraries(vennick_dat_test_pch PRIVATE vennick::dat GTest::gtest vennick_dat_warnings)
    target_precompile_headers(vennick_dat_test_pch PRIVATE ${VENNICK_DAT_TEST_PCH_HEADERS})
  endif()
  # CMake adds -Winvalid-pch: g++ says so when it cannot use the header.
  target_precompile_headers(${target} REUSE_FROM vennick_dat_test_pch)
endfunction()
