/*
 * Prints a failed check's text through "%s", so percent signs stay literal, then aborts.
 */
#include "platform/dispatch/ProgrammingCheck.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

void failProgrammingCheck(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

}  // namespace dispatch
