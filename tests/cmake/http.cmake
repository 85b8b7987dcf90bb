# HTTP client tests against the fake Garmin server (tests/fake_garmin).
# The unit run skips them; these entries start the fake and run them.

target_sources(stridemark_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fake_garmin.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/platform-${platform_suffix}.cpp)

find_program(STRIDEMARK_NODE node)
set(with_fake ${CMAKE_SOURCE_DIR}/tests/fake_garmin/with_fake.sh)
if(STRIDEMARK_NODE)
  if(NOT WIN32)
    add_test(NAME http_fake COMMAND sh ${with_fake} $<TARGET_FILE:stridemark_tests> --gtest_filter=Http*)
  else()
    find_program(STRIDEMARK_WINE wine)
    if(STRIDEMARK_WINE)
      add_test(NAME http_fake_wine
               COMMAND sh ${with_fake} ${STRIDEMARK_WINE} $<TARGET_FILE:stridemark_tests> --gtest_filter=Http*)
      set_tests_properties(http_fake_wine PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
    endif()
  endif()
endif()
