// The persistent connection's messages: the schema's wire details, partial parsing, and
// the frame tag table with its identifier accessors.

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;

// A message with no field set has no bytes on the wire, so the empty buffer is a valid encoding of
// it. Parsing must therefore accept zero bytes instead of treating them as a failure.
TEST(ProtosTest, EmptyMessagesSerialiseToNothing) {
    EXPECT_TRUE(DorevSerialize(DorevClose()).empty());
    EXPECT_TRUE(DorevSerialize(DorevStreamAck()).empty());
    DorevClose close;
    EXPECT_TRUE(DorevParse(close, Data{}));
}

// FindFieldByNumber gives null for a number the message does not declare, which is how the gaps
// are pinned. Numbers are the wire format, so closing a gap or renumbering a field would break
// peers even though the C++ would still compile.
TEST(ProtosTest, FieldNumbersFollowTheSchemaWithItsGaps) {
    auto* login = DorevLoginRequest::descriptor();
    EXPECT_EQ(login->FindFieldByNumber(9), nullptr);
    EXPECT_EQ(login->FindFieldByNumber(12), nullptr);
    EXPECT_EQ(login->FindFieldByNumber(21)->name(), "vur_start_time_ms");
    auto* status = DorevSharedStatus::descriptor();
    // Numbers 7 and 8 are taken by the fields inside the StatusList group, so they do not show up
    // on the enclosing message.
    EXPECT_EQ(status->FindFieldByNumber(7), nullptr);
    EXPECT_EQ(status->FindFieldByNumber(8), nullptr);
    std::vector<int> numbers;
    for (int i = 0; i < DorevClientEvent::descriptor()->field_count(); ++i) {
        numbers.push_back(DorevClientEvent::descriptor()->field(i)->number());
    }
    // The descriptor lists fields in the order they are declared, so this pins both the numbers
    // and their order in the schema.
    EXPECT_EQ(numbers, (std::vector<int>{1, 100, 200, 201, 202, 203, 204, 300, 400}));
    // Field 1 is spelled rmqId here and rmq_id in the data stanza. The schema's mixed spelling is
    // kept as it is, because text output and reflection expose these names.
    EXPECT_EQ(DorevMessageStanza::descriptor()->FindFieldByNumber(1)->name(), "rmqId");
    EXPECT_EQ(DorevDataMessageStanza::descriptor()->FindFieldByNumber(1)->name(), "rmq_id");
    EXPECT_EQ(DorevRosterQuery::descriptor()->FindFieldByNumber(4)->name(), "avatarWidth");
    EXPECT_EQ(DorevIqStanza::descriptor()->FindFieldByNumber(3)->name(), "id");
    EXPECT_EQ(dazozovuvor::LoginRequest_AuthService_Name(dazozovuvor::LoginRequest_AuthService_ANDROID_ID),
              "ANDROID_ID");
}

// A group has no length prefix: it runs from a start tag (wire type 3) to an end tag (wire type
// 4). For field 6 these are 6*8+3 = 0x33 and 6*8+4 = 0x34. Between them, 0x38 0x01 is field 7 with
// the value 1, and 0x42 0x04 is field 8 with four bytes of text.
TEST(ProtosTest, TheSharedStatusGroupTravelsBetweenStartAndEndTagsOfField6) {
    DorevSharedStatus status;
    auto* list = status.add_statuslist();
    list->set_show(dazozovuvor::SharedStatus_ShowType_DND);
    list->add_status("busy");
    const Data wire = DorevSerialize(status);
    EXPECT_EQ(wire, (Data{0x33, 0x38, 0x01, 0x42, 0x04, 'b', 'u', 's', 'y', 0x34}));
    DorevSharedStatus again;
    ASSERT_TRUE(DorevParse(again, wire));
    EXPECT_EQ(again.statuslist(0).status(0), "busy");
    EXPECT_EQ(again.statuslist(0).show(), dazozovuvor::SharedStatus_ShowType_DND);
    std::string text;
    google::protobuf::TextFormat::PrintToString(again, &text);
    // Text format prints a group under its type name, StatusList, while the generated accessor is
    // the lower-case statuslist.
    EXPECT_NE(text.find("StatusList {"), std::string::npos) << text;
}

TEST(ProtosTest, AnEnumValueOutsideTheListStaysWithTheUnknownFields) {
    DorevIqStanza iq;
    // 0x10 0x09 is field 2 as a varint with the value 9, which the enum does not list; 0x1a 0x01
    // 'x' is field 3, the id, one byte long.
    ASSERT_TRUE(DorevParse(iq, Data{0x10, 0x09, 0x1a, 0x01, 'x'}));
    EXPECT_FALSE(iq.has_type());
    EXPECT_EQ(iq.id(), "x");
    EXPECT_FALSE(iq.GetReflection()->GetUnknownFields(iq).empty());
    // Known fields are written first and the unknown ones after them, so field 2 moves behind
    // field 3: the value survives a round trip, but the byte order does not.
    EXPECT_EQ(DorevSerialize(iq), (Data{0x1a, 0x01, 'x', 0x10, 0x09}));
}

// Protobuf's ordinary parse calls fail when a required field is missing. The helpers have to
// accept such a message in both directions, so code that receives one must check for required
// fields itself.
TEST(ProtosTest, PartialMessagesParseAndSerialiseAndBadBytesLeaveAClearedMessage) {
    DorevDataMessageStanza stanza;  // `from` and `category` are required and unset
    stanza.set_persistent_id("p1");
    const Data wire = DorevSerialize(stanza);
    DorevDataMessageStanza parsed;
    ASSERT_TRUE(DorevParse(parsed, wire));
    EXPECT_EQ(parsed.persistent_id(), "p1");
    // 0x4a is field 9, length-delimited, and 0x05 promises five bytes where one follows.
    EXPECT_FALSE(DorevParse(parsed, Data{0x4a, 0x05, 'a'}));  // a string longer than the bytes
    // The message still held "p1" from the parse before, so a size of zero shows that a failed
    // parse drops the earlier contents as well as whatever was read of the new bytes.
    EXPECT_EQ(parsed.ByteSizeLong(), 0u);
}

TEST(ProtosTest, DataStanzasKeepTheirPairsAndRawBytesAndFlagFieldsAnyBits) {
    DorevDataMessageStanza stanza;
    stanza.set_from("sender");
    stanza.set_category("com.example");
    auto* pair = stanza.add_app_data();
    pair->set_key("k");
    pair->set_value("v");
    // The length is passed explicitly because a string built from the bare literal would stop at
    // the leading zero byte.
    stanza.set_raw_data(std::string("\0\xff", 2));
    DorevDataMessageStanza parsed;
    ASSERT_TRUE(DorevParse(parsed, DorevSerialize(stanza)));
    EXPECT_EQ(parsed.app_data(0).key(), "k");
    EXPECT_EQ(parsed.raw_data(), std::string("\0\xff", 2));

    DorevPresenceStanza presence;
    // The field is a plain integer, so combined bits fit: 1 + 8 + 64 = 73 comes back whole. The
    // generated enum accepts single listed values such as 8 and rejects the combination 3, so it
    // cannot be used to validate a combined value.
    presence.set_capabilities_flags(1 | 8 | 64);
    DorevPresenceStanza presenceAgain;
    ASSERT_TRUE(DorevParse(presenceAgain, DorevSerialize(presence)));
    EXPECT_EQ(presenceAgain.capabilities_flags(), 73);
    EXPECT_TRUE(dazozovuvor::PresenceStanza_CapabilitiesFlags_IsValid(8));
    EXPECT_FALSE(dazozovuvor::PresenceStanza_CapabilitiesFlags_IsValid(3));
}

// Prototypes are compared by address: the lookup must return the generated default instance
// itself, not an equal copy.
TEST(ProtoTagsTest, TheTableMapsBothWaysAndOnlyItsKinds) {
    const std::pair<int, const google::protobuf::Message*> table[] = {{0, &DorevHeartbeatPing::default_instance()},
                                                                      {1, &DorevHeartbeatAck::default_instance()},
                                                                      {2, &DorevLoginRequest::default_instance()},
                                                                      {3, &DorevLoginResponse::default_instance()},
                                                                      {4, &DorevClose::default_instance()},
                                                                      {7, &DorevIqStanza::default_instance()},
                                                                      {8, &DorevDataMessageStanza::default_instance()}};
    for (auto [tag, prototype] : table) {
        EXPECT_EQ(VEDMessagingGetClassForTag(tag), prototype) << tag;
        EXPECT_EQ(VEDMessagingGetTagForProto(*prototype), tag);
    }
    for (int tag : {5, 6, 9, 127, 255, -1}) EXPECT_EQ(VEDMessagingGetClassForTag(tag), nullptr) << tag;
    EXPECT_EQ(VEDMessagingGetTagForProto(DorevStreamAck()), kInvalidTag);
    // 256 + 8 = 264 finds the same prototype as 8, so a tag counts by its low byte; callers cannot
    // rely on larger numbers being refused.
    EXPECT_EQ(VEDMessagingGetClassForTag(256 + 8), &DorevDataMessageStanza::default_instance());
}

TEST(ProtoTagsTest, IdentifiersAreReadAndSetOnTheKindsThatCarryThemOnly) {
    DorevHeartbeatPing ping;
    // -1 stands for "no stream id", both on a kind whose id is unset and, as with the login
    // request below, on a kind that has none.
    EXPECT_EQ(VEDMessagingGetLastStreamId(ping), -1);
    VEDMessagingSetLastStreamId(ping, 12);
    EXPECT_EQ(VEDMessagingGetLastStreamId(ping), 12);
    // A ping carries no such identifier, so the setter does nothing. The bytes prove it: just
    // field 2 with the value 12.
    VEDMessagingSetRmq2Id(ping, "9");
    EXPECT_EQ(DorevSerialize(ping), (Data{0x10, 12}));

    DorevLoginRequest login;
    EXPECT_EQ(VEDMessagingGetRmq2Id(login), std::nullopt);
    VEDMessagingSetLastStreamId(login, 3);
    EXPECT_EQ(VEDMessagingGetLastStreamId(login), -1);

    DorevDataMessageStanza data;
    EXPECT_EQ(VEDMessagingGetRmq2Id(data), std::nullopt);
    // The percent sequence must come back unchanged, as an identifier is data and not a format
    // string.
    VEDMessagingSetRmq2Id(data, "p%n");
    EXPECT_EQ(VEDMessagingGetRmq2Id(data), "p%n");
    DorevIqStanza iq;
    VEDMessagingSetRmq2Id(iq, "7");
    VEDMessagingSetLastStreamId(iq, 4);
    EXPECT_EQ(iq.persistent_id(), "7");
    EXPECT_EQ(VEDMessagingGetLastStreamId(iq), 4);
    DorevMessageStanza other;  // has like-named fields that nothing uses
    // The accessors go by message kind, not by field name: having a persistent_id field is not
    // enough to get it set.
    VEDMessagingSetRmq2Id(other, "1");
    EXPECT_FALSE(other.has_persistent_id());
}

}  // namespace
}  // namespace vedtest::messaging
