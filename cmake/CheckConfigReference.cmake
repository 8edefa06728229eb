# Fails when the committed configuration reference differs from the one the program's table of
# keys gives. -DGENERATOR=<velloran_config_reference> -DCOMMITTED=<docs/configuration.md>
# -DOUTPUT=<scratch file>
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velloran_config_reference failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUTPUT}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the page the table of keys gives: run "
                      "'cmake --build <build folder> --target configuration-reference' and commit it")
endif()
