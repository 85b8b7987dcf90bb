# The credential store against real stores. These tests write the shared
# entry, so they run only against throwaway stores: a private gnome-keyring
# on Linux, a Wine prefix inside the build tree for Windows builds (never a
# native Windows run, which would reach the user's own Credential Manager).
if(WIN32)
  if(CMAKE_HOST_UNIX)
    if(tests_can_run)
      test_environment(keystore_credential_manager ENVIRONMENTS keyring COMMAND stridemark_tests)
      set_tests_properties(keystore_credential_manager PROPERTIES
        ENVIRONMENT
          "STRIDEMARK_TEST_KEYRING=1;WINEDEBUG=-all;WINEPREFIX=${CMAKE_BINARY_DIR}/wine-keystore"
        TIMEOUT 300)
    endif()
  endif()
else()
  # Label distro: scripts/debian13.sh runs it against Debian 13's libsecret.
  test_environment(keystore_secret_service ENVIRONMENTS keyring gnome_keyring
    COMMAND ${CMAKE_SOURCE_DIR}/tests/keyring/with_keyring.sh ${test_runner} $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_secret_service PROPERTIES TIMEOUT 120 LABELS distro)

  # The login keyring locked, with an unlock prompt that waits on a private
  # display like a desktop's; each case with a keyring of its own.
  # 77: Xvfb, xdotool or zenity is not installed.
  test_environment(keystore_locked ENVIRONMENTS locked_keyring EACH_CASE
    COMMAND ${CMAKE_SOURCE_DIR}/tests/dialogs/with_xvfb.sh
      ${CMAKE_SOURCE_DIR}/tests/keyring/with_keyring.sh --display $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_locked PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)

  # Label keyrings: only the keyrings lane (tests/keyring/run.sh) runs
  # these. KeePassXC asking before a read or a deletion (its defaults), each
  # case with a database of its own.
  test_environment(keystore_keepassxc_confirm ENVIRONMENTS keepassxc_confirm EACH_CASE
    COMMAND ${CMAKE_SOURCE_DIR}/tests/dialogs/with_xvfb.sh
      ${CMAKE_SOURCE_DIR}/tests/keyring/with_keepassxc.sh --confirm $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_keepassxc_confirm PROPERTIES TIMEOUT 300 LABELS keyrings)
  # No Secret Service on the bus at all; and one the bus starts on the first
  # call, each case on a bus of its own where it has not started yet.
  test_environment(keystore_no_secret_service ENVIRONMENTS no_secret_service
    COMMAND ${CMAKE_SOURCE_DIR}/tests/keyring/with_bus.sh $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_no_secret_service PROPERTIES TIMEOUT 120 LABELS keyrings)
  test_environment(keystore_activated_secret_service ENVIRONMENTS activated_secret_service EACH_CASE
    COMMAND ${CMAKE_SOURCE_DIR}/tests/keyring/with_bus.sh --activate $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_activated_secret_service PROPERTIES TIMEOUT 120 LABELS keyrings)

  # The same through the server: end of input while the prompt waits.
  add_test(NAME keystore_locked_server
    COMMAND ${CMAKE_SOURCE_DIR}/tests/dialogs/with_xvfb.sh
      ${CMAKE_SOURCE_DIR}/tests/keyring/with_keyring.sh --display
      ${CMAKE_SOURCE_DIR}/tests/keyring/locked_server.sh $<TARGET_FILE:stridemark>)
  # The abandoned prompt call is left on purpose; a leak scan at exit would
  # only slow the exit this measures.
  set_tests_properties(keystore_locked_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

  # libsecret is loaded on first use; linking it would put GLib and GIO into
  # every start of the server.
  add_test(NAME keystore_libsecret_not_linked
    COMMAND sh -c "! readelf -d \"$0\" | grep -q 'libsecret\\|libglib\\|libgio'"
      $<TARGET_FILE:stridemark>)
endif()

# A Secret Service that answers a deletion with a prompt, as KeePassXC does
# by default (tests/fake_secret_service), on a private session bus.
if(NOT WIN32)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(fake_secret_service
    ${CMAKE_SOURCE_DIR}/tests/fake_secret_service/fake_secret_service.c)
  # Without sanitizers: GLib keeps its allocations until exit.
  set_property(TARGET fake_secret_service PROPERTY COMPILE_OPTIONS "")
  set_property(TARGET fake_secret_service PROPERTY LINK_OPTIONS "")
  target_link_libraries(fake_secret_service PRIVATE PkgConfig::GIO)
  add_dependencies(stridemark_tests fake_secret_service)
  test_environment(keystore_prompting_service ENVIRONMENTS prompting_service
    COMMAND dbus-run-session -- $<TARGET_FILE:fake_secret_service> $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_prompting_service PROPERTIES TIMEOUT 60)
  # One whose locked collection hides its items, as KeePassXC's databases do.
  test_environment(keystore_hiding_service ENVIRONMENTS hiding_service
    COMMAND dbus-run-session -- $<TARGET_FILE:fake_secret_service> --hiding
      $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_hiding_service PROPERTIES TIMEOUT 60)
  # One that refuses a client's first session, as kwalletd 5 refuses a few.
  test_environment(keystore_refusing_service ENVIRONMENTS refusing_service
    COMMAND dbus-run-session -- $<TARGET_FILE:fake_secret_service> --refuse-first-session
      $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(keystore_refusing_service PROPERTIES TIMEOUT 60)
endif()
