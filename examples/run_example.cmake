# Runs an example on an archive; fails unless it exits with 0, writes nothing
# to standard error and its output matches EXPECTED (a CMake regex).
#
#   cmake -D EXAMPLE=path -D ARCHIVE=path -D EXPECTED=regex -P run_example.cmake
execute_process(COMMAND ${EXAMPLE} ${ARCHIVE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${EXAMPLE} ${ARCHIVE} exited with ${status}:\n${err}")
endif()
if(NOT out MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${EXAMPLE} ${ARCHIVE} printed:\n${out}\nwhich does not match:\n${EXPECTED}")
endif()
