# vdat_serve_core: the viewer's server apart from its sockets and its
# command line (the archives as served, the JSON API, the answer to each
# request, the web assets compiled in), as a static library that the server
# program and the fuzz target over request handling (fuzz/CMakeLists.txt,
# which instruments it) both link. Part of tools/vdat/CMakeLists.txt, which
# includes it after vdat_core.cmake.
#
# HTTP is Boost.Beast over Asio (Debian's libboost-dev, headers only),
# chosen for what the server needs of it: event-driven connections with a
# deadline each, so that slow clients hold no thread (http_server.hpp).
find_package(Boost 1.74 REQUIRED)

file(GLOB VDAT_SERVE_ASSETS CONFIGURE_DEPENDS ${VDAT_DIR}/serve/assets/*)
set(VDAT_SERVE_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/serve_assets.cpp)
add_custom_command(
  OUTPUT ${VDAT_SERVE_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${VDAT_SERVE_ASSETS_SOURCE}" "-DASSETS=${VDAT_SERVE_ASSETS}"
          -P ${VDAT_DIR}/serve/embed_assets.cmake
  DEPENDS ${VDAT_SERVE_ASSETS} ${VDAT_DIR}/serve/embed_assets.cmake
  COMMENT "Embedding the vdat serve web assets"
  VERBATIM)
add_library(vdat_serve_core STATIC
  ${VDAT_DIR}/serve/block_map.cpp
  ${VDAT_DIR}/serve/byte_ranges.cpp
  ${VDAT_DIR}/serve/byte_sources.cpp
  ${VDAT_DIR}/serve/file_bytes.cpp
  ${VDAT_DIR}/serve/request_answer.cpp
  ${VDAT_DIR}/serve/served_archive.cpp
  ${VDAT_DIR}/serve/viewer_api.cpp
  ${VDAT_SERVE_ASSETS_SOURCE})
set_source_files_properties(${VDAT_SERVE_ASSETS_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(vdat_serve_core PUBLIC vdat_core Boost::headers PRIVATE vennick_dat_warnings)
# Beast speaks std::string_view, as the rest of the tree does.
target_compile_definitions(vdat_serve_core PUBLIC BOOST_BEAST_USE_STD_STRING_VIEW)
