# Run by ctest before the tests (through the include file ved_module_tests writes): lists the
# suites of one test program and declares one test per suite, named <label>.<suite>, which
# runs that suite's tests in one process. The list is made again whenever the program is
# newer than it.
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
  # Suites are the unindented lines ending in a dot ("Suite." or "Shards/Suite.  # TypeParam...").
  string(REGEX MATCHALL "(^|\n)[^ \n][^ \n]*\\." suites "${listing}")
  set(declarations "")
  foreach(suite IN LISTS suites)
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    string(APPEND declarations
      "add_test([==[${LABEL}.${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${LABEL}.${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] "
      "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
  endforeach()
  file(WRITE "${LIST}" "${declarations}")
endif()
include("${LIST}")
