// The NANO accessors: type checks with their log lines, neutral results, conversions
// and the copy rules.

#include <gtest/gtest.h>

#include <functional>

#include "nano/NANOAccessors.h"
#include "nano/tests/SampleMessages.h"
#include "nano/tests/TestSupport.h"
#include "platform/foundation/Log.h"

using foundation::Array;
using foundation::Data;
using foundation::LogCapture;
using foundation::Value;

namespace {

// Given a null record, initWithMessageInfo makes an empty part that can be filled. A message from
// std::make_shared alone has no record at all.
std::shared_ptr<NANOTestPart> newPart() { return NANOTestPart::initWithMessageInfo(nullptr); }

// One call that must be refused. `operation` only labels a failed check; `line` is the complete
// log line expected.
struct Refusal {
    const char* operation;
    std::function<void(const NANOMessage&)> call;
    const char* line;
};

}  // namespace

// The field ID in these lines is the field's index, not its tag: small is reported as 17, while
// its tag on the wire is 3. The cases cover three kinds of mismatch: another scalar type, a
// repeated field given to a scalar accessor, and a scalar field given to an array accessor.
TEST(NANOAccessors, FieldsOfAnotherTypeAreRefusedWithALogLine) {
    const Refusal cases[] = {
        {"GetBool", [](auto& m) { EXPECT_FALSE(NANOGetBool(m, kSmall)); },
         "<Nano/Failure> Field type isn't a scalar BOOL. Message: Sample, field ID: 17"},
        {"SetBool", [](auto& m) { NANOSetBool(m, kText, true); },
         "<Nano/Failure> Field type isn't a scalar BOOL. Message: Sample, field ID: 11"},
        {"GetInt32 on int64", [](auto& m) { EXPECT_EQ(0, NANOGetInt32(m, kBig)); },
         "<Nano/Failure> Field type isn't a scalar INT32. Message: Sample, field ID: 15"},
        {"SetInt32 on repeated int32", [](auto& m) { NANOSetInt32(m, kCodes, 1); },
         "<Nano/Failure> Field type isn't a scalar INT32. Message: Sample, field ID: 8"},
        {"GetInt64 on int32", [](auto& m) { EXPECT_EQ(0, NANOGetInt64(m, kSmall)); },
         "<Nano/Failure> Field type isn't a scalar INT64. Message: Sample, field ID: 17"},
        {"SetInt64 on repeated int64", [](auto& m) { NANOSetInt64(m, kStamps, 1); },
         "<Nano/Failure> Field type isn't a scalar INT64. Message: Sample, field ID: 5"},
        {"GetFloat", [](auto& m) { EXPECT_EQ(0.0f, NANOGetFloat(m, kPrecise)); },
         "<Nano/Failure> Field type isn't a scalar FLOAT. Message: Sample, field ID: 12"},
        {"SetDouble", [](auto& m) { NANOSetDouble(m, kRatio, 1.0); },
         "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: Sample, field ID: 13"},
        {"GetString on bytes", [](auto& m) { EXPECT_EQ(std::nullopt, NANOGetString(m, kBlob)); },
         "<Nano/Failure> Field type isn't a scalar STRING. Message: Sample, field ID: 10"},
        {"SetString on repeated string", [](auto& m) { NANOSetString(m, kNames, "x"); },
         "<Nano/Failure> Field type isn't a scalar STRING. Message: Sample, field ID: 3"},
        {"GetBytes on int64", [](auto& m) { EXPECT_EQ(std::nullopt, NANOGetBytes(m, kBig)); },
         "<Nano/Failure> Field type isn't a scalar BYTES. Message: Sample, field ID: 15"},
        {"SetBytes on repeated bytes", [](auto& m) { NANOSetBytes(m, kChunks, Data{1}); },
         "<Nano/Failure> Field type isn't a scalar BYTES. Message: Sample, field ID: 2"},
        {"GetMessage", [](auto& m) { EXPECT_EQ(nullptr, NANOGetMessage<NANOTestPart>(m, kParts)); },
         "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: Sample, field ID: 1"},
        {"SetMessage", [](auto& m) { NANOSetMessage(m, kText, newPart()); },
         "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: Sample, field ID: 11"},
        {"GetArray", [](auto& m) { EXPECT_EQ(std::nullopt, NANOGetArray(m, kText)); },
         "<Nano/Failure> Field type isn't REPEATED. Message: Sample, field ID: 11"},
        {"SetArray", [](auto& m) { NANOSetArray(m, kSmall, Array{1}); },
         "<Nano/Failure> Field type isn't REPEATED. Message: Sample, field ID: 17"},
    };
    for (const Refusal& c : cases) {
        auto sample = newSample();
        // small and text are the targets of several cases, so they hold values beforehand: a
        // setter that cleared or replaced its target would then change the encoding, which an
        // empty sample would not show.
        NANOSetInt32(sample, kSmall, 9);
        NANOSetString(sample, kText, "kept");
        const auto before = sample->protoBuffer();
        // Capturing starts after the setup, so the lines compared are those of the refused call
        // alone.
        LogCapture log;
        c.call(sample);
        // The whole list is compared, so a second line fails the check as much as a missing one.
        EXPECT_EQ(std::vector<std::string>{c.line}, log.lines()) << c.operation;
        // Getters are held to this as well: a refused read must not touch the record.
        EXPECT_EQ(before, sample->protoBuffer()) << c.operation;
    }
}

TEST(NANOAccessors, IndexesOutsideTheMessageAreRefused) {
    // The index just below the range, the first one past its end (20) and one far beyond it.
    for (int32_t index : {-1, int32_t(kSampleFieldCount), 1000}) {
        auto sample = newSample();
        LogCapture log;
        EXPECT_FALSE(NANOHasField(sample, index));
        NANOClearField(sample, index);
        NANOSetInt64(sample, index, 1);
        // Reading after the refused write still gives zero.
        EXPECT_EQ(0, NANOGetInt64(sample, index));
        NANOSetArray(sample, index, Array{1});
        const std::string line =
            "<Nano/Failure> Field ID is out of range. Message: Sample, field ID: " + std::to_string(index);
        // Five calls, five equal lines: the range is checked before the field's type, so neither
        // SetInt64 nor SetArray adds a type line.
        EXPECT_EQ(std::vector<std::string>(5, line), log.lines());
        // Empty data, not nullopt: the record is still whole and nothing was stored in it.
        EXPECT_EQ(Data{}, sample->protoBuffer());
    }
}

TEST(NANOAccessors, MessagesWithoutARecordLogAndGiveNeutralResults) {
    // The two ways to have no record: no message object at all, and an object that was not made by
    // one of the init functions.
    const std::vector<NANOMessage> messages = {nullptr, std::make_shared<NANOTestSample>()};
    for (const NANOMessage& message : messages) {
        LogCapture log;
        EXPECT_FALSE(NANOHasField(message, kFlag));
        NANOClearField(message, kFlag);
        EXPECT_FALSE(NANOGetBool(message, kFlag));
        NANOSetString(message, kText, "x");
        EXPECT_EQ(nullptr, NANOGetMessage<NANOTestPart>(message, kPart));
        EXPECT_EQ(std::nullopt, NANOGetArray(message, kNames));
        // Only HasField's line carries the message name. A null pointer has no kind to take it
        // from, hence the placeholder.
        const std::string name = message ? "Sample" : "(null)";
        EXPECT_EQ(
            (std::vector<std::string>{
                "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name " +
                    name,
                "ProtocolBuffer message hasn't been initialized. ClearField can't be performed",
                "ProtocolBuffer message hasn't been initialized. GetBool can't be performed",
                "ProtocolBuffer message hasn't been initialized. SetString can't be performed",
                "ProtocolBuffer message hasn't been initialized. GetMessage can't be performed",
                "ProtocolBuffer message hasn't been initialized. GetArray can't be performed",
            }),
            log.lines());
    }
    // Without a record encoding fails with nullopt, whereas an empty record encodes to empty data.
    EXPECT_EQ(std::nullopt, std::make_shared<NANOTestSample>()->protoBuffer());
}

// The accessors are signed even for unsigned fields, which therefore keep the bit pattern:
// 0xFFFFFFFF goes in and comes back as -1.
TEST(NANOAccessors, ScalarsReadAtTheirOwnWidth) {
    auto sample = newSample();
    LogCapture log;
    EXPECT_FALSE(NANOGetBool(sample, kFlag));  // never set: no log line
    NANOSetInt32(sample, kUnsignedSmall, int32_t(0xFFFFFFFF));
    EXPECT_EQ(-1, NANOGetInt32(sample, kUnsignedSmall));
    // An enum field is read and written with the int32 accessors.
    NANOSetInt32(sample, kState, 7);
    EXPECT_EQ(7, NANOGetInt32(sample, kState));
    NANOSetInt64(sample, kUnsignedBig, -1);
    EXPECT_EQ(-1, NANOGetInt64(sample, kUnsignedBig));
    NANOSetBool(sample, kFlag, true);
    NANOSetBool(sample, kFlag, false);  // overwritten in place
    // Presence does not depend on the value: a stored false counts as present.
    EXPECT_TRUE(NANOHasField(sample, kFlag));
    EXPECT_FALSE(NANOGetBool(sample, kFlag));
    NANOSetFloat(sample, kRatio, -1.5f);
    EXPECT_EQ(-1.5f, NANOGetFloat(sample, kRatio));
    // 1e300 is outside the range of a float, so a detour through one would not bring it back.
    NANOSetDouble(sample, kPrecise, 1e300);
    EXPECT_EQ(1e300, NANOGetDouble(sample, kPrecise));
    // Covers all reads and writes above: with the right type nothing is logged, not even for the
    // field that was never set.
    EXPECT_TRUE(log.lines().empty());

    NANOClearField(sample, kRatio);
    EXPECT_FALSE(NANOHasField(sample, kRatio));
    // A cleared field reads as zero, just like one never set; the old -1.5 must not show through.
    EXPECT_EQ(0.0f, NANOGetFloat(sample, kRatio));
}

TEST(NANOAccessors, StringsAndBytes) {
    auto sample = newSample();
    // An empty string is a value of its own: the field becomes present and reads back as empty.
    NANOSetString(sample, kText, "");
    EXPECT_TRUE(NANOHasField(sample, kText));
    EXPECT_EQ("", NANOGetString(sample, kText));
    // Null clears the field, whereas the empty string above was stored.
    NANOSetString(sample, kText, nullptr);
    EXPECT_FALSE(NANOHasField(sample, kText));

    // The bytes accessors also take string fields; invalid UTF-8 then reads as nothing.
    NANOSetBytes(sample, kText, Data{0xC3, 0x28});
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The bytes are stored all the same:
    // only the string read gives nothing, the bytes read returns them unchanged.
    EXPECT_TRUE(NANOHasField(sample, kText));
    EXPECT_EQ(std::nullopt, NANOGetString(sample, kText));
    EXPECT_EQ(Data({0xC3, 0x28}), NANOGetBytes(sample, kText));

    // Empty data is stored with a length of zero and reads back as empty data, not as nullopt.
    NANOSetBytes(sample, kBlob, Data{});
    EXPECT_EQ(Data{}, NANOGetBytes(sample, kBlob));
    NANOSetBytes(sample, kBlob, "not data");  // present without bytes
    EXPECT_TRUE(NANOHasField(sample, kBlob));
    // The field has no bytes to return, so the result is nullopt, although HasField says it is
    // present.
    EXPECT_EQ(std::nullopt, NANOGetBytes(sample, kBlob));
    NANOSetBytes(sample, kBlob, nullptr);
    EXPECT_FALSE(NANOHasField(sample, kBlob));
}

// Elements are converted to the field's element type when they are stored, and are read back in
// that type.
TEST(NANOAccessors, ArraysOfEveryElementKind) {
    auto sample = newSample();
    LogCapture log;
    // The fraction of 2.9 is cut off, not rounded, and true counts as 1.
    NANOSetArray(sample, kCodes, Array{-1, 2.9, true});
    EXPECT_EQ(values(-1, 2, 1), NANOGetArray(sample, kCodes));
    // An unsigned 32-bit field keeps the low 32 bits of -1, so it reads back as 4294967295.
    NANOSetArray(sample, kCounts, Array{-1});
    EXPECT_EQ(values(0xFFFFFFFFu), NANOGetArray(sample, kCounts));
    // Here all 64 bits are kept, which makes -1 the largest uint64_t.
    NANOSetArray(sample, kMarks, Array{-1});
    EXPECT_EQ(values(uint64_t(0xFFFFFFFFFFFFFFFF)), NANOGetArray(sample, kMarks));
    // The empty element keeps its place; dropping it would change the count.
    NANOSetArray(sample, kChunks, Array{Data{1, 2}, Data{}});
    EXPECT_EQ(values(Data{1, 2}, Data{}), NANOGetArray(sample, kChunks));
    EXPECT_TRUE(log.lines().empty());

    // Passing no array removes the element stored above but not the field: a repeated field stays
    // present and reads as empty.
    NANOSetArray(sample, kMarks, std::nullopt);
    EXPECT_TRUE(NANOHasField(sample, kMarks));
    EXPECT_EQ(Array{}, NANOGetArray(sample, kMarks));
}

// Storing an array is all or nothing. In {1, "x", 3} the first element is good, yet it must not
// remain after the second one fails.
TEST(NANOAccessors, ABadArrayElementLeavesTheFieldEmpty) {
    struct Case {
        int32_t index;
        Array elements;
        const char* line;
    };
    // The two parts cases fail at different points: a null value is no message at all, while a
    // Sample among parts is a message of the wrong kind and is refused although the part before it
    // was right.
    const Case cases[] = {
        {kStamps, {1, "x", 3}, "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: NSString"},
        {kCodes, {Data{}}, "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: NSData"},
        {kStates, values(Array{}), "<ERROR> Invalid object type. Enum fields expect NSNumber. Type: NSArray"},
        {kNames, {"a", 1}, "<ERROR> Invalid object type. String fields expect NSString. Type: NSNumber"},
        {kChunks, {"a"}, "<ERROR> Invalid object type. Bytes fields expect NSData. Type: NSString"},
        {kParts, {Value()}, "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: (null)"},
        {kParts,
         {NANOMessageValue(newPart()), NANOMessageValue(newSample())},
         "<Nano/Failure> Message kind doesn't match the field. Message: Sample, field ID: 1, value: Sample"},
    };
    for (const Case& c : cases) {
        auto sample = newSample();
        NANOSetArray(sample, c.index, Array{});
        // Starts after the first SetArray, so it records only what the bad array causes.
        LogCapture log;
        NANOSetArray(sample, c.index, c.elements);
        EXPECT_EQ(std::vector<std::string>{c.line}, log.lines());
        // The class matters for parts alone: without it, reading them would log and come back
        // empty whatever the field held. The other fields read the same with or without it.
        EXPECT_EQ(Array{}, NANOGetArray(sample, c.index, &NANOTestPart::messageClass())) << c.line;
    }
}

TEST(NANOAccessors, ArrayElementsThatCannotBeReadAreSkipped) {
    auto sample = newSample();
    NANOSetArray(sample, kNames, Array{"ok"});
    NANOSetArray(sample, kChunks, Array{Data{0xFF}});
    // The field really holds a part, so the empty results below come from the class asked for, not
    // from an empty field.
    NANOSetArray(sample, kParts, Array{NANOMessageValue(newPart())});
    LogCapture log;
    EXPECT_EQ(Array{}, NANOGetArray(sample, kParts));                                   // no element class
    EXPECT_EQ(Array{}, NANOGetArray(sample, kParts, &NANOTestSample::messageClass()));  // another kind: silent
    // One line for two empty results: a missing class is logged, a class of another kind is not.
    EXPECT_EQ((std::vector<std::string>{
                  "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: (null)"}),
              log.lines());
}

TEST(NANOAccessors, SubMessagesAreCopiesBothWays) {
    auto sample = newSample();
    auto part = newPart();
    NANOSetString(part, kPartLabel, "before");
    NANOSetMessage(sample, kPart, part);
    // If the sample shared the part's record, the label read below would be "after set".
    NANOSetString(part, kPartLabel, "after set");
    // Taken after that change, so it serves as the reference for the later checks.
    const auto stored = sample->protoBuffer();

    auto read = NANOGetMessage<NANOTestPart>(sample, kPart);
    ASSERT_TRUE(read);
    EXPECT_EQ("before", NANOGetString(read, kPartLabel));
    // The other direction: the message read is a new object, and changing it must not reach the
    // sample.
    NANOSetString(read, kPartLabel, "after get");
    EXPECT_EQ(stored, sample->protoBuffer());

    // A message of another kind is refused and the field stays as it was.
    {
        LogCapture log;
        NANOSetMessage(sample, kPart, newSample());
        EXPECT_EQ(
            (std::vector<std::string>{
                "<Nano/Failure> Message kind doesn't match the field. Message: Sample, field ID: 9, value: Sample"}),
            log.lines());
        EXPECT_EQ(stored, sample->protoBuffer());
    }
    // Asking for the field as a Sample gives null, since it holds a Part.
    EXPECT_EQ(nullptr, NANOGetMessage<NANOTestSample>(sample, kPart));
    {
        LogCapture log;
        // A null class gives null and the same line as reading an array of messages without a
        // class.
        EXPECT_EQ(nullptr, NANOGetMessage(sample, kPart, nullptr));
        EXPECT_EQ((std::vector<std::string>{
                      "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: (null)"}),
                  log.lines());
    }
    // A null message clears the field, as null does for strings and bytes.
    NANOSetMessage(sample, kPart, nullptr);
    EXPECT_FALSE(NANOHasField(sample, kPart));
}
