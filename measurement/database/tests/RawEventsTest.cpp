// Raw events and their metadata: metadata stored once per fingerprint, the stored form of
// an event, the absolute limit under a stored configuration, rows turned back into events,
// the filtered read, the stale pass, the fast path against the plain statements, and the
// probe's add-events.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVDatabaseSettings.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/database/tests/RawEventsFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBSetting.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// Adds to the fixture one helper that decodes a stored event with protoc and the schema, so a test
// can check the stored bytes without going through the message classes that wrote them.
class DAVDatabaseRawEventsTest : public RawEventsFixture {
protected:
    // The SQLite shell's writefile puts the data column into a file, protoc turns that file into
    // text, and the text is returned. The condition should match one row: with several, each
    // writefile goes to the same path and replaces the one before.
    std::string decodedEvent(const std::string& rowCondition) {
        const std::string file = temporaryPath() + "/event.bin";
        sql("SELECT writefile('" + file + "', data) FROM raw_events WHERE " + rowCondition + ";");
        const std::string output = temporaryPath() + "/event.txt";
        const std::string command = std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR +
                                    " --decode=zodazevazirodo.Event zodazevazirodo.proto < " + file + " > " + output;
        // A failure here is recorded but does not stop the test, and the shell creates the output
        // file even when protoc fails, so the checks on the returned text may then fail as well.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return contentsOf(output);
    }
};

// The path of one event from the store to the file and back: how metadata rows are shared, how the
// fingerprint is computed, which fields the blob and the columns hold, and what the reader
// rebuilds from them.
TEST_F(DAVDatabaseRawEventsTest, EventsShareTheMetadataRowOfTheirFingerprint) {
    // The stored timestamp is expected further down as whole seconds followed by ".0", so the
    // comparison relies on the test clock standing at a whole second.
    const double now = clock().now();
    auto first = metadata("com.example.app");
    // An answer of 0 says two things: the transaction committed and the limit deleted nothing. A
    // failed step gives an empty optional, which is not equal to 0.
    ASSERT_EQ(store(*event(1, now, 1.5), *first), 0);
    // This bundle is a separate object with the same contents. It encodes to the same bytes and so
    // to the same fingerprint, which is why no second metadata row appears.
    ASSERT_EQ(store(*event(2, now + 1), *metadata("com.example.app")), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata;"), "1\n");
    // Only the platform differs, but the fingerprint covers the whole encoded bundle, so this
    // event gets a metadata row of its own.
    ASSERT_EQ(store(*event(3, now + 2), *metadata("com.example.app", "tvos")), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata;"), "2\n");

    // The fingerprint is bytes 8-15 of the MD5 of the stored blob, big-endian.
    const std::string blobFile = temporaryPath() + "/metadata.bin";
    // The shell prints two columns as "bytes written|fingerprint". The blob lands in the file as a
    // side effect of the query, and the fingerprint is later cut out after the '|'.
    const std::string stored = sql("SELECT writefile('" + blobFile +
                                   "', metadata), metadata_fingerprint "
                                   "FROM raw_events_metadata WHERE metadata_fingerprint = "
                                   "(SELECT metadata_fingerprint FROM raw_events WHERE rowid = 1);");
    const std::string blob = contentsOf(blobFile);
    const foundation::Data digest =
        dav_MD5Data(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    uint64_t expected = 0;
    // The shift binds tighter than the or, so each step moves the earlier bytes up and puts the
    // next one at the bottom: bytes 01 and 02 give 0x01, then 0x0102. Building the value unsigned
    // keeps a high first byte from overflowing a signed number.
    for (size_t i = 8; i < 16; ++i) expected = expected << 8 | digest[i];
    // The column is a signed 64-bit integer, so the unsigned value is cast with its bits
    // unchanged. A digest whose byte 8 is 0x80 or more is stored as a negative fingerprint.
    EXPECT_EQ(std::stoll(stored.substr(stored.find('|') + 1)), int64_t(expected));
    EXPECT_EQ(int64_t(expected), fingerprintOf(*first));
    auto read = rawEventTable().queryRawEventsMetadataWithFingerprint(fingerprintOf(*first), nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(NANOGetString(read, DAVPBMeasurementBundle::app_id), "com.example.app");

    // The stored message has no name, the origin and the parameters; the name and time have columns.
    EXPECT_EQ(sql("SELECT name, timestamp, is_realtime FROM raw_events WHERE rowid = 1;"),
              "level_up|" + std::to_string(int64_t(now)) + ".0|0\n");
    // Row 1 was stored with the name "level_up", the origin "app", n = 1 and a previous time of
    // 1.5 seconds. The last is kept in the message as 1500 milliseconds.
    const std::string decoded = decodedEvent("rowid = 1");
    EXPECT_EQ(decoded.find("name: \"level_up\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("name: \"_o\"\n  string_value: \"app\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("name: \"n\"\n  int_value: 1"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("previous_time_ms: 1500"), std::string::npos) << decoded;

    // The callback sees each row before it becomes an event and decides whether it is taken;
    // answering true takes them all. Two events come back, since the third was stored under the
    // tvos fingerprint.
    auto events = rawEventTable().rawEventsWithMetadataFingerprintForTesting(
        fingerprintOf(*first), nullptr, [](int32_t, const foundation::Dictionary&) { return true; });
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    const auto& back = *events->front();
    EXPECT_EQ(back.rowID(), 1);
    EXPECT_EQ(back.metadataFingerprint(), fingerprintOf(*first));
    EXPECT_EQ(back.rawEvent()->name(), "level_up");
    EXPECT_EQ(back.rawEvent()->origin(), "app");
    // Exact equality is meant: the time comes back from the column as the same double, and the
    // previous time survives the way through 1500 milliseconds and back to 1.5.
    EXPECT_EQ(back.rawEvent()->timestamp(), now);
    EXPECT_EQ(back.rawEvent()->previousTimestamp(), 1.5);
    EXPECT_EQ(DAVValueFromObject(back.rawEvent()->parameters().at("n"))->int64Value(), 1);
}

// Sets the limit through a remote configuration, first 5 and then 0, and follows which rows
// survive. The limit runs before the insert within a store, so it has to leave room for the event
// about to be written.
TEST_F(DAVDatabaseRawEventsTest, TheLimitOfAStoredConfigurationKeepsTheNewest) {
    auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, Value("1:app"));
    auto setting = DAVPBSetting::initWithMessageInfo(nullptr);
    NANOSetString(setting, DAVPBSetting::name, Value("measurement.store.max_stored_events_per_app"));
    NANOSetString(setting, DAVPBSetting::value, Value("5"));
    NANOSetArray(config, DAVPBMeasurementConfig::settings, foundation::Array{NANOMessageValue(setting)});
    // The configuration is saved to the metadata table, and the remote configuration below is
    // given only the app ID and that table. The limit of 5 can therefore take effect only by being
    // read back from the saved row.
    ASSERT_TRUE(DAVAppMetadataTable(*database_).updateRemoteConfig(config.get(), nullptr));
    DAVRemoteConfig::setCurrent(
        DAVRemoteConfig::initWithAppID("1:app", std::make_shared<DAVAppMetadataTable>(*database_)));

    auto bundle = metadata("com.example.app");
    std::vector<int64_t> answers;
    // A failed store is recorded as -1, a number the limit cannot answer, so the comparison below
    // shows which of the seven failed instead of the loop hiding it.
    for (int64_t i = 1; i <= 7; ++i) answers.push_back(store(*event(i, clock().now()), *bundle).value_or(-1));
    // With a limit of 5 the deletion keeps the newest 4 rows. Stores one to five find 0 to 4 rows
    // and delete nothing; the sixth finds 5 and deletes 1, and so does the seventh, which leaves
    // rows 3 to 7.
    EXPECT_EQ(answers, (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(sql("SELECT group_concat(rowid) FROM raw_events;"), "3,4,5,6,7\n");

    NANOSetString(setting, DAVPBSetting::value, Value("0"));
    NANOSetArray(config, DAVPBMeasurementConfig::settings, foundation::Array{NANOMessageValue(setting)});
    // The second change goes through the remote configuration already in use, not through the
    // table as the first one did, and must apply to the very next store.
    ASSERT_TRUE(DAVMeasurement::remoteConfig()->updateMeasurementConfig(config));
    // With a limit of 0 all five rows are deleted, but the insert still follows, so the table ends
    // with one row: the event just stored. A limit of 0 empties the table of older events and does
    // not refuse new ones.
    EXPECT_EQ(store(*event(8, clock().now() + 1), *bundle), 5);
    EXPECT_EQ(sql("SELECT count(*), timestamp FROM raw_events;"),
              "1|" + std::to_string(int64_t(clock().now() + 1)) + ".0\n");
}

// One parameter as it is written into a stored message. An unset optional leaves its field out, so
// a case can describe a parameter with no value or with two. The name is a borrowed pointer and
// must outlive the struct.
struct StoredParam {
    const char* name;
    std::optional<std::string> text;
    std::optional<int64_t> integer;
    std::optional<float> real32;
    std::optional<double> real;
};

// Builds a row as a query on raw_events would return it, without a database. The message's own
// time is 5 seconds while the timestamp column says 1700000000.25, so a reader that took the time
// from the wrong place is noticed.
DAVDatabase::Row rowOf(const std::vector<StoredParam>& params, int64_t previousMilliseconds = 0) {
    auto message = DAVPBEvent::initWithMessageInfo(nullptr);
    NANOSetInt64(message, DAVPBEvent::time_ms, 5000);
    // Zero stands for "no previous time": the field is left out of the message, not written as 0.
    if (previousMilliseconds) NANOSetInt64(message, DAVPBEvent::previous_time_ms, previousMilliseconds);
    foundation::Array list;
    for (const auto& stored : params) {
        auto param = DAVPBEventParam::initWithMessageInfo(nullptr);
        NANOSetString(param, DAVPBEventParam::name, Value(stored.name));
        if (stored.text) NANOSetString(param, DAVPBEventParam::string_value, Value(*stored.text));
        if (stored.integer) NANOSetInt64(param, DAVPBEventParam::int_value, *stored.integer);
        if (stored.real32) NANOSetFloat(param, DAVPBEventParam::float_value, *stored.real32);
        if (stored.real) NANOSetDouble(param, DAVPBEventParam::double_value, *stored.real);
        list.push_back(NANOMessageValue(param));
    }
    NANOSetArray(message, DAVPBEvent::params, list);
    // The values are fixed so that tests can compare against them: row ID 9, fingerprint -3, which
    // also checks that negative fingerprints survive, and not real-time. Tests that need other
    // contents overwrite single columns afterwards.
    return {{"rowid", Value(int64_t(9))},
            {"name", Value("level_up")},
            {"timestamp", Value(1700000000.25)},
            {"metadata_fingerprint", Value(int64_t(-3))},
            {"data", Value(*message->protoBuffer())},
            {"is_realtime", Value(int64_t(0))}};
}

// Covers the conversion from a row to an event: which parameters make an event, which are dropped,
// and the exact error text for each kind of row that is refused.
TEST_F(DAVDatabaseRawEventsTest, RowsBecomeEventsOrNamedErrors) {
    const StoredParam origin{"_o", "app", {}, {}, {}};
    struct Case {
        const char* what;
        std::vector<StoredParam> params;
        const char* error;  // null: an event
    };
    const Case cases[] = {
        {"every value kind", {origin, {"s", "x", {}, {}, {}}, {"i", {}, 7, {}, {}}, {"d", {}, {}, {}, 2.5}}, nullptr},
        {"a float only", {origin, {"f", {}, {}, 1.5f, {}}}, nullptr},
        {"an integer origin",
         {{"_o", {}, 4, {}, {}}},
         "Cannot create an event from database. Origin parameter is not a string"},
        {"no origin", {{"s", "x", {}, {}, {}}}, "Cannot create an event from database. Missing origin parameter"},
        {"an empty origin", {{"_o", "", {}, {}, {}}}, "Cannot create an event from database. Missing origin parameter"},
    };
    for (const auto& tested : cases) {
        foundation::Error error;
        const auto row = rowOf(tested.params, 1500);
        auto made = DAVRawEventsTable::rawEventDataFromDictionary(&row, &error);
        // A case with an error text must give no event and exactly that text. The continue keeps
        // the checks below from following an empty pointer.
        if (tested.error) {
            EXPECT_FALSE(made) << tested.what;
            EXPECT_EQ(description(error), tested.error) << tested.what;
            continue;
        }
        ASSERT_TRUE(made) << tested.what << ": " << description(error);
        EXPECT_EQ(made->rowID(), 9);
        EXPECT_EQ(made->metadataFingerprint(), -3);
        EXPECT_EQ(made->rawEvent()->timestamp(), 1700000000.25);  // the column's, not the message's
        // The 1500 milliseconds written by rowOf come back as 1.5 seconds.
        EXPECT_EQ(made->rawEvent()->previousTimestamp(), 1.5);
    }
    const auto row = rowOf(cases[0].params);
    auto parameters = DAVRawEventsTable::rawEventDataFromDictionary(&row, nullptr)->rawEvent()->parameters();
    EXPECT_EQ(DAVValueFromObject(parameters.at("s"))->stringValue(), "x");
    EXPECT_EQ(DAVValueFromObject(parameters.at("i"))->int64Value(), 7);
    EXPECT_EQ(DAVValueFromObject(parameters.at("d"))->doubleValue(), 2.5);
    EXPECT_EQ(parameters.count("_o"), 1u);  // the event keeps its origin among its parameters
    const auto floatRow = rowOf(cases[1].params);
    // A parameter that holds only a float is left out of the event, yet the row itself is not
    // refused: the loop above got an event from the same parameters.
    EXPECT_EQ(DAVRawEventsTable::rawEventDataFromDictionary(&floatRow, nullptr)->rawEvent()->parameters().count("f"),
              0u);
    settle();
    EXPECT_EQ(logged("I-ZUD012015"), 2u);

    const std::pair<const char*, const char*> missing[] = {
        {"rowid", "Unable to find row ID in the database dictionary"},
        {"data", "Unable to find event data in the database dictionary"},
        {"metadata_fingerprint", "Unable to find event metadata in the database dictionary"},
    };
    for (const auto& [column, text] : missing) {
        auto partial = rowOf({origin});
        // The key stays in the dictionary with a null value, as a NULL column would appear. This
        // has to count as missing just like an absent key.
        partial[column] = Value();
        foundation::Error error;
        EXPECT_FALSE(DAVRawEventsTable::rawEventDataFromDictionary(&partial, &error));
        EXPECT_EQ(description(error), text);
    }
    auto garbage = rowOf({origin});
    // Each of the three bytes has its continuation bit set, so the first field tag never ends and
    // the message cannot be parsed.
    garbage["data"] = Value(foundation::Data{0xff, 0xff, 0xff});
    foundation::Error error;
    EXPECT_FALSE(DAVRawEventsTable::rawEventDataFromDictionary(&garbage, &error));
    EXPECT_EQ(description(error), "Failed to parse event from data");
    // A null row is refused with an error of its own. The error variable still holds the parse
    // failure at this point, so the check below also shows that it is replaced.
    EXPECT_FALSE(DAVRawEventsTable::rawEventDataFromDictionary(nullptr, &error));
    EXPECT_EQ(description(error), "Received empty dictionary for getting raw event data");
}

// Bundling reads most rows in place instead of making their events: whatever a row holds,
// it must answer, encode and refuse exactly as the event read from the row does, also
// once given a previous time.
TEST_F(DAVDatabaseRawEventsTest, RowsReadInPlaceGiveWhatTheirEventsGive) {
    const StoredParam origin{"_o", "app", {}, {}, {}};
    // Owns the text that the parameters of manyPublic point to. The vector must be complete before
    // any pointer is taken, because growing it moves the strings, and a short string can carry its
    // characters inside the object. Two-digit numbers keep the names p10 to p35 in alphabetical
    // order.
    std::vector<std::string> publicNames;
    for (int n = 10; n < 36; ++n) publicNames.push_back("p" + std::to_string(n));
    std::vector<StoredParam> manyPublic{origin};
    for (const auto& name : publicNames) manyPublic.push_back({name.c_str(), {}, 1, {}, {}});
    // The defaults describe an ordinary row, so a case names only what it changes. The members are
    // set by position: a case that changes the row ID has to spell out the previous time, the tail
    // and the name before it.
    struct Case {
        const char* what;
        std::vector<StoredParam> params;
        int64_t previousMilliseconds = 1500;
        foundation::Data tail = {};  // bytes after the message's own
        Value name = Value("level_up");
        int64_t rowID = 9;
    };
    // The tails follow the protobuf wire format. 0x48 0x01 is field 9 as a varint of 1. 0x0a 0x05
    // 0x0a announces five bytes for field 1 but brings one. 0x18 starts a varint whose tenth byte
    // is 0x7f, although only one bit is left of the 64.
    const Case cases[] = {
        {"every value kind, as stored",
         {origin, {"d", {}, {}, {}, -2.5}, {"i", {}, -7, {}, {}}, {"s", "x", {}, {}, {}}}},
        {"no previous time", {origin, {"i", {}, 1, {}, {}}}, 0},
        {"a real-time mark", {origin, {"_r", {}, 1, {}, {}}}},
        {"a real-time mark of 0", {origin, {"_r", {}, 0, {}, {}}}},
        {"a conversion mark", {{"_c", {}, 1, {}, {}}, origin}},
        {"a forwarded origin", {{"_o", "app+vtm", {}, {}, {}}}},
        {"text beyond ASCII", {origin, {"s", "h\xc3\xa9llo \xe2\x82\xac", {}, {}, {}}}},
        {"text that is no UTF-8", {origin, {"s", "a\xff", {}, {}, {}}}},
        {"an empty text", {origin, {"s", "", {}, {}, {}}}},
        {"a long text", {origin, {"s", std::string(257, 'x'), {}, {}, {}}}},
        {"a long error value", {origin, {"_ev", std::string(300, 'x'), {}, {}, {}}}},
        {"names out of order", {{"s", "x", {}, {}, {}}, origin}},
        {"a name twice", {origin, {"a", {}, 1, {}, {}}, {"a", {}, 2, {}, {}}}},
        {"a name that is no name", {origin, {"bad-name", {}, 1, {}, {}}}},
        {"no value", {origin, {"a", {}, {}, {}, {}}}},
        {"two values", {origin, {"a", "x", 7, {}, {}}}},
        {"a float", {origin, {"f", {}, {}, 1.5f, {}}}},
        {"26 public names", manyPublic},
        {"a previous time after the time", {origin}, 1700000001000},
        {"an unknown field", {origin}, 1500, {0x48, 0x01}},
        {"a cut field", {origin}, 1500, {0x0a, 0x05, 0x0a}},
        {"a varint past 64 bits", {origin}, 1500, {0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {"no origin", {{"s", "x", {}, {}, {}}}},
        {"an integer origin", {{"_o", {}, 4, {}, {}}}},
        {"an origin that is no origin", {{"_o", "no origin", {}, {}, {}}}},
        {"a name that is no event name", {origin}, 1500, {}, Value("bad name")},
        {"a number for a name", {origin}, 1500, {}, Value(int64_t(5))},
        {"a negative row ID", {origin}, 1500, {}, Value("level_up"), -1},
    };
    // A missing event or a failed encoding gives empty data, so a comparison against this never
    // follows an empty pointer.
    const auto encodingOf = [](const std::shared_ptr<DAVEvent>& event) {
        return event ? event->protoEvent()->protoBuffer().value_or(foundation::Data{}) : foundation::Data{};
    };
    for (const auto& tested : cases) {
        auto row = rowOf(tested.params, tested.previousMilliseconds);
        // The message bytes are copied out, extended and put back, so a tail is read as a
        // continuation of an otherwise well-formed message.
        foundation::Data data = *row["data"].data();
        data.insert(data.end(), tested.tail.begin(), tested.tail.end());
        row["data"] = Value(data);
        row["name"] = tested.name;
        row["rowid"] = Value(tested.rowID);

        foundation::Error readError;
        foundation::Error storedError;
        auto read = DAVRawEventsTable::rawEventDataFromDictionary(&row, &readError);
        auto stored = DAVStoredRawEvent::fromRow(row, &storedError);
        // Both readers must agree on whether the row is usable at all. This is an ASSERT because
        // the code below uses both results after testing only one of them.
        ASSERT_EQ(bool(stored), bool(read)) << tested.what;
        if (!read) {
            // A refusal must carry the same text from both readers, so a caller can switch between
            // them without seeing different errors.
            EXPECT_EQ(description(storedError), description(readError)) << tested.what;
            continue;
        }
        const auto& event = read->rawEvent();
        EXPECT_EQ(stored->rowID(), read->rowID()) << tested.what;
        EXPECT_EQ(stored->name(), event->name()) << tested.what;
        EXPECT_EQ(stored->timestamp(), event->timestamp()) << tested.what;
        EXPECT_EQ(stored->isRealtime(), event->isRealtime()) << tested.what;
        EXPECT_EQ(stored->isConversion(), event->isConversion()) << tested.what;
        for (const auto& param : tested.params) {
            // The event decides what counts as present: a parameter that the event dropped, such
            // as one with only a float, must be reported as absent by the reader in place too,
            // although its bytes are in the row.
            EXPECT_EQ(stored->hasParameter(param.name), event->parameters().count(param.name) == 1) << tested.what;
            auto value = event->parameters().count(param.name) ? DAVValueFromObject(event->parameters().at(param.name))
                                                               : nullptr;
            // An integer is expected only when the event holds the parameter as an integer. For a
            // text, a double or a dropped parameter the answer must be empty, not 0 and not a
            // converted number.
            EXPECT_EQ(stored->int64Parameter(param.name),
                      value && value->isInt64() ? std::optional<int64_t>(value->int64Value()) : std::nullopt)
                << tested.what << ": " << param.name;
        }
        foundation::Data encoded;
        ASSERT_TRUE(stored->appendEncoding(encoded)) << tested.what;
        EXPECT_EQ(encoded, encodingOf(event)) << tested.what;
        // The size announced in advance has to match the bytes actually appended, since a length
        // that differs from its content would spoil a message the event is embedded in.
        EXPECT_EQ(stored->encodedSize(), encoded.size()) << tested.what;
        EXPECT_EQ(stored->protoEvent()->protoBuffer(), encoded) << tested.what;

        // The row's time is 1700000000.25, so the first value lies 0.75 seconds before it and the
        // second 0.5 seconds after it. The second covers a previous time that is later than the
        // event itself.
        for (const double previous : {1699999999.5, 1700000000.75}) {
            auto copied = event->copyWithPreviousTimestamp(previous);
            // The previous time is set on the object itself, so each round starts from a fresh
            // one; otherwise the second value would be tested on an object already changed by the
            // first.
            auto again = DAVStoredRawEvent::fromRow(row, nullptr);
            again->setPreviousTimestamp(previous);
            // Encoding appends to the buffer, so the bytes of the previous round have to go first.
            encoded.clear();
            ASSERT_TRUE(again->appendEncoding(encoded)) << tested.what;
            // Copying may give no event for a previous time it does not accept. The reference is
            // then the unchanged event, which means the setter must leave the stored one as it
            // was.
            EXPECT_EQ(encoded, encodingOf(copied ? copied : event)) << tested.what << " after " << previous;
            // Turning the changed row into a full event and encoding that must give the same
            // bytes, so the new previous time is not lost in the conversion.
            EXPECT_EQ(encodingOf(again->event()), encoded) << tested.what << " after " << previous;
        }
    }
}

// A bundle's encoded events go where the encoder puts its events: after the fields numbered
// below them and the events it holds, before all others.
TEST_F(DAVDatabaseRawEventsTest, EncodedEventsMakeTheBundleItsEncoderMakes) {
    auto bundle = metadata("com.example.app");
    NANOSetInt32(bundle, DAVPBMeasurementBundle::protocol_version, 1);
    NANOSetInt64(bundle, DAVPBMeasurementBundle::bundle_end_time_ms, 1700000000000);
    std::vector<std::shared_ptr<DAVEvent>> events;
    for (int64_t n = 0; n < 3; ++n) events.push_back(event(n, 1700000000 + double(n)));

    DAVEncodedEvents encoded;
    // With no encoded events added, the result must be exactly the bundle's own encoding.
    EXPECT_EQ(encoded.encodeBundle(*bundle), bundle->protoBuffer());
    // One event goes into the bundle as a message and the other two are added as bytes, so the
    // splice has to come after an event the bundle already holds. The count below covers only the
    // two added ones.
    NANOSetArray(bundle, DAVPBMeasurementBundle::events, foundation::Array{NANOMessageValue(events[0]->protoEvent())});
    for (size_t n = 1; n < events.size(); ++n) encoded.append(*events[n]->protoEvent()->protoBuffer());
    EXPECT_EQ(encoded.count(), 2u);
    auto spliced = encoded.encodeBundle(*bundle);

    foundation::Array all;
    for (const auto& made : events) all.push_back(NANOMessageValue(made->protoEvent()));
    // Replaces the array of one event with all three to make the reference. This has to wait until
    // the spliced bytes exist, as it changes the same bundle.
    NANOSetArray(bundle, DAVPBMeasurementBundle::events, all);
    EXPECT_EQ(spliced, bundle->protoBuffer());
}

// Goes through the reads on an empty table and then on one of 1500 rows, checking the cap on one
// read, the filter, and the queries about the table as a whole.
TEST_F(DAVDatabaseRawEventsTest, ReadsTheOldestThousandWhileTheFilterAgrees) {
    foundation::Error error;
    EXPECT_FALSE(rawEventTable().nextMetadataFingerprintToProcess(&error));
    EXPECT_FALSE(rawEventTable().queryLatestRawEventTime(&error));
    // On an empty table both queries above answer nothing but leave the error unset. That is how a
    // caller tells "no events" from a failed read.
    EXPECT_FALSE(error);
    EXPECT_EQ(rawEventTable().isRawEventsTableEmpty(nullptr), true);

    auto bundle = metadata("com.example.app");
    ASSERT_EQ(store(*event(0, clock().now()), *bundle), 0);
    // Counts i from 1 to 1499 and copies the single stored row once for each, i seconds later.
    // With the original that makes 1500 rows under one fingerprint without 1499 transactions.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
        "INSERT INTO raw_events SELECT name, timestamp + i, metadata_fingerprint, data, is_realtime "
        "FROM raw_events, n;");
    auto all = rawEventTable().rawEventsWithMetadataFingerprintForTesting(
        fingerprintOf(*bundle), nullptr, [](int32_t, const foundation::Dictionary&) { return true; });
    ASSERT_TRUE(all);
    // One read takes at most 1000 rows and starts from the oldest, so rows 1001 to 1500 stay for a
    // later read.
    ASSERT_EQ(all->size(), 1000u);
    EXPECT_EQ(all->front()->rowID(), 1);
    EXPECT_EQ(all->back()->rowID(), 1000);
    auto none = rawEventTable().rawEventsWithMetadataFingerprintForTesting(
        fingerprintOf(*bundle), nullptr, [](int32_t, const foundation::Dictionary&) { return false; });
    // A filter that refuses the first row gives an empty list, not an empty result, which is kept
    // for a failed read.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto three = rawEventTable().rawEventsWithMetadataFingerprintForTesting(
        fingerprintOf(*bundle), nullptr, [](int32_t index, const foundation::Dictionary&) { return index < 3; });
    ASSERT_TRUE(three);
    // The index handed to the filter counts from 0, so index < 3 accepts the rows 0, 1 and 2.
    EXPECT_EQ(three->size(), 3u);

    EXPECT_EQ(rawEventTable().nextMetadataFingerprintToProcess(nullptr), fingerprintOf(*bundle));
    EXPECT_EQ(rawEventTable().queryLatestRawEventTime(nullptr), clock().now() + 1499);
    EXPECT_EQ(rawEventTable().isRawEventsTableEmpty(nullptr), false);
    EXPECT_EQ(rawEventTable().containsRealtimeRawEventsWithError(nullptr), false);
    EXPECT_EQ(rawEventTable().containsRawEventWithMetadataFingerprint(fingerprintOf(*bundle), nullptr), true);
    // The given row ID is included in the deletion: rows 1 to 1200 go, and 1201 to 1500 remain,
    // which are 300.
    EXPECT_TRUE(rawEventTable().deleteRawEventsWithMaxRowID(1200, nullptr));
    EXPECT_EQ(sql("SELECT min(rowid), count(*) FROM raw_events;"), "1201|300\n");
}

// With an age of 28 days only event 3, 27 days old, stays. Events 1 and 4 are too old and event 2
// lies 40 days ahead. The "kept" metadata lost one event but still has another; "gone" lost both,
// so its row is removed too.
TEST_F(DAVDatabaseRawEventsTest, TheStalePassTakesOldAndFutureEventsAndTheirMetadata) {
    const double now = clock().now();
    auto kept = metadata("kept"), gone = metadata("gone");
    ASSERT_TRUE(store(*event(1, now - 40 * kDay), *gone));
    ASSERT_TRUE(store(*event(2, now + 40 * kDay), *gone));
    ASSERT_TRUE(store(*event(3, now - 27 * kDay), *kept));
    ASSERT_TRUE(store(*event(4, now - 41 * kDay), *kept));

    foundation::Error error;
    // A negative age is refused with an error instead of being used in the comparison of times.
    EXPECT_FALSE(rawEventTable().deleteStaleRawEventsDataOlderThanMaxAge(-1, &error));
    EXPECT_EQ(description(error), "Cannot delete stale raw events given negative time period");
    EXPECT_TRUE(rawEventTable().deleteStaleRawEventsDataOlderThanMaxAge(28 * kDay, nullptr));
    EXPECT_EQ(sql("SELECT group_concat(rowid) FROM raw_events;"), "3\n");
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata;"), "1\n");
    EXPECT_TRUE(rawEventTable().queryRawEventsMetadataWithFingerprint(fingerprintOf(*kept), nullptr));
    EXPECT_FALSE(rawEventTable().queryRawEventsMetadataWithFingerprint(fingerprintOf(*gone), nullptr));
}

// Starts with a metadata row whose blob is empty, then fills the table up to its limit. A known
// fingerprint must stay usable in both states, while a new one is refused once the table is full.
TEST_F(DAVDatabaseRawEventsTest, AFullMetadataTableRefusesANewFingerprintAndReplacesAnUnreadableRow) {
    auto bundle = metadata("com.example.app");
    const int64_t fingerprint = fingerprintOf(*bundle);
    sql("INSERT INTO raw_events_metadata VALUES (" + std::to_string(fingerprint) + ", x'');");
    // The fingerprint exists already, but its row does not hold a readable bundle, so the insert
    // has to write the blob anew instead of treating the row as present.
    EXPECT_TRUE(rawEventTable().insertIfNotExistsRawEventMetadata(bundle.get(), nullptr));
    EXPECT_EQ(sql("SELECT length(metadata) > 0 FROM raw_events_metadata;"), "1\n");

    // Adds 99999 rows to the one already there, which makes 100000. The next new fingerprint is
    // the first one beyond that.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO raw_events_metadata SELECT i, x'00' FROM n;");
    foundation::Error error;
    EXPECT_FALSE(rawEventTable().insertIfNotExistsRawEventMetadata(metadata("another").get(), &error));
    EXPECT_EQ(description(error), "Failed to insert data type. Table is full");
    // The table is still full, but this bundle has its row, so nothing needs to be added and the
    // call succeeds. Events under known metadata can go on being stored.
    EXPECT_TRUE(rawEventTable().insertIfNotExistsRawEventMetadata(bundle.get(), nullptr));
}

// The fast path: the absolute limit and the scheduler's queries on an indexed, counted table
// must answer exactly as the plain statements on a table without them.
class DAVDatabaseRawEventsFastPathTest : public RawEventsFixture {
protected:
    // Renders the rows of a query as text, one line per row with column=value pairs, so that a
    // difference between two databases shows up readably in the failure message.
    static std::string rows(DAVDatabase& database, const std::string& query) {
        auto read = database.sqliteStore()->recordsForQuery(query, {}, nullptr);
        std::string text;
        for (const auto& row : read.value_or(std::vector<foundation::Dictionary>{})) {
            for (const auto& [column, value] : row) text += column + "=" + value.description() + " ";
            text += "\n";
        }
        return text;
    }
    // The row ID is not part of *, so it is selected by name. The two databases must agree on the
    // row IDs as well, since deletions and reads go by them.
    static std::string table(DAVDatabase& database) {
        return rows(database, "SELECT rowid, * FROM raw_events ORDER BY rowid") +
               rows(database, "SELECT * FROM raw_events_metadata ORDER BY metadata_fingerprint");
    }
    // The absolute limit as one plain statement: skip the newest maxEventsStored - 1 rows and
    // delete the rest, where LIMIT -1 means no upper bound. With a limit of 5 and 5 rows, OFFSET 4
    // picks the oldest one. With a limit of 0 the offset is -1, which SQLite treats as 0, so all
    // rows go.
    static std::optional<int64_t> literalLimit(DAVDatabase& database, int64_t maxEventsStored) {
        auto deleted = database.sqliteStore()->deleteRecordsFromTableWithName(
            "raw_events", "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
            {Value(maxEventsStored - 1)}, nullptr);
        if (!deleted) return std::nullopt;
        return *deleted;
    }
};

// Runs the same random operations on two databases, one with indexes and a kept row count and one
// without them, and compares contents and answers after each step.
TEST_F(DAVDatabaseRawEventsFastPathTest, SeededRandomOperationsAnswerAsThePlainStatements) {
    // From here sql() looks at the plain file, while database_, opened in SetUp, stays on its own.
    path_ = DAVFilePathForDatabaseName("plain.sql");
    auto plain = DAVDatabase::create("plain.sql", persistedConfig_, dispatch::Queue::main());
    ASSERT_TRUE(plain);
    // The triggers have to go together with the table they write to: left behind, they would make
    // the next insert or delete on raw_events fail.
    for (const char* drop : {"DROP INDEX raw_events_timestamp", "DROP INDEX raw_events_is_realtime",
                             "DROP TRIGGER raw_events_count_insert", "DROP TRIGGER raw_events_count_delete",
                             "DROP TABLE raw_events_count"}) {
        ASSERT_TRUE(plain->sqliteStore()->executeSQL(drop, nullptr)) << drop;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name LIKE 'raw_events_%';"), "1\n");  // the metadata table
    // Each step commits on both files: without waiting for the disk, the run stays short.
    ASSERT_TRUE(plain->sqliteStore()->executeSQL("PRAGMA synchronous = OFF", nullptr));
    ASSERT_TRUE(database_->sqliteStore()->executeSQL("PRAGMA synchronous = OFF", nullptr));

    int64_t maxEventsStored = 100000;
    // The provider reads maxEventsStored by reference, so a new limit drawn in a step applies to
    // the store made in that same step.
    DAVDatabaseSetSettingsProvider([&] { return DAVDatabaseSettings{maxEventsStored, 2419200, 86400}; });
    const std::shared_ptr<DAVPBMeasurementBundle> bundles[] = {metadata("a"), metadata("b"), metadata("c")};
    // A fixed seed repeats the same run with the same standard library, so the step number in a
    // failure message can be reached again.
    std::mt19937 random(20261212);
    const double now = clock().now();
    int64_t n = 0;
    for (int step = 0; step < 2000; ++step) {
        // Out of 100 draws about 80 store an event, 10 run the stale pass and 10 delete by row ID,
        // so the table has time to fill between deletions.
        const int operation = std::uniform_int_distribution<int>(0, 99)(random);
        std::string what;
        if (operation < 80) {
            // The limit is drawn anew for each store, so it can drop from, say, 50 to 3 and must
            // then remove many rows at once, not just the single row of a steady limit.
            maxEventsStored = std::uniform_int_distribution<int64_t>(0, 50)(random);
            const auto& bundle = *bundles[std::uniform_int_distribution<int>(0, 2)(random)];
            // Times spread over 40 days either way, beyond the 28 days of the stale pass on both
            // sides, and they do not follow the order of insertion. The newest row is therefore
            // often not the one with the latest time.
            const double timestamp = now + std::uniform_real_distribution<double>(-40 * kDay, 40 * kDay)(random);
            const bool realtime = std::uniform_int_distribution<int>(0, 9)(random) == 0;
            auto stored = event(++n, timestamp);
            std::optional<int64_t> literal;
            // The same three steps in the same order as the fixture's store(), with the plain
            // deletion in place of the limit under test.
            ASSERT_TRUE(plain->performTransaction([&] {
                if (!DAVRawEventsTable(*plain).insertIfNotExistsRawEventMetadata(&bundle, nullptr)) return false;
                literal = literalLimit(*plain, maxEventsStored);
                return literal &&
                       DAVRawEventsTable(*plain).insertRawEvent(stored.get(), fingerprintOf(bundle), realtime, nullptr);
            }));
            // Both answers are optionals, so a store that failed on the fast database is reported
            // here as a difference from the plain count.
            ASSERT_EQ(store(*stored, bundle, realtime), literal) << "step " << step;
            what = "store";
        } else if (operation < 90) {
            ASSERT_TRUE(rawEventTable().deleteStaleRawEventsDataOlderThanMaxAge(28 * kDay, nullptr));
            ASSERT_TRUE(DAVRawEventsTable(*plain).deleteStaleRawEventsDataOlderThanMaxAge(28 * kDay, nullptr));
            what = "stale pass";
        } else {
            // Read once, before the deletion, and used for both databases, so that both are told
            // to remove the same metadata.
            auto first = DAVRawEventsTable(*plain).nextMetadataFingerprintToProcess(nullptr);
            // Drawn from 0 up to the number of events made so far. Row IDs start at 1, so 0 must
            // delete nothing, and a high number can clear the table.
            const int64_t rowID = std::uniform_int_distribution<int64_t>(0, n)(random);
            ASSERT_TRUE(rawEventTable().deleteRawEventsWithMaxRowID(rowID, nullptr));
            ASSERT_TRUE(DAVRawEventsTable(*plain).deleteRawEventsWithMaxRowID(rowID, nullptr));
            if (first) {
                ASSERT_TRUE(rawEventTable().deleteRawEventMetadataWithMetadataFingerprint(*first, nullptr));
                ASSERT_TRUE(DAVRawEventsTable(*plain).deleteRawEventMetadataWithMetadataFingerprint(*first, nullptr));
            }
            what = "deletion";
        }
        // Comparing the whole contents after each step names the step where the databases part; a
        // check only at the end would show the difference far from its cause.
        ASSERT_EQ(table(*database_), table(*plain)) << what << " at step " << step;
        ASSERT_EQ(rawEventTable().queryLatestRawEventTime(nullptr),
                  DAVRawEventsTable(*plain).queryLatestRawEventTime(nullptr));
        ASSERT_EQ(rawEventTable().containsRealtimeRawEventsWithError(nullptr),
                  DAVRawEventsTable(*plain).containsRealtimeRawEventsWithError(nullptr));
        ASSERT_EQ(rawEventTable().isRawEventsTableEmpty(nullptr),
                  DAVRawEventsTable(*plain).isRawEventsTableEmpty(nullptr));
        ASSERT_EQ(rawEventTable().nextMetadataFingerprintToProcess(nullptr),
                  DAVRawEventsTable(*plain).nextMetadataFingerprintToProcess(nullptr));
    }
}

// Takes the indexes, triggers and count table out of a filled file, opens it again and checks that
// they are back, that the rows are kept, and that the count follows writers that know nothing of
// it.
TEST_F(DAVDatabaseRawEventsFastPathTest, OldFilesGetTheFastPathAndStayReadableByThePlainStatements) {
    auto bundle = metadata("com.example.app");
    for (int64_t i = 0; i < 5; ++i) ASSERT_TRUE(store(*event(i, clock().now() + double(i)), *bundle, i == 2));
    // Lets go of the database object, so that the statements below change the file while it is not
    // open here.
    database_.reset();
    // As an older file: without the fast path, timestamp still INTEGER (so raw_events is rebuilt).
    sql("DROP TRIGGER raw_events_count_insert; DROP TRIGGER raw_events_count_delete; DROP TABLE raw_events_count;"
        "DROP INDEX raw_events_timestamp; DROP INDEX raw_events_is_realtime;"
        "DROP INDEX queue_bundle_end_timestamp; DROP INDEX queue_is_realtime;"
        "ALTER TABLE raw_events RENAME TO old; CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL,"
        " metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);"
        "INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data, is_realtime) "
        "SELECT rowid, name, timestamp, metadata_fingerprint, data, is_realtime FROM old; DROP TABLE old;");

    database_ = openDatabase();
    ASSERT_TRUE(database_);
    // The count table was dropped above, so the 5 can only come from counting the existing rows
    // when the file is opened.
    EXPECT_EQ(sql("SELECT count FROM raw_events_count;"), "5\n");
    EXPECT_EQ(sql("SELECT type FROM pragma_table_info('raw_events') WHERE name = 'timestamp';"), "REAL\n");
    // The scheduler's queries use the indexes instead of walking the table.
    EXPECT_NE(sql("EXPLAIN QUERY PLAN SELECT MAX(timestamp) FROM raw_events;").find("raw_events_timestamp"),
              std::string::npos);
    EXPECT_NE(sql("EXPLAIN QUERY PLAN SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = ? LIMIT 1);")
                  .find("raw_events_is_realtime"),
              std::string::npos);
    // So do the upload scheduler's and the upload's on the queue.
    for (const char* query : {"SELECT MAX(bundle_end_timestamp) FROM queue",
                              "SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = ? LIMIT 1)",
                              "SELECT rowid, data, retry_count FROM queue ORDER BY bundle_end_timestamp ASC LIMIT 5"}) {
        const std::string plan = sql(std::string("EXPLAIN QUERY PLAN ") + query + ";");
        // SQLite's plan mentions USING when a step goes through an index.
        EXPECT_NE(plan.find("USING"), std::string::npos) << query << ": " << plan;
        // A temporary B-tree would mean that the rows are read first and sorted afterwards. Its
        // absence shows that the index already delivers them in order.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << query << ": " << plan;
    }
    // A writer using the plain statements keeps the count in step.
    sql("DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET 2);");
    // The statement above kept the newest 2 of 5 rows. It never mentions the count, so the
    // matching 2 comes from the delete trigger.
    EXPECT_EQ(sql("SELECT count, (SELECT count(*) FROM raw_events) FROM raw_events_count;"), "2|2\n");
    DAVDatabaseSetSettingsProvider([] { return DAVDatabaseSettings{2, 2419200, 86400}; });
    // With a limit of 2 and 2 rows, one is deleted to make room for a coming event, although none
    // is stored here. Row 5, the newest, stays.
    EXPECT_EQ(rawEventTable().deleteRawEventsOverAbsoluteLimit(nullptr), 1);
    EXPECT_EQ(sql("SELECT group_concat(rowid) FROM raw_events;"), "5\n");

    // This calls the database's own reset, unlike database_.reset() above, which only releases the
    // pointer. Afterwards the count table must exist again and hold 0.
    ASSERT_TRUE(database_->reset());
    EXPECT_EQ(sql("SELECT count FROM raw_events_count;"), "0\n");
}

// The count is read back from the file: at open it is checked against the table, and while
// open a count another connection wrote out of range is recounted before it sizes a deletion.
TEST_F(DAVDatabaseRawEventsFastPathTest, AStoredCountOutOfStepIsRecountedBeforeItDeletesAnything) {
    auto bundle = metadata("com.example.app");
    for (int64_t i = 0; i < 5; ++i) ASSERT_TRUE(store(*event(i, clock().now() + double(i)), *bundle));
    DAVDatabaseSetSettingsProvider([] { return DAVDatabaseSettings{10, 2419200, 86400}; });
    const struct {
        const char* what;
        const char* damage;
    } cases[] = {
        {"the smallest number", "UPDATE raw_events_count SET count = -9223372036854775808;"},
        {"the largest number", "UPDATE raw_events_count SET count = 9223372036854775807;"},
        {"above the rows", "UPDATE raw_events_count SET count = 8;"},
        {"zero with rows present", "UPDATE raw_events_count SET count = 0;"},
        {"a text", "UPDATE raw_events_count SET count = 'many';"},
        {"two rows", "INSERT INTO raw_events_count VALUES (5);"},
        {"no row", "DELETE FROM raw_events_count;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, so the counts of 1 and 2 expected below belong to this
        // case alone.
        log_.clear();
        database_.reset();
        sql(c.damage);
        database_ = openDatabase();
        ASSERT_TRUE(database_);
        // Checks both the number of rows in the count table and the value, since two of the cases
        // leave it with two rows or none.
        EXPECT_EQ(sql("SELECT count(*), count FROM raw_events_count;"), "1|5\n") << "recounted at open";
        settle();
        EXPECT_EQ(logged("I-ZUD012056"), 1u);
        // While open, another connection writes it: the next read recounts.
        sql(c.damage);
        // No more rows fit than their rowids span: only a count within that is taken as it is.
        if (std::string(c.what) != "zero with rows present") {
            // The five events have the row IDs 1 to 5, so a count above 5 cannot be right and is
            // replaced by a real one. A count of 0 lies within the span, which is why that case is
            // left out here.
            EXPECT_EQ(rawEventTable().rawEventsCount(nullptr), 5);
            settle();
            EXPECT_EQ(logged("I-ZUD012056"), 2u);
        }
        // The sixth event fits below the limit, so the answer must be 0. Where the damaged count
        // is 0 it is used as it stands, and it too leads to no deletion.
        EXPECT_EQ(store(*event(9, clock().now()), *bundle), 0) << "nothing deleted below the limit";
        EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "6\n");
        // Puts back the state the next case starts from: five rows, with the new one removed, and
        // a count table of one row. The count is written last because the delete trigger may have
        // changed it. The freed row ID is used again, so the IDs still span 1 to 5.
        sql("DELETE FROM raw_events WHERE rowid = (SELECT max(rowid) FROM raw_events);"
            "DELETE FROM raw_events_count; INSERT INTO raw_events_count VALUES (5);");
    }
    // A count handed in at either extreme takes nothing out and overflows nothing.
    for (int64_t extreme : {std::numeric_limits<int64_t>::min(), int64_t(0)}) {
        EXPECT_EQ(rawEventTable().deleteRawEventsOverAbsoluteLimit(nullptr, extreme), 0);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "5\n");
}

}  // namespace
}  // namespace vedtest::measurement

namespace vedtest::measurement {
namespace {

using DAVDatabaseRawEventsProbeTest = RawEventsFixture;

// Runs the probe's add-events command on the test's database file and checks its exit codes, the
// rows left behind and which events they are.
TEST_F(DAVDatabaseRawEventsProbeTest, AddsEventsUnderOneMetadataRowWithinTheStoredLimit) {
    // The probe opens the file itself, so the test lets go of its own database first and opens it
    // again only for the final read.
    database_.reset();
    // Seven events against a limit of 5: the last two stores each remove the oldest row, so five
    // events remain under a single metadata row.
    EXPECT_EQ(probe({"add-events", "7", "--max-stored", "5"}), 0);
    EXPECT_EQ(sql("SELECT count(*), (SELECT count(*) FROM raw_events_metadata) FROM raw_events;"), "5|1\n");
    EXPECT_EQ(probe({"add-events", "2"}), 0);  // without a limit of its own: the default
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "7\n");
    // A count that is no number ends with exit code 2, and the read below shows that no further
    // event was added.
    EXPECT_EQ(probe({"add-events", "x"}), 2);

    database_ = openDatabase();
    // The rows are looked up by the fingerprint of the fixture's bundle, so they are found only if
    // the probe builds metadata with the same bytes.
    auto events = rawEventTable().rawEventsWithMetadataFingerprintForTesting(
        fingerprintOf(*metadata("com.example.app")), nullptr,
        [](int32_t, const foundation::Dictionary&) { return true; });
    ASSERT_TRUE(events);
    std::vector<int64_t> numbers;
    for (const auto& stored : *events) {
        EXPECT_EQ(stored->rawEvent()->origin(), "app");
        numbers.push_back(DAVValueFromObject(stored->rawEvent()->parameters().at("n"))->int64Value());
    }
    // The first call numbered its events 0 to 6 and the limit removed 0 and 1. The second call
    // starts again at 0, so 0 and 1 at the end are new events in later rows.
    EXPECT_EQ(numbers, (std::vector<int64_t>{2, 3, 4, 5, 6, 0, 1}));
}

}  // namespace
}  // namespace vedtest::measurement
