// The message kinds against the schema they were written from, and the codec against
// protoc: what protoc encodes from the schema, the measurement-message tool gives back
// byte for byte, and protoc reads what the tool writes.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "measurement/wire/tests/WireMessages.h"

namespace vedtest::wire {

namespace {

namespace pb = google::protobuf;

// The type code a field of the schema should have in its kind.
int32_t typeCodeOf(const pb::FieldDescriptor& field) {
    int32_t kindBit = 0;
    switch (field.type()) {
        case pb::FieldDescriptor::TYPE_BOOL: kindBit = 0x20; break;
        case pb::FieldDescriptor::TYPE_INT32:
            // enum-valued, declared int32 so that a value beyond 32 bits is read, not refused
            kindBit = field.name() == "match_type" || field.name() == "comparison_type" ? 0x40 : 0x80;
            break;
        case pb::FieldDescriptor::TYPE_UINT32: kindBit = 0x100; break;
        case pb::FieldDescriptor::TYPE_INT64: kindBit = 0x200; break;
        case pb::FieldDescriptor::TYPE_UINT64: kindBit = 0x400; break;
        case pb::FieldDescriptor::TYPE_FLOAT: kindBit = 0x800; break;
        case pb::FieldDescriptor::TYPE_DOUBLE: kindBit = 0x1000; break;
        case pb::FieldDescriptor::TYPE_STRING: kindBit = 0x2000; break;
        case pb::FieldDescriptor::TYPE_MESSAGE: kindBit = 0x4000; break;
        default: break;
    }
    return kindBit | (field.is_repeated() ? 0x8 : 0x2);
}

std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "measurement_wire_" + std::to_string(getpid()) + "_" + name;
}

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string protoc(const std::string& mode, const std::string& message) {
    return std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR + " --" + mode + "=zodazevazirodo." +
           message + " zodazevazirodo.proto";
}

// One text message per message kind, every field set, with nesting, empty strings,
// empty sub-messages and values at the edges of their types.
const std::map<std::string, std::string>& textMessages() {
    static const std::map<std::string, std::string> texts = {
        {"Event",
         R"(params { name: "v" double_value: 1.5 } params { name: "s" string_value: "" }
            params { name: "i" int_value: -7 float_value: 0.5 } params { }
            name: "purchase" time_ms: 1500 previous_time_ms: -1 opaque_int32_5: -3)"},
        {"EventParam",
         R"(name: "_o" string_value: "\303\251" int_value: 9223372036854775807 float_value: -2.5 double_value: -0.0)"},
        {"UserAttribute",
         R"(set_time_ms: 1700000000123 name: "_lte" string_value: "x" int_value: -9223372036854775808
            float_value: 1 double_value: 3.25)"},
        {"Audience",
         R"(audience_id: 7
            property_filters { filter_id: 0 property_name: "p"
              filter { string_filter { match_type: 6 expression_list: "a" expression_list: "" } complement: true }
              is_dynamic: true is_sequence: false is_session_scoped: true }
            property_filters { }
            event_filters { filter_id: 1 event_name: "e"
              filters { number_filter { comparison_type: 4 min_comparison_value: "1" max_comparison_value: "3" }
                        param_name: "x" }
              filters { string_filter { match_type: 1 expression: "^a" case_sensitive: true } param_name: "y" }
              opaque_bool_4: true event_count_filter { comparison_type: 2 comparison_value: "5" match_as_float: false }
              is_dynamic: false is_sequence: true is_session_scoped: false }
            opaque_bool_4: false opaque_bool_5: true)"},
        {"EventFilter",
         R"(filter_id: 63 event_name: "_vs" filters { param_name: "" } filters { number_filter { } }
            opaque_bool_4: true event_count_filter { } is_dynamic: true is_sequence: true is_session_scoped: true)"},
        {"PropertyFilter",
         R"(filter_id: 64 property_name: "_ltv" filter { number_filter { comparison_type: 3 comparison_value: "-1.5" }
            string_filter { expression: "" } } is_dynamic: false is_sequence: true is_session_scoped: false)"},
        {"Filter",
         R"(string_filter { match_type: 5 expression: "Abc" expression_list: "q" }
            number_filter { comparison_type: 1 match_as_float: true comparison_value: "10" }
            complement: false param_name: "value")"},
        {"StringFilter", R"(match_type: -1 expression: "e" case_sensitive: false expression_list: "" expression_list: "z")"},
        {"NumberFilter",
         R"(comparison_type: 2147483647 match_as_float: true comparison_value: "1e3" min_comparison_value: ""
            max_comparison_value: "99")"},
        {"ResultData",
         R"(status: 5 status: 18446744073709551615 results: 0 results: 1
            dynamic_filter_timestamps { filter_id: 3 eval_timestamp: 12 } dynamic_filter_timestamps { }
            sequence_filter_timestamps { filter_id: 4 eval_timestamps: 1 eval_timestamps: 2 }
            sequence_filter_timestamps { filter_id: 5 })"},
        {"DynamicFilterResultTimestamp", R"(filter_id: -2 eval_timestamp: -12)"},
        {"SequenceFilterResultTimestamp", R"(filter_id: 64 eval_timestamps: -1 eval_timestamps: 0 eval_timestamps: 1)"},
        {"AudienceLeafFilterResult",
         R"(audience_id: 2 current_results { status: 1 results: 1
            sequence_filter_timestamps { filter_id: 0 eval_timestamps: 12 } } previous_results { }
            no_previous_results: false)"},
    };
    return texts;
}

}  // namespace

TEST(MeasurementSchema, EveryKindMatchesTheSchema) {
    const std::string descriptors = scratchPath("descriptors");
    ASSERT_EQ(0, run(std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR + " -o " + descriptors +
                     " zodazevazirodo.proto"));
    pb::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromString(contentsOf(descriptors)));
    std::remove(descriptors.c_str());
    ASSERT_EQ(1, set.file_size());
    pb::DescriptorPool pool;
    const pb::FileDescriptor* schema = pool.BuildFile(set.file(0));
    ASSERT_TRUE(schema);
    for (const NANOMessageKind* kind : allMessageKinds()) {
        SCOPED_TRACE(kind->name);
        const pb::Descriptor* message = schema->FindMessageTypeByName(kind->name);
        ASSERT_TRUE(message);
        ASSERT_EQ(message->field_count(), kind->fieldCount);
        for (int index = 0; index < kind->fieldCount; ++index) {
            const pb::FieldDescriptor& field = *message->field(index);  // declared in index order
            const NANOFieldInfo& info = kind->fields[index];
            EXPECT_EQ(field.name(), info.name) << "index " << index;
            EXPECT_EQ(uint32_t(field.number()), info.tag) << field.name();
            EXPECT_EQ(typeCodeOf(field), info.type) << field.name();
            EXPECT_EQ(typeCodeOf(field), kind->fieldTypes[index]) << field.name();
            if (field.message_type()) {
                ASSERT_TRUE(info.messageKind) << field.name();
                EXPECT_EQ(field.message_type()->name(), info.messageKind->name) << field.name();
            }
            EXPECT_FALSE(field.has_default_value()) << field.name();
        }
    }
}

TEST(MeasurementSchema, ToolGivesBackWhatProtocEncodes) {
    ASSERT_EQ(allMessageKinds().size(), textMessages().size());
    for (const NANOMessageKind* kind : allMessageKinds()) {
        SCOPED_TRACE(kind->name);
        const std::string text = scratchPath("text"), encoded = scratchPath("in"), output = scratchPath("out");
        std::ofstream(text) << textMessages().at(kind->name);
        ASSERT_EQ(0, run(protoc("encode", kind->name) + " < " + text + " > " + encoded));
        ASSERT_EQ(0, run(std::string(MEASUREMENT_MESSAGE_TOOL) + " " + kind->name + " < " + encoded + " > " + output));
        const std::string bytes = contentsOf(encoded);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, contentsOf(output));
        EXPECT_EQ(0, run(protoc("decode", kind->name) + " < " + output + " > " + text));
        EXPECT_NE(std::string::npos, contentsOf(text).find(':'));
        for (const std::string& path : {text, encoded, output}) std::remove(path.c_str());
    }
}

TEST(MeasurementSchema, ToolRefusesUnknownNamesAndUndecodableBytes) {
    const std::string input = scratchPath("bad"), output = scratchPath("refused");
    std::ofstream(input, std::ios::binary) << std::string("\x12\x05" "a", 3);  // a name past the end
    const std::string tool = MEASUREMENT_MESSAGE_TOOL;
    EXPECT_EQ(1, run(tool + " Event < " + input + " > " + output + " 2>/dev/null"));
    EXPECT_EQ("", contentsOf(output));
    EXPECT_EQ(1, run(tool + " MeasurementEvent < /dev/null > " + output + " 2>/dev/null"));
    EXPECT_EQ("", contentsOf(output));
    std::remove(input.c_str());
    std::remove(output.c_str());
}

}  // namespace vedtest::wire
