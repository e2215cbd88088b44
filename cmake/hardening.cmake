# Debian's hardening flags for the program, its tools and its tests, as
# dpkg-buildflags gives them with every hardening feature on: the
# fortified C library functions, the stack protector, read-only relocations
# bound at start (relro, bind-now) and a position-independent program. Only
# those: the optimisation and debug flags stay the build type's, and no
# folder of this machine enters a flag. Off for the sanitizer builds, and
# the fortified functions only where the build optimises (glibc needs it).
option(BV_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(BV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT BV_HARDENING OR BV_SANITIZE)
  return()
endif()
if(NOT BV_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "BV_HARDENING needs dpkg-buildflags (dpkg-dev); -DBV_HARDENING=OFF builds without")
endif()
function(bv_hardening_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_BUILD_OPTIONS=
            ${BV_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
bv_hardening_flags(CPPFLAGS cppflags)
bv_hardening_flags(CFLAGS cflags)
bv_hardening_flags(LDFLAGS ldflags)
foreach(flag IN LISTS cppflags cflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${ldflags})
# PIE: compiled position-independent (CMAKE_POSITION_INDEPENDENT_CODE) and
# linked as such.
include(CheckPIESupported)
check_pie_supported()
set(BV_HARDENING_FLAGS ${cppflags} ${cflags} ${ldflags})
message(STATUS "Hardening flags: ${BV_HARDENING_FLAGS}")
