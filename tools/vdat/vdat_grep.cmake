# vdat_grep: what vdat grep looks for and the search of a file for it, as a
# static library that vdat and the Python module both link (so that
# vennick_dat's grep finds what vdat grep finds). Included rather than added
# as a directory, as vdat_core is.
if(NOT TARGET vdat_core)
  include(${CMAKE_CURRENT_LIST_DIR}/vdat_core.cmake)
endif()
# RE2 matches in time linear in the text.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

set(VDAT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vdat_grep STATIC
  ${VDAT_DIR}/grep/byte_pattern.cpp
  ${VDAT_DIR}/grep/file_search.cpp
  ${VDAT_DIR}/grep/match_excerpt.cpp
  ${VDAT_DIR}/grep/text_pattern.cpp)
target_link_libraries(vdat_grep PUBLIC vdat_core PRIVATE PkgConfig::RE2 vennick_dat_warnings)
set_target_properties(vdat_grep PROPERTIES POSITION_INDEPENDENT_CODE ON)
