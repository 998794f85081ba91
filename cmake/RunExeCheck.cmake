# selfmount_check_run_exe(<what> <value>)
#   Refuses, at configure time, a RUN_EXE value that does not name a program
#   inside the extraction folder. The rule is the stub contract's own
#   (product/stub/run_exe_rule.cpp), built with the build machine's compiler
#   into a small checker (under the build folder's host/), so that the build
#   refuses exactly what the launcher and mkmedia refuse.
#
# As a script, `cmake -DVALUE=... -P RunExeCheck.cmake` checks VALUE the
# same way, with the checker under the working folder.
set(SELFMOUNT_RUN_EXE_RULE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../product)

function(selfmount_check_run_exe what value)
  set(root ${SELFMOUNT_RUN_EXE_RULE_ROOT})
  set(checker ${CMAKE_BINARY_DIR}/host/run_exe_check${CMAKE_HOST_EXECUTABLE_SUFFIX})
  set(sources ${root}/stub/check/run_exe_check.cpp ${root}/stub/run_exe_rule.cpp ${root}/base/safe_name.cpp)
  set(inputs ${sources} ${root}/stub/run_exe_rule.h ${root}/base/safe_name.h)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  endif()
  set(stale FALSE)
  foreach(input IN LISTS inputs)  # also true while the checker is missing
    if("${input}" IS_NEWER_THAN "${checker}")
      set(stale TRUE)
    endif()
  endforeach()
  if(stale)
    find_program(SELFMOUNT_HOST_CXX NAMES g++ c++ REQUIRED)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
    execute_process(COMMAND ${SELFMOUNT_HOST_CXX} -std=c++20 -O1 -I ${root} ${sources} -o ${checker}
                    RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(NOT failed EQUAL 0)
      message(FATAL_ERROR "cannot build the RUN_EXE check with ${SELFMOUNT_HOST_CXX}: ${errors}")
    endif()
  endif()
  execute_process(COMMAND ${checker} "${value}" RESULT_VARIABLE refused OUTPUT_VARIABLE rule)
  if(NOT refused EQUAL 0)
    message(FATAL_ERROR "${what}: RUN_EXE \"${value}\" does not name a program inside the extraction folder: it "
                        "must be ${rule}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  selfmount_check_run_exe(value "${VALUE}")
endif()
