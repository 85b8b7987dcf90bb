# Golden files shared by the unit tests and e2e (tests/golden): the unit tests
# find them by the source tree's path. The Windows tests run under Wine, which
# shows the Unix root as drive Z:.
if(WIN32)
  set(golden_dir "Z:${CMAKE_SOURCE_DIR}/tests/golden")
else()
  set(golden_dir "${CMAKE_SOURCE_DIR}/tests/golden")
endif()
target_compile_definitions(stridemark_tests PRIVATE STRIDEMARK_GOLDEN_DIR="${golden_dir}")
