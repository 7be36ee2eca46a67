#pragma once
// VIZOScreenViewReporter: the screen-view reporter under a name of its own for outside
// libraries. sharedInstance answers the shared "DAVScreenViewReporter" reached by class
// name, null while no reporter is present. The runtime knows it as "VIZOScreenViewReporter"
// with the class operation "sharedInstance" (runtime::Id()). Any thread.

#include "platform/runtime/Object.h"

class VIZOScreenViewReporter {
public:
    static runtime::Id sharedInstance();
};
