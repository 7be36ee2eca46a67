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
    // The code is one kind bit joined with one label bit. A repeated uint64 such as `status` gives
    // 0x400 | 0x8 = 0x408, and a single bool such as `case_sensitive` gives 0x20 | 0x2 = 0x22.
    int32_t kindBit = 0;
    switch (field.type()) {
        case pb::FieldDescriptor::TYPE_BOOL: kindBit = 0x20; break;
        case pb::FieldDescriptor::TYPE_INT32: kindBit = 0x80; break;
        // The descriptor reports a plain uint32 for both uses, so the field name has to decide.
        // Another enum-like field declared uint32 must be added to this condition, or 0x100 is
        // expected for it.
        case pb::FieldDescriptor::TYPE_UINT32:
            // enum-valued, declared uint32 (held wide, so that a value beyond 32 bits is read, not refused)
            kindBit = field.name() == "match_type" || field.name() == "comparison_type" ? 0x40 : 0x100;
            break;
        case pb::FieldDescriptor::TYPE_INT64: kindBit = 0x200; break;
        case pb::FieldDescriptor::TYPE_UINT64: kindBit = 0x400; break;
        case pb::FieldDescriptor::TYPE_FLOAT: kindBit = 0x800; break;
        case pb::FieldDescriptor::TYPE_DOUBLE: kindBit = 0x1000; break;
        case pb::FieldDescriptor::TYPE_STRING: kindBit = 0x2000; break;
        case pb::FieldDescriptor::TYPE_MESSAGE: kindBit = 0x4000; break;
        // A type not listed here keeps kindBit at 0, so the result is a bare 0x2 or 0x8 and the
        // comparison with a table code that has a kind bit fails.
        default: break;
    }
    return kindBit | (field.is_repeated() ? 0x8 : 0x2);
}

// The process id keeps test processes that run side by side off each other's files. Within one
// process the same name gives the same path again, so callers remove the file when done. The path
// goes into shell command lines as it stands, so names are plain words.
std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "measurement_wire_" + std::to_string(getpid()) + "_" + name;
}

std::string contentsOf(const std::string& path) {
    // Binary mode matters because encoded messages are compared byte for byte. A file that can't
    // be opened gives an empty string, the same as an empty file, so a caller that needs content
    // has to check for it.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int run(const std::string& command) {
    // The command goes through the shell, which is what makes the redirections in the callers'
    // strings work.
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it is unpacked here. A shell that
    // did not exit normally gives -1, which matches none of the codes 0, 1 and 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string protoc(const std::string& mode, const std::string& message) {
    // With "encode" and "Setting" the command ends in --encode=zodazevazirodo.Setting
    // zodazevazirodo.proto. protoc then reads standard input and writes standard output, so
    // callers append the redirections themselves. Encoding turns text into bytes, decoding turns
    // bytes into text.
    return std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR + " --" + mode + "=zodazevazirodo." +
           message + " zodazevazirodo.proto";
}

// One text message per message kind, every field set, with nesting, empty strings,
// empty sub-messages and values at the edges of their types.
const std::map<std::string, std::string>& textMessages() {
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid. The keys must equal the `name` of each kind, since the round-trip test looks
    // texts up by it. Fields set to 0, false or "" are deliberate: they must come back as present,
    // not be dropped. 18446744073709551615 in `status` is the largest uint64, and
    // 9223372036854775807 the largest int64.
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
        {"MeasurementBatch",
         R"(bundles { protocol_version: 1 events { params { name: "p" double_value: 2 } name: "e" time_ms: 9 }
              user_attributes { name: "_fot" int_value: 1 }
              audience_evaluation_results { current_results {
                dynamic_filter_timestamps { filter_id: 1 eval_timestamp: 2 }
                sequence_filter_timestamps { filter_id: 2 eval_timestamps: 3 } } previous_results { status: 0 } }
              experiment_ids: 1 }
            bundles { } bundles { app_id: "x" retry_count: 0 })"},
        {"MeasurementBundle",
         R"(protocol_version: 1 events { params { name: "_o" string_value: "auto" } name: "_s" time_ms: 1000 }
            events { }
            user_attributes { set_time_ms: 5 name: "_lte" int_value: 10 } upload_time_ms: 3 bundle_start_time_ms: 1000
            bundle_end_time_ms: 2000 previous_bundle_start_time_ms: 100 previous_bundle_end_time_ms: 200 platform: "ios"
            device_os_version: "17.1" device_model: "x86_64" user_default_language: "en-us"
            time_zone_offset_minutes: -300 install_source: "manual_install" app_id: "com.example" opaque_int64_15: -15
            app_version: "1.2.3" library_version: 100 upload_library_version: 101 resettable_device_id: "r"
            vendor_device_id: "v" limited_ad_tracking: true app_instance_id: "i" opaque_int64_22: 22 bundle_index: 7
            monitoring_data: "m" doz_app_id: "1:2:ios:3" opaque_bool_28: true
            audience_evaluation_results { audience_id: 1 current_results { status: 1 results: 1
              sequence_filter_timestamps { filter_id: 0 eval_timestamps: 5 } } no_previous_results: true }
            vediriri_instance_id: "f" app_version_major: 1 app_version_minor: 2 app_version_release: 3
            opaque_string_34: "" config_version: 9 retry_count: 2 dirud_app_id: "dd" experiment_ids: 3
            experiment_ids: 4294967295 checksum: -9 opaque_string_50: "o")"},
        {"MeasurementConfig",
         R"(version: 12 doz_app_id: "1:123:ios:abc" opaque_int32_3: -1 settings { name: "a" value: "1" } settings { }
            event_config { name: "x" sampling_rate: 65536 } event_config { blacklisted: false }
            audiences { audience_id: 1 event_filters { filter_id: 0 event_name: "e" } }
            dirud_app_id: "d" check_account_personalized_advertising_status: false)"},
        {"Setting", R"(name: "measurement.upload.interval" value: "3600000")"},
        {"EventConfig", R"(name: "_s" blacklisted: true custom_conversion: false sampling_rate: -5)"},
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
        {"StringFilter",
         R"(match_type: 4294967295 expression: "e" case_sensitive: false expression_list: "" expression_list: "z")"},
        {"NumberFilter",
         R"(comparison_type: 2147483648 match_as_float: true comparison_value: "1e3" min_comparison_value: ""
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
    // protoc compiles the schema to a descriptor set, which is loaded here at run time, so the
    // tables are compared with the .proto text itself and not with code generated from it.
    const std::string descriptors = scratchPath("descriptors");
    ASSERT_EQ(0, run(std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR + " -o " + descriptors +
                     " zodazevazirodo.proto"));
    pb::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromString(contentsOf(descriptors)));
    // The bytes are already parsed into `set`, so the file can go before the checks below that may
    // end the test early.
    std::remove(descriptors.c_str());
    // Without its imports option protoc writes just the named file, so exactly one entry is
    // expected.
    ASSERT_EQ(1, set.file_size());
    // The pool owns every descriptor reached through `schema` and must outlive the loops below.
    // BuildFile returns null when the file does not build, for instance because of an import the
    // pool lacks.
    pb::DescriptorPool pool;
    const pb::FileDescriptor* schema = pool.BuildFile(set.file(0));
    ASSERT_TRUE(schema);
    for (const NANOMessageKind* kind : allMessageKinds()) {
        SCOPED_TRACE(kind->name);
        const pb::Descriptor* message = schema->FindMessageTypeByName(kind->name);
        ASSERT_TRUE(message);
        // This has to stop the test on a mismatch, because the loop below uses one index for both
        // the descriptor and the kind's arrays.
        ASSERT_EQ(message->field_count(), kind->fieldCount);
        for (int index = 0; index < kind->fieldCount; ++index) {
            const pb::FieldDescriptor& field = *message->field(index);  // declared in index order
            const NANOFieldInfo& info = kind->fields[index];
            EXPECT_EQ(field.name(), info.name) << "index " << index;
            // Index and tag are separate numbers: in the bundle, index 26 carries tag 25 and index
            // 6 carries tag 26. A swapped pair of rows therefore shows up in the name or the tag.
            EXPECT_EQ(uint32_t(field.number()), info.tag) << field.name();
            EXPECT_EQ(typeCodeOf(field), info.type) << field.name();
            // The kind holds the codes a second time in the array derived by NANOFieldTypes, so
            // both copies are checked against the schema.
            EXPECT_EQ(typeCodeOf(field), kind->fieldTypes[index]) << field.name();
            // message_type() is null for scalar and string fields. For the others the table must
            // name the kind of the same message, or nested records would be handled with the wrong
            // field table.
            if (field.message_type()) {
                ASSERT_TRUE(info.messageKind) << field.name();
                EXPECT_EQ(field.message_type()->name(), info.messageKind->name) << field.name();
            }
            // Compares two booleans, so it checks both directions: this one field must declare an
            // explicit default, and a default on some other field fails as well.
            EXPECT_EQ(field.name() == "check_account_personalized_advertising_status", field.has_default_value());
        }
    }
}

TEST(MeasurementSchema, ToolGivesBackWhatProtocEncodes) {
    // Together with the lookup by name below, equal sizes mean that every kind has a text and no
    // text is left over. A new kind needs an entry in textMessages().
    ASSERT_EQ(allMessageKinds().size(), textMessages().size());
    for (const NANOMessageKind* kind : allMessageKinds()) {
        SCOPED_TRACE(kind->name);
        const std::string text = scratchPath("text"), encoded = scratchPath("in"), output = scratchPath("out");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before protoc reads it.
        std::ofstream(text) << textMessages().at(kind->name);
        ASSERT_EQ(0, run(protoc("encode", kind->name) + " < " + text + " > " + encoded));
        // The tool gets the message name as its argument and the encoded bytes on standard input,
        // and its output is what the comparison below checks.
        ASSERT_EQ(0, run(std::string(MEASUREMENT_MESSAGE_TOOL) + " " + kind->name + " < " + encoded + " > " + output));
        const std::string bytes = contentsOf(encoded);
        // Two empty files would compare equal, so the input must be shown to hold something first.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, contentsOf(output));
        // Decodes the tool's output, not protoc's own, and reuses the `text` path, whose first
        // content is no longer needed.
        EXPECT_EQ(0, run(protoc("decode", kind->name) + " < " + output + " > " + text));
        // The text format puts a colon before a scalar value but needs none before a nested
        // message's brace, so a colon shows that at least one value was read.
        EXPECT_NE(std::string::npos, contentsOf(text).find(':'));
        for (const std::string& path : {text, encoded, output}) std::remove(path.c_str());
    }
}

TEST(MeasurementSchema, ToolRefusesUnknownNamesAndUndecodableBytes) {
    const std::string input = scratchPath("bad"), output = scratchPath("refused");
    // 0x12 is tag 2 with a length-delimited value, and 0x05 promises five bytes where only one
    // follows. The literal is split because "\x05a" would be read as the single hex escape 5a. The
    // explicit length 3 counts the two header bytes and the letter.
    std::ofstream(input, std::ios::binary) << std::string(
        "\x12\x05"
        "a",
        3);  // a name past the end
    const std::string tool = MEASUREMENT_MESSAGE_TOOL;
    // Exit code 1 stands for bytes that do not decode, 2 for an unknown message name. Standard
    // error is discarded, and the output must stay empty, so a refused message leaves no partial
    // result behind.
    EXPECT_EQ(1, run(tool + " Event < " + input + " > " + output + " 2>/dev/null"));
    EXPECT_EQ("", contentsOf(output));
    // Empty input is a valid encoding of a message without required fields, so here the name alone
    // causes the refusal. The redirection truncates `output` again, which makes the next check
    // independent of the first run.
    EXPECT_EQ(2, run(tool + " MeasurementEvent < /dev/null > " + output + " 2>/dev/null"));
    EXPECT_EQ("", contentsOf(output));
    std::remove(input.c_str());
    std::remove(output.c_str());
}

}  // namespace vedtest::wire
