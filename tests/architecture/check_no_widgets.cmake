# Fails when LIBRARY references any Qt Widgets symbol (QWidget, QApplication, …).
execute_process(COMMAND ${NM} -C --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(QWidget|QApplication|QMainWindow|QDialog|QAbstractButton)[^\n]*"
       hits "${symbols}")
if(hits)
    list(JOIN hits "\n" text)
    message(FATAL_ERROR "${LIBRARY} uses Qt Widgets:\n${text}")
endif()
message(STATUS "${LIBRARY}: no Qt Widgets symbols")
