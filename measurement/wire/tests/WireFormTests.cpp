// The measurement messages' wire form and decoding rules, through their wrappers.

#include <gtest/gtest.h>

#include <string>

#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBResultData.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/tests/WireMessages.h"
#include "nano/NANOAccessors.h"
#include "nano/tests/TestSupport.h"

namespace vedtest::wire {

using foundation::Array;
using foundation::Data;

namespace {

// An Event whose name (tag 2) is `length` bytes of 'n'.
Data eventWithNameOfLength(size_t length) {
    // Tag byte for field 2 with wire type 2 (length-delimited): 2 << 3 | 2 = 0x12.
    Data data{0x12};
    // The low seven bits go out first. For 1048576 (2^20) two groups are zero and 64 remains,
    // giving 0x80 0x80 0x40; a length of 0 still writes one byte.
    for (size_t rest = length;; rest >>= 7) {  // the length as a varint
        if (rest < 0x80) {
            data.push_back(uint8_t(rest));
            break;
        }
        // The top bit tells the decoder that another length byte follows.
        data.push_back(uint8_t(rest & 0x7F) | 0x80);
    }
    data.insert(data.end(), length, 'n');
    return data;
}

}  // namespace

// Pins exact bytes, so a change in tag numbers, field order or number encoding shows up even when
// encoder and decoder still agree with each other.
TEST(MeasurementWireForm, GoldenBytes) {
    auto param = make<DAVPBEventParam>();
    NANOSetString(param, DAVPBEventParam::name, "v");
    NANOSetDouble(param, DAVPBEventParam::double_value, 1.5);
    auto event = make<DAVPBEvent>();
    NANOSetArray(event, DAVPBEvent::params, Array{NANOMessageValue(param)});
    NANOSetString(event, DAVPBEvent::name, "purchase");
    NANOSetInt64(event, DAVPBEvent::time_ms, 1500);
    // The parameter is 12 bytes (0x0c): three for the name and nine for the double, which is tag
    // 0x29 and 1.5 in little-endian order. The time 1500 is 11 * 128 + 92, hence 0xdc 0x0b.
    EXPECT_EQ(bytes({0x0a, 0x0c, 0x0a, 0x01, 0x76, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f,
                     0x12, 0x08, 0x70, 0x75, 0x72, 0x63, 0x68, 0x61, 0x73, 0x65, 0x18, 0xdc, 0x0b}),
              event->protoBuffer());

    auto integer = make<DAVPBEventParam>();
    NANOSetInt64(integer, DAVPBEventParam::int_value, 7);
    EXPECT_EQ(bytes({0x18, 0x07}), integer->protoBuffer());

    // An empty string that was set counts as present, so it is written as its tag and a zero
    // length instead of being left out.
    auto unnamed = make<DAVPBEvent>();
    NANOSetString(unnamed, DAVPBEvent::name, "");
    EXPECT_EQ(bytes({0x12, 0x00}), unnamed->protoBuffer());

    // A repeated number is written with a tag before each element. The decoder also takes the
    // packed form, one tag and a byte length, but writing the message again gives the unpacked
    // form.
    auto result = make<DAVPBResultData>();
    NANOSetArray(result, DAVPBResultData::status, values(5, 7));
    EXPECT_EQ(bytes({0x08, 0x05, 0x08, 0x07}), result->protoBuffer());
    auto packed = DAVPBResultData::initWithBuffer(bytes({0x0a, 0x02, 0x05, 0x07}));
    ASSERT_TRUE(packed);
    EXPECT_EQ(values(uint64_t(5), uint64_t(7)), NANOGetArray(packed, DAVPBResultData::status));
    EXPECT_EQ(bytes({0x08, 0x05, 0x08, 0x07}), packed->protoBuffer());

    // A message with no fields set encodes to no bytes, and no bytes decode to a valid empty
    // message, not to a failure.
    EXPECT_EQ(Data{}, make<DAVPBEvent>()->protoBuffer());
    auto empty = DAVPBEvent::initWithBuffer(Data{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(Data{}, empty->protoBuffer());
}

// The limit is inclusive: 1048576 bytes pass, and one byte more gives no object at all instead of
// an event without its name.
TEST(MeasurementWireForm, StringLengthLimitFailsTheWholeDecode) {
    auto atLimit = DAVPBEvent::initWithBuffer(eventWithNameOfLength(1048576));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(1048576u, NANOGetString(atLimit, DAVPBEvent::name)->size());

    std::shared_ptr<DAVPBEvent> overLimit;
    // The result is assigned from inside the lambda so that both the object and the text printed
    // while decoding can be checked.
    const std::string printed =
        printedBy([&] { overLimit = DAVPBEvent::initWithBuffer(eventWithNameOfLength(1048577)); });
    EXPECT_EQ(nullptr, overLimit);
    // Position 0 means the output starts with this message; whatever follows it is not compared.
    EXPECT_EQ(0u, printed.find("Unable to process proto stream. Buffer is too big. 1048577 > 1048576")) << printed;
}

// Repeated occurrences of a single field are resolved by type: the first string stays, while a
// later scalar overwrites the earlier one. The unknown field is dropped, so it does not come back
// when the message is written.
TEST(MeasurementWireForm, FirstStringLastScalarAndUnknownTagsSkipped) {
    // name "a", time_ms 1, tag 9 (varint 5), name "b", time_ms 2
    auto event =
        DAVPBEvent::initWithBuffer(bytes({0x12, 0x01, 'a', 0x18, 0x01, 0x48, 0x05, 0x12, 0x01, 'b', 0x18, 0x02}));
    ASSERT_TRUE(event);
    EXPECT_EQ("a", NANOGetString(event, DAVPBEvent::name));
    EXPECT_EQ(2, NANOGetInt64(event, DAVPBEvent::time_ms));
    EXPECT_EQ(bytes({0x12, 0x01, 'a', 0x18, 0x02}), event->protoBuffer());
}

// The fifth varint byte, 0x20, is shifted by 28 bits and gives 2^33. Only the low 32 bits are
// kept, here 0, yet the field counts as present and the expression after it is still decoded.
TEST(MeasurementWireForm, EnumBeyond32BitsKeepsTheRestOfTheMessage) {
    // match_type = 2^33, expression "x"
    auto filter = DAVPBStringFilter::initWithBuffer(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x20, 0x12, 0x01, 'x'}));
    ASSERT_TRUE(filter);
    EXPECT_TRUE(NANOHasField(filter, DAVPBStringFilter::match_type));
    EXPECT_EQ(0, NANOGetInt32(filter, DAVPBStringFilter::match_type));
    EXPECT_EQ("x", NANOGetString(filter, DAVPBStringFilter::expression));

    auto number = DAVPBNumberFilter::initWithBuffer(bytes({0x08, 0x84, 0x80, 0x80, 0x80, 0x10}));  // 2^32 + 4
    ASSERT_TRUE(number);
    EXPECT_EQ(4, NANOGetInt32(number, DAVPBNumberFilter::comparison_type));
}

// Both filter kinds carry their enum in field 1, so the same bytes can be decoded as either one
// and must give equal results.
TEST(MeasurementWireForm, EnumsAreUnsignedAndWrittenBackInAtMostFiveBytes) {
    // An empty optional means that the rewritten bytes must equal the input, which value_or below
    // fills in.
    const auto same = std::nullopt;
    struct Case {
        const char* what;
        foundation::Data wire;
        int32_t read;  // as the accessors answer it
        std::optional<foundation::Data> rewritten;
    } cases[] = {
        {"2^31", bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x08}), INT32_MIN, same},
        {"2^32 - 1", bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x0f}), -1, same},
        {"2^31 as stored sign-extended before",
         bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01}), INT32_MIN,
         bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x08})},
        {"2^32 + 4: the low 32 bits", bytes({0x08, 0x84, 0x80, 0x80, 0x80, 0x10}), 4, bytes({0x08, 0x04})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = DAVPBStringFilter::initWithBuffer(c.wire);
        auto number = DAVPBNumberFilter::initWithBuffer(c.wire);
        ASSERT_TRUE(text && number);
        EXPECT_EQ(c.read, NANOGetInt32(text, DAVPBStringFilter::match_type));
        EXPECT_EQ(c.read, NANOGetInt32(number, DAVPBNumberFilter::comparison_type));
        EXPECT_EQ(c.rewritten.value_or(c.wire), text->protoBuffer());
        EXPECT_EQ(c.rewritten.value_or(c.wire), number->protoBuffer());
    }
    // Set through the accessors, a value with the top bit takes five bytes too.
    auto set = DAVPBNumberFilter::initWithMessageInfo(nullptr);
    // INT32_MIN has the bit pattern 0x80000000. Widened as a signed number it would need ten
    // varint bytes; as an unsigned one it needs five.
    NANOSetInt32(set, DAVPBNumberFilter::comparison_type, INT32_MIN);
    EXPECT_EQ(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x08}), set->protoBuffer());
}

// Reading a missing sub-message must give null instead of an empty filter, because callers tell
// "no count filter" from "a count filter with nothing set" this way.
TEST(MeasurementWireForm, AbsentEmbeddedMessageStaysAbsent) {
    // filter_id 3, filters [{param_name "p"}], is_dynamic true; no event_count_filter
    auto filter = DAVPBEventFilter::initWithBuffer(bytes({0x08, 0x03, 0x1a, 0x03, 0x22, 0x01, 'p', 0x30, 0x01}));
    ASSERT_TRUE(filter);
    EXPECT_FALSE(NANOHasField(filter, DAVPBEventFilter::event_count_filter));
    EXPECT_EQ(nullptr, NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBEventFilter::event_count_filter));
    EXPECT_EQ(1u, NANOGetArray(filter, DAVPBEventFilter::filters, &DAVPBFilter::messageClass())->size());

    // Counterpart with the sub-message present: tag 5 holds two bytes, which set comparison_type
    // to 2.
    auto counted = DAVPBEventFilter::initWithBuffer(bytes({0x2a, 0x02, 0x08, 0x02}));
    ASSERT_TRUE(counted);
    auto count = NANOGetMessage<DAVPBNumberFilter>(counted, DAVPBEventFilter::event_count_filter);
    ASSERT_TRUE(count);
    EXPECT_EQ(2, NANOGetInt32(count, DAVPBNumberFilter::comparison_type));
}

TEST(MeasurementWireForm, FreeingAnUnknownFieldIsRefused) {
    auto filter = make<DAVPBEventFilter>();
    NANOSetInt32(filter, DAVPBEventFilter::filter_id, 1);
    // Starts as true so that the check below passes only if the call really answered false.
    bool freed = true;
    // Number 8 is not a field of this message. The refusal must be reported and must leave the
    // other fields alone, which the last check confirms through filter_id.
    const std::string printed = printedBy([&] { freed = davpb_free_event_filter_field(filter->messageInfo(), 8); });
    EXPECT_FALSE(freed);
    EXPECT_EQ("<ERROR> EventFilter: Cannot deallocate field 8: Unknown field\n", printed);
    EXPECT_EQ(1, NANOGetInt32(filter, DAVPBEventFilter::filter_id));
}

}  // namespace vedtest::wire
