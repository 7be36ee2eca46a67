// The generic module machinery through the Sample messages: wire form, decoding rules,
// copying and freeing.

#include <gtest/gtest.h>

#include <cstdlib>

#include "nano/NANOAccessors.h"
#include "nano/NANOCallbacks.h"
#include "nano/NANOMessageModule.h"
#include "nano/tests/RandomRecords.h"
#include "nano/tests/SampleMessages.h"
#include "nano/tests/TestSupport.h"

using foundation::Array;
using foundation::Data;
using foundation::Value;

namespace {

// Both fields are always set, which matters for the wire bytes expected below: an empty label is
// still written as 0A 00, while an empty tag list writes nothing.
std::shared_ptr<NANOTestPart> newPart(const std::string& label, std::initializer_list<const char*> tags) {
    auto part = NANOTestPart::initWithMessageInfo(nullptr);
    NANOSetString(part, kPartLabel, label);
    Array values;
    for (auto tag : tags) values.emplace_back(tag);
    NANOSetArray(part, kPartTags, values);
    return part;
}

// A Sample with every field set.
std::shared_ptr<NANOTestSample> fullSample() {
    // The values are picked for their edges: negative numbers, unsigned ones beyond the signed
    // range, empty elements, a zero byte and a non-ASCII letter.
    auto sample = newSample();
    // Zig-zag turns -3600 into 7199.
    NANOSetInt64(sample, kOffset, -3600);
    // The second part has no tags, so the tree also contains an element whose own repeated field
    // is empty.
    NANOSetArray(sample, kParts, Array{NANOMessageValue(newPart("a", {"x", "y"})), NANOMessageValue(newPart("b", {}))});
    NANOSetArray(sample, kChunks, Array{Data{0, 1}, Data{}});
    NANOSetArray(sample, kNames, Array{"one", "", "three"});
    NANOSetArray(sample, kMarks, Array{uint64_t(0xFFFFFFFFFFFFFFFF), 0});
    // 1 << 40 has only zeros in its low 32 bits, so narrowing it would give 0.
    NANOSetArray(sample, kStamps, Array{-1, int64_t(1) << 40});
    // Above INT32_MAX: read as a signed 32-bit number it would be -294967296.
    NANOSetArray(sample, kCounts, Array{4000000000u});
    // In descending order, so that sorting the elements would be noticed.
    NANOSetArray(sample, kStates, Array{18, 17});
    NANOSetArray(sample, kCodes, Array{-1, 7});
    NANOSetMessage(sample, kPart, newPart("inner", {"t1", "t2"}));
    NANOSetBytes(sample, kBlob, Data{0xFF, 0x00});
    // In UTF-8 this is six bytes for five letters, so counting letters would give the wrong
    // length.
    NANOSetString(sample, kText, "héllo");
    NANOSetDouble(sample, kPrecise, 2.5);
    NANOSetFloat(sample, kRatio, 0.25f);
    NANOSetInt64(sample, kUnsignedBig, -2);
    NANOSetInt64(sample, kBig, -5);
    NANOSetInt32(sample, kUnsignedSmall, -1);
    NANOSetInt32(sample, kSmall, -7);
    NANOSetInt32(sample, kState, 3);
    NANOSetBool(sample, kFlag, true);
    return sample;
}

std::shared_ptr<NANOTestSample> decoded(const Data& data) { return NANOTestSample::initWithBuffer(data); }

}  // namespace

TEST(NANOMessageModule, NewMessageHasOnlyItsRepeatedFieldsAndEncodesToNothing) {
    auto sample = newSample();
    for (int32_t index = 0; index < kSampleFieldCount; ++index) {
        const bool repeated = NANOIsRepeated(kNANOTestSampleKind.fieldTypes[index]);
        // Repeated fields have their array record from the start, which the encoder insists on;
        // single fields start absent.
        EXPECT_EQ(repeated, NANOHasField(sample, index)) << "index " << index;
    }
    // Present repeated fields without elements add no bytes.
    EXPECT_EQ(Data{}, sample->protoBuffer());
    // No input at all is a valid message: it gives an empty sample, not null.
    auto empty = decoded(Data{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(Data{}, empty->protoBuffer());
}

TEST(NANOMessageModule, WritesInTagOrderWhateverTheIndexOrder) {
    auto sample = newSample();
    NANOSetInt64(sample, kOffset, -1);  // index 0, tag 20, zig-zag
    NANOSetBool(sample, kFlag, true);   // index 19, tag 1
    // 08 is tag 1 as a varint key (1 << 3) and 01 is true. A0 01 is 160, or 20 << 3, and zig-zag
    // makes -1 the final 01.
    EXPECT_EQ(bytes({0x08, 0x01, 0xA0, 0x01, 0x01}), sample->protoBuffer());
}

// Each case sets a single field of a new sample, so the output is that field alone. The key is tag
// << 3 plus the wire type: 0x18 is tag 3 as a varint, 0x3D tag 7 as fixed32, 0x41 tag 8 as
// fixed64, 0x4A tag 9 as length-delimited.
TEST(NANOMessageModule, WireFormOfEachKind) {
    struct Case {
        const char* name;
        void (*set)(const NANOMessage&);
        Data wire;
    };
    // -1 takes ten bytes in the int32 field and five in the enum, whose 32 bits are extended with
    // zeros. Fixed-width values go out low byte first: 1.0f is 3F800000 and becomes 00 00 80 3F.
    const Case cases[] = {
        {"int32 sign-extended", [](const NANOMessage& m) { NANOSetInt32(m, kSmall, -1); },
         bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"enum unsigned 32 bits", [](const NANOMessage& m) { NANOSetInt32(m, kState, -1); },
         bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"float fixed32", [](const NANOMessage& m) { NANOSetFloat(m, kRatio, 1.0f); },
         bytes({0x3D, 0x00, 0x00, 0x80, 0x3F})},
        {"double fixed64", [](const NANOMessage& m) { NANOSetDouble(m, kPrecise, 1.0); },
         bytes({0x41, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"empty string present", [](const NANOMessage& m) { NANOSetString(m, kText, ""); }, bytes({0x4A, 0x00})},
        {"repeated varint unpacked",
         [](const NANOMessage& m) {
             // Each element repeats the key 68. Packed, the same values would be 6A 02 12 11.
             NANOSetArray(m, kStates, Array{18, 17});
         },
         bytes({0x68, 0x12, 0x68, 0x11})},
        {"repeated int32 element as 32 bits", [](const NANOMessage& m) { NANOSetArray(m, kCodes, Array{-1}); },
         bytes({0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"repeated strings one tag each",
         [](const NANOMessage& m) {
             // 17 << 3 | 2 is 138, which needs the two key bytes 8A 01. The empty string keeps its
             // key and a zero length, or it would be lost as an element.
             NANOSetArray(m, kNames, Array{"a", ""});
         },
         bytes({0x8A, 0x01, 0x01, 'a', 0x8A, 0x01, 0x00})},
        {"empty repeated field writes nothing", [](const NANOMessage& m) { NANOSetArray(m, kMarks, Array{}); }, Data{}},
        {"sub-message with its repeated field",
         [](const NANOMessage& m) { NANOSetMessage(m, kPart, newPart("p", {"t"})); },
         bytes({0x5A, 0x06, 0x0A, 0x01, 'p', 0x1A, 0x01, 't'})},
        {"repeated messages",
         [](const NANOMessage& m) {
             // The lengths 03 and 02 are those of the parts: 0A 01 'a' for the first, and just the
             // empty label 0A 00 for the second.
             NANOSetArray(m, kParts, Array{NANOMessageValue(newPart("a", {})), NANOMessageValue(newPart("", {}))});
         },
         bytes({0x9A, 0x01, 0x03, 0x0A, 0x01, 'a', 0x9A, 0x01, 0x02, 0x0A, 0x00})},
    };
    for (const Case& c : cases) {
        auto sample = newSample();
        c.set(sample);
        EXPECT_EQ(c.wire, sample->protoBuffer()) << c.name;
    }
}

// Checks the bytes and then the fields one by one, because a mistake that the encoder and the
// decoder both made would still give equal bytes.
TEST(NANOMessageModule, EveryFieldSurvivesEncodingAndDecoding) {
    auto original = fullSample();
    auto wire = original->protoBuffer();
    ASSERT_TRUE(wire);
    auto copy = decoded(*wire);
    ASSERT_TRUE(copy);
    EXPECT_EQ(wire, copy->protoBuffer());

    EXPECT_EQ(-3600, NANOGetInt64(copy, kOffset));
    EXPECT_EQ(values(Data{0, 1}, Data{}), NANOGetArray(copy, kChunks));
    EXPECT_EQ(values("one", "", "three"), NANOGetArray(copy, kNames));
    EXPECT_EQ(values(uint64_t(0xFFFFFFFFFFFFFFFF), uint64_t(0)), NANOGetArray(copy, kMarks));
    EXPECT_EQ(values(int64_t(-1), int64_t(1) << 40), NANOGetArray(copy, kStamps));
    EXPECT_EQ(values(4000000000u), NANOGetArray(copy, kCounts));
    EXPECT_EQ(values(18, 17), NANOGetArray(copy, kStates));
    EXPECT_EQ(values(-1, 7), NANOGetArray(copy, kCodes));
    EXPECT_EQ(Data({0xFF, 0x00}), NANOGetBytes(copy, kBlob));
    EXPECT_EQ("héllo", NANOGetString(copy, kText));
    EXPECT_EQ(2.5, NANOGetDouble(copy, kPrecise));
    EXPECT_EQ(0.25f, NANOGetFloat(copy, kRatio));
    // An unsigned field read through the signed accessor: the 64 bits that went in as -2 come back
    // as -2.
    EXPECT_EQ(-2, NANOGetInt64(copy, kUnsignedBig));
    EXPECT_EQ(-5, NANOGetInt64(copy, kBig));
    EXPECT_EQ(-1, NANOGetInt32(copy, kUnsignedSmall));
    EXPECT_EQ(-7, NANOGetInt32(copy, kSmall));
    EXPECT_EQ(3, NANOGetInt32(copy, kState));
    EXPECT_TRUE(NANOGetBool(copy, kFlag));

    auto inner = NANOGetMessage<NANOTestPart>(copy, kPart);
    ASSERT_TRUE(inner);
    EXPECT_EQ("inner", NANOGetString(inner, kPartLabel));
    EXPECT_EQ(values("t1", "t2"), NANOGetArray(inner, kPartTags));

    // The elements can only be built with their class; without it the array would come back empty.
    auto parts = NANOGetArray(copy, kParts, &NANOTestPart::messageClass());
    ASSERT_TRUE(parts);
    // An assertion, because the lines below index both elements.
    ASSERT_EQ(2u, parts->size());
    auto first = NANOMessageFromValue((*parts)[0]);
    EXPECT_EQ("a", NANOGetString(first, kPartLabel));
    EXPECT_EQ(values("x", "y"), NANOGetArray(first, kPartTags));
    // Part "b" had no tags on the wire, yet the field reads as an empty array, not as nullopt:
    // decoding sets up repeated fields whether or not they occur.
    EXPECT_EQ(Array{}, NANOGetArray(NANOMessageFromValue((*parts)[1]), kPartTags));
}

TEST(NANOMessageModule, DecodingKeepsTheFirstStringAndTheLastScalar) {
    // text "a", text "b", big 1, big 2
    auto sample = decoded(bytes({0x4A, 0x01, 'a', 0x4A, 0x01, 'b', 0x28, 0x01, 0x28, 0x02}));
    ASSERT_TRUE(sample);
    EXPECT_EQ("a", NANOGetString(sample, kText));
    // Scalars follow the general protobuf rule that the last occurrence wins; text above keeps the
    // first one instead.
    EXPECT_EQ(2, NANOGetInt64(sample, kBig));
}

TEST(NANOMessageModule, DecodingAcceptsPackedVarintsAndSkipsUnknownTags) {
    // states packed [18, 17], then an unknown tag 99 (varint) and an unknown tag 98 (bytes)
    auto sample = decoded(bytes({0x6A, 0x02, 0x12, 0x11, 0x98, 0x06, 0x05, 0x92, 0x06, 0x01, 'z'}));
    ASSERT_TRUE(sample);
    // 6A is tag 13 with wire type 2, followed by a block of two bytes holding one varint for each
    // element.
    EXPECT_EQ(values(18, 17), NANOGetArray(sample, kStates));
    // What was read packed is written unpacked, and the unknown fields are gone from the output.
    EXPECT_EQ(bytes({0x68, 0x12, 0x68, 0x11}), sample->protoBuffer());
}

TEST(NANOMessageModule, AbsentFieldsStayAbsent) {
    // Only flag: the sub-message that decoding prepared is dropped, and the declared
    // default of offset is not stored.
    auto sample = decoded(bytes({0x08, 0x00}));
    ASSERT_TRUE(sample);
    // 08 00 stores false, which is still a value on the wire, so the field is present.
    EXPECT_TRUE(NANOHasField(sample, kFlag));
    EXPECT_FALSE(NANOHasField(sample, kPart));
    EXPECT_EQ(nullptr, NANOGetMessage<NANOTestPart>(sample, kPart));
    EXPECT_FALSE(NANOHasField(sample, kOffset));
    // An absent field reads as zero; the accessor does not supply the declared default either.
    EXPECT_EQ(0, NANOGetInt64(sample, kOffset));

    // The counterpart: a sub-message of length zero did occur on the wire, so it is kept and
    // written again as 5A 00.
    auto withEmptyPart = decoded(bytes({0x5A, 0x00}));
    ASSERT_TRUE(withEmptyPart);
    EXPECT_TRUE(NANOHasField(withEmptyPart, kPart));
    EXPECT_EQ(bytes({0x5A, 0x00}), withEmptyPart->protoBuffer());
}

TEST(NANOMessageModule, StringLengthLimit) {
    auto withText = [](size_t length) {
        Data data{0x4A};
        // Writes the length as a varint by hand. The exit sits inside the loop so that a length of
        // zero still gets its byte; 1048576 comes out as 80 80 40.
        for (size_t v = length;; v >>= 7) {
            data.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            if (v <= 0x7F) break;
        }
        // The full text is supplied, so that a refusal comes from the limit and not from input
        // that ends too early.
        data.resize(data.size() + length, 'x');
        return data;
    };
    auto atLimit = decoded(withText(NANOMaxDecodedStringLength));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(NANOMaxDecodedStringLength, NANOGetString(atLimit, kText)->size());

    std::shared_ptr<NANOTestSample> overLimit;
    // One byte over the limit. The reason is only printed, so the output is captured along with
    // the result.
    const std::string printed = printedBy([&] { overLimit = decoded(withText(NANOMaxDecodedStringLength + 1)); });
    EXPECT_EQ(nullptr, overLimit);
    EXPECT_NE(std::string::npos, printed.find("Unable to process proto stream. Buffer is too big. 1048577 > 1048576"))
        << printed;
}

TEST(NANOMessageModule, BadInputFailsCleanly) {
    // Each input is broken in one way. In the last one 80 80 80 80 10 is 16 << 28, or 2^32, the
    // first value that does not fit 32 bits; the long varint goes past the ten bytes that 64 bits
    // can need.
    const Data inputs[] = {
        bytes({0x4A, 0x05, 'a'}),  // string longer than the input
        bytes({0x28}),             // tag without its value
        bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),  // varint too long
        bytes({0x9A, 0x01, 0x02, 0x0A, 0x05}),        // repeated element that is itself truncated
        bytes({0x5A, 0x03, 0x1A, 0x05, 'x'}),         // sub-message's repeated string truncated
        bytes({0x07}),                                // wire type 7
        bytes({0x00}),                                // tag 0
        bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x10}),  // enum above 32 bits
    };
    for (const Data& input : inputs) {
        // It starts as null, so the null check alone would pass without a decode; the printed text
        // shows that the decoder ran and refused the input.
        std::shared_ptr<NANOTestSample> sample;
        const std::string printed = printedBy([&] { sample = decoded(input); });
        EXPECT_EQ(nullptr, sample) << testing::PrintToString(input);
        EXPECT_NE(std::string::npos, printed.find("decoder failed")) << printed;
    }
}

TEST(NANOMessageModule, RepeatedElementFailureNamesTheElementMessage) {
    // 9A 01 02 opens a part of two bytes, and those two, 1A 05, announce a five-byte string that
    // is not there.
    const std::string printed = printedBy([] { EXPECT_EQ(nullptr, decoded(bytes({0x9A, 0x01, 0x02, 0x1A, 0x05}))); });
    EXPECT_NE(std::string::npos, printed.find("<ERROR> Part decoder failed: Unable to decode repeated Part"))
        << printed;
    // The outer decoder knows only that its callback failed, so the Part line before it is the one
    // that tells where.
    EXPECT_NE(std::string::npos, printed.find("<ERROR> Sample decoder failed: callback failed\n")) << printed;
}

TEST(NANOMessageModule, CopiesAreIndependent) {
    auto original = fullSample();
    // Two copies of one record: the first is changed, the second and the original show whether
    // anything was shared.
    auto first = NANOTestSample::initWithMessageInfo(original->messageInfo());
    auto second = NANOTestSample::initWithMessageInfo(original->messageInfo());
    ASSERT_TRUE(first && second);
    NANOSetString(first, kText, "changed");
    // The array is replaced as well as the string, because its elements are separate memory.
    NANOSetArray(first, kNames, Array{"changed"});
    EXPECT_EQ("héllo", NANOGetString(second, kText));
    EXPECT_EQ("héllo", NANOGetString(original, kText));
    // Comparing the whole encoding also covers the fields that are not read one by one here.
    EXPECT_EQ(original->protoBuffer(), second->protoBuffer());
    // messageInfo returns the message's own record each time, not a copy.
    EXPECT_EQ(original->messageInfo(), original->messageInfo());

    // A record of another kind is not copied.
    EXPECT_EQ(nullptr, NANOTestSample::initWithMessageInfo(newPart("p", {})->messageInfo()));
    // Calls the module function directly: on a refused copy the destination must stay null, so
    // that a caller has nothing to free.
    NANOMessageInfo* destination = nullptr;
    EXPECT_FALSE(nanotest_copy_sample(&destination, newPart("p", {})->messageInfo()));
    EXPECT_FALSE(nanotest_copy_sample(nullptr, original->messageInfo()));
    EXPECT_EQ(nullptr, destination);
}

TEST(NANOMessageModule, FreeingAFieldByIndex) {
    auto sample = fullSample();
    // The sample's own record, so what is freed through it shows at once in the accessors.
    NANOMessageInfo* info = sample->messageInfo();
    EXPECT_TRUE(nanotest_free_sample_field(info, kParts));
    EXPECT_TRUE(NANOHasField(sample, kParts));
    // Freeing a repeated field removes its elements and leaves an empty array behind, since a
    // record without one could not be encoded.
    EXPECT_EQ(Array{}, NANOGetArray(sample, kParts, &NANOTestPart::messageClass()));
    EXPECT_TRUE(nanotest_free_sample_field(info, kPart));
    // A single field has nothing to keep and becomes absent.
    EXPECT_FALSE(NANOHasField(sample, kPart));

    // 20 is the first index past the end. It is refused with a printed line, and the other fields
    // stay as they are.
    const std::string printed = printedBy([&] { EXPECT_FALSE(nanotest_free_sample_field(info, kSampleFieldCount)); });
    EXPECT_EQ("<ERROR> Sample: Cannot deallocate field 20: Unknown field\n", printed);
    EXPECT_TRUE(NANOHasField(sample, kText));
    EXPECT_FALSE(nanotest_init_sample(nullptr));
    EXPECT_FALSE(nanotest_free_sample(nullptr));
}

TEST(NANOMessageModule, EncodingFailures) {
    // A string field present without bytes.
    auto sample = newSample();
    // 42 is not a string, so the field becomes present but has no bytes; the encoder then fails
    // instead of writing an empty string.
    NANOSetString(sample, kText, 42);
    EXPECT_TRUE(NANOHasField(sample, kText));
    EXPECT_EQ(std::nullopt, NANOGetString(sample, kText));
    EXPECT_EQ(std::nullopt, sample->protoBuffer());

    // A repeated field whose array record is missing.
    auto broken = newSample();
    NANOMessageInfo* info = broken->messageInfo();
    std::free(info->values[kNames]);
    // Set to null after the free, so that the message does not free the array a second time when
    // it is destroyed.
    info->values[kNames] = nullptr;
    const std::string printed = printedBy([&] { EXPECT_EQ(std::nullopt, broken->protoBuffer()); });
    EXPECT_EQ("<ERROR> Sample Encoder: 'names' should have been allocated", printed);

    // Filled beforehand to show that a failed encode empties the buffer and leaves no old bytes.
    Data buffer{1, 2};
    EXPECT_EQ(-1, nanotest_encode_sample(nullptr, &buffer));
    EXPECT_TRUE(buffer.empty());
    // The temporary sample lives to the end of the statement, so its record is still there during
    // the call.
    EXPECT_EQ(-1, nanotest_encode_sample(newSample()->messageInfo(), nullptr));
}

TEST(NANOMessageModule, DecodingNeedsARecord) {
    // Every argument is null or zero, and the missing record is what gets reported.
    const std::string printed = printedBy([] { EXPECT_FALSE(nanotest_decode_sample(nullptr, 0, nullptr)); });
    EXPECT_EQ("<ERROR> Sample decoder failed: message_info is NULL", printed);
}

// Runs both encoders over 300 random record trees, where the tree encoder must give what the
// nested path gives. The seed in the failure text tells which record they disagreed on.
TEST(NANOMessageModule, SinglePassEncodingEqualsTheNestedPath) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        vedtest::RandomRecords records(seed);
        NANOMessageInfo* record = records.make(kNANOTestSampleKind);
        ASSERT_TRUE(record);
        Data single, nested;
        const int length = nano::encodeMessage(kNANOTestSampleKind, record, &single);
        // The return values are compared too, so a record that one encoder refuses with -1 must be
        // refused by the other.
        EXPECT_EQ(nano::encodeMessageNestedForTesting(kNANOTestSampleKind, record, &nested), length) << "seed " << seed;
        EXPECT_EQ(nested, single) << "seed " << seed;
        // The record is not held by a message object, so the test has to free it through the
        // module.
        kNANOTestSampleKind.module.free(record);
    }
}
