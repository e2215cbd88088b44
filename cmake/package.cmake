# The Debian package build/brivane_<version>_amd64.deb, built with the
# program and its update install step by scripts/package-deb.sh (validated desktop entry and metainfo,
# hicolor icons, dependencies from dpkg-shlibdeps). Needs the packaging tools
# of scripts/packages.txt; without them the package is not built. A new
# commit rebuilds it: its dates are the commit's time.
find_program(BV_DPKG_DEB dpkg-deb)
find_program(BV_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BV_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(BV_APPSTREAMCLI appstreamcli)
if(NOT TARGET brivane OR NOT TARGET brivane-install-update OR NOT BV_DPKG_DEB OR NOT BV_DPKG_SHLIBDEPS OR NOT BV_DESKTOP_FILE_VALIDATE OR NOT BV_APPSTREAMCLI)
  message(STATUS "Debian package skipped: needs the brivane target, dpkg-deb, dpkg-shlibdeps, desktop-file-validate, appstreamcli")
  return()
endif()
set(BV_DEB_FILE ${CMAKE_BINARY_DIR}/brivane_${PROJECT_VERSION}_amd64.deb)
file(GLOB BV_DEB_INPUTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/* ${PROJECT_SOURCE_DIR}/icons/hicolor/*.png)
add_custom_command(OUTPUT ${BV_DEB_FILE}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-deb.sh $<TARGET_FILE:brivane> $<TARGET_FILE:brivane-install-update>
          ${PROJECT_VERSION} ${BV_DEB_FILE}
  DEPENDS brivane brivane-install-update ${PROJECT_SOURCE_DIR}/scripts/package-deb.sh ${BV_DEB_INPUTS} ${BV_COMMIT_STAMP}
  COMMENT "Packaging ${BV_DEB_FILE}"
  VERBATIM)
add_custom_target(deb ALL DEPENDS ${BV_DEB_FILE})
add_dependencies(deb bv_commit_stamp)
