# Run by ctest before the tests (through the include file ved_module_tests writes): lists the
# test cases of one test program and declares one test per case, named <label>.<suite>.<case>,
# which runs that case alone in a process of its own with its own time limit. CTest then
# schedules every case, the shards of a parameterized suite side by side, and a slow case
# never uses up the time of the cases beside it. The list is made again whenever the
# program is newer than it.
#
# In: PROGRAM, LABEL, WORKING_DIRECTORY, TIMEOUT, LIST (the file of declarations to write).

if(NOT EXISTS "${PROGRAM}")
  add_test("${LABEL}.NOT_BUILT" "${PROGRAM}")
  return()
endif()
if(NOT EXISTS "${LIST}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST}")
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
  endif()
  # A suite is an unindented line ending in a dot ("Suite." or "Shards/Suite.  # TypeParam = ..."),
  # its cases the indented lines below it ("  Case" or "  Case/0  # GetParam() = ..."). The
  # comments go first: a parameter's printed value may hold any character.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(declarations "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(case "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${LABEL}.${suite}.${case}")
      string(APPEND declarations
        "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] "
        "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
    endif()
  endforeach()
  file(WRITE "${LIST}" "${declarations}")
endif()
include("${LIST}")
