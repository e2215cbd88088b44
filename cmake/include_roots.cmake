# The include roots of the host's layers (cmake/layers.cmake), through which
# the compiler itself refuses an upward include.
#
# At configure time each layer gets a folder <roots>/<layer>, laid out like
# the source folder, that holds one symbolic link per file: to every header
# of the layers it may reach, to every source file of its own, and to the
# generated headers every layer may use. A layer's library compiles its
# sources through those links and searches only its own root and the roots
# of the layers it links, all within its reach. A header of a layer above is
# simply not there, however the include is written: <app/app.h>,
# "app/app.h", or "../../app/app.h", which the compiler resolves against the
# folder of the including file's link, inside the root. (Compiling the
# sources in place would need GCC's -I- to stop that lookup beside the file,
# which Clang, and so clang-tidy, refuses.) The links are per file, never per
# folder: through a linked folder "core/../app/app.h" would walk back into
# the source folder. Headers end in .h, sources in .cpp.
#
# The roots are made anew at every configure step from lists globbed with
# CONFIGURE_DEPENDS, so a new, moved or removed file is picked up by the
# next build.
#
# Needs cmake/layers.cmake.

# bv_include_roots(<source dir> <roots dir> [<generated header>...])
# Makes the roots and sets, for each layer, BV_INCLUDE_ROOT_<layer> (its
# root) and BV_LAYER_SOURCES_<layer> (its source files, as links in it).
function(bv_include_roots source_dir roots_dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${source_dir}" "${source_dir}/*.h" "${source_dir}/*.cpp")
  foreach(layer ${BV_LAYERS})
    set(headers_${layer} "")
    set(sources_${layer} "")
  endforeach()
  foreach(file ${files})
    bv_layer_of("${file}" layer)
    if(NOT layer)
      continue()
    endif()
    if(file MATCHES "\\.h$")
      list(APPEND headers_${layer} "${file}")
    else()
      list(APPEND sources_${layer} "${file}")
    endif()
  endforeach()

  file(REMOVE_RECURSE "${roots_dir}")
  foreach(layer ${BV_LAYERS})
    set(root "${roots_dir}/${layer}")
    bv_layer_reach(${layer} reach)
    set(linked ${sources_${layer}})
    foreach(used ${reach})
      list(APPEND linked ${headers_${used}})
    endforeach()
    set(folders "${root}")
    foreach(file ${linked})
      get_filename_component(folder "${root}/${file}" DIRECTORY)
      list(APPEND folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    file(MAKE_DIRECTORY ${folders})
    foreach(file ${linked})
      file(CREATE_LINK "${source_dir}/${file}" "${root}/${file}" SYMBOLIC)
    endforeach()
    foreach(generated ${ARGN})
      get_filename_component(name "${generated}" NAME)
      file(CREATE_LINK "${generated}" "${root}/${name}" SYMBOLIC)
    endforeach()
    list(TRANSFORM sources_${layer} PREPEND "${root}/")
    set(BV_INCLUDE_ROOT_${layer} "${root}" PARENT_SCOPE)
    set(BV_LAYER_SOURCES_${layer} ${sources_${layer}} PARENT_SCOPE)
  endforeach()
  set(BV_INCLUDE_SOURCE_DIR "${source_dir}" PARENT_SCOPE)
endfunction()

# bv_use_include_root(<target> <layer>)
# The target's include folder, for itself and whoever links it, is the
# layer's root. Paths written into objects (debug information, __FILE__,
# std::source_location) name the file in the source folder, as the top
# level's -ffile-prefix-map shows it (./src/core/...), not its link.
function(bv_use_include_root target layer)
  set(root "${BV_INCLUDE_ROOT_${layer}}")
  if(NOT root)
    message(FATAL_ERROR "bv_use_include_root: no include root for layer '${layer}' (call bv_include_roots first)")
  endif()
  file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${BV_INCLUDE_SOURCE_DIR}")
  target_include_directories(${target} PUBLIC "${root}")
  target_compile_options(${target} PUBLIC "-ffile-prefix-map=${root}=./${shown}")
endfunction()
