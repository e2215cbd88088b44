# Checks of the sources themselves, registered as CTest tests: the C++ layout
# (.clang-format, scripts/check-format.sh) and clang-tidy over src/
# (.clang-tidy, scripts/check-tidy.sh, through the compile database).
option(BV_CHECK_FORMAT "Register the clang-format check (check_format) with CTest" OFF)
option(BV_CHECK_TIDY "Register the clang-tidy check of src/ (check_tidy) with CTest" OFF)

if(BV_CHECK_FORMAT)
  add_test(NAME check_format COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-format.sh")
  set_tests_properties(check_format PROPERTIES TIMEOUT 300)
endif()

if(BV_CHECK_TIDY)
  # The generated headers (build_config.h and the embedded assets) must exist
  # before clang-tidy reads the files that include them: run it after the build.
  add_test(NAME check_tidy COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-tidy.sh" "${PROJECT_BINARY_DIR}")
  # Minutes of work spread over the cores; the limit only ends a hang.
  set_tests_properties(check_tidy PROPERTIES TIMEOUT 1800 PROCESSORS 4 ENVIRONMENT "BV_TIDY_JOBS=4")
endif()
