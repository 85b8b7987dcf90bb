# The count every lane ends with (tests/summary.sh), checked itself: a skip
# is not a pass, and an unexpected one fails.
if(NOT WIN32)
  add_test(NAME summary_counts COMMAND ${CMAKE_SOURCE_DIR}/tests/summary_test.sh)
endif()
