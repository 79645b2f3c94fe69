# One static library per source folder ("area"), each linking only the areas below it.
#
#   murmelot_add_area(<area> [DEPENDS <areas below…>])
#
# makes murmelot_<area> and records which folders its sources may include: its own, the
# areas it depends on and everything below those. The architecture tests read that table
# (MURMELOT_LAYER_TABLE_FILE) and fail on an #include that reaches upwards or sideways.
set_property(GLOBAL PROPERTY MURMELOT_LAYERS "")

function(murmelot_register_layer area)
    cmake_parse_arguments(L "" "" "DEPENDS" ${ARGN})
    set(allowed ${area})
    foreach(dep IN LISTS L_DEPENDS)
        get_property(dep_allowed GLOBAL PROPERTY MURMELOT_LAYER_${dep})
        if(NOT dep_allowed)
            message(FATAL_ERROR "area '${area}' depends on '${dep}', which is not defined yet")
        endif()
        list(APPEND allowed ${dep_allowed})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set_property(GLOBAL PROPERTY MURMELOT_LAYER_${area} "${allowed}")
    set_property(GLOBAL APPEND PROPERTY MURMELOT_LAYERS ${area})
endfunction()

function(murmelot_add_area area)
    cmake_parse_arguments(A "" "" "DEPENDS" ${ARGN})
    murmelot_register_layer(${area} DEPENDS ${A_DEPENDS})
    add_library(murmelot_${area} STATIC)
    target_include_directories(murmelot_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(murmelot_${area} PUBLIC Qt6::Core Qt6::Network)
    foreach(dep IN LISTS A_DEPENDS)
        target_link_libraries(murmelot_${area} PUBLIC murmelot_${dep})
    endforeach()
    murmelot_target_options(murmelot_${area})
endfunction()

# Writes the table as lines "<area>: <allowed areas…>" once every area is defined.
function(murmelot_write_layer_table file)
    get_property(areas GLOBAL PROPERTY MURMELOT_LAYERS)
    set(text "")
    foreach(area IN LISTS areas)
        get_property(allowed GLOBAL PROPERTY MURMELOT_LAYER_${area})
        list(JOIN allowed " " allowed_text)
        string(APPEND text "${area}: ${allowed_text}\n")
    endforeach()
    file(WRITE ${file} "${text}")
endfunction()

# Qt Widgets views over the core areas:
#
#   murmelot_add_views(<name> DEPENDS <areas…>)
#
# makes murmelot_<name>, a static library that links Qt Widgets and Qt Svg besides the
# areas it draws. A view library is not an area: it stays out of the layer table, so the
# architecture tests keep proving that every area is free of Qt Widgets. View sources live
# in `ui/` subfolders (src/app/ui, …); the include check refuses a core source that
# includes a header of such a folder.
function(murmelot_add_views name)
    cmake_parse_arguments(V "" "" "DEPENDS" ${ARGN})
    find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)
    add_library(murmelot_${name} STATIC)
    target_include_directories(murmelot_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(murmelot_${name} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Svg)
    foreach(dep IN LISTS V_DEPENDS)
        target_link_libraries(murmelot_${name} PUBLIC murmelot_${dep})
    endforeach()
    murmelot_target_options(murmelot_${name})
endfunction()
