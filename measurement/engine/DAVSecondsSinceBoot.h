#pragma once
// Seconds since the device booted, for what must not follow changes of the wall clock's
// date (the upload suspension, sessions): the installed clock's time minus its boot time;
// -1 when the boot time is unknown (0). Any thread.

double DAVSecondsSinceBoot();
