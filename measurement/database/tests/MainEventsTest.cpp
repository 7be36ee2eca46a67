/*
 * Keeps a main event under its event ID, with the number of children still to process, and reads
 * the pair back. The tests write through the table object, look at or spoil the row by SQL, and
 * read again, which tells a missing row from one that cannot be used. The last test calls the
 * conversion from bytes to an event directly, to see each of its refusals apart from the table.
 */
#include <gtest/gtest.h>

#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/database/DAVMainEventsTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/foundation/tests/UploadMessages.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVDatabaseMainEventsTest : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    static std::shared_ptr<DAVEvent> event(const char* name, int64_t items) {
        // The quarter second has an exact binary form, so the timestamp can be compared for
        // equality after its trip through the database.
        return DAVEvent::initWithOrigin(Value("app"), false, Value(name), 1700000000.25, 0, {{"items", Value(items)}});
    }

    ScopedUploadMessageClasses messages_;
    // Made anew for each call, so whatever one call leaves for the next has to be in the database.
    DAVMainEventsTable mainEventTable() { return DAVMainEventsTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseMainEventsTest, TheRowOfAnIDIsWrittenReplacedReadAndDeleted) {
    foundation::Error error;
    // An ID without a row is no failure: the answer is empty and the error stays unset.
    EXPECT_EQ(mainEventTable().mainEventAndChildCountPairWithEventID(42, &error), std::nullopt);
    EXPECT_FALSE(error);

    ASSERT_TRUE(
        mainEventTable().updateComplexEventForAudienceEvaluationWithEventID(42, 3, event("first", 1).get(), nullptr));
    // The same ID again: the row must be replaced, count and event both, so that 42 has one row
    // with 2 children and not 3.
    ASSERT_TRUE(mainEventTable().updateComplexEventForAudienceEvaluationWithEventID(42, 2, event("purchase", 7).get(),
                                                                                    nullptr));
    EXPECT_EQ(sql("SELECT event_id, children_to_process, typeof(main_event) FROM main_event_params;"), "42|2|blob\n");
    auto pair = mainEventTable().mainEventAndChildCountPairWithEventID(42, nullptr);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->childrenToProcess, 2);
    EXPECT_EQ(pair->mainEvent->name(), "purchase");
    EXPECT_EQ(pair->mainEvent->origin(), "app");
    EXPECT_EQ(pair->mainEvent->timestamp(), 1700000000.25);
    EXPECT_EQ(DAVValueFromObject(pair->mainEvent->parameters().at("items"))->int64Value(), 7);

    ASSERT_TRUE(mainEventTable().deleteComplexEventForAudienceEvaluationWithEventID(42, nullptr));
    EXPECT_EQ(sql("SELECT count(*) FROM main_event_params;"), "0\n");

    EXPECT_FALSE(mainEventTable().updateComplexEventForAudienceEvaluationWithEventID(1, 1, nullptr, &error));
    EXPECT_EQ(description(error), "Received nil main event");
}

TEST_F(DAVDatabaseMainEventsTest, ARowThatCannotBeUsedFailsWithCodeThree) {
    ASSERT_TRUE(
        mainEventTable().updateComplexEventForAudienceEvaluationWithEventID(1, 4, event("e", 1).get(), nullptr));
    ASSERT_TRUE(
        mainEventTable().updateComplexEventForAudienceEvaluationWithEventID(2, 4, event("e", 1).get(), nullptr));
    // The first row gets bytes that do not parse as an event, the second a text where the count
    // belongs. Each row keeps its other column usable, so each failure has one cause.
    sql("UPDATE main_event_params SET main_event = x'0a05ff' WHERE event_id = 1;"
        "UPDATE main_event_params SET children_to_process = 'many' WHERE event_id = 2;");
    // The first text speaks of a nil blob although the column holds bytes: a blob that does not
    // parse is answered in the same way.
    for (auto [id, text] : {std::pair{int64_t(1), "Main event blob is nil in database"},
                            {int64_t(2), "Complex event does not have children count in database"}}) {
        foundation::Error error;
        // Starts false, so the true expected below has to come from the call. It tells the caller
        // that the row is there but of no use.
        bool unusable = false;
        EXPECT_EQ(mainEventTable().mainEventAndChildCountPairWithEventID(id, &error, &unusable), std::nullopt);
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(description(error), text);
        EXPECT_TRUE(unusable);
    }
}

TEST_F(DAVDatabaseMainEventsTest, BytesThatAreNoEventSayWhy) {
    const auto bytes = DAVNSDataFromEvent(*event("e", 1));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(DAVEventFromNSData(Value(*bytes), nullptr)->name(), "e");
    // The cases fail one step later each time: the value is not data, the data does not parse, and
    // the parsed message makes no event. The conversion answers code 2, whereas a read through the
    // table answers code 3 for the same unparseable bytes.
    const std::pair<Value, const char*> cases[] = {
        {Value("text"), "Failed to convert data to an event. Data must be a NSData instance"},
        {Value(foundation::Data{0x0a, 0x05, 0xff}), "Failed to parse event from data"},
        {Value(foundation::Data{0x12, 0x01, 0x65}), "Failed to initialize event from proto data"},  // no origin
    };
    for (const auto& [data, text] : cases) {
        foundation::Error error;
        EXPECT_EQ(DAVEventFromNSData(data, &error), nullptr) << text;
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(description(error), text);
    }
}

}  // namespace
}  // namespace vedtest::measurement
