# The stub contract as the build reads it: the resource types and names and
# the launcher's options (name, kind, fallback), taken from the lines of
# product/stub/stub_contract.h itself, so that the resources a build writes
# are the ones the launcher and the tools read. Sets
#   SELFMOUNT_STUB_OPTION_TYPE, SELFMOUNT_STUB_PACKED_TYPE, SELFMOUNT_STUB_USERTEXT_NAME
#   SELFMOUNT_LAUNCHER_OPTIONS                 the option names
#   SELFMOUNT_STUB_<NAME>_KIND, _FALLBACK      Switch or Program; the fallback text
set(SELFMOUNT_STUB_CONTRACT ${CMAKE_CURRENT_LIST_DIR}/../product/stub/stub_contract.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SELFMOUNT_STUB_CONTRACT})

set(name_line "^inline constexpr char16_t (kStub[A-Za-z]+)\\[\\] = u\"([A-Z_]+)\";$")
set(option_line "^inline constexpr StubOption k[A-Za-z]+Option = {u\"([A-Z_]+)\", StubOptionKind::k([A-Za-z]+), u\"([^\"]*)\"};$")
file(STRINGS ${SELFMOUNT_STUB_CONTRACT} contract_lines REGEX "^inline constexpr (char16_t kStub|StubOption k)")
set(SELFMOUNT_LAUNCHER_OPTIONS)
foreach(line IN LISTS contract_lines)
  if(line MATCHES "${name_line}")
    set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(line MATCHES "${option_line}")
    list(APPEND SELFMOUNT_LAUNCHER_OPTIONS ${CMAKE_MATCH_1})
    set(SELFMOUNT_STUB_${CMAKE_MATCH_1}_KIND ${CMAKE_MATCH_2})
    set(SELFMOUNT_STUB_${CMAKE_MATCH_1}_FALLBACK "${CMAKE_MATCH_3}")
  else()
    message(FATAL_ERROR "${SELFMOUNT_STUB_CONTRACT}: the build cannot read the line \"${line}\"; keep the form "
                        "of its neighbours")
  endif()
endforeach()
set(SELFMOUNT_STUB_OPTION_TYPE ${kStubOptionType})
set(SELFMOUNT_STUB_PACKED_TYPE ${kStubPackedType})
set(SELFMOUNT_STUB_USERTEXT_NAME ${kStubUserTextName})
if(NOT SELFMOUNT_LAUNCHER_OPTIONS OR NOT SELFMOUNT_STUB_OPTION_TYPE OR NOT SELFMOUNT_STUB_PACKED_TYPE
   OR NOT SELFMOUNT_STUB_USERTEXT_NAME)
  message(FATAL_ERROR "${SELFMOUNT_STUB_CONTRACT}: found no options or no resource names")
endif()
