# The build's RUN_EXE check (cmake/RunExeCheck.cmake), run as the build runs
# it on a table of values: each is taken or refused, the refusal with its
# message. Run with cmake -DRULE=<RunExeCheck.cmake> -P this file.
set(cases
  "autorun.exe|taken"
  "bin\\setup.exe|taken"
  "bin/tools/setup.exe|taken"
  "..a\\x.exe|taken"
  "...\\x.exe|refused"
  "a\\...\\x.exe|refused"
  "....\\x.exe|refused"
  "..\\x.exe|refused"
  "a/../../x.exe|refused"
  "x.exe.|refused"
  "bin \\x.exe|refused"
  "C:\\x.exe|refused"
  "\\x.exe|refused"
  "x.exe:stream|refused")
set(failures 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^(.*)\\|(taken|refused)$" _ "${case}")
  set(value "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DVALUE=${value}" -P ${RULE}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")  # CMake wraps its messages
  if(result EQUAL 0)
    set(seen taken)
  elseif(errors MATCHES "does not name a program inside the extraction folder")
    set(seen refused)
  else()
    set(seen "failed: ${errors}")
  endif()
  if(seen STREQUAL expected)
    message(STATUS "PASS RUN_EXE \"${value}\" ${seen}")
  else()
    message(STATUS "FAIL RUN_EXE \"${value}\": ${seen}, not ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} RUN_EXE values checked wrongly")
endif()
