# The layers of the host and what each may use. One library per folder of
# src/; a layer may link, and include headers of, only the layers it uses
# (directly or through them). Data flows one way: upward links fail the
# configure step (bv_check_layer_links); upward includes fail to compile
# (cmake/include_roots.cmake) and fail the layering test
# (cmake/check_includes.cmake).
#
# Usable in a project and in script mode (cmake -P).

set(BV_LAYERS core platform platform_headless platform_gtk download updater share_sse ipc app main)
set(BV_LAYER_USES_core "")
set(BV_LAYER_USES_platform core)
set(BV_LAYER_USES_platform_headless platform)
set(BV_LAYER_USES_platform_gtk platform)
set(BV_LAYER_USES_download core)
set(BV_LAYER_USES_updater core)
set(BV_LAYER_USES_share_sse core)
set(BV_LAYER_USES_ipc download updater share_sse)
set(BV_LAYER_USES_app ipc platform)
set(BV_LAYER_USES_main app platform_gtk)

# The library of a layer (the program for main).
function(bv_layer_target layer out)
  if(layer STREQUAL "main")
    set(${out} brivane PARENT_SCOPE)
  else()
    set(${out} bv_${layer} PARENT_SCOPE)
  endif()
endfunction()

# Every layer `layer` may reach: itself and, transitively, what it uses.
function(bv_layer_reach layer out)
  set(reach ${layer})
  set(todo ${BV_LAYER_USES_${layer}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND todo ${BV_LAYER_USES_${next}})
    endif()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# The layer of a source file or include path below src/ ("core/db/db.h",
# "platform/gtk/x.cpp"); empty for paths outside the layers.
function(bv_layer_of path out)
  set(layer "")
  if(path MATCHES "^platform/(gtk|headless)/")
    set(layer platform_${CMAKE_MATCH_1})
  elseif(path MATCHES "^([a-z_]+)/")
    if(CMAKE_MATCH_1 IN_LIST BV_LAYERS)
      set(layer ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# The layers a table of rows "<name>: <layer> [<layer>...]" gives `name`
# (empty when no row names it).
function(bv_layers_in_table name out)
  set(layers "")
  foreach(row ${ARGN})
    if(row MATCHES "^${name}: (.+)$")
      string(REPLACE " " ";" layers "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${layers} PARENT_SCOPE)
endfunction()

# Places a target that is no layer's own library (a test program, a
# benchmark, a tool, a helper library) on the layers it is built on and links
# their libraries. It may then link only what those layers reach (several
# layers: what any of them reaches; a test of the application on the headless
# backend sits on app and platform_headless, as the program sits on app and
# platform_gtk). The layers are kept in the target's BV_LAYER property.
function(bv_link_layers target)
  foreach(layer ${ARGN})
    if(NOT layer IN_LIST BV_LAYERS OR layer STREQUAL "main")
      message(FATAL_ERROR "bv_link_layers(${target}): '${layer}' is no layer with a library")
    endif()
    bv_layer_target(${layer} library)
    target_link_libraries(${target} PRIVATE ${library})
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY BV_LAYER ${ARGN})
endfunction()

# Every target defined in `dir` and the folders below it.
function(bv_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    bv_targets_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The layers a target sits on: its layer for a layer's library, else its
# BV_LAYER property; empty for a target of the project placed nowhere and for
# anything that is no target of the project.
function(bv_layers_of_target target out)
  set(layers "")
  if(TARGET ${target})
    foreach(layer ${BV_LAYERS})
      bv_layer_target(${layer} library)
      if(target STREQUAL library)
        set(layers ${layer})
        break()
      endif()
    endforeach()
    if(NOT layers)
      get_target_property(placed ${target} BV_LAYER)
      if(placed)
        set(layers ${placed})
      endif()
    endif()
  endif()
  set(${out} ${layers} PARENT_SCOPE)
endfunction()

# Fails the configure step when a target of the project links a layer it
# may not reach: a layer's library a layer above its own, any other target
# a layer above the layers it was placed on (bv_link_layers, BV_LAYER), and
# a target placed on no layer any layer at all. Deferred to the end of the
# top folder, so it sees the targets of every folder.
function(bv_check_layer_links)
  set(libraries "")
  foreach(layer ${BV_LAYERS})
    bv_layer_target(${layer} library)
    if(TARGET ${library})
      list(APPEND libraries ${library})
    endif()
  endforeach()
  if(NOT libraries)
    # The table is read in a folder below the top one: it cannot check a thing.
    message(FATAL_ERROR "bv_check_layer_links sees no layer's library: include cmake/layers.cmake "
                        "in the top folder, where the check runs")
  endif()
  bv_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(upward "")
  set(unplaced "")
  set(unknown "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    bv_layers_of_target(${target} layers)
    set(reach "")
    foreach(layer ${layers})
      if(NOT layer IN_LIST BV_LAYERS)
        string(APPEND unknown "\n  ${target}: BV_LAYER names '${layer}'")
        continue()
      endif()
      bv_layer_reach(${layer} more)
      list(APPEND reach ${more})
    endforeach()
    list(REMOVE_DUPLICATES reach)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
    list(FILTER links EXCLUDE REGEX "^::@")  # markers of links made from another folder
    list(REMOVE_DUPLICATES links)
    foreach(link ${links})
      bv_layers_of_target(${link} used)
      if(NOT used)
        continue()
      endif()
      if(NOT layers)
        list(JOIN used ", " used_text)
        string(APPEND unplaced "\n  ${target} links ${link} (layer ${used_text}) but is placed on no layer")
        continue()
      endif()
      foreach(layer ${used})
        if(NOT layer IN_LIST reach)
          list(JOIN layers ", " own)
          list(JOIN reach ", " allowed)
          string(APPEND upward "\n  ${target} links ${link}: layer ${own} may use only ${allowed}")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(text "")
  if(upward)
    string(APPEND text "Upward link between the host's layers (cmake/layers.cmake):${upward}\n")
  endif()
  if(unplaced)
    string(APPEND text "Link into the host's layers from a target on no layer; place it with "
                      "bv_link_layers (cmake/layers.cmake) or, for a test folder, in the table of "
                      "tests/CMakeLists.txt:${unplaced}\n")
  endif()
  if(unknown)
    list(JOIN BV_LAYERS ", " names)
    string(APPEND text "A target placed on no layer of the host (the layers: ${names}):${unknown}\n")
  endif()
  if(text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
