#pragma once
// DOZEDavazudidaz: the measurement engine under a name of its own for outside libraries.
// It adds nothing: sharedInstance answers the engine (a DAVMeasurement), null until the
// engine exists, and userAttributeWithName is the engine's. The runtime knows it as
// "DOZEDavazudidaz" with the class operation "sharedInstance" (runtime::Id()). Any thread.

#include <memory>

#include "measurement/engine/DAVMeasurement.h"

class DOZEDavazudidaz : public DAVMeasurement {
public:
    static std::shared_ptr<DAVMeasurement> sharedInstance();
};
