// The six diagnostics messages: their wire form, decoding, and the accessors' checks
// on them.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include <unistd.h>

#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "nano/NANOAccessors.h"
#include "nano/NANOMessageModule.h"
#include "nano/tests/RandomRecords.h"
#include "platform/foundation/Log.h"

using foundation::Array;
using foundation::Data;
using foundation::LogCapture;

namespace {

// Takes ints so that hex values and characters such as 'a' can stand in one list; each is cut to
// its low eight bits.
Data bytes(std::initializer_list<int> values) {
    Data data;
    for (int v : values) data.push_back(uint8_t(v));
    return data;
}

// The parentheses of this call protect its commas inside EXPECT_EQ, where the preprocessor would
// split a bare braced Array at each one.
template <class... Args>
Array values(const Args&... args) {
    return Array{foundation::Value(args)...};
}

// Passing no record gives a new message, empty but for the containers of its repeated fields.
template <class T>
std::shared_ptr<T> make() {
    return T::initWithMessageInfo(nullptr);
}

// One message class with its decoding initialiser.
struct MessageClass {
    const NANOMessageClass* messageClass;
    // Yields null when the bytes do not decode.
    std::function<NANOMessage(const Data&)> initWithBuffer;
};

// Decoding needs the static type, so it is wrapped in a lambda while T is known; the result
// converts to NANOMessage, which lets one loop handle all six classes.
template <class T>
MessageClass classOf() {
    return {&T::messageClass(), [](const Data& data) -> NANOMessage { return T::initWithBuffer(data); }};
}

// Built on the first call and kept, so references into it stay valid. The seeded test picks a
// class by position: seed 8 of six classes gives position 2, ClientInfo.
const std::vector<MessageClass>& allClasses() {
    static const std::vector<MessageClass> classes = {
        classOf<LDGPBLogEvent>(),      classOf<LDGPBLogRequest>(), classOf<LDGPBClientInfo>(),
        classOf<LDGPBIosClientInfo>(), classOf<VEDPBErrorInfo>(),  classOf<VEDPBICoreConfiguration>(),
    };
    return classes;
}

// Makes an empty message of each class to learn its kind and compares names. fillEveryField uses
// the result unchecked, so every kind nested in a message must be listed in allClasses().
const NANOMessageClass* classOfKind(const NANOMessageKind* kind) {
    for (const MessageClass& c : allClasses()) {
        if (c.messageClass->initWithMessageInfo(nullptr)->messageKind().name == kind->name) return c.messageClass;
    }
    return nullptr;
}

// Sets every field of a message, each to a value of its own kind.
void fillEveryField(const NANOMessage& message) {
    const NANOMessageKind& kind = message->messageKind();
    for (int32_t i = 0; i < kind.fieldCount; ++i) {
        const int32_t code = kind.fieldTypes[i];
        const NANOValueKind valueKind = NANOValueKindOf(code);
        if (NANOIsRepeated(code)) {
            switch (valueKind) {
                // The second element is empty: it must still count as an element after decoding.
                case NANOValueKind::Bytes: NANOSetArray(message, i, Array{Data{uint8_t(i)}, Data{}}); break;
                case NANOValueKind::Message: {
                    auto element = classOfKind(kind.fields[i].messageKind)->initWithMessageInfo(nullptr);
                    // The recursion ends because no message contains its own kind; the deepest
                    // chain is LogRequest, ClientInfo, IosClientInfo.
                    fillEveryField(element);
                    NANOSetArray(message, i, Array{NANOMessageValue(element), NANOMessageValue(element)});
                    break;
                }
                // Repeated int32 and enum fields land here; -1 covers a negative element.
                default: NANOSetArray(message, i, Array{i, -1}); break;
            }
            continue;
        }
        switch (valueKind) {
            case NANOValueKind::Bool: NANOSetBool(message, i, true); break;
            // Negative except at index 0, where the value is 0: a field set to zero must still be
            // written and come back as present.
            case NANOValueKind::Int64: NANOSetInt64(message, i, -i); break;
            case NANOValueKind::String: NANOSetString(message, i, "s" + std::to_string(i)); break;
            case NANOValueKind::Bytes: NANOSetBytes(message, i, Data{uint8_t(i)}); break;
            case NANOValueKind::Message: {
                auto sub = classOfKind(kind.fields[i].messageKind)->initWithMessageInfo(nullptr);
                fillEveryField(sub);
                NANOSetMessage(message, i, sub);
                break;
            }
            // Single int32 and enum fields. Index 0 gets -1, which reaches the enums that open
            // ClientInfo and ICoreConfiguration.
            default: NANOSetInt32(message, i, i == 0 ? -1 : i); break;
        }
    }
}

// What `protoc --decode_raw` makes of the bytes.
std::string decodeRaw(const Data& data) {
    // The process ID keeps test processes running side by side from overwriting each other's file.
    const std::string path = testing::TempDir() + "diagnostics_message_" + std::to_string(getpid()) + ".bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // protoc opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const std::string command = std::string(PROTOC_EXECUTABLE) + " --decode_raw < " + path;
    std::string output;
    // If the command cannot be started the output stays empty, and the caller's comparison fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path.c_str());
    return output;
}

}  // namespace

TEST(DiagnosticsMessages, GoldenBytes) {
    auto event = make<LDGPBLogEvent>();
    NANOSetInt64(event, 0, 5);
    NANOSetInt64(event, 1, 7);
    // A key is the tag shifted left by three, plus the wire type. Tag 1 gives 0x08; tag 17 gives
    // 136, which needs two varint bytes, 0x88 0x01.
    EXPECT_EQ(bytes({0x08, 0x05, 0x88, 0x01, 0x07}), event->protoBuffer());

    auto zone = make<LDGPBLogEvent>();
    NANOSetInt64(zone, 12, -1);
    // Tag 15 gives 0x78, and zig-zag turns -1 into 1, so one byte is enough.
    EXPECT_EQ(bytes({0x78, 0x01}), zone->protoBuffer());

    auto configuration = make<VEDPBICoreConfiguration>();
    NANOSetArray(configuration, 9, Array{18, 17});
    // The elements are not packed: each has its own key 0x38 (tag 7), followed by 18 or 17, in the
    // order given.
    EXPECT_EQ(bytes({0x38, 0x12, 0x38, 0x11}), configuration->protoBuffer());

    auto request = make<LDGPBLogRequest>();
    NANOSetInt32(request, 3, -1);  // log_source: sign-extended
    // Widened to 64 bits, -1 takes ten varint bytes: nine carry 63 bits and the last carries one.
    EXPECT_EQ(bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), request->protoBuffer());

    auto client = make<LDGPBClientInfo>();
    NANOSetInt32(client, 0, int32_t(0xFFFFFFFF));  // an enum: zero-extended
    EXPECT_EQ(-1, NANOGetInt32(client, 0));
    // Only 32 bits are written here: four bytes of seven bits and 0x0F for the last four. Both
    // fields have type code 0x42, so the table does not decide the width.
    EXPECT_EQ(bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), client->protoBuffer());
}

TEST(DiagnosticsMessages, SinglePassEncodingEqualsTheNestedPath) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        // The seed chooses the class as well as the contents, so 300 seeds give each of the six
        // classes 50 records.
        const MessageClass& messageClass = allClasses()[seed % allClasses().size()];
        const NANOMessageKind& kind = messageClass.messageClass->initWithMessageInfo(nullptr)->messageKind();
        vedtest::RandomRecords records(seed);
        NANOMessageInfo* record = records.make(kind);
        ASSERT_TRUE(record);
        Data single, nested;
        const int length = nano::encodeMessage(kind, record, &single);
        // Both the returned lengths and the bytes have to agree.
        EXPECT_EQ(nano::encodeMessageNestedForTesting(kind, record, &nested), length) << kind.name << ", seed " << seed;
        EXPECT_EQ(nested, single) << kind.name << ", seed " << seed;
        // The record is a bare one with no message object around it, so it is released here
        // through its kind's module. Failed EXPECTs do not leave the loop, so this still runs.
        kind.module.free(record);
    }
}

TEST(DiagnosticsMessages, NewMessagesAreEmptyButForTheirRepeatedFields) {
    // The indexes that count as present in a new message, by message ID; they are the repeated
    // rows of each table.
    const std::map<std::string, std::vector<int32_t>> repeated = {
        {"LogEvent", {16}},    {"LogRequest", {6, 7}}, {"ClientInfo", {}},
        {"IosClientInfo", {}}, {"ErrorInfo", {}},      {"ICoreConfiguration", {8, 9, 12}},
    };
    for (const MessageClass& c : allClasses()) {
        NANOMessage message = c.messageClass->initWithMessageInfo(nullptr);
        ASSERT_TRUE(message);
        std::vector<int32_t> present;
        for (int32_t i = 0; i < message->messageKind().fieldCount; ++i) {
            if (NANOHasField(message, i)) present.push_back(i);
        }
        // A message ID missing from the map makes at() throw, which fails the test.
        EXPECT_EQ(repeated.at(message->messageID()), present) << message->messageID();
        // Present but empty repeated fields add nothing to the wire.
        EXPECT_EQ(Data{}, message->protoBuffer()) << message->messageID();
    }
}

TEST(DiagnosticsMessages, EveryFieldOfEveryMessageSurvivesARoundTrip) {
    for (const MessageClass& c : allClasses()) {
        NANOMessage message = c.messageClass->initWithMessageInfo(nullptr);
        fillEveryField(message);
        auto wire = message->protoBuffer();
        ASSERT_TRUE(wire) << message->messageID();
        NANOMessage decoded = c.initWithBuffer(*wire);
        ASSERT_TRUE(decoded) << message->messageID();
        // Comparing bytes covers the values, nested messages included, without reading each field
        // back.
        EXPECT_EQ(wire, decoded->protoBuffer()) << message->messageID();
        for (int32_t i = 0; i < message->messageKind().fieldCount; ++i) {
            // Equal bytes alone would not show a field that the encoder left out both times; this
            // check does.
            EXPECT_TRUE(NANOHasField(decoded, i)) << message->messageID() << " index " << i;
        }
    }
}

TEST(DiagnosticsMessages, ALogRequestReadsAsTheServiceExpects) {
    auto ios = make<LDGPBIosClientInfo>();
    NANOSetString(ios, 3, "17.0");
    NANOSetString(ios, 4, "0");
    auto client = make<LDGPBClientInfo>();
    NANOSetInt32(client, 0, 3);
    NANOSetMessage(client, 3, ios);
    auto event = make<LDGPBLogEvent>();
    NANOSetInt64(event, 0, 5);

    auto request = make<LDGPBLogRequest>();
    NANOSetInt64(request, 0, 1700000000000);
    NANOSetInt64(request, 1, 12345);
    NANOSetMessage(request, 2, client);
    NANOSetInt32(request, 3, 137);
    // The event is serialized first and stored as plain bytes at index 7, not as a message at
    // index 6.
    NANOSetArray(request, 7, Array{*event->protoBuffer()});
    auto wire = request->protoBuffer();
    ASSERT_TRUE(wire);
    // Fields appear by tag, not by index: the client, index 2, is tag 1 and comes first, while the
    // uptime, index 1, is tag 8 and comes last. Tag 5 holds bytes, but protoc shows them as a
    // group because they parse as a message.
    EXPECT_EQ(
        "1 {\n"
        "  1: 3\n"
        "  4 {\n"
        "    4: \"17.0\"\n"
        "    5: \"0\"\n"
        "  }\n"
        "}\n"
        "2: 137\n"
        "4: 1700000000000\n"
        "5 {\n"
        "  1: 5\n"
        "}\n"
        "8: 12345\n",
        decodeRaw(*wire));
}

TEST(DiagnosticsMessages, DecodingLeavesAbsentFieldsAbsent) {
    // 0x20 is tag 4 as a varint, so only the request time, index 0, is set.
    auto request = LDGPBLogRequest::initWithBuffer(bytes({0x20, 0x01}));
    ASSERT_TRUE(request);
    EXPECT_FALSE(NANOHasField(request, 2));
    EXPECT_EQ(nullptr, NANOGetMessage<LDGPBClientInfo>(request, 2));
    EXPECT_FALSE(NANOHasField(request, 3));  // not its declared default -1

    auto event = LDGPBLogEvent::initWithBuffer(bytes({0x08, 0x01}));
    ASSERT_TRUE(event);
    EXPECT_FALSE(NANOHasField(event, 12));
    // An absent number reads as 0, so NANOHasField is what tells it from a stored zero.
    EXPECT_EQ(0, NANOGetInt64(event, 12));  // not its declared default 180000
}

TEST(DiagnosticsMessages, NestedRepeatedFieldsDecode) {
    auto event = make<LDGPBLogEvent>();
    NANOSetArray(event, 16, Array{-1, 2});
    auto request = make<LDGPBLogRequest>();
    // The second event is empty and is encoded with length zero; it must not vanish from the
    // array.
    NANOSetArray(request, 6, Array{NANOMessageValue(event), NANOMessageValue(make<LDGPBLogEvent>())});
    NANOSetArray(request, 7, Array{Data{1, 2, 3}});

    auto decoded = LDGPBLogRequest::initWithBuffer(*request->protoBuffer());
    ASSERT_TRUE(decoded);
    // The element class is passed so that the entries come back as LogEvent messages.
    auto events = NANOGetArray(decoded, 6, &LDGPBLogEvent::messageClass());
    ASSERT_TRUE(events);
    ASSERT_EQ(2u, events->size());
    EXPECT_EQ(values(-1, 2), NANOGetArray(NANOMessageFromValue((*events)[0]), 16));
    // A decoded message without elements still gives an empty array, as a new one does.
    EXPECT_EQ(Array{}, NANOGetArray(NANOMessageFromValue((*events)[1]), 16));
    EXPECT_EQ(values(Data{1, 2, 3}), NANOGetArray(decoded, 7));
}

TEST(DiagnosticsMessages, DecodingRules) {
    // A duplicated string keeps its first value.
    auto ios = LDGPBIosClientInfo::initWithBuffer(bytes({0x22, 0x01, 'a', 0x22, 0x01, 'b'}));
    ASSERT_TRUE(ios);
    // 0x22 is tag 4 with a length, which is index 3.
    EXPECT_EQ("a", NANOGetString(ios, 3));

    // An element of serialized_log_events longer than 1,048,576 bytes fails the decode.
    Data huge = bytes({0x2A, 0x81, 0x80, 0x40});  // tag 5, length 1048577
    // The length bytes 0x81 0x80 0x40 mean 1 + 0 + 64 * 16384 = 1048577. The payload is really
    // appended, so the size limit rejects the input and not a premature end.
    huge.resize(huge.size() + 1048577, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, LDGPBLogRequest::initWithBuffer(huge));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "Unable to process proto stream. Buffer is too big. 1048577 > 1048576"));

    // Truncated and garbage input fails cleanly for every message.
    const Data inputs[] = {
        bytes({0x0A, 0x05, 0x08}),
        bytes({0x08}),
        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        bytes({0x0F, 0x00}),
    };
    for (const MessageClass& c : allClasses()) {
        // In order: a length of 5 with one byte behind it, a key without its value, a varint that
        // does not end within ten bytes, and a key with the undefined wire type 7.
        for (const Data& input : inputs) {
            // One capture for each input: Google Test allows a single capture of a stream at a
            // time, and GetCapturedStdout ends it.
            testing::internal::CaptureStdout();
            EXPECT_EQ(nullptr, c.initWithBuffer(input)) << c.messageClass->name << testing::PrintToString(input);
            EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("decoder failed"));
        }
    }
}

TEST(DiagnosticsMessages, FailureTextsNameTheMessageAndField) {
    auto request = make<LDGPBLogRequest>();
    // This is the message's own record, so changes made through it are seen by the encoder.
    NANOMessageInfo* info = request->messageInfo();
    for (int index : {6, 7}) {
        std::free(info->values[index]);
        // Without the null the encoder would follow a freed pointer instead of reporting a missing
        // array.
        info->values[index] = nullptr;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::nullopt, request->protoBuffer());
    EXPECT_FALSE(ldgpb_alloc_log_request_arrays(info));
    // Both arrays are gone, yet each call names only log_event, since it stops at the first one
    // missing. The two texts follow each other with no line break between them.
    EXPECT_EQ(
        "<ERROR> LogRequest Encoder: 'log_event' should have been allocated"
        "<ERROR> Cannot allocate LogRequest arrays. Missing params field (log_event)",
        testing::internal::GetCapturedStdout());

    auto configuration = make<VEDPBICoreConfiguration>();
    // Index 8 and 9 keep their arrays, so the repeated field that gets reported is index 12.
    std::free(configuration->messageInfo()->values[12]);
    configuration->messageInfo()->values[12] = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::nullopt, configuration->protoBuffer());
    EXPECT_EQ("<ERROR> ICoreConfiguration Encoder: 'subspec_error_info' should have been allocated",
              testing::internal::GetCapturedStdout());
}

TEST(DiagnosticsMessages, AccessorsRefuseWrongIndexesAndKinds) {
    auto request = make<LDGPBLogRequest>();
    // Accessor failures go to the log, unlike the encoder's, which are printed; the capture must
    // exist before the first refused call.
    LogCapture log;
    // LogRequest has nine fields, 0 to 8, so 9 is the first index out of range.
    NANOSetInt64(request, 9, 1);
    NANOSetMessage(request, 2, make<LDGPBIosClientInfo>());
    // The field itself is a repeated message; it is the kind of the element that does not fit.
    NANOSetArray(request, 6, Array{NANOMessageValue(make<VEDPBErrorInfo>())});
    // Index 0 is a 64-bit integer, and the refused read falls back to false.
    EXPECT_FALSE(NANOGetBool(request, 0));
    EXPECT_EQ(
        (std::vector<std::string>{
            "<Nano/Failure> Field ID is out of range. Message: LogRequest, field ID: 9",
            "<Nano/Failure> Message kind doesn't match the field. Message: LogRequest, field ID: 2, value: "
            "IosClientInfo",
            "<Nano/Failure> Message kind doesn't match the field. Message: LogRequest, field ID: 6, value: ErrorInfo",
            "<Nano/Failure> Field type isn't a scalar BOOL. Message: LogRequest, field ID: 0",
        }),
        log.lines());
    // The refused setters changed nothing: the message still encodes to no bytes.
    EXPECT_EQ(Data{}, request->protoBuffer());
}
