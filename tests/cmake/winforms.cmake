# The winforms lane's reader of the real windows (tests/winforms/run.sh):
# their order, texts and focus, asked for as a program on Windows would.
if(WIN32)
  add_executable(window_probe tests/winforms/window_probe.cpp)
  target_compile_definitions(window_probe PRIVATE UNICODE _UNICODE)
  target_link_options(window_probe PRIVATE -municode -static)
  target_link_libraries(window_probe PRIVATE stridemark_core)
endif()
