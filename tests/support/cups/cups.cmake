# A print server of the tests' own (cupsd-fixture): started once before the tests that need
# it and stopped by its PID after the last of them. Its raw queue "orvix_raw" is the default
# destination and files every job in ${ORVIX_CUPS_DIR}/capture.
#
#   orvix_require_cups(<test>...)   those tests wait for the server and reach it through
#                                   CUPS_SERVER; LPDEST and PRINTER are unset for them.
# Its folder holds the server's socket, so it lies under /tmp beside the tests' runtime
# folders, short whatever the depth of the build tree.
set(ORVIX_CUPS_DIR ${ORVIX_TEST_RUNTIME_ROOT}-cups)
set(_cups_fixture ${CMAKE_CURRENT_LIST_DIR}/cupsd-fixture)
set(_cups_home ${CMAKE_BINARY_DIR}/tests/cups-home)

add_test(NAME orvix_cups_start COMMAND ${_cups_fixture} start ${ORVIX_CUPS_DIR})
add_test(NAME orvix_cups_stop COMMAND ${_cups_fixture} stop ${ORVIX_CUPS_DIR})
set_tests_properties(orvix_cups_start PROPERTIES FIXTURES_SETUP orvix_cups TIMEOUT 120)
set_tests_properties(orvix_cups_stop PROPERTIES FIXTURES_CLEANUP orvix_cups TIMEOUT 120)
foreach(_test orvix_cups_start orvix_cups_stop)
  set_tests_properties(${_test} PROPERTIES
    ENVIRONMENT "HOME=${_cups_home}"
    ENVIRONMENT_MODIFICATION "LPDEST=unset:;PRINTER=unset:;CUPS_SERVER=unset:")
endforeach()

function(orvix_require_cups)
  foreach(_test ${ARGN})
    set_property(TEST ${_test} APPEND PROPERTY FIXTURES_REQUIRED orvix_cups)
    set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT
      "CUPS_SERVER=${ORVIX_CUPS_DIR}/cups.sock" "ORVIX_CUPS_DIR=${ORVIX_CUPS_DIR}"
      "ORVIX_CUPS_FIXTURE=${_cups_fixture}")
    set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "LPDEST=unset:" "PRINTER=unset:")
  endforeach()
endfunction()
