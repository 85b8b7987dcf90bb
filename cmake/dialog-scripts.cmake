# Turns the dialogs' PowerShell files (src/dialogs/*.ps1) into the one-line
# texts the program passes to powershell.exe -Command: whole-line comments
# and blank lines are left out, and the other lines are joined by single
# spaces with their indentation dropped.
#
#   cmake -DHEADER=OUT.h -P dialog-scripts.cmake NAME=FILE.ps1...
#       writes a header with `inline constexpr char NAME[] = "...";` each
#   cmake -DTEXT_DIR=DIR -P dialog-scripts.cmake NAME=FILE.ps1...
#       writes each text to DIR/NAME.ps1 (for the parser check)
#
# CMake lists split at semicolons, which the scripts are full of, so the
# text is worked on with regular expressions and never as a list.
cmake_minimum_required(VERSION 3.25)

function(one_line file out)
  file(READ "${file}" text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n[ \t]*#[^\n]*" "" text "\n${text}")
  string(REGEX REPLACE "[ \t]*\n[ \t\n]*" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT HEADER AND NOT TEXT_DIR)
  message(FATAL_ERROR "dialog-scripts.cmake: give -DHEADER=FILE or -DTEXT_DIR=DIR")
endif()
set(body "")
# The arguments after the script's own name.
set(first 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()
if(first EQUAL 0 OR first GREATER last)
  message(FATAL_ERROR "dialog-scripts.cmake: name no NAME=FILE.ps1")
endif()
foreach(i RANGE ${first} ${last})
  set(arg "${CMAKE_ARGV${i}}")
  if(NOT arg MATCHES "^([A-Za-z0-9_-]+)=(.+)$")
    message(FATAL_ERROR "dialog-scripts.cmake: not NAME=FILE: ${arg}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  get_filename_component(file "${CMAKE_MATCH_2}" ABSOLUTE)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "dialog-scripts.cmake: no file ${file}")
  endif()
  one_line("${file}" text)
  if(TEXT_DIR)
    file(WRITE "${TEXT_DIR}/${name}.ps1" "${text}")
  else()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    get_filename_component(source "${file}" NAME)
    string(APPEND body "// ${source}\ninline constexpr char ${name}[] =\n    \"${text}\";\n\n")
  endif()
endforeach()
if(HEADER)
  set(content "// Made by cmake/dialog-scripts.cmake from src/dialogs/*.ps1; do not edit.\n#pragma once\n\nnamespace stridemark {\n\n${body}}  // namespace stridemark\n")
  file(WRITE "${HEADER}" "${content}")
  if(NOT old STREQUAL content)
    file(WRITE "${HEADER}" "${content}")
  endif()
endif()
