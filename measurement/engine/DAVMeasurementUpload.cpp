// Upload scheduling. Nothing is scheduled yet: uploads come with the bundling of raw events.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::updateSchedule() {}
