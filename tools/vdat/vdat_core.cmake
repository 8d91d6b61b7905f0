# vdat_core: the pieces of vdat that are not commands, the command line or
# the viewer's server (console output, id syntax, archive access, records as
# text and JSON, comparison), as a static library that vdat and the fuzz
# targets (fuzz/CMakeLists.txt, which instruments it) both link. Part of
# tools/vdat/CMakeLists.txt, which includes it.
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(Threads REQUIRED)

set(VDAT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vdat_core STATIC
  ${VDAT_DIR}/cli/console.cpp
  ${VDAT_DIR}/cli/id_syntax.cpp
  ${VDAT_DIR}/cli/progress_bar.cpp
  ${VDAT_DIR}/cli/suggest.cpp
  ${VDAT_DIR}/archive/archive_access.cpp
  ${VDAT_DIR}/archive/batched_reads.cpp
  ${VDAT_DIR}/output/json_stream.cpp
  ${VDAT_DIR}/output/stdout_sink.cpp
  ${VDAT_DIR}/records/field_list.cpp
  ${VDAT_DIR}/records/field_paths.cpp
  ${VDAT_DIR}/output/signal_cleanup.cpp
  ${VDAT_DIR}/output/whole_file.cpp
  ${VDAT_DIR}/records/record_json.cpp
  ${VDAT_DIR}/records/record_text.cpp
  ${VDAT_DIR}/records/type_names.cpp
  ${VDAT_DIR}/diff/diff_compare.cpp
  ${VDAT_DIR}/diff/diff_html.cpp
  ${VDAT_DIR}/diff/diff_json.cpp
  ${VDAT_DIR}/diff/diff_model.cpp
  ${VDAT_DIR}/diff/diff_notation.cpp
  ${VDAT_DIR}/diff/diff_records.cpp
  ${VDAT_DIR}/diff/diff_text.cpp
  ${VDAT_DIR}/diff/header_text.cpp)
target_include_directories(vdat_core PUBLIC ${VDAT_DIR})
# The Python module links it too (through vdat_export.cmake).
set_target_properties(vdat_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
# vennick_dat_internal: the library's huge-page allocator, internal to this
# tree, which diff's lists and read buffers share.
target_link_libraries(vdat_core PUBLIC vennick::dat fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
                                PRIVATE vennick_dat_internal vennick_dat_warnings)

# Batched reads through io_uring where liburing is installed; without it vdat
# makes one read call per small read, which gives the same results.
find_package(PkgConfig REQUIRED)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBURING QUIET IMPORTED_TARGET liburing)
endif()
if(LIBURING_FOUND)
  target_link_libraries(vdat_core PRIVATE PkgConfig::LIBURING)
  target_compile_definitions(vdat_core PRIVATE VDAT_HAVE_LIBURING=1)
else()
  message(STATUS "liburing not found: vdat reads size prefixes with one call each")
endif()
