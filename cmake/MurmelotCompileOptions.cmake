# Warnings and sanitizers for the project's own targets. Third-party code is never
# compiled with these flags, so only call murmelot_target_options() on our targets.

if(MURMELOT_SANITIZER STREQUAL "address")
    # Undefined behaviour stops the program. A wrong dynamic type stops it through
    # UBSAN_OPTIONS halt_on_error=1 instead, so that the one run where that check cannot work
    # (a descriptor shortage, tests/network/CMakeLists.txt) may go on past its false reports.
    set(MURMELOT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                                 -fno-sanitize-recover=undefined -fsanitize-recover=vptr)
elseif(MURMELOT_SANITIZER STREQUAL "thread")
    set(MURMELOT_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT MURMELOT_SANITIZER STREQUAL "")
    message(FATAL_ERROR "MURMELOT_SANITIZER must be empty, 'address' or 'thread'")
endif()

if(MURMELOT_SANITIZER_FLAGS)
    # Applied globally so every object (and the link) agrees on the runtime.
    add_compile_options(${MURMELOT_SANITIZER_FLAGS})
    add_link_options(${MURMELOT_SANITIZER_FLAGS})
endif()

# Linking the ~190 programs (the tests, the benchmarks) is a large share of a build; lld
# links them several times faster than the default linker. Used where the toolchain has it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MURMELOT_HAVE_LLD)
if(MURMELOT_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

function(murmelot_target_options target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    target_compile_definitions(${target} PRIVATE
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
        QT_NO_FOREACH)
    murmelot_register_pch_candidate(${target})
endfunction()
