# Fails when a core source under SRC_DIR includes a header of an area its own area may not use
# (views under a `ui/` folder may include any area's core),
# includes one of ours without its folder, or, outside a `ui/` folder, includes a view
# header (one under a `ui/` folder: views link Qt Widgets, the core never does).
# A view (under `<area>/ui/`) includes no header of app/ and no other area's views, unless
# its area may include that area or has its views above it: the shared widget helpers live
# in widgets/, beneath every view. The windows in app/ui assemble every area's views and may
# include them all.
# The widget helpers' folder is no area: every view may include it, no core source may, and
# it includes no view and no area above those it depends on.
# Also fails when a source outside src/app, view or not, includes the composition root's
# header or names its class: src/app builds the windows and hands each view the
# collaborators it uses, so nothing else depends on the whole root.
# And fails when an area depends on an area that none of its core sources includes: what
# only its views use is no dependency of its core library.
#   cmake -DSRC_DIR=<src> -DLAYER_TABLE=<file> -P check_includes.cmake
# LAYER_TABLE has one line per area, "<area>: <areas it may include…>" (its own included),
# and may add "depends <area>: <areas it depends on…>", "views <area>: <areas whose views
# its views may include…>" and "helpers <folder>: <areas it may include…>".
# Includes of folders that are not areas (Qt, system headers) are not checked.
file(STRINGS ${LAYER_TABLE} lines)
set(areas "")
set(helpers "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z_]+): (.*)$")
        set(area ${CMAKE_MATCH_1})
        string(REPLACE " " ";" allowed_${area} "${CMAKE_MATCH_2}")
        list(APPEND areas ${area})
    elseif(line MATCHES "^depends ([a-z_]+): (.*)$")
        string(REPLACE " " ";" depends_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^views ([a-z_]+): (.*)$")
        string(REPLACE " " ";" views_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^helpers ([a-z_]+): (.*)$")
        set(folder ${CMAKE_MATCH_1})
        string(REPLACE " " ";" allowed_${folder} "${CMAKE_MATCH_2}")
        list(APPEND helpers ${folder})
    endif()
endforeach()
if(NOT areas)
    message(FATAL_ERROR "no areas in ${LAYER_TABLE}")
endif()

# The composition root: its folder, its header and its class.
set(root_area app)
set(root_header "app/app_services.h")
set(root_class AppServices)

set(violations "")
foreach(area IN LISTS areas helpers)
    set(is_helper FALSE)
    list(FIND helpers ${area} helper_index)
    if(helper_index GREATER -1)
        set(is_helper TRUE)
    endif()
    set(used_${area} "")
    file(GLOB_RECURSE sources RELATIVE ${SRC_DIR}
         ${SRC_DIR}/${area}/*.h ${SRC_DIR}/${area}/*.cpp)
    foreach(source IN LISTS sources)
        set(outside_root TRUE)
        if(source MATCHES "^${root_area}/")
            set(outside_root FALSE)
        endif()
        if(outside_root)
            file(STRINGS ${SRC_DIR}/${source} names
                 REGEX "(^|[^A-Za-z0-9_])${root_class}([^A-Za-z0-9_]|$)")
            if(names)
                list(APPEND violations
                     "  src/${source}: names ${root_class} (the composition root outside src/${root_area})")
            endif()
        endif()
        file(STRINGS ${SRC_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(inc IN LISTS includes)
            set(includes_helper FALSE)
            if(inc MATCHES "\"([a-z_]+)/")
                list(FIND helpers ${CMAKE_MATCH_1} helper_index)
                if(helper_index GREATER -1)
                    set(includes_helper TRUE)
                endif()
            endif()
            if(NOT inc MATCHES "\"[^\"]*/")
                string(STRIP "${inc}" inc)
                list(APPEND violations "  src/${source}: ${inc} (include with its folder)")
            elseif(inc MATCHES "\"[a-z_]+/ui/[^\"]*\"" AND NOT source MATCHES "/ui/")
                string(STRIP "${inc}" inc)
                list(APPEND violations "  src/${source}: ${inc} (a view header outside the views)")
            elseif(NOT is_helper AND NOT source MATCHES "/ui/" AND includes_helper)
                string(STRIP "${inc}" inc)
                list(APPEND violations
                     "  src/${source}: ${inc} (a widget helper outside the views)")
            elseif(outside_root AND inc MATCHES "\"${root_header}\"")
                string(STRIP "${inc}" inc)
                list(APPEND violations
                     "  src/${source}: ${inc} (the composition root outside src/${root_area})")
            elseif(source MATCHES "/ui/")
                # Views of every area are one library over the whole core (murmelot_ui,
                # linking the composition root): a view may include any area's core and the
                # widget helpers, but app/ and other areas' views only from an area above
                # them or below its views.
                if(NOT area STREQUAL root_area AND inc MATCHES "\"([a-z_]+)/(ui/)?[^\"]*\"")
                    set(target ${CMAKE_MATCH_1})
                    set(is_view_header FALSE)
                    if(CMAKE_MATCH_2)
                        set(is_view_header TRUE)
                    endif()
                    list(FIND allowed_${area} ${target} is_allowed)
                    if(is_allowed EQUAL -1)
                        list(FIND views_${area} ${target} is_allowed)
                    endif()
                    if((is_view_header OR target STREQUAL root_area)
                       AND NOT target STREQUAL area AND is_allowed EQUAL -1)
                        string(STRIP "${inc}" inc)
                        list(APPEND violations
                             "  src/${source}: ${inc} (a view of ${area} includes app/ or the views of an area not below it: shared widget helpers belong in widgets/)")
                    endif()
                endif()
            elseif(inc MATCHES "\"([a-z_]+)/[^\"]*\"")
                set(target ${CMAKE_MATCH_1})
                list(FIND areas ${target} is_area)
                list(FIND allowed_${area} ${target} is_allowed)
                if(is_area GREATER -1 AND is_allowed EQUAL -1)
                    string(STRIP "${inc}" inc)
                    list(JOIN allowed_${area} ", " may)
                    list(APPEND violations
                         "  src/${source}: ${inc} (${area} may include only: ${may})")
                endif()
                if(is_area GREATER -1)
                    list(APPEND used_${area} ${target})
                endif()
            endif()
        endforeach()
    endforeach()
    # Each dependency the area declares is one its core sources include; a view's includes
    # do not count, as the views are linked on their own.
    foreach(dep IN LISTS depends_${area})
        list(FIND used_${area} ${dep} is_used)
        if(is_used EQUAL -1)
            list(APPEND violations
                 "  src/${area}/CMakeLists.txt: DEPENDS ${dep}, which no core source of ${area} includes")
        endif()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n" text)
    message(FATAL_ERROR "includes across the layers:\n${text}")
endif()
list(LENGTH areas count)
message(STATUS "includes of ${count} areas and their dependencies follow the layers")
