// The wrapper classes' ownership rules: construction copies, sub-messages handed out
// are copies, bad input gives no object.

#include <gtest/gtest.h>

#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBResultData.h"
#include "nano/NANOAccessors.h"
#include "nano/tests/TestSupport.h"

namespace vedtest::wire {

using foundation::Data;

// An EventParam record handed to DAVPBEvent must be refused, since its slots are laid out for
// other fields. The last check shows that messageInfo() gives the same record on each call, not a
// new copy.
TEST(MeasurementWrappers, ARecordOfAnotherMessageGivesNoObject) {
    auto param = DAVPBEventParam::initWithMessageInfo(nullptr);
    EXPECT_EQ(nullptr, DAVPBEvent::initWithMessageInfo(param->messageInfo()));
    EXPECT_STREQ("EventParam", param->messageID());
    EXPECT_EQ(param->messageInfo(), param->messageInfo());
}

// Changes to the two objects touch different fields, so sharing in either direction would show: a
// renamed source or second object, or a time appearing in the first or the source.
TEST(MeasurementWrappers, ObjectsFromOneRecordAreIndependent) {
    auto source = DAVPBEvent::initWithMessageInfo(nullptr);
    NANOSetString(source, DAVPBEvent::name, "_s");
    auto first = DAVPBEvent::initWithMessageInfo(source->messageInfo());
    auto second = DAVPBEvent::initWithMessageInfo(source->messageInfo());
    ASSERT_TRUE(first && second);
    NANOSetString(first, DAVPBEvent::name, "_e");
    NANOSetInt64(second, DAVPBEvent::time_ms, 5);
    EXPECT_EQ("_e", NANOGetString(first, DAVPBEvent::name));
    EXPECT_FALSE(NANOHasField(first, DAVPBEvent::time_ms));
    EXPECT_EQ("_s", NANOGetString(second, DAVPBEvent::name));
    EXPECT_EQ("_s", NANOGetString(source, DAVPBEvent::name));
    EXPECT_FALSE(NANOHasField(source, DAVPBEvent::time_ms));
}

TEST(MeasurementWrappers, ChangingASubMessageLeavesTheParentUnchanged) {
    auto results = DAVPBResultData::initWithMessageInfo(nullptr);
    NANOSetArray(results, DAVPBResultData::status, values(1));
    auto leaf = DAVPBAudienceLeafFilterResult::initWithMessageInfo(nullptr);
    NANOSetMessage(leaf, DAVPBAudienceLeafFilterResult::current_results, results);
    // Made after the message was stored in the leaf. The expected bytes at the end hold only
    // status 1, so this later change must not have reached the leaf.
    NANOSetArray(results, DAVPBResultData::results, values(1));  // the caller's object stays its own
    const auto before = leaf->protoBuffer();

    auto current = NANOGetMessage<DAVPBResultData>(leaf, DAVPBAudienceLeafFilterResult::current_results);
    ASSERT_TRUE(current);
    // Edits the object handed out by the getter; the leaf must still encode to the bytes taken
    // before.
    NANOSetArray(current, DAVPBResultData::status, values(3, 4));
    EXPECT_EQ(before, leaf->protoBuffer());
    EXPECT_EQ(bytes({0x12, 0x02, 0x08, 0x01}), before);
}

// Lengths are checked against the enclosing message as well as the whole buffer: in the first case
// the parameter has three bytes, but its name claims five with one left.
TEST(MeasurementWrappers, UndecodableBytesGiveNoObject) {
    const Data cases[] = {
        bytes({0x0a, 0x03, 0x0a, 0x05, 'a'}),  // a parameter whose name runs past its end
        bytes({0x12, 0x05, 'a'}),              // a name past the end of the buffer
        bytes({0x18}),                         // a tag without its value
        bytes({0x0a, 0x02, 0x29, 0x00}),       // a double cut short inside a parameter
    };
    for (const Data& input : cases) {
        std::shared_ptr<DAVPBEvent> event;
        // Captures what the failing decode prints, which keeps it out of the test output.
        printedBy([&] { event = DAVPBEvent::initWithBuffer(input); });
        EXPECT_EQ(nullptr, event) << ::testing::PrintToString(input);
    }
}

}  // namespace vedtest::wire
