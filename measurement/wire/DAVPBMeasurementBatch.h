#pragma once
// MeasurementBatch: the body of one upload, its bundles oldest first.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_measurement_batch,
// davpb_alloc_measurement_batch_arrays, davpb_populate_measurement_batch_info,
// davpb_free_measurement_batch_field, davpb_free_measurement_batch, davpb_copy_measurement_batch,
// davpb_set_measurement_batch_decoders, davpb_decode_measurement_batch,
// davpb_decode_repeated_measurement_batch, davpb_set_measurement_batch_encoders,
// davpb_encode_measurement_batch and davpb_encode_repeated_measurement_batch.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBMeasurementBatchKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, measurement_batch)

class DAVPBMeasurementBatch final : public NANOMessageWrapper<DAVPBMeasurementBatch, kDAVPBMeasurementBatchKind> {
public:
    enum Field : int32_t { bundles };
};
