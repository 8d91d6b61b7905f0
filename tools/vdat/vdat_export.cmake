# vdat_export: the pass that reads archives for vdat export and its SQLite
# writer, as a static library that vdat and the Python module both link (so
# that vennick_dat.export_sqlite writes what vdat export does). Included
# rather than added as a directory, as vdat_core is.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
if(NOT TARGET vdat_core)
  include(${CMAKE_CURRENT_LIST_DIR}/vdat_core.cmake)
endif()

set(VDAT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vdat_export STATIC
  ${VDAT_DIR}/export/entry_tables.cpp
  ${VDAT_DIR}/export/export_scan.cpp
  ${VDAT_DIR}/export/partial_file.cpp
  ${VDAT_DIR}/export/record_tables.cpp
  ${VDAT_DIR}/export/sqlite_export.cpp)
target_link_libraries(vdat_export PUBLIC vdat_core SQLite::SQLite3 PRIVATE OpenSSL::Crypto vennick_dat_warnings)
set_target_properties(vdat_export PROPERTIES POSITION_INDEPENDENT_CODE ON)
