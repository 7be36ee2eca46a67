// The wipe-out of analytics data when the app IDs change, and the reset of analytics data.
// Nothing is wiped or reset yet: both come with the reset of analytics data.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::wipeoutAnalyticsDataAndResetComponents() {}

void DAVMeasurement::resetAnalyticsData() {}
