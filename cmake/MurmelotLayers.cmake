# One static library per source folder ("area"), each linking only the areas below it.
#
#   murmelot_add_area(<area> [DEPENDS <areas below…>] [VIEWS_ABOVE <areas…>])
#
# makes murmelot_<area> and records which folders its sources may include: its own, the
# areas it depends on and everything below those. DEPENDS names exactly the areas the
# area's core sources include (not its views'). VIEWS_ABOVE links nothing: it lets the
# area's views also include the named areas' views, app/ and what those areas may include,
# for views that sit above areas their core does not need (the settings pages).
# The architecture tests read that table (MURMELOT_LAYER_TABLE_FILE) and fail on an
# #include that reaches upwards or sideways, and on a dependency no core source uses.
set_property(GLOBAL PROPERTY MURMELOT_LAYERS "")
set_property(GLOBAL PROPERTY MURMELOT_WIDGET_HELPERS "")

function(murmelot_register_layer area)
    cmake_parse_arguments(L "" "" "DEPENDS;VIEWS_ABOVE" ${ARGN})
    set(allowed ${area})
    foreach(dep IN LISTS L_DEPENDS)
        get_property(dep_allowed GLOBAL PROPERTY MURMELOT_LAYER_${dep})
        if(NOT dep_allowed)
            message(FATAL_ERROR "area '${area}' depends on '${dep}', which is not defined yet")
        endif()
        list(APPEND allowed ${dep_allowed})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set(views_above "")
    foreach(above IN LISTS L_VIEWS_ABOVE)
        get_property(above_allowed GLOBAL PROPERTY MURMELOT_LAYER_${above})
        if(NOT above_allowed)
            message(FATAL_ERROR "area '${area}' has views above '${above}', which is not defined yet")
        endif()
        list(APPEND views_above ${above_allowed})
    endforeach()
    list(REMOVE_DUPLICATES views_above)
    set_property(GLOBAL PROPERTY MURMELOT_LAYER_${area} "${allowed}")
    set_property(GLOBAL PROPERTY MURMELOT_LAYER_DEPENDS_${area} "${L_DEPENDS}")
    set_property(GLOBAL PROPERTY MURMELOT_LAYER_VIEWS_${area} "${views_above}")
    set_property(GLOBAL APPEND PROPERTY MURMELOT_LAYERS ${area})
endfunction()

function(murmelot_add_area area)
    cmake_parse_arguments(A "" "" "DEPENDS;VIEWS_ABOVE" ${ARGN})
    murmelot_register_layer(${area} DEPENDS ${A_DEPENDS} VIEWS_ABOVE ${A_VIEWS_ABOVE})
    add_library(murmelot_${area} STATIC)
    target_include_directories(murmelot_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(murmelot_${area} PUBLIC Qt6::Core Qt6::Network)
    foreach(dep IN LISTS A_DEPENDS)
        target_link_libraries(murmelot_${area} PUBLIC murmelot_${dep})
    endforeach()
    murmelot_target_options(murmelot_${area})
endfunction()

# Writes the table once every area is defined, in lines
#   "<area>: <areas it may include…>"
#   "depends <area>: <areas it names in DEPENDS…>"
#   "views <area>: <areas whose views its views may include besides…>"   (VIEWS_ABOVE)
#   "helpers <folder>: <areas it may include…>"   (murmelot_add_widget_helpers)
function(murmelot_write_layer_table file)
    get_property(areas GLOBAL PROPERTY MURMELOT_LAYERS)
    set(text "")
    foreach(area IN LISTS areas)
        get_property(allowed GLOBAL PROPERTY MURMELOT_LAYER_${area})
        list(JOIN allowed " " allowed_text)
        string(APPEND text "${area}: ${allowed_text}\n")
        get_property(depends GLOBAL PROPERTY MURMELOT_LAYER_DEPENDS_${area})
        if(depends)
            list(JOIN depends " " depends_text)
            string(APPEND text "depends ${area}: ${depends_text}\n")
        endif()
        get_property(views GLOBAL PROPERTY MURMELOT_LAYER_VIEWS_${area})
        if(views)
            list(JOIN views " " views_text)
            string(APPEND text "views ${area}: ${views_text}\n")
        endif()
    endforeach()
    get_property(helpers GLOBAL PROPERTY MURMELOT_WIDGET_HELPERS)
    foreach(folder IN LISTS helpers)
        get_property(allowed GLOBAL PROPERTY MURMELOT_HELPERS_${folder})
        list(JOIN allowed " " allowed_text)
        string(APPEND text "helpers ${folder}: ${allowed_text}\n")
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
# in `ui/` subfolders (src/app/ui, …), the helpers they share in a folder of their own
# (murmelot_add_widget_helpers); the include check refuses a core source that includes a
# header of either.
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

# The Qt Widgets helpers that every area's views share, in src/<folder>:
#
#   murmelot_add_widget_helpers(<folder> DEPENDS <areas…>)
#
# makes murmelot_<folder> as murmelot_add_views does, and records the folder in the layer
# table: every view may include it, no core source may, and it includes nothing above the
# areas it depends on (no view, no area above them).
function(murmelot_add_widget_helpers folder)
    cmake_parse_arguments(H "" "" "DEPENDS" ${ARGN})
    murmelot_add_views(${folder} DEPENDS ${H_DEPENDS})
    set(allowed ${folder})
    foreach(dep IN LISTS H_DEPENDS)
        get_property(dep_allowed GLOBAL PROPERTY MURMELOT_LAYER_${dep})
        if(NOT dep_allowed)
            message(FATAL_ERROR "'${folder}' depends on '${dep}', which is not defined yet")
        endif()
        list(APPEND allowed ${dep_allowed})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set_property(GLOBAL PROPERTY MURMELOT_HELPERS_${folder} "${allowed}")
    set_property(GLOBAL APPEND PROPERTY MURMELOT_WIDGET_HELPERS ${folder})
endfunction()
