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
    add_test(NAME dialogs_powershell
      COMMAND stridemark_tests
        --gtest_filter=PowerShellTest.*:ParseKeyDialog.*:ParseConfirmDialog.*:DialogRun.*:QuoteWindowsArgument.*)
    set_tests_properties(dialogs_powershell PROPERTIES
      ENVIRONMENT "STRIDEMARK_TEST_POWERSHELL=1;WINEDEBUG=-all"
      TIMEOUT 300)
  endif()
else()
  # zenity and kdialog under Xvfb (each skipped when not installed), the
  # program's own forget mode among them, and the stand-in answers. Label
  # distro: scripts/debian13.sh runs it against Debian 13's zenity.
  add_test(NAME dialogs_xvfb
    COMMAND ${CMAKE_SOURCE_DIR}/tests/dialogs/with_xvfb.sh ${test_runner} $<TARGET_FILE:stridemark_tests>
      --gtest_filter=ZenityTest.*:ZenityUnavailable.*:KdialogTest.*:KdialogUnavailable.*:DialogStandIn.*:DialogProgramChoice.*)
  # 77: Xvfb or xdotool, or both dialog programs, are not installed, or
  # every test skipped (tests/expected-skips lists where that may be).
  set_tests_properties(dialogs_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS distro
    ENVIRONMENT "STRIDEMARK_TEST_BIN=$<TARGET_FILE:stridemark>")
  # The child runner with plain shell children; label distro: against
  # Debian 13's kernel interfaces and libc too.
  add_test(NAME dialogs_child
    COMMAND ${test_runner} $<TARGET_FILE:stridemark_tests> --gtest_filter=RunChild.*)
  set_tests_properties(dialogs_child PROPERTIES TIMEOUT 120 LABELS distro)

  # The zenity windows, the forget mode's and kdialog's key window on a
  # headless Wayland compositor, as an ordinary user in private namespaces
  # with no X server anywhere. Not the key window's link: on Wayland, GTK 3
  # moves the focus from the link past the field, so that test's keys would
  # not reach it (the X entry runs it). Label wayland: only
  # tests/wayland/run.sh runs it; the other runs leave it out.
  add_test(NAME dialogs_wayland
    COMMAND ${CMAKE_SOURCE_DIR}/tests/wayland/isolated.sh ${CMAKE_SOURCE_DIR}/tests/wayland/with_sway.sh
      $<TARGET_FILE:stridemark_tests>
      --gtest_filter=ZenityTest.*:ZenityUnavailable.*:KdialogOnWayland.*-ZenityTest.LinkOpensBrowserThatPrints)
  set_tests_properties(dialogs_wayland PROPERTIES TIMEOUT 300 LABELS wayland
    ENVIRONMENT "STRIDEMARK_TEST_BIN=$<TARGET_FILE:stridemark>")
endif()
