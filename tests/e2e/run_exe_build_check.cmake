# The build's RUN_EXE check (cmake/RunExeCheck.cmake) uses the stub
# contract's rule: a value the rule takes passes, and one that only the rule
# refuses fails with the rule's own words. The table of values is the rule's
# unit test (product/stub/stub_test.cpp). Run with
# cmake -DRULE=<RunExeCheck.cmake> -P this file.
set(cases "bin\\setup.exe|taken" "a\\...\\x.exe|refused")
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
  elseif(errors MATCHES "does not name a program inside the extraction folder: it must be a relative path inside the image: names")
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
