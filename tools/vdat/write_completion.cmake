# Writes `vdat --bash-completion` to OUTPUT (a custom command cannot
# redirect standard output portably).
execute_process(COMMAND ${VDAT} --bash-completion OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${VDAT} --bash-completion failed: ${status}")
endif()
