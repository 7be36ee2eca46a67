# Run by ctest before the tests (through the include file ved_module_tests writes): lists the
# test cases of one test program and declares the tests that run them, each in a process of its
# own with its own time limit:
#  - each instance of a parameterized case (a shard, "Case/2" or "Shards/Suite.Case") alone, so
#    that shards meant to run side by side do;
#  - the other cases of a suite in batches of up to BATCH_SIZE, in their order, named
#    <label>.<suite> (one batch) or <label>.<suite>.part<n>.
# A batch shares its time limit only with cases of its own suite, and CTest schedules every
# batch and shard. Batching matters on a small machine: a sanitized test program takes about
# half a second of CPU to start and to check for leaks at exit, more than most cases take to
# run, so one process per case would spend about half of the suite's CPU on start-ups. The
# list is made again whenever the program is newer than it.
#
# In: PROGRAM, LABEL, WORKING_DIRECTORY, TIMEOUT, LIST (the file of declarations to write).

set(BATCH_SIZE 8)

if(NOT EXISTS "${PROGRAM}")
  add_test("${LABEL}.NOT_BUILT" "${PROGRAM}")
  return()
endif()

# Appends to `declarations` one test named NAME that runs the cases in FILTER (a gtest filter).
macro(declare_test name filter)
  string(APPEND declarations
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] "
    "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endmacro()

# Declares the batches of the plain cases gathered for `suite` (in `cases`), then forgets them.
macro(declare_batches)
  list(LENGTH cases count)
  if(count GREATER 0)
    math(EXPR batches "(${count} + ${BATCH_SIZE} - 1) / ${BATCH_SIZE}")
    set(batch 0)
    while(batch LESS batches)
      math(EXPR first "${batch} * ${BATCH_SIZE}")
      list(SUBLIST cases ${first} ${BATCH_SIZE} chunk)
      list(TRANSFORM chunk PREPEND "${suite}.")
      list(JOIN chunk ":" filter)
      math(EXPR batch "${batch} + 1")
      if(batches EQUAL 1)
        declare_test("${LABEL}.${suite}" "${filter}")
      else()
        declare_test("${LABEL}.${suite}.part${batch}" "${filter}")
      endif()
    endwhile()
  endif()
  set(cases "")
endmacro()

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
  set(cases "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      declare_batches()
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(case "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
        continue()
      endif()
      if(suite MATCHES "/" OR case MATCHES "/")
        declare_test("${LABEL}.${suite}.${case}" "${suite}.${case}")
      else()
        list(APPEND cases "${case}")
      endif()
    endif()
  endforeach()
  declare_batches()
  file(WRITE "${LIST}" "${declarations}")
endif()
include("${LIST}")
