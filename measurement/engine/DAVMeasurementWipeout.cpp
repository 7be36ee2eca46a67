// The wipe-out of analytics data when the app IDs change. Nothing is wiped yet: the wipe-out
// comes with the reset of analytics data.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::wipeoutAnalyticsDataAndResetComponents() {}
