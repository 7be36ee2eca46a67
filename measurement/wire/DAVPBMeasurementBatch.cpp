/*
 * Describes the outermost upload message, a single bundles row linked to the
 * DAVPBMeasurementBundle kind, from which events and their parameters are reached in turn.
 */
#include "measurement/wire/DAVPBMeasurementBatch.h"

#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x4008, "bundles", &kDAVPBMeasurementBundleKind},  // 0
};
// The one field has index 0 but tag 1, because protobuf tags start at 1.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, measurement_batch, kDAVPBMeasurementBatchKind)

constinit const NANOMessageKind kDAVPBMeasurementBatchKind =
    NANO_MESSAGE_KIND("MeasurementBatch", "DAVPBMeasurementBatch", FIELDS_TYPE, kFields,
                      zodazevazirodo_MeasurementBatch, davpb, measurement_batch);
