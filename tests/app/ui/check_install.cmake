# Installs the build into a fresh prefix and fails unless the program, its gesture and speech
# modules, its resources, the desktop entry and the icon land where a Linux desktop and the
# program look for them.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
set(missing "")
foreach(path bin/murmelot lib/murmelot/libmurmelot-gesture.so
             lib/murmelot/libmurmelot-pocketsphinx.so share/murmelot/symbol_catalog.json
             share/applications/murmelot.desktop
             share/icons/hicolor/scalable/apps/murmelot.svg)
    if(NOT EXISTS ${PREFIX}/${path})
        list(APPEND missing ${path})
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "not installed under ${PREFIX}: ${missing}")
endif()
file(READ ${PREFIX}/share/applications/murmelot.desktop entry)
if(NOT entry MATCHES "\nExec=murmelot\n" OR NOT entry MATCHES "\nIcon=murmelot\n")
    message(FATAL_ERROR "the desktop entry does not start murmelot with its icon")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed and found under ${PREFIX}")
