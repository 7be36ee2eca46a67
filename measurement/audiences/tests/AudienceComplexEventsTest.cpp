// Events logged with array parameters while bundling: the pieces evaluated under their main
// event, stored rows or pieces that cannot be used skipped without holding up bundling, and
// a stored main event that fails to be read kept for a later step.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "measurement/audiences/tests/AudienceFixture.h"

namespace vedtest::measurement {
namespace {

// Pieces are tied to their main event by "_eid", and the main event's "_epc" says how many are to
// come. Until they have come, the main event waits as a row of main_event_params, which these
// tests read, damage or block between bundling steps.
class DAVAudienceComplexEventsTest : public AudienceFixture {
protected:
    // Audience 1: filter 0 a "purchase" whose "value" is above 1 and whose "item" is `item`,
    // filter 1 the same with "y", filter 2 any "level_up".
    void SetUp() override {
        AudienceFixture::SetUp();
        // "value" comes only with the main event and "item" only with a piece, so a purchase
        // filter can match only when the parameters of both are merged.
        auto purchase = [](const std::string& item, int32_t filterID) {
            return eventFilter({.eventName = "purchase",
                                .filters = {numberParameter("value", kGreaterThan, "1"),
                                            filter({.string = stringFilter(kEquals, item), .paramName = "item"})},
                                .filterID = filterID});
        };
        ASSERT_TRUE(setAudiences({audience(
            1, {purchase("x", 0), purchase("y", 1), eventFilter({.eventName = "level_up", .filterID = 2})})}));
    }

    static std::shared_ptr<DAVEvent> mainEvent(int64_t eventID, int64_t pieces, double time) {
        return event("purchase", time, {{"_eid", integer(eventID)}, {"_epc", integer(pieces)}, {"value", integer(5)}});
    }
    // Without `namesItsMainEvent` the piece lacks "_en", the name of the event it belongs to, but
    // keeps a valid ID.
    static std::shared_ptr<DAVEvent> piece(int64_t eventID, const std::string& item, double time,
                                           bool namesItsMainEvent = true) {
        foundation::Dictionary parameters{{"_eid", integer(eventID)}, {"item", text(item)}};
        if (namesItsMainEvent) parameters["_en"] = text("purchase");
        return event("_ep", time, parameters);
    }
    // One line per waiting main event: "77|2" means that event 77 still expects two pieces.
    std::string storedRows() { return sql("SELECT event_id, children_to_process FROM main_event_params;"); }
    size_t monitored(const std::string& code) {
        settle();
        return logged(code);
    }
};

TEST_F(DAVAudienceComplexEventsTest, PiecesAreEvaluatedUnderTheMainEventWithMergedParameters) {
    // A piece whose main event was never stored is skipped.
    bundle({piece(99, "y", kNow)});
    EXPECT_FALSE(storedResult(1));

    // The first piece comes in the same bundle as its main event: the count drops from 2 to 1, and
    // "x" sets bit 0 for filter 0.
    bundle({mainEvent(77, 2, kNow + 1), piece(77, "x", kNow + 2)});
    EXPECT_EQ(storedRows(), "77|1\n");
    EXPECT_EQ(current(1).results, std::vector<uint64_t>{1});

    // The last piece comes in a later bundle, so the main event must be read back from its row.
    // "y" adds bit 1 (1 + 2 = 3), and the row goes once no piece is awaited.
    bundle({piece(77, "y", kNow + 3)});
    EXPECT_EQ(storedRows(), "");
    EXPECT_EQ(current(1).results, std::vector<uint64_t>{3});

    // A main event without pieces to follow stores nothing.
    bundle({mainEvent(55, 0, kNow + 4)});
    EXPECT_EQ(storedRows(), "");
}

TEST_F(DAVAudienceComplexEventsTest, APieceWithoutItsMainEventNameIsSkippedAndTheStepGoesOn) {
    // The nameless piece stands between two usable events, so the result shows that the step
    // carries on past it. It is consumed but not counted, which leaves the row at 2; "level_up"
    // sets bit 2, which is 4.
    bundle({mainEvent(77, 2, kNow), piece(77, "x", kNow + 1, false), event("level_up", kNow + 2)});
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_EQ(current(1).results, std::vector<uint64_t>{4}) << "the piece is not evaluated, the later event is";
    EXPECT_EQ(storedRows(), "77|2\n");
    EXPECT_EQ(monitored("I-ZUD006025"), 1u);
}

TEST_F(DAVAudienceComplexEventsTest, AStoredRowThatDoesNotDecodeIsDeletedAndBundlingGoesOn) {
    struct Case {
        const char* what;
        const char* corruption;
        bool followedByMainEvent;  // else by a piece
        const char* rowsAfter;
    };
    // In the first three cases a piece needs the damaged row, which is deleted. In the last, a new
    // main event with the same ID takes its place with its own count of 3.
    const Case cases[] = {
        {"an event that does not decode", "UPDATE main_event_params SET main_event = x'0a05ff';", false, ""},
        {"empty bytes", "UPDATE main_event_params SET main_event = x'';", false, ""},
        {"a count that is no number", "UPDATE main_event_params SET children_to_process = 'many';", false, ""},
        {"a main event of the same ID stores its own", "UPDATE main_event_params SET main_event = x'0a05ff';", true,
         "77|3\n"},
    };
    // The log is not reset between cases, so the expected number of reports grows by one with
    // each.
    size_t reports = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        bundle({mainEvent(77, 2, kNow)});
        ASSERT_EQ(storedRows(), "77|2\n");
        sql(test.corruption);

        bundle({test.followedByMainEvent ? mainEvent(77, 3, kNow + 1) : piece(77, "x", kNow + 1)});
        EXPECT_EQ(rawEventCount(), 0);
        EXPECT_EQ(storedRows(), test.rowsAfter);
        EXPECT_EQ(monitored("I-ZUD006026"), ++reports);
        // The last case leaves a row behind; clearing it here keeps the cases independent of their
        // order.
        sql("DELETE FROM main_event_params;");
    }
}

TEST_F(DAVAudienceComplexEventsTest, AMainEventThatCannotBeReadIsKeptAndTheStepFails) {
    bundle({mainEvent(77, 2, kNow)});
    // Stored without bundling, so that the interruption can be set up before the piece is
    // processed.
    store({piece(77, "x", kNow + 1)});
    // The main event's read is interrupted as it starts: it fails after its statement was prepared.
    sqlite3* handle = nullptr;
    onWorker([&] { handle = database_->sqliteStore()->sqliteHandle(); });
    // The lambda captures nothing, as SQLite takes a plain function pointer; the connection
    // reaches it as the context argument. Matching the start of the statement's text limits the
    // interruption to this one read, leaving the step's other statements alone.
    auto interruptMainEventRead = [](unsigned, void* connection, void* statement, void*) {
        std::string_view text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (text.starts_with("SELECT * FROM main_event_params")) sqlite3_interrupt(static_cast<sqlite3*>(connection));
        return 0;
    };
    onWorker([&] { sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, interruptMainEventRead, handle); });
    EXPECT_FALSE(bundleOnce());
    // The hook must be gone before the retry below, or that read would be interrupted too.
    onWorker([&] { sqlite3_trace_v2(handle, 0, nullptr, nullptr); });
    EXPECT_EQ(storedRows(), "77|2\n");
    EXPECT_EQ(rawEventCount(), 1);
    EXPECT_EQ(monitored("I-ZUD006026"), 1u);
    EXPECT_EQ(monitored("I-ZUD006031"), 0u) << "a failed read is not a missing main event";

    // The same piece is taken up again and now finds its main event, which shows that the failed
    // step lost neither of them.
    EXPECT_TRUE(bundleOnce());
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_EQ(storedRows(), "77|1\n");
    EXPECT_EQ(current(1).results, std::vector<uint64_t>{1});
}

TEST_F(DAVAudienceComplexEventsTest, ADeletionThatFailsStillFailsTheStep) {
    bundle({mainEvent(77, 2, kNow)});
    // The damaged row has to be deleted, and the trigger makes that deletion fail.
    sql("UPDATE main_event_params SET main_event = x'0a05ff';"
        "CREATE TRIGGER keep_main_events BEFORE DELETE ON main_event_params BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    store({piece(77, "x", kNow + 1), event("level_up", kNow + 2)});

    EXPECT_FALSE(bundleOnce());
    // Both events stay, even the "level_up" that could have been evaluated without the damaged
    // row.
    EXPECT_EQ(rawEventCount(), 2);
    EXPECT_EQ(storedRows(), "77|2\n");
    EXPECT_FALSE(storedResult(1)) << "the step's results are rolled back";
    EXPECT_EQ(monitored("I-ZUD006032"), 1u);

    // With the deletion possible again, the retry removes the row, skips the piece and evaluates
    // "level_up", giving bit 2, which is 4.
    sql("DROP TRIGGER keep_main_events;");
    EXPECT_TRUE(bundleOnce());
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_EQ(storedRows(), "");
    EXPECT_EQ(current(1).results, std::vector<uint64_t>{4});
}

}  // namespace
}  // namespace vedtest::measurement
