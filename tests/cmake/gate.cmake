# The credential gate raced across processes: tests/gate_race starts copies
# of itself that snapshot, commit and disconnect on one lock file at once.

add_executable(gate_race
  ${CMAKE_SOURCE_DIR}/tests/gate_race/gate_race.cpp
  ${CMAKE_SOURCE_DIR}/tests/gate_race/race-${platform_suffix}.cpp)
target_link_libraries(gate_race PRIVATE stridemark_core)
if(WIN32)
  target_link_options(gate_race PRIVATE -static)
  if(tests_can_run)
    add_test(NAME gate_race_wine COMMAND gate_race race 4 100)
    set_tests_properties(gate_race_wine PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 600)
  endif()
else()
  add_test(NAME gate_race COMMAND gate_race race 4 150)
  set_tests_properties(gate_race PROPERTIES TIMEOUT 300 LABELS tsan)
endif()
