# Precompiled standard library and Qt headers, shared between targets.
#
# A translation unit here is a few hundred lines of our own against about 150,000 of the
# standard library and Qt, and parsing those is about a third of its compile time; so every
# target of ours includes one of two precompiled headers, each compiled once and reused:
#
#   murmelot_pch_core     the standard library, Qt Core and Qt Network: the areas
#   murmelot_pch_widgets  the same and Qt Gui and Widgets: the views, the program, the tests
#                         and the benchmarks (everything above the areas that links the
#                         platform library), except a target that compiles against Qt Gui
#                         but not Widgets (the camera backend on Qt Multimedia and its
#                         tests): it takes the core header. With QApplication declared,
#                         Qt's qApp names it, and Qt Test's Gui helpers use qApp; under the
#                         undefined-behaviour sanitizer's type checks such a test would
#                         then need Qt Widgets at link time.
#
# GCC uses a precompiled header only where the macros it was made with are defined alike,
# so the hosts are made with no module macros (QT_*_LIB) of their own: the headers they hold
# test none of them. A target whose libraries bring macros or options the system headers
# test (the platform library's MIDI library brings -pthread, which defines _REENTRANT) keeps
# its own: the platform library makes its own from the same list; other such targets, and
# the stand-in tools that link only Qt Core, parse the headers as before. CMake adds -Winvalid-pch, so with -Werror a header that does not
# fit fails the build instead of going unnoticed.
#
# Only for GCC: Clang refuses a precompiled header made with other -D definitions, and
# other compilers build as before.

set(MURMELOT_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring>
    <deque> <functional> <limits> <map> <memory> <mutex> <optional> <span> <string> <thread>
    <utility> <vector>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir>
    <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonValue>
    <QtCore/QList> <QtCore/QMap> <QtCore/QMetaObject> <QtCore/QMetaType> <QtCore/QObject>
    <QtCore/QPointer> <QtCore/QProcess> <QtCore/QRegularExpression> <QtCore/QSet>
    <QtCore/QStandardPaths> <QtCore/QString> <QtCore/QStringList> <QtCore/QThread>
    <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUuid> <QtCore/QVariant>
    <QtNetwork/QHostAddress> <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket>)

set(MURMELOT_PCH_WIDGETS_HEADERS
    ${MURMELOT_PCH_CORE_HEADERS}
    <QtGui/QColor> <QtGui/QFont> <QtGui/QIcon> <QtGui/QImage> <QtGui/QPainter>
    <QtGui/QPainterPath> <QtGui/QPalette>
    <QtWidgets/QApplication> <QtWidgets/QComboBox> <QtWidgets/QDialog> <QtWidgets/QFrame>
    <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QMenu>
    <QtWidgets/QPushButton> <QtWidgets/QScrollArea> <QtWidgets/QScrollBar>
    <QtWidgets/QToolButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(MURMELOT_SHARED_PCH ON)
else()
    set(MURMELOT_SHARED_PCH OFF)
endif()

# Records one of our targets (murmelot_target_options calls this); the headers are handed
# out once every target and its libraries are known (murmelot_share_precompiled_headers).
function(murmelot_register_pch_candidate target)
    set_property(GLOBAL APPEND PROPERTY MURMELOT_PCH_CANDIDATES ${target})
endfunction()

# Sets <out> to TRUE when <target> reaches murmelot_platform through its libraries,
# <foreign_out> to TRUE when a library it compiles against (other than Qt's and ours)
# brings compile definitions or options, and <gui_only_out> to TRUE when it reaches Qt Gui
# but not Qt Widgets.
function(_murmelot_pch_scan target out foreign_out gui_only_out)
    set(pending ${target})
    set(seen "")
    set(platform FALSE)
    set(foreign FALSE)
    set(gui FALSE)
    set(widgets FALSE)
    set(first TRUE)
    list(LENGTH pending count)
    while(count GREATER 0)
        list(POP_FRONT pending item)
        list(LENGTH pending count)
        if(item IN_LIST seen)
            continue()
        endif()
        # Qt's modules bring their QT_*_LIB macros, which the headers held test nowhere; only
        # the Qt modules they pull in are followed, to see whether Gui and Widgets are reached.
        if(item MATCHES "^Qt6?::")
            list(APPEND seen ${item})
            if(item MATCHES "::Gui$")
                set(gui TRUE)
            elseif(item MATCHES "::Widgets$")
                set(widgets TRUE)
            endif()
            # A module another folder found is not visible here until it is found again.
            if(NOT TARGET ${item} AND item MATCHES "^Qt6?::([A-Za-z]+)$")
                find_package(Qt6 QUIET COMPONENTS ${CMAKE_MATCH_1})
            endif()
            if(TARGET ${item})
                get_target_property(qt_libs ${item} INTERFACE_LINK_LIBRARIES)
                foreach(lib IN LISTS qt_libs)
                    if(lib MATCHES "^Qt6?::")
                        list(APPEND pending ${lib})
                    endif()
                endforeach()
                list(LENGTH pending count)
            endif()
            continue()
        endif()
        if(NOT TARGET ${item})
            # An imported target of another folder (pkg_check_modules without GLOBAL) is
            # not visible here: count it as bringing flags. Plain library names bring none.
            if(item MATCHES "::")
                set(foreign TRUE)
            endif()
            continue()
        endif()
        list(APPEND seen ${item})
        if(item STREQUAL "murmelot_platform")
            set(platform TRUE)
        endif()
        get_target_property(aliased ${item} ALIASED_TARGET)
        if(aliased)
            list(APPEND pending ${aliased})
            list(LENGTH pending count)
            continue()
        endif()
        if(NOT item MATCHES "^murmelot_" AND NOT first)
            get_target_property(defs ${item} INTERFACE_COMPILE_DEFINITIONS)
            get_target_property(opts ${item} INTERFACE_COMPILE_OPTIONS)
            if(defs OR opts)
                set(foreign TRUE)
            endif()
        endif()
        # What the target compiles against: its own libraries, then what theirs pass on.
        get_target_property(type ${item} TYPE)
        set(libs "")
        if(first AND NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(libs ${item} LINK_LIBRARIES)
        else()
            get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
        endif()
        set(first FALSE)
        if(NOT libs)
            continue()
        endif()
        foreach(lib IN LISTS libs)
            # Generator expressions here name what is only linked ($<LINK_ONLY:…>, Qt's
            # resource objects); "::@…" marks libraries added from another folder.
            if(lib MATCHES "^(\\$<|::@)")
                continue()
            endif()
            list(APPEND pending ${lib})
        endforeach()
        list(LENGTH pending count)
    endwhile()
    set(${out} ${platform} PARENT_SCOPE)
    set(${foreign_out} ${foreign} PARENT_SCOPE)
    if(gui AND NOT widgets)
        set(${gui_only_out} TRUE PARENT_SCOPE)
    else()
        set(${gui_only_out} FALSE PARENT_SCOPE)
    endif()
endfunction()

function(_murmelot_add_pch_host name)
    cmake_parse_arguments(H "" "" "HEADERS;INCLUDE_MODULES" ${ARGN})
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Network)
    foreach(module IN LISTS H_INCLUDE_MODULES)
        # Only the headers' folders: the module's macros would have to be defined in every
        # target that reuses the header.
        target_include_directories(${name} SYSTEM PRIVATE
            $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
    target_compile_definitions(${name} PRIVATE
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
        QT_NO_FOREACH)
    target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

# Hands the precompiled headers to every recorded target. Call once, after every target
# and its libraries are defined.
function(murmelot_share_precompiled_headers)
    if(NOT MURMELOT_SHARED_PCH)
        return()
    endif()
    find_package(Qt6 REQUIRED COMPONENTS Gui Widgets)
    _murmelot_add_pch_host(murmelot_pch_core HEADERS ${MURMELOT_PCH_CORE_HEADERS})
    _murmelot_add_pch_host(murmelot_pch_widgets HEADERS ${MURMELOT_PCH_WIDGETS_HEADERS}
        INCLUDE_MODULES Gui Widgets)
    get_property(areas GLOBAL PROPERTY MURMELOT_LAYERS)
    list(TRANSFORM areas PREPEND murmelot_)
    get_property(targets GLOBAL PROPERTY MURMELOT_PCH_CANDIDATES)
    foreach(target IN LISTS targets)
        _murmelot_pch_scan(${target} links_platform foreign gui_only)
        if(target STREQUAL "murmelot_platform")
            target_precompile_headers(${target} PRIVATE ${MURMELOT_PCH_CORE_HEADERS})
        elseif(foreign)
            continue()
        elseif(target IN_LIST areas)
            target_precompile_headers(${target} REUSE_FROM murmelot_pch_core)
        elseif(links_platform)
            if(gui_only)
                target_precompile_headers(${target} REUSE_FROM murmelot_pch_core)
            else()
                target_precompile_headers(${target} REUSE_FROM murmelot_pch_widgets)
            endif()
            # A program's moc file is nearly always empty (its test includes its own moc
            # output), and GCC takes seconds to load a header this size even for an empty file.
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                get_target_property(binary_dir ${target} BINARY_DIR)
                set_source_files_properties(
                    "${binary_dir}/${target}_autogen/mocs_compilation.cpp"
                    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endif()
    endforeach()
endfunction()
