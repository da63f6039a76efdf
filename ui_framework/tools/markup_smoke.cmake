# Loads one markup file as a layout and as a resource document; fails only when the tool
# crashes (a refusal with a message is an answer).
foreach(mode layout res)
  if(mode STREQUAL "layout")
    execute_process(COMMAND ${TOOL} --root ${ROOT} ${FILE} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
  else()
    execute_process(COMMAND ${TOOL} --root ${ROOT} --res ${FILE} ${FILE} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
  endif()
  if(NOT rc MATCHES "^[0-3]$")
    message(FATAL_ERROR "${FILE} (${mode}): ${rc}\n${err}")
  endif()
endforeach()
