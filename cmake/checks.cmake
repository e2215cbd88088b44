# Checks of the sources themselves, registered as CTest tests: the C++ layout
# (.clang-format, scripts/check-format.sh).
option(BV_CHECK_FORMAT "Register the clang-format check (check_format) with CTest" OFF)

if(BV_CHECK_FORMAT)
  add_test(NAME check_format COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-format.sh")
  set_tests_properties(check_format PROPERTIES TIMEOUT 300)
endif()

