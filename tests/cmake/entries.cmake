# The entries above checked against the tests the test program holds
# (tests/check_entries.cmake): no filter that selects nothing, no test that
# no entry runs, no case missing from a list of cases.
if(tests_can_run)
  add_test(NAME test_entries
    COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
      -DTESTS=$<TARGET_FILE:stridemark_tests> "-DRUNNER=${test_runner}"
      -P ${CMAKE_SOURCE_DIR}/tests/check_entries.cmake)
  set_tests_properties(test_entries PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 120)
endif()
