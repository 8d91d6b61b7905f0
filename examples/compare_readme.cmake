# Fails unless the README's code block under the line
# "<!-- example: NAME -->" (NAME being the example's file name) is the
# example file, character for character.
#
#   cmake -D README=path -D EXAMPLE=path -P compare_readme.cmake
get_filename_component(name "${EXAMPLE}" NAME)
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)

set(marker "<!-- example: ${name} -->\n```cpp\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no code block after the line <!-- example: ${name} -->")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} shown)

if(NOT shown STREQUAL example)
  message(FATAL_ERROR "The README's copy of examples/${name} differs from the file; copy the file into the "
                      "README's code block.")
endif()
