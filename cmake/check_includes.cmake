# Checks that every include below a source folder follows the layers of
# cmake/layers.cmake: a file of one layer includes headers only of the
# layers it may reach. The compiler refuses an upward include in every file
# it compiles (cmake/include_roots.cmake); this also sees the headers that no
# source file of their own layer includes.
#   cmake -DSOURCE_DIR=<src> -P cmake/check_includes.cmake
# Prints every upward include and fails when there is one. A quoted include
# is looked up beside the including file first, as the compiler does
# ("../../app/app.h", "frames.h"), then below the source folder; an angle
# include only below the source folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_includes: SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(problems "")
set(checked 0)
foreach(file ${files})
  bv_layer_of("${file}" layer)
  if(NOT layer)
    continue()
  endif()
  bv_layer_reach(${layer} reach)
  list(JOIN reach ", " allowed)
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(written "${CMAKE_MATCH_1}")
      set(included "${written}")
      cmake_path(SET beside NORMALIZE "${folder}/${written}")
      if(EXISTS "${SOURCE_DIR}/${beside}")
        set(included "${beside}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(included "${CMAKE_MATCH_1}")
      set(written "<${included}>")
    else()
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    bv_layer_of("${included}" used)
    if(used AND NOT used IN_LIST reach)
      string(APPEND problems "\n  ${file} includes ${written}: layer ${layer} may use only ${allowed}")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Upward include between the host's layers:${problems}")
endif()
message(STATUS "check_includes: ${checked} includes follow the layers")
