/*
 * Gives the wire tests a common way to create an empty message and a single list of message kinds
 * to loop over. The list holds pointers to the kind descriptions, not message objects, so a test
 * can go through the kinds without naming each class. A kind left out of the list is silently
 * skipped by such loops.
 */
#pragma once
// Every measurement message kind, for tests that go through all of them.

#include <memory>
#include <vector>

#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBDynamicFilterResultTimestamp.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "measurement/wire/DAVPBResultData.h"
#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"
#include "measurement/wire/DAVPBSetting.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/DAVPBUserAttribute.h"

namespace vedtest::wire {

// A new, empty message of class T.
template <class T>
std::shared_ptr<T> make() {
    // A null record asks the class for a fresh message instead of a copy of an existing one.
    return T::initWithMessageInfo(nullptr);
}

// Built on the first call and shared afterwards; since the function is inline, the test files that
// include this header see the same vector. The reference stays valid until static objects are
// destroyed at exit.
inline const std::vector<const NANOMessageKind*>& allMessageKinds() {
    static const std::vector<const NANOMessageKind*> kinds = {
        &kDAVPBEventKind,
        &kDAVPBEventParamKind,
        &kDAVPBUserAttributeKind,
        &kDAVPBMeasurementBatchKind,
        &kDAVPBMeasurementBundleKind,
        &kDAVPBMeasurementConfigKind,
        &kDAVPBSettingKind,
        &kDAVPBEventConfigKind,
        &kDAVPBAudienceKind,
        &kDAVPBEventFilterKind,
        &kDAVPBPropertyFilterKind,
        &kDAVPBFilterKind,
        &kDAVPBStringFilterKind,
        &kDAVPBNumberFilterKind,
        &kDAVPBResultDataKind,
        &kDAVPBDynamicFilterResultTimestampKind,
        &kDAVPBSequenceFilterResultTimestampKind,
        &kDAVPBAudienceLeafFilterResultKind,
    };
    return kinds;
}

}  // namespace vedtest::wire
