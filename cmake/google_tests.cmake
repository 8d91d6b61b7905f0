# How a GoogleTest executable is compiled and registered with CTest.
#
#   vennick_dat_add_gtest(target SHARDS n)
#
# Registers the executable as a few processes, each running its share of the
# tests through GoogleTest's own sharding.
#
# One process per test case (what gtest_discover_tests registers) costs a
# process start, the sanitizer runtime's start and each program's shared
# fixtures for every one of hundreds of cases: under AddressSanitizer that
# was most of the suite's run time. A handful of shards keeps every core busy
# at a fraction of the cost. To run one case, run the executable with
# --gtest_filter; `ctest -R <target>` runs one executable's shards.
#
# The test code itself is compiled without optimisation and with line tables
# and function names only (-g1): enough for backtraces and sanitizer reports,
# at less than half the compile time of -O2 -g in these template-heavy
# sources. What the tests exercise, the library, the archive writer and
# the tools, keeps the build type's flags.
option(VENNICK_DAT_TESTS_BUILD_TYPE_FLAGS "Compile the test executables with the build type's own optimisation and debug information" OFF)

function(vennick_dat_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHARDS" "")
  if(NOT VENNICK_DAT_TESTS_BUILD_TYPE_FLAGS)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Debug,RelWithDebInfo>:-O0;-g1>")
  endif()
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(name "${target}.${index}")
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
