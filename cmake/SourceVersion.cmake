# Writes OUTPUT, the definitions of platform/foundation/Version.h, from VERSION and the git
# commit of SOURCE_DIR; run at every build (cmake -P), it rewrites OUTPUT only when the text
# changed, so an unchanged commit recompiles nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(commit "unknown (no git history)")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" diff --quiet HEAD -- RESULT_VARIABLE modified ERROR_QUIET)
  if(modified)
    string(APPEND commit "-modified")
  endif()
endif()
set(text "// Written at build time by cmake/SourceVersion.cmake.
#include \"platform/foundation/Version.h\"

namespace foundation {

const char* projectVersion() { return \"${VERSION}\"; }
const char* sourceCommit() { return \"${commit}\"; }

}  // namespace foundation
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
