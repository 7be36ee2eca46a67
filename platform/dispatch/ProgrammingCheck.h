#pragma once
// Programming checks: conditions that only a fault in the calling code can break (a call
// on the wrong thread or in the wrong state, a missing argument, a broken invariant of the
// caller's own data). In debug and sanitizer builds a failing check prints its text and
// aborts the process, so the fault fails loudly in tests instead of going on quietly; in
// other builds the condition is not evaluated at all. Queue::assertCurrent is one such
// check; this lives beside the queues because they are the lowest layer that checks.
//
// VED_PROGRAMMING_CHECK(condition, text): `text` is anything a std::string is made from,
// evaluated only when the check fails, so a formatted text costs nothing otherwise.

#include <string>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VED_PROGRAMMING_CHECKS_ENABLED 1
#else
#define VED_PROGRAMMING_CHECKS_ENABLED 0
#endif

namespace dispatch {

// Prints the text on standard error and aborts.
[[noreturn]] void failProgrammingCheck(const std::string& text);

}  // namespace dispatch

#define VED_PROGRAMMING_CHECK(condition, text)                        \
    do {                                                              \
        if constexpr (VED_PROGRAMMING_CHECKS_ENABLED) {               \
            if (!(condition)) ::dispatch::failProgrammingCheck(text); \
        }                                                             \
    } while (false)
