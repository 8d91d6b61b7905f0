# The API reference: Doxygen over the public headers' /// comments and the
# topic pages in docs/, built by the `docs` target into <build>/docs/html.
# Any Doxygen warning (an undocumented public entity, a broken reference)
# fails the target, and so does any fault scripts/check-reference-html finds
# in the pages (a missing brief or title, a broken link or anchor, a layout
# table run together into prose), which Doxygen does not warn about. Without
# Doxygen installed (scripts/install-deps docs) the target only says so, and
# fails.
find_package(Doxygen QUIET)

if(NOT DOXYGEN_FOUND)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: doxygen is not installed; run scripts/install-deps docs"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

set(DOXYGEN_PROJECT_NAME "vennick-dat")
set(DOXYGEN_PROJECT_BRIEF "${PROJECT_DESCRIPTION}")
set(DOXYGEN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/docs)
set(DOXYGEN_GENERATE_HTML YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_QUIET YES)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_EXTRACT_STATIC NO)
set(DOXYGEN_SHOW_INCLUDE_FILES YES)
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/include)
set(DOXYGEN_SORT_MEMBER_DOCS NO)
set(DOXYGEN_MARKDOWN_SUPPORT YES)
# The first sentence of a /// block is its brief, shown in the class, file
# and member lists; without this only a one-line comment has one.
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/index.md)
# The topic pages label their headings with HTML anchors and link to them
# with Markdown links, which any Markdown renderer shows cleanly; the filter
# writes those as Doxygen's labels and references.
set(DOXYGEN_FILTER_PATTERNS "*.md=${PROJECT_SOURCE_DIR}/scripts/doxygen-markdown-filter")
set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/examples)
# fmt's formatter specialisations follow fmt's protocol; error.hpp says what
# they print.
set(DOXYGEN_EXCLUDE_SYMBOLS vennick::dat::detail detail fmt fmt::formatter)

file(GLOB VENNICK_DAT_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
doxygen_add_docs(docs
  ${PROJECT_SOURCE_DIR}/include/vennick/dat
  ${VENNICK_DAT_DOC_PAGES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Building the API reference in ${CMAKE_BINARY_DIR}/docs/html")

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_custom_command(TARGET docs POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-reference-html
            ${CMAKE_BINARY_DIR}/docs/html ${PROJECT_SOURCE_DIR}/include/vennick/dat
    COMMENT "Checking the API reference's pages"
    VERBATIM)
else()
  add_custom_command(TARGET docs POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E echo "docs: python3 is needed to check the pages"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
