// The upload and configuration messages: the bundle's index-to-tag order, the fields
// nothing in the system sets, nested batches, the configuration's absent fields; and
// the single-pass encoder against the nested reference path on random record trees.

#include <gtest/gtest.h>

#include "measurement/wire/tests/WireMessages.h"
#include "nano/NANOAccessors.h"
#include "nano/NANOMessageModule.h"
#include "nano/tests/RandomRecords.h"
#include "nano/tests/TestSupport.h"

namespace vedtest::wire {

using foundation::Array;
using foundation::Data;
using Bundle = DAVPBMeasurementBundle;
using Config = DAVPBMeasurementConfig;

namespace {

// T must be the class of the messages the repeated field at `index` holds, as its message class is
// handed to the accessor to type the elements.
template <class T>
size_t countOf(const NANOMessage& message, int32_t index) {
    return NANOGetArray(message, index, &T::messageClass())->size();
}

// The cast is not checked at run time, so T has to be the field's real element class; the same T
// is passed to NANOGetArray to keep the two in step.
template <class T>
std::shared_ptr<T> elementOf(const NANOMessage& message, int32_t index, size_t element) {
    return std::static_pointer_cast<T>(
        NANOMessageFromValue(NANOGetArray(message, index, &T::messageClass())->at(element)));
}

// A bundle with `events` events of two parameters each, user properties and one audience
// result whose current results hold sequence timestamps.
std::shared_ptr<Bundle> bundleWith(int events) {
    auto bundle = make<Bundle>();
    NANOSetInt32(bundle, Bundle::protocol_version, kDAVMeasurementProtocolVersion);
    NANOSetString(bundle, Bundle::platform, kDAVMeasurementPlatform);
    Array eventList;
    // The loop number goes into both the event time and the parameter values, so events can be
    // told apart after decoding: bundleWith(3) gives times 1000, 1001 and 1002.
    for (int e = 0; e < events; ++e) {
        auto event = make<DAVPBEvent>();
        Array params;
        for (const char* name : {"_o", "value"}) {
            auto param = make<DAVPBEventParam>();
            NANOSetString(param, DAVPBEventParam::name, name);
            NANOSetInt64(param, DAVPBEventParam::int_value, e);
            params.push_back(NANOMessageValue(param));
        }
        NANOSetArray(event, DAVPBEvent::params, params);
        NANOSetString(event, DAVPBEvent::name, "_e");
        NANOSetInt64(event, DAVPBEvent::time_ms, 1000 + e);
        eventList.push_back(NANOMessageValue(event));
    }
    NANOSetArray(bundle, Bundle::events, eventList);
    auto property = make<DAVPBUserAttribute>();
    NANOSetString(property, DAVPBUserAttribute::name, "_lte");
    NANOSetInt64(property, DAVPBUserAttribute::int_value, 42);
    // The same property object is listed twice on purpose; the encoded bundle must hold two
    // separate records, which the batch test counts.
    NANOSetArray(bundle, Bundle::user_attributes, Array{NANOMessageValue(property), NANOMessageValue(property)});

    auto sequence = make<DAVPBSequenceFilterResultTimestamp>();
    NANOSetInt32(sequence, DAVPBSequenceFilterResultTimestamp::filter_id, 3);
    NANOSetArray(sequence, DAVPBSequenceFilterResultTimestamp::eval_timestamps, values(12, 13, 14));
    auto results = make<DAVPBResultData>();
    // The value 8 has only bit 3 set, which matches the sequence filter_id 3 above: 3 div 64 is
    // word 0 and 3 mod 64 is bit 3.
    NANOSetArray(results, DAVPBResultData::status, values(8));
    NANOSetArray(results, DAVPBResultData::results, values(8));
    NANOSetArray(results, DAVPBResultData::sequence_filter_timestamps, Array{NANOMessageValue(sequence)});
    auto leaf = make<DAVPBAudienceLeafFilterResult>();
    NANOSetInt32(leaf, DAVPBAudienceLeafFilterResult::audience_id, 1);
    NANOSetMessage(leaf, DAVPBAudienceLeafFilterResult::current_results, results);
    // previous_results is left unset, so the batch test can check that an absent sub-message stays
    // absent.
    NANOSetBool(leaf, DAVPBAudienceLeafFilterResult::no_previous_results, true);
    NANOSetArray(bundle, Bundle::audience_evaluation_results, Array{NANOMessageValue(leaf)});
    return bundle;
}

}  // namespace

TEST(MeasurementUploadMessages, BundleFieldsGoOutInTagOrder) {
    // The fields are set in neither index nor tag order, and the expected bytes run through tags
    // 20, 25, 26 and 27. A key is the tag times 8 plus the wire type: the bool at tag 20 gives
    // 160, written as a0 01, and the string at tag 25 gives 202, written as ca 01.
    auto bundle = make<Bundle>();
    NANOSetString(bundle, Bundle::doz_app_id, "a");                  // index 26, tag 25
    NANOSetInt64(bundle, Bundle::previous_bundle_start_time_ms, 1);  // index 6, tag 26
    NANOSetString(bundle, Bundle::vendor_device_id, "v");            // index 20, tag 27
    NANOSetBool(bundle, Bundle::limited_ad_tracking, true);          // index 21, tag 20
    EXPECT_EQ(bytes({0xa0, 0x01, 0x01, 0xca, 0x01, 0x01, 0x61, 0xd0, 0x01, 0x01, 0xda, 0x01, 0x01, 0x76}),
              bundle->protoBuffer());

    // The list is set first but goes out last, since 39 is below 45. Key 45 * 8 = 360 is written
    // as e8 02 and stands before each of the two elements, so the list is not packed into one
    // block.
    auto retried = make<Bundle>();
    NANOSetArray(retried, Bundle::experiment_ids, values(3, 4));  // index 37, tag 45, one tag each
    NANOSetInt32(retried, Bundle::retry_count, 2);                // index 35, tag 39
    EXPECT_EQ(bytes({0xb8, 0x02, 0x02, 0xe8, 0x02, 0x03, 0xe8, 0x02, 0x04}), retried->protoBuffer());
}

TEST(MeasurementUploadMessages, FieldsNothingSetsAreCarried) {
    // tags 15 (int64 -1), 22 (int64 5), 28 (bool 1), 34 (string "x"), 50 (string "")
    const Data wire = bytes({0x78, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0xb0,
                             0x01, 0x05, 0xe0, 0x01, 0x01, 0x92, 0x02, 0x01, 'x',  0x92, 0x03, 0x00});
    // In `wire`, -1 takes ten varint bytes, nine ff and a final 01, because a negative int64 is
    // written as its full 64-bit pattern. The last three bytes are the key of tag 50 and a zero
    // length.
    auto bundle = Bundle::initWithBuffer(wire);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(-1, NANOGetInt64(bundle, Bundle::opaque_int64_15));
    EXPECT_EQ(5, NANOGetInt64(bundle, Bundle::opaque_int64_22));
    EXPECT_TRUE(NANOGetBool(bundle, Bundle::opaque_bool_28));
    EXPECT_EQ("x", NANOGetString(bundle, Bundle::opaque_string_34));
    // Checked by presence because an empty string could not be told from an absent field by its
    // value.
    EXPECT_TRUE(NANOHasField(bundle, Bundle::opaque_string_50));
    EXPECT_EQ(wire, bundle->protoBuffer());
    // Builds a second wrapper from the first one's record, which must carry the same fields
    // through to the same bytes.
    auto copy = Bundle::initWithMessageInfo(bundle->messageInfo());
    EXPECT_EQ(wire, copy->protoBuffer());
}

TEST(MeasurementUploadMessages, ABatchDecodesWithExactCountsAtEveryLevel) {
    auto batch = make<DAVPBMeasurementBatch>();
    // The two bundles differ in their number of events, so a count carried over from one bundle to
    // the next would be noticed.
    NANOSetArray(batch, DAVPBMeasurementBatch::bundles,
                 Array{NANOMessageValue(bundleWith(3)), NANOMessageValue(bundleWith(1))});
    const auto wire = batch->protoBuffer();
    // protoBuffer() gives a result that can be empty, so it is tested before being dereferenced.
    ASSERT_TRUE(wire);

    auto decoded = DAVPBMeasurementBatch::initWithBuffer(*wire);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(2u, countOf<Bundle>(decoded, DAVPBMeasurementBatch::bundles));
    // Must follow the arguments of the two bundleWith calls above, in the same order.
    const size_t eventCounts[] = {3, 1};
    for (size_t b = 0; b < 2; ++b) {
        auto bundle = elementOf<Bundle>(decoded, DAVPBMeasurementBatch::bundles, b);
        ASSERT_EQ(eventCounts[b], countOf<DAVPBEvent>(bundle, Bundle::events));
        for (size_t e = 0; e < eventCounts[b]; ++e) {
            auto event = elementOf<DAVPBEvent>(bundle, Bundle::events, e);
            EXPECT_EQ(2u, countOf<DAVPBEventParam>(event, DAVPBEvent::params));
            // Matches the 1000 + e set in bundleWith, and so shows that the events kept their
            // order as well as their number.
            EXPECT_EQ(int64_t(1000 + e), NANOGetInt64(event, DAVPBEvent::time_ms));
        }
        EXPECT_EQ(2u, countOf<DAVPBUserAttribute>(bundle, Bundle::user_attributes));
        ASSERT_EQ(1u, countOf<DAVPBAudienceLeafFilterResult>(bundle, Bundle::audience_evaluation_results));
        auto leaf = elementOf<DAVPBAudienceLeafFilterResult>(bundle, Bundle::audience_evaluation_results, 0);
        auto current = NANOGetMessage<DAVPBResultData>(leaf, DAVPBAudienceLeafFilterResult::current_results);
        ASSERT_TRUE(current);
        // An absent sub-message must not come back as an empty one, as the two differ on the wire.
        EXPECT_FALSE(NANOHasField(leaf, DAVPBAudienceLeafFilterResult::previous_results));
        ASSERT_EQ(1u,
                  countOf<DAVPBSequenceFilterResultTimestamp>(current, DAVPBResultData::sequence_filter_timestamps));
        auto sequence =
            elementOf<DAVPBSequenceFilterResultTimestamp>(current, DAVPBResultData::sequence_filter_timestamps, 0);
        // bundleWith sets plain ints, but the field is declared as repeated int64 (code 0x208), so
        // the expected numbers are given in that type.
        EXPECT_EQ(values(int64_t(12), int64_t(13), int64_t(14)),
                  NANOGetArray(sequence, DAVPBSequenceFilterResultTimestamp::eval_timestamps));
    }
    // Encoding the decoded batch again covers whatever the checks above do not look at, since any
    // lost or added field changes the bytes.
    EXPECT_EQ(wire, decoded->protoBuffer());
}

TEST(MeasurementConfigurationMessages, AbsentFieldsStayAbsentAndListsSurvive) {
    auto setting = make<DAVPBSetting>();
    NANOSetString(setting, DAVPBSetting::name, "measurement.upload.interval");
    NANOSetString(setting, DAVPBSetting::value, "3600000");
    auto rule = make<DAVPBEventConfig>();
    NANOSetString(rule, DAVPBEventConfig::name, "_s");
    NANOSetInt32(rule, DAVPBEventConfig::sampling_rate, 10);
    auto audience = make<DAVPBAudience>();
    NANOSetInt32(audience, DAVPBAudience::audience_id, 4);
    auto config = make<Config>();
    NANOSetString(config, Config::doz_app_id, "1:2:ios:3");
    // One setting object fills both places, so reading element 1 below shows that the second entry
    // was written out in full.
    NANOSetArray(config, Config::settings, Array{NANOMessageValue(setting), NANOMessageValue(setting)});
    NANOSetArray(config, Config::event_config, Array{NANOMessageValue(rule)});
    NANOSetArray(config, Config::audiences, Array{NANOMessageValue(audience)});
    const auto wire = config->protoBuffer();
    ASSERT_TRUE(wire);

    auto decoded = Config::initWithBuffer(*wire);
    ASSERT_TRUE(decoded);
    // Neither field was set, so decoding must leave both absent and not fill in a zero or the
    // schema's default.
    EXPECT_FALSE(NANOHasField(decoded, Config::version));
    EXPECT_FALSE(NANOHasField(decoded, Config::check_account_personalized_advertising_status));
    EXPECT_EQ(2u, countOf<DAVPBSetting>(decoded, Config::settings));
    EXPECT_EQ("3600000", NANOGetString(elementOf<DAVPBSetting>(decoded, Config::settings, 1), DAVPBSetting::value));
    EXPECT_EQ(10, NANOGetInt32(elementOf<DAVPBEventConfig>(decoded, Config::event_config, 0),
                               DAVPBEventConfig::sampling_rate));
    EXPECT_EQ(4, NANOGetInt32(elementOf<DAVPBAudience>(decoded, Config::audiences, 0), DAVPBAudience::audience_id));
    // Compares the bytes before the two setters below change `decoded`.
    EXPECT_EQ(wire, decoded->protoBuffer());

    NANOSetBool(decoded, Config::check_account_personalized_advertising_status, false);  // present though default
    NANOSetInt64(decoded, Config::version, 0);
    // Encodes after the change, so presence has to survive the wire for a false bool and a zero
    // integer. Reading version as 0 would not prove this alone, which is why NANOHasField is asked
    // too.
    auto again = Config::initWithBuffer(*decoded->protoBuffer());
    EXPECT_TRUE(NANOHasField(again, Config::check_account_personalized_advertising_status));
    EXPECT_EQ(0, NANOGetInt64(again, Config::version));
    EXPECT_TRUE(NANOHasField(again, Config::version));
}

TEST(MeasurementEncoding, SinglePassEqualsTheNestedPath) {
    const auto& kinds = allMessageKinds();
    // The seed picks the kind as well as the random record, so the seed in a failure message is
    // enough to find the case. With the 18 kinds that textMessages() covers, seeds 0, 18 and 36
    // use the same kind, and each kind gets 55 or 56 records.
    for (uint32_t seed = 0; seed < 1000; ++seed) {
        const NANOMessageKind& kind = *kinds[seed % kinds.size()];
        RandomRecords records(seed);
        NANOMessageInfo* record = records.make(kind);
        ASSERT_TRUE(record);
        Data single, nested;
        const int length = nano::encodeMessage(kind, record, &single);
        // The nested encoder runs inside this check and fills `nested`, so the comparison of the
        // bytes below depends on this line coming first. Both encoders must return the same
        // length.
        EXPECT_EQ(nano::encodeMessageNestedForTesting(kind, record, &nested), length) << kind.name << ", seed " << seed;
        EXPECT_EQ(nested, single) << kind.name << ", seed " << seed;
        // The record is a raw pointer that this loop has to release through the module of the same
        // kind, after both encoders have read it.
        kind.module.free(record);
    }
}

}  // namespace vedtest::wire
