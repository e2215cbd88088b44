# Checks of the sources themselves, registered as CTest tests: the C++ layout
# (.clang-format, scripts/check-format.sh) and clang-tidy over src/
# (.clang-tidy, scripts/check-tidy.sh, through the compile database).
option(BV_CHECK_FORMAT "Register the clang-format check (check_format) with CTest" OFF)
option(BV_CHECK_TIDY "Register the clang-tidy checks of src/ (check_tidy_*) with CTest; scripts/setup.sh turns it on" OFF)

if(BV_CHECK_FORMAT)
  add_test(NAME check_format COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-format.sh")
  set_tests_properties(check_format PROPERTIES TIMEOUT 300)
endif()

if(BV_CHECK_TIDY)
  # One test per folder of src/ (check_tidy_core_db for src/core/db), each
  # over the files directly in it on one core, so that ctest -j spreads the
  # work over the cores. The generated headers (build_config.h and the
  # embedded assets) must exist before clang-tidy reads the files that
  # include them: run it after the build.
  file(GLOB_RECURSE bv_tidy_sources RELATIVE "${PROJECT_SOURCE_DIR}/src" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/*.cpp")
  set(bv_tidy_folders)
  foreach(source IN LISTS bv_tidy_sources)
    get_filename_component(folder "${source}" DIRECTORY)
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    list(APPEND bv_tidy_folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES bv_tidy_folders)
  foreach(folder IN LISTS bv_tidy_folders)
    string(REPLACE "/" "_" name "${folder}")
    if(name STREQUAL ".")
      set(name "src")
    endif()
    add_test(NAME check_tidy_${name}
             COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-tidy.sh" "${PROJECT_BINARY_DIR}" "${folder}")
    # The limit only ends a hang.
    # COST: a minute or more each; started before the quick suites.
    set_tests_properties(check_tidy_${name} PROPERTIES TIMEOUT 1800 LABELS tidy ENVIRONMENT "BV_TIDY_JOBS=1" COST 50)
  endforeach()
endif()
