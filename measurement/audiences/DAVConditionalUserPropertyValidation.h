#pragma once
// DAVIsValidConditionalUserProperty: the check a conditional-user-property request passes
// before it is scheduled, stopping at the first failure: the origin (1 to 32 letters,
// digits and "_"), the name (1 to 24), the value when there is one (a number, or a string
// of 1 to 36 code points; no value asks for removal and passes), each failure logged by the
// validator; then the trigger time-out (11000) and the time to live (11001), each within
// 0.001 and 15,552,000 seconds (180 days) inclusive, for removals too. Any thread.

#include "measurement/database/DAVConditionalUserProperty.h"

inline constexpr double kDAVConditionalUserPropertyMinDuration = 0.001;
inline constexpr double kDAVConditionalUserPropertyMaxDuration = 15552000;

[[nodiscard]] bool DAVIsValidConditionalUserProperty(const DAVConditionalUserProperty& property);
