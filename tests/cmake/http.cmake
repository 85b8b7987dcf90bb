# HTTP client tests against the fake Garmin server (tests/fake_garmin).
# The fake needs node: without it these entries fail, saying so, rather
# than vanish.

set(with_fake ${CMAKE_SOURCE_DIR}/tests/fake_garmin/with_fake.sh)
if(tests_can_run)
  if(NOT WIN32)
    # Label distro: scripts/debian13.sh runs it against Debian 13's libcurl;
    # tsan: the ThreadSanitizer lane runs it.
    test_environment(http_fake ENVIRONMENTS fake_garmin
      COMMAND sh ${with_fake} ${test_runner} $<TARGET_FILE:stridemark_tests>)
    set_tests_properties(http_fake PROPERTIES LABELS "distro;tsan")
  else()
    test_environment(http_fake_wine ENVIRONMENTS fake_garmin
      COMMAND sh ${with_fake} ${test_runner} $<TARGET_FILE:stridemark_tests>)
    set_tests_properties(http_fake_wine PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
    # Once more judging answers as a WinHTTP that decompresses does (Windows
    # 8.1 and later); Wine's refuses the option itself.
    test_environment(http_fake_decoding_wine ENVIRONMENTS fake_garmin
      COMMAND sh ${with_fake} ${test_runner} $<TARGET_FILE:stridemark_tests>)
    set_tests_properties(http_fake_decoding_wine PROPERTIES
      ENVIRONMENT "STRIDEMARK_TEST_ASSUME_DECODING=1;WINEDEBUG=-all")
  endif()
endif()

# A name lookup that never ends in time: tests/slow_lookup is preloaded so
# that getaddrinfo takes six seconds for one test name. The shim is built
# without sanitizers; ASan only has to accept that it is not loaded first.
if(NOT WIN32)
  add_library(slow_lookup SHARED ${CMAKE_SOURCE_DIR}/tests/slow_lookup/slow_lookup.c)
  set_property(TARGET slow_lookup PROPERTY COMPILE_OPTIONS "")
  set_property(TARGET slow_lookup PROPERTY LINK_OPTIONS "")
  target_link_libraries(slow_lookup PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(stridemark_tests slow_lookup)
  test_environment(http_slow_lookup ENVIRONMENTS slow_lookup COMMAND stridemark_tests)
  set_tests_properties(http_slow_lookup PROPERTIES
    ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:slow_lookup>;ASAN_OPTIONS=verify_asan_link_order=0"
    TIMEOUT 120)
endif()
