// Encoding an upload batch from its records (one sizing walk and one writing walk over
// the record tree) against nanopb writing the same leaf data once: every EventParam and
// UserAttribute, and the scalar and string fields of every Event and bundle, as flat
// messages from structs prepared before timing, into one preallocated buffer, without
// sizing. A batch holds 20 bundles, each with 50 events of 5 parameters and 10 user
// properties.

#include <benchmark/benchmark.h>
#include <pb_encode.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Ratio.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOAccessors.h"

namespace {

// Times two ways of encoding the same generated data. batchRecords builds a nested batch of
// records, which BM_EncodeBatchFromRecords encodes with protoBuffer; FlatLeaves holds the same
// values as separate nanopb structures, which BM_NanopbFlatLeaves writes one after another. Both
// sides draw names and values from valueNumber, parameterName and propertyName with the same
// indexes, and repeat the same literals for the other fields, so a change to one side has to be
// made on the other too. Building happens before the timed loops.
constexpr int kBundles = 20;
constexpr int kEventsPerBundle = 50;
constexpr int kParametersPerEvent = 5;
constexpr int kUserPropertiesPerBundle = 10;

// The leaf data of the batch, shared by both sides. A value is a string, an integer or a
// double, as a parameter or user property carries exactly one.
struct Value {
    // Selects which one of the three members below counts; the other two keep their empty or zero
    // value and are not encoded.
    int kind;  // 0 string, 1 integer, 2 double
    std::string text;
    int64_t integer = 0;
    double real = 0;
};

// The remainder by 3 picks the type, so neighbouring indexes differ: 3 gives the string "value-3",
// 4 the integer 4000012 and 5 the double 1.25. With the constants above, the largest index is 19 +
// 49 + 4 = 72.
Value valueNumber(int n) {
    switch (n % 3) {
        case 0: return {0, "value-" + std::to_string(n)};
        case 1: return {1, "", int64_t(n) * 1000003};
        default: return {2, "", 0, n * 0.25};
    }
}

// The index wraps after five names, so the five parameters of an event have distinct names;
// raising kParametersPerEvent would repeat them.
std::string parameterName(int p) {
    static const char* names[] = {"_o", "value", "currency", "item_id", "quantity"};
    return names[p % 5];
}

// Odd indexes share one name and even ones get their own, so ten properties are five "_lte" and
// user_property_0, 2, 4, 6 and 8.
std::string propertyName(int u) { return u % 2 ? "_lte" : "user_property_" + std::to_string(u); }

// The batch from its records, built through the accessors as the engine builds it.
std::shared_ptr<DAVPBMeasurementBatch> batchRecords() {
    using Bundle = DAVPBMeasurementBundle;
    // The tree is built from the inside out: a list is filled completely before it is set on its
    // parent, so nothing here relies on a parent seeing later additions.
    foundation::Array bundles;
    for (int b = 0; b < kBundles; ++b) {
        auto bundle = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        foundation::Array events;
        for (int e = 0; e < kEventsPerBundle; ++e) {
            auto event = DAVPBEvent::initWithMessageInfo(nullptr);
            foundation::Array params;
            for (int p = 0; p < kParametersPerEvent; ++p) {
                auto param = DAVPBEventParam::initWithMessageInfo(nullptr);
                NANOSetString(param, DAVPBEventParam::name, parameterName(p));
                const Value value = valueNumber(b + e + p);
                // Exactly one of the three conditions holds, so a parameter carries one value
                // field and the other two stay unset.
                if (value.kind == 0) NANOSetString(param, DAVPBEventParam::string_value, value.text);
                if (value.kind == 1) NANOSetInt64(param, DAVPBEventParam::int_value, value.integer);
                if (value.kind == 2) NANOSetDouble(param, DAVPBEventParam::double_value, value.real);
                params.push_back(NANOMessageValue(param));
            }
            NANOSetArray(event, DAVPBEvent::params, params);
            NANOSetString(event, DAVPBEvent::name, e % 2 ? "_e" : "purchase");
            // Events are one millisecond apart. The last one, e = 49, falls on 1700000000049,
            // which is the bundle's end time below, so changing kEventsPerBundle means changing
            // that literal on both sides.
            NANOSetInt64(event, DAVPBEvent::time_ms, 1700000000000 + e);
            NANOSetInt64(event, DAVPBEvent::previous_time_ms, 1690000000000 + e);
            events.push_back(NANOMessageValue(event));
        }
        NANOSetArray(bundle, Bundle::events, events);
        foundation::Array properties;
        for (int u = 0; u < kUserPropertiesPerBundle; ++u) {
            auto property = DAVPBUserAttribute::initWithMessageInfo(nullptr);
            NANOSetInt64(property, DAVPBUserAttribute::set_time_ms, 1700000000000 + u);
            NANOSetString(property, DAVPBUserAttribute::name, propertyName(u));
            const Value value = valueNumber(b + u);
            if (value.kind == 0) NANOSetString(property, DAVPBUserAttribute::string_value, value.text);
            if (value.kind == 1) NANOSetInt64(property, DAVPBUserAttribute::int_value, value.integer);
            if (value.kind == 2) NANOSetDouble(property, DAVPBUserAttribute::double_value, value.real);
            properties.push_back(NANOMessageValue(property));
        }
        NANOSetArray(bundle, Bundle::user_attributes, properties);
        NANOSetInt32(bundle, Bundle::protocol_version, kDAVMeasurementProtocolVersion);
        NANOSetInt64(bundle, Bundle::upload_time_ms, 1700000100000);
        NANOSetInt64(bundle, Bundle::bundle_start_time_ms, 1700000000000);
        NANOSetInt64(bundle, Bundle::bundle_end_time_ms, 1700000000049);
        NANOSetString(bundle, Bundle::platform, kDAVMeasurementPlatform);
        NANOSetString(bundle, Bundle::device_os_version, "17.1");
        NANOSetString(bundle, Bundle::device_model, "x86_64");
        NANOSetString(bundle, Bundle::user_default_language, "en-us");
        NANOSetInt32(bundle, Bundle::time_zone_offset_minutes, -300);
        NANOSetString(bundle, Bundle::app_id, "com.example.verification");
        NANOSetString(bundle, Bundle::app_version, "1.2.3");
        NANOSetInt64(bundle, Bundle::library_version, 100300);
        NANOSetInt64(bundle, Bundle::upload_library_version, 100300);
        NANOSetString(bundle, Bundle::app_instance_id, "0123456789abcdef0123456789abcdef");
        // Indexes start at 1, so the batch holds bundles 1 to 20.
        NANOSetInt32(bundle, Bundle::bundle_index, b + 1);
        NANOSetString(bundle, Bundle::doz_app_id, "1:123456789:ios:abcdef");
        bundles.push_back(NANOMessageValue(bundle));
    }
    auto batch = DAVPBMeasurementBatch::initWithMessageInfo(nullptr);
    NANOSetArray(batch, DAVPBMeasurementBatch::bundles, bundles);
    return batch;
}

// nanopb calls this for a string field and passes the address of the callback's arg, hence the
// extra dereference. A callback must write the field's tag itself; pb_encode_string then adds the
// length and the bytes. Returning false makes the enclosing pb_encode fail.
bool writeText(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* text = static_cast<const std::string*>(*arg);
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text->data()), text->size());
}

// The same leaf data as flat nanopb structures, each written on its own.
class FlatLeaves {
public:
    // Fills the vectors with 5,000 parameters, 1,000 events, 200 properties and 20 bundles, using
    // the loops and indexes of batchRecords. Strings go through text(), so a structure holds a
    // callback and not the characters.
    FlatLeaves() {
        for (int b = 0; b < kBundles; ++b) {
            for (int e = 0; e < kEventsPerBundle; ++e) {
                for (int p = 0; p < kParametersPerEvent; ++p) {
                    // The zero initializer matters: a string field whose callback stays null is
                    // skipped by the encoder, which is how a numeric parameter leaves out
                    // string_value.
                    zodazevazirodo_EventParam param = zodazevazirodo_EventParam_init_zero;
                    param.name = text(parameterName(p));
                    const Value value = valueNumber(b + e + p);
                    if (value.kind == 0) param.string_value = text(value.text);
                    // nanopb writes an optional scalar only when its has_ flag is set, so the zero
                    // stored in int_value for other kinds is not encoded.
                    param.has_int_value = value.kind == 1;
                    param.int_value = value.integer;
                    param.has_double_value = value.kind == 2;
                    param.double_value = value.real;
                    params_.push_back(param);
                }
                zodazevazirodo_Event event = zodazevazirodo_Event_init_zero;
                event.name = text(e % 2 ? "_e" : "purchase");
                event.has_time_ms = event.has_previous_time_ms = true;
                event.time_ms = 1700000000000 + e;
                event.previous_time_ms = 1690000000000 + e;
                // The event's params field is left unset, so its parameters are not nested in it;
                // they are encoded on their own from params_.
                events_.push_back(event);
            }
            for (int u = 0; u < kUserPropertiesPerBundle; ++u) {
                zodazevazirodo_UserAttribute property = zodazevazirodo_UserAttribute_init_zero;
                property.has_set_time_ms = true;
                property.set_time_ms = 1700000000000 + u;
                property.name = text(propertyName(u));
                const Value value = valueNumber(b + u);
                if (value.kind == 0) property.string_value = text(value.text);
                property.has_int_value = value.kind == 1;
                property.int_value = value.integer;
                property.has_double_value = value.kind == 2;
                property.double_value = value.real;
                properties_.push_back(property);
            }
            zodazevazirodo_MeasurementBundle bundle = zodazevazirodo_MeasurementBundle_init_zero;
            // Each scalar assigned below needs its flag here; without it the value would be
            // silently left out and this side would write less than the records do.
            bundle.has_protocol_version = bundle.has_upload_time_ms = bundle.has_bundle_start_time_ms = true;
            bundle.has_bundle_end_time_ms = bundle.has_time_zone_offset_minutes = bundle.has_library_version = true;
            bundle.has_upload_library_version = bundle.has_bundle_index = true;
            bundle.protocol_version = kDAVMeasurementProtocolVersion;
            bundle.upload_time_ms = 1700000100000;
            bundle.bundle_start_time_ms = 1700000000000;
            bundle.bundle_end_time_ms = 1700000000049;
            bundle.platform = text(kDAVMeasurementPlatform);
            bundle.device_os_version = text("17.1");
            bundle.device_model = text("x86_64");
            bundle.user_default_language = text("en-us");
            bundle.time_zone_offset_minutes = -300;
            bundle.app_id = text("com.example.verification");
            bundle.app_version = text("1.2.3");
            bundle.library_version = bundle.upload_library_version = 100300;
            bundle.app_instance_id = text("0123456789abcdef0123456789abcdef");
            bundle.bundle_index = b + 1;
            bundle.doz_app_id = text("1:123456789:ios:abcdef");
            // The bundle goes in without its events and user attributes, which stay unset here and
            // are written from their own vectors.
            bundles_.push_back(bundle);
        }
        // Sized once, to 1,048,576 bytes, so write() allocates no output memory. If the data
        // outgrew it, pb_encode would fail and write() would return 0.
        buffer_.resize(1 << 20);
    }

    // Writes every flat message once; the byte count, or 0 on failure.
    size_t write() {
        // A new stream starts at the front of the buffer on each call, so every pass overwrites
        // the previous output. pb_encode adds no tag or length around a top-level message, so the
        // messages simply run together: the result serves for timing and is not a decodable batch.
        pb_ostream_t stream = pb_ostream_from_buffer(buffer_.data(), buffer_.size());
        for (const auto& param : params_) {
            if (!pb_encode(&stream, zodazevazirodo_EventParam_fields, &param)) return 0;
        }
        for (const auto& property : properties_) {
            if (!pb_encode(&stream, zodazevazirodo_UserAttribute_fields, &property)) return 0;
        }
        for (const auto& event : events_) {
            if (!pb_encode(&stream, zodazevazirodo_Event_fields, &event)) return 0;
        }
        for (const auto& bundle : bundles_) {
            if (!pb_encode(&stream, zodazevazirodo_MeasurementBundle_fields, &bundle)) return 0;
        }
        // The count covers all four loops, since they share one stream. Zero can stand for failure
        // because the messages are not empty.
        return stream.bytes_written;
    }

private:
    // Stores a copy of the string first and then points the callback at that copy, so temporaries
    // such as the result of parameterName may be passed in.
    pb_callback_t text(const std::string& value) {
        texts_.push_back(value);
        pb_callback_t callback{};
        callback.funcs.encode = writeText;
        callback.arg = &texts_.back();
        return callback;
    }

    // push_back on a deque leaves references to existing elements valid, whereas a growing vector
    // would move the strings and leave arg dangling. The pointers lead into this object's own
    // deque, so a copy of FlatLeaves would still refer to the original's strings.
    std::deque<std::string> texts_;  // stable addresses for the callbacks
    std::vector<zodazevazirodo_EventParam> params_;
    std::vector<zodazevazirodo_UserAttribute> properties_;
    std::vector<zodazevazirodo_Event> events_;
    std::vector<zodazevazirodo_MeasurementBundle> bundles_;
    std::vector<uint8_t> buffer_;
};

void BM_EncodeBatchFromRecords(benchmark::State& state) {
    const auto batch = batchRecords();
    for (auto _ : state) {
        // Only this call and the release of its result are timed; the same record tree is encoded
        // on every pass.
        auto bytes = batch->protoBuffer();
        if (!bytes) std::abort();
        benchmark::DoNotOptimize(bytes->data());
    }
}
BENCHMARK(BM_EncodeBatchFromRecords)->Unit(benchmark::kMicrosecond)->Repetitions(9);

void BM_NanopbFlatLeaves(benchmark::State& state) {
    // Constructed outside the loop, so copying the strings, filling the structures and allocating
    // the buffer are not measured.
    FlatLeaves leaves;
    for (auto _ : state) {
        const size_t written = leaves.write();
        if (!written) std::abort();
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_NanopbFlatLeaves)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// The two strings are the names BENCHMARK registers from the function names, so renaming a
// function means changing them here too.
const vedbench::Ratio encoding("measurement batch from records vs nanopb writing its leaves once",
                               "BM_EncodeBatchFromRecords", "BM_NanopbFlatLeaves", 1.5);

}  // namespace
