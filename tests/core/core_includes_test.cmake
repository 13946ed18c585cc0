# The core's include check (tools/core_includes.cmake) on one file a case: what it must refuse
# and what it must let through.
#   cmake -DCHECK=tools/core_includes.cmake -DWORK=folder -P core_includes_test.cmake
cmake_minimum_required(VERSION 3.20)
# Each case: the file's name, its include line, and whether the check lets it through.
set(cases
  "screen/screen.cpp|#include <termios.h>|refused"
  "screen/screen.cpp|#include <unistd.h>|refused"
  "screen/screen.cpp|  #  include   <sys/ioctl.h>|refused"
  "screen/screen.cpp|#include <stdio.h>|refused"
  "screen/screen.cpp|#include \"termios.h\"|refused"
  "screen/screen.cpp|#include \"platform/portable/settings.h\"|refused"
  "screen/screen.cpp|#include_next <cstdio>|refused"
  "screen/screen.cpp|#include RUVEL_INPUT_BYTE|refused"
  "screen/screen.cpp|#include <cstdio>|accepted"
  "screen/screen.cpp|#include <unordered_map>|accepted"
  "screen/screen.cpp|#include \"platform/services.h\"|accepted"
  "screen/screen.cpp|// #include <termios.h>|accepted"
  "platform/services.h|#include RUVEL_INPUT_BYTE|accepted")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  file(REMOVE_RECURSE "${WORK}")
  file(WRITE "${WORK}/${name}" "#include <cstdint>\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DFILES=${name} -DALLOWED=platform/services.h|screen/screen.h
            -P ${CHECK}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  if(status EQUAL 0)
    set(got accepted)
  else()
    set(got refused)
    if(NOT said MATCHES "${name}")
      string(APPEND failures "\n  ${name}: '${line}' refused without naming the file: ${said}")
    endif()
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "\n  ${name}: '${line}' ${got}, should be ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "The core's include check:${failures}")
endif()
