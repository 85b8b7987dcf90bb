# Desktop dialog tests that open real children: zenity under a private Xvfb
# display on Linux, a stand-in powershell.exe under Wine for Windows builds.
if(WIN32)
  add_executable(powershell_standin tests/powershell_standin/powershell_standin.cpp)
  target_compile_definitions(powershell_standin PRIVATE UNICODE _UNICODE)
  target_link_options(powershell_standin PRIVATE -municode -static)
  target_link_libraries(powershell_standin PRIVATE stridemark_core)
  # Built beside stridemark_tests.exe, where the tests look for it.
  add_dependencies(stridemark_tests powershell_standin)

  if(tests_can_run)
    test_environment(dialogs_powershell ENVIRONMENTS powershell COMMAND stridemark_tests)
    set_tests_properties(dialogs_powershell PROPERTIES
      ENVIRONMENT "STRIDEMARK_TEST_POWERSHELL=1;WINEDEBUG=-all"
      TIMEOUT 300)
  endif()
else()
  # zenity and kdialog under Xvfb (each skipped when not installed), the
  # program's own forget mode among them, and the stand-in answers. Label
  # distro: scripts/debian13.sh runs it against Debian 13's zenity.
  test_environment(dialogs_xvfb ENVIRONMENTS display
    COMMAND ${CMAKE_SOURCE_DIR}/tests/dialogs/with_xvfb.sh ${test_runner} $<TARGET_FILE:stridemark_tests>)
  # 77: Xvfb or xdotool, or both dialog programs, are not installed, or
  # every test skipped (tests/expected-skips lists where that may be).
  set_tests_properties(dialogs_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS distro
    ENVIRONMENT "STRIDEMARK_TEST_BIN=$<TARGET_FILE:stridemark>")
  # The child runner with plain shell children; label distro: against
  # Debian 13's kernel interfaces and libc too.
  test_environment(dialogs_child ENVIRONMENTS children
    COMMAND ${test_runner} $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(dialogs_child PROPERTIES TIMEOUT 120 LABELS distro)

  # The zenity windows, the forget mode's and kdialog's key window on a
  # headless Wayland compositor, as an ordinary user in private namespaces
  # with no X server anywhere. Label wayland: only tests/wayland/run.sh
  # runs it; the other runs leave it out.
  test_environment(dialogs_wayland ENVIRONMENTS wayland
    COMMAND ${CMAKE_SOURCE_DIR}/tests/wayland/isolated.sh ${CMAKE_SOURCE_DIR}/tests/wayland/with_sway.sh
      $<TARGET_FILE:stridemark_tests>)
  set_tests_properties(dialogs_wayland PROPERTIES TIMEOUT 300 LABELS wayland
    ENVIRONMENT "STRIDEMARK_TEST_BIN=$<TARGET_FILE:stridemark>")
endif()
