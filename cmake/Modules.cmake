# One library per module folder: every .cpp directly in the folder (and in its
# subfolders, except tests/, tools/, fuzz/ and subfolders that are modules of their own,
# with a CMakeLists.txt) belongs to it, so adding a file needs no CMake edit.
#
#   ved_module(<target> [WHOLE] [ONE_UNIT_PER_FILE] [EXCLUDE <regexes...>] [LIBS <targets...>])
#   ved_module_tests(<target> [EXCLUDE <regexes...>] [LIBS <targets...>])
#                                        # <folder>/tests/*.cpp, labelled <target>
#   (EXCLUDE: sources whose path matches one of <regexes> belong to another target)
#   ved_test_path(<variable> <path>)     # a path for a test program's definitions, see below
#   ved_fuzz_target(<name> <source> LIBS <targets...> [DEFINITIONS <name=value...>])
#                                        # a libFuzzer program; list <name> in ./dev
#
# Include paths are rooted at the repository: #include "platform/foundation/Value.h".
#
# The one rule for sources, test files included: a name at file scope (in an unnamed namespace,
# static, or a type alias) must be unique within its target (a library or a module's test
# program), because a target's files compile together, up to 16 library files or 8 test files
# to a unit (a unity build, far cheaper than one unit per small file). Name it after its file,
# or share one definition through a header; a library that reuses such names by design says
# ONE_UNIT_PER_FILE. A `using namespace` at file scope reaches the unit's later files too.
# The build holds every target to the rule (ved_unity_check below), not only the files that
# happen to share a unit today: adding or renaming one file shifts every later batch.

# ved_unity_sources(<variable> <name> <batch size> <sources...>): <variable> holds what to compile
# for <sources...>: each run of <batch size> .cpp files becomes one generated file, named after
# <name>, that includes them by their path from the top of the repository (found through its
# include directory); a last run of one file joins the unit before it, since a file compiled alone
# pays for every header of its target by itself (a test of a few lines took as long as a unit of
# eight); a target's only file and files of other kinds compile as they are. CMake's own unity
# files include absolute paths, which differ from clone to clone (and __FILE__ with them), so the
# compiler cache could not serve another clone; these hold the same text in every clone.
function(ved_unity_sources variable name batch)
  set(compiled "")
  set(units 0)
  set(cpp_sources ${ARGN})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  set(other_sources ${ARGN})
  list(FILTER other_sources EXCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp_sources count)
  set(index 0)
  while(index LESS count)
    math(EXPR end "${index} + ${batch}")
    math(EXPR after_one "${end} + 1")
    if(end GREATER count OR after_one EQUAL count)
      set(end ${count})
    endif()
    math(EXPR last "${end} - 1")
    if(index EQUAL last)
      list(GET cpp_sources ${index} source)
      list(APPEND compiled ${source})
    else()
      set(content "")
      foreach(position RANGE ${index} ${last})
        list(GET cpp_sources ${position} source)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      # Written only when the text changes, so a new configure rebuilds nothing.
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${units}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      list(APPEND compiled ${unit})
      math(EXPR units "${units} + 1")
    endif()
    set(index ${end})
  endwhile()
  set(${variable} ${compiled} ${other_sources} PARENT_SCOPE)
endfunction()

# ved_unity_check(<name> <batch size> SOURCES <sources...>): when <sources...> span more than one
# unit, they are listed for cmake/unity_names.py, which reads every listed target's files and fails
# the build when two files of one target define the same name at namespace scope, wherever the two
# files are today (ved_unity_names below). Reading the text takes about a second for the whole
# tree, where compiling each target as one unit for its syntax took minutes of every cold build.
function(ved_unity_check name batch)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(cpp_sources ${ARG_SOURCES})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp_sources count)
  if(count LESS_EQUAL batch)
    return()
  endif()
  list(JOIN cpp_sources "\n" content)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}.files)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}\n" @ONLY)
  set_property(GLOBAL APPEND PROPERTY VED_UNITY_LISTS ${list_file})
  set_property(GLOBAL APPEND PROPERTY VED_UNITY_SOURCES ${cpp_sources})
endfunction()

# ved_unity_names(): after every module, the build step that checks the lists of ved_unity_check
# (part of every build; again whenever a listed file changes).
function(ved_unity_names)
  get_property(lists GLOBAL PROPERTY VED_UNITY_LISTS)
  get_property(sources GLOBAL PROPERTY VED_UNITY_SOURCES)
  set(stamp ${PROJECT_BINARY_DIR}/unity/names.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/unity_names.py ${lists}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/unity_names.py ${lists} ${sources}
    COMMENT "Checking that no two files of a target define one name at namespace scope")
  add_custom_target(unity_names ALL DEPENDS ${stamp})
endfunction()

# WHOLE: the module has load-time hooks (static registrar objects), so every consumer
# links its archive whole. The archive is then <target>_archive and <target> is an
# interface target that links it with WHOLE_ARCHIVE, the same way for every consumer.
# DIRS: folders beyond the module's own whose sources (but not their tests/, tools/ or fuzz/)
# are compiled into its library, for a layer that has a folder of its own but cannot yet be a
# library of its own.
function(ved_module target)
  cmake_parse_arguments(ARG "WHOLE;ONE_UNIT_PER_FILE" "" "LIBS;EXCLUDE;DIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(dir IN LISTS ARG_DIRS)
    list(APPEND globs ${dir}/*.cpp ${dir}/*.c)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/tools/")
  list(FILTER sources EXCLUDE REGEX "/fuzz/")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${excluded}")
  endforeach()
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(nested_list IN LISTS nested)
    get_filename_component(nested_dir ${nested_list} DIRECTORY)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${nested_dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM sources ${source})
      endif()
    endforeach()
  endforeach()
  set(archive ${target})
  if(ARG_WHOLE)
    set(archive ${target}_archive)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  endif()
  # The unity build of the rule above.
  set(files ${sources})
  if(NOT ARG_ONE_UNIT_PER_FILE)
    ved_unity_sources(sources ${archive} 16 ${sources})
  endif()
  add_library(${archive} STATIC ${sources})
  target_include_directories(${archive} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${archive} PUBLIC ${ARG_LIBS})
  if(NOT ARG_ONE_UNIT_PER_FILE)
    ved_unity_check(${archive} 16 SOURCES ${files})
  endif()
endfunction()

# GoogleMock's headers and the common standard ones dominate the compile time of every test
# file, so they are precompiled once, in this library of nothing, and every test program
# reuses that header (the compile options are the same everywhere; a program's own
# definitions never touch these headers).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/ved_test_headers.cpp CONTENT "")
add_library(ved_test_headers STATIC ${PROJECT_BINARY_DIR}/ved_test_headers.cpp)
target_link_libraries(ved_test_headers PRIVATE GTest::gmock)
target_precompile_headers(ved_test_headers PRIVATE
  <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

# ved_test_path(<variable> <path>): <variable> holds <path> (a generator expression such as
# $<TARGET_FILE:tool> is fine) relative to the top of the build tree, where the tests run.
# Paths handed to test programs as definitions take this form: an absolute one would differ
# from clone to clone, and the compiler cache could not serve another clone.
function(ved_test_path variable path)
  set(${variable} "$<PATH:RELATIVE_PATH,${path},${PROJECT_BINARY_DIR}>" PARENT_SCOPE)
endfunction()

function(ved_module_tests target)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${excluded}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  ved_unity_check(${target}_tests 8 SOURCES ${sources})
  ved_unity_sources(sources ${target}_tests 8 ${sources})
  add_executable(${target}_tests ${sources})
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_LIBS} ved_test_main)
  target_precompile_headers(${target}_tests REUSE_FROM ved_test_headers)
  # ctest runs the test cases in batches and shards, each in a process of its own
  # (cmake/TestCases.cmake), at the top of the build tree: ccache hands the compiler source
  # paths relative to it, so that is where a test finds its fixtures beside __FILE__. The time
  # limit is each batch's own and only a hang reaches it: a case waits for progress, never for
  # a stretch of time, so a loaded machine makes it slower, not failing.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(PROGRAM [==[$<TARGET_FILE:${target}_tests>]==])
set(LABEL ${target})
set(WORKING_DIRECTORY [==[${PROJECT_BINARY_DIR}]==])
set(TIMEOUT 1500)
set(LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_cases.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestCases.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# A libFuzzer program over a module's decoders. Only a tree with VED_FUZZ_COVERAGE (the sanitized
# one, build-asan) builds it, beside the tests, over the same libraries; ./dev test runs those
# listed in ./dev.
function(ved_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFINITIONS" ${ARGN})
  if(NOT VED_FUZZ_COVERAGE)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
