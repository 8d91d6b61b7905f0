# Precompiled headers for the heavy third-party headers that many sources
# include (GoogleTest, GoogleMock, fmt, nlohmann-json, and the standard
# headers they pull in). One precompiled header serves every test executable:
# it is compiled once per build directory and reused, which g++ accepts only
# when the compile flags match, so the sanitizer flags are set for the whole
# build (CMakeLists.txt) and not per target.
#
#   vennick_dat_use_test_pch(target)   compile target with the tests' header

find_package(nlohmann_json 3.11 CONFIG QUIET)

set(VENNICK_DAT_TEST_PCH_HEADERS
    <algorithm> <array> <cstdint> <cstring> <filesystem> <fstream> <functional> <map> <optional>
    <span> <string> <string_view> <system_error> <unordered_map> <utility> <vector>
    <fmt/format.h> <fmt/ranges.h> <gtest/gtest.h> <gmock/gmock.h>)
if(TARGET nlohmann_json::nlohmann_json)
  list(APPEND VENNICK_DAT_TEST_PCH_HEADERS <nlohmann/json.hpp>)
endif()

# Holds the precompiled header; its one source is empty. It links what the
# tests link, so that it sees the same include paths and definitions.
add_library(vennick_dat_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/empty.cpp)
target_link_libraries(vennick_dat_test_pch PRIVATE vennick::dat GTest::gtest GTest::gmock vennick_dat_warnings)
if(TARGET nlohmann_json::nlohmann_json)
  target_link_libraries(vennick_dat_test_pch PRIVATE nlohmann_json::nlohmann_json)
endif()
target_precompile_headers(vennick_dat_test_pch PRIVATE ${VENNICK_DAT_TEST_PCH_HEADERS})

function(vennick_dat_use_test_pch target)
  target_precompile_headers(${target} REUSE_FROM vennick_dat_test_pch)
  # g++ silently parses the headers again when it cannot use the precompiled one.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
