/*
 * Asks for the current clock at every call, so a newly installed one takes effect at once.
 */
#include "platform/time/Date.h"

#include "platform/time/Clock.h"

namespace foundation {

Date Date::now() { return Date(Clock::current()->now()); }

}  // namespace foundation
