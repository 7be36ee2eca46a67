// The upload queue: refused bundles, the stale-data pass, reading within the size limit,
// failed uploads counted, the stored gzip, row-ID conditions, and the probe's
// queue-bundle and fail-upload.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "nano/NANOAccessors.h"
#include "platform/utilities/Gzip.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVDatabaseQueueTest : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    // A bundle of the app ending at `end` (seconds), `size` bytes long when given.
    static std::shared_ptr<DAVPBMeasurementBundle> bundle(double end, std::optional<size_t> size = std::nullopt,
                                                          const char* appID = "com.example.app") {
        auto made = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(made, DAVPBMeasurementBundle::app_id, Value(appID));
        // Stored in whole milliseconds; the cast drops any smaller fraction.
        NANOSetInt64(made, DAVPBMeasurementBundle::bundle_end_time_ms, int64_t(end * 1000));
        if (size) {
            // Pad to the size: the padding's length prefix grows with it, so settle by steps.
            size_t padding = *size;
            // Each pass measures the message and takes the excess off the padding. If the rest
            // took 40 bytes, a size of 10000 would first give 10040, then padding of 9960 and a
            // message of exactly 10000, after which nothing changes. A message that is too short
            // works as well, as the unsigned difference wraps and the subtraction adds. The size
            // asked for must exceed what the other fields take, or the padding itself would wrap
            // to a huge length.
            for (int step = 0; step < 4; ++step) {
                NANOSetString(made, DAVPBMeasurementBundle::device_model, Value(std::string(padding, 'x')));
                padding -= made->protoBuffer()->size() - *size;
            }
        }
        return made;
    }
    // Answers the row ID of the bundle just queued, or none if the insert was refused.
    std::optional<int64_t> queue(const DAVPBMeasurementBundle& queued, bool realtime = false) {
        if (!queueTable().insertBundle(&queued, realtime, nullptr)) return std::nullopt;
        return sqliteRowID();
    }
    // The highest row ID is the newest row's, as SQLite gives a new row one more than the highest
    // present. Call it only with a row in the queue: on an empty table max() is NULL and
    // std::stoll throws on the output.
    std::optional<int64_t> sqliteRowID() { return std::stoll(sql("SELECT max(rowid) FROM queue;")); }
    // A failed read gives an empty list here, the same as a read that found nothing, so compare
    // the result with a list that has entries.
    static std::vector<int64_t> rowIDsOf(const std::optional<std::vector<DAVBundleRowIDPair>>& pairs) {
        std::vector<int64_t> rowIDs;
        for (const auto& pair : pairs.value_or(std::vector<DAVBundleRowIDPair>{})) rowIDs.push_back(pair.rowID);
        return rowIDs;
    }

    DAVBundleQueueTable queueTable() { return DAVBundleQueueTable(*database_); }
    DAVRawEventsTable rawEventTable() { return DAVRawEventsTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseQueueTest, BundlesWithoutBytesAppIDOrEndTimeAreRefused) {
    const double now = clock().now();
    // A message with no field set encodes to no bytes at all, which is why the last case is
    // refused as a nil bundle and not for its missing app ID.
    const std::pair<std::shared_ptr<DAVPBMeasurementBundle>, const char*> refused[] = {
        {bundle(0), "Failed to insert bundle without valid timestamp"},
        {bundle(-1), "Failed to insert bundle without valid timestamp"},
        {bundle(now, std::nullopt, ""), "Failed to insert bundle without App ID"},
        {DAVPBMeasurementBundle::initWithMessageInfo(nullptr), "Failed to insert nil bundle"},
    };
    for (const auto& [queued, text] : refused) {
        foundation::Error error;
        EXPECT_FALSE(queueTable().insertBundle(queued.get(), false, &error));
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(description(error), text);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM queue;"), "0\n");
    EXPECT_EQ(queueTable().isQueuedBundleTableEmpty(nullptr), true);
    foundation::Error error;
    // An empty queue has no latest time, and that is not an error: the answer is absent and the
    // error stays unset.
    EXPECT_FALSE(queueTable().queryLatestBundleTime(&error));
    EXPECT_FALSE(error);
}

TEST_F(DAVDatabaseQueueTest, AStaleBundleIsQueuedAndGoesWithTheNextDuePass) {
    const double now = clock().now();
    // The pass runs before the new row is in, so a bundle 30 days old survives its own queueing.
    // Had it run after, the count of 2 below would be 1.
    ASSERT_TRUE(queue(*bundle(now - 30 * kDay)));  // the first queueing ran the pass that was due
    settle();
    EXPECT_EQ(logged("I-ZUD012016"), 1u);
    ASSERT_TRUE(queue(*bundle(now - 1, std::nullopt), true));
    EXPECT_EQ(queueTable().queryLatestBundleTime(nullptr), now - 1);
    EXPECT_EQ(queueTable().containsRealtimeBundlesWithError(nullptr), true);
    EXPECT_EQ(persistedConfig_->lastDeleteStaleBundlesTimestamp(), now);

    // The pass has just run and its time is stored, so another is not yet due and the stale row
    // stays.
    EXPECT_EQ(queueTable().maybeDeleteStaleData(nullptr), false);
    EXPECT_EQ(sql("SELECT count(*) FROM queue;"), "2\n");
    // Just over a day on, the pass is due again. It takes row 1, now 31 days old, and leaves row
    // 2, which is about a day old. The stored time moves along with it, so the call after that
    // does nothing.
    clock().advance(kDay + 1);
    EXPECT_EQ(queueTable().maybeDeleteStaleData(nullptr), true);
    EXPECT_EQ(sql("SELECT group_concat(rowid) FROM queue;"), "2\n");
    EXPECT_EQ(persistedConfig_->lastDeleteStaleBundlesTimestamp(), now + kDay + 1);
    EXPECT_EQ(queueTable().maybeDeleteStaleData(nullptr), false);

    foundation::Error error;
    EXPECT_FALSE(queueTable().deleteStaleBundlesOlderThanMaxAge(-1, &error));
    EXPECT_EQ(description(error), "Cannot delete stale bundles after negative time period");
}

TEST_F(DAVDatabaseQueueTest, AnUploadReadsTheOldestWithinTheSizeLimit) {
    const double now = clock().now();
    ASSERT_TRUE(queue(*bundle(now - 30, 30000)));
    ASSERT_TRUE(queue(*bundle(now - 40, 40000)));  // older by end time, queued later
    ASSERT_TRUE(queue(*bundle(now - 20, 10000)));
    auto read = queueTable().queryBundlesWithCountLimit(100, 65536, nullptr);
    EXPECT_EQ(rowIDsOf(read), (std::vector<int64_t>{2}));  // 40,000 + 30,000 would not fit; nothing after is tried
    EXPECT_EQ(read->front().bundle->protoBuffer()->size(), 40000u);
    // 40,000 + 30,000 + 10,000 is exactly 80,000: a bundle that fills the limit to the last byte
    // still fits. The order is by end time, hence row 2 first.
    EXPECT_EQ(rowIDsOf(queueTable().queryBundlesWithCountLimit(100, 80000, nullptr)), (std::vector<int64_t>{2, 1, 3}));
    EXPECT_EQ(rowIDsOf(queueTable().queryBundlesWithCountLimit(2, 80000, nullptr)), (std::vector<int64_t>{2, 1}));

    ASSERT_TRUE(
        queueTable().deleteBundlesWithRowIDs({Value(int64_t(1)), Value(int64_t(2)), Value(int64_t(3))}, nullptr));
    // The queue is empty at this point, so row IDs begin at 1 again. This bundle alone is over the
    // limit of 65,536 and is still read, since the first one is taken whatever its size; otherwise
    // it would hold up everything queued behind it. The 100 bytes after it are not added.
    ASSERT_TRUE(queue(*bundle(now - 40, 70000)));
    ASSERT_TRUE(queue(*bundle(now - 30, 100)));
    EXPECT_EQ(rowIDsOf(queueTable().queryBundlesWithCountLimit(100, 65536, nullptr)), (std::vector<int64_t>{1}));

    // A row whose data does not inflate is passed over; it stays queued.
    sql("INSERT INTO queue VALUES (x'1f8b0800', " + std::to_string(now - 50) + ", 0, 0);");
    // The bad row is the oldest and so comes first, but it does not count as the first bundle: the
    // 70,000 bytes of row 1 are still let through.
    EXPECT_EQ(rowIDsOf(queueTable().queryBundlesWithCountLimit(100, 65536, nullptr)), (std::vector<int64_t>{1}));
    // Size is no hindrance here, yet row 2 is not read: the bad row uses up one of the two rows
    // that the count limit allows.
    EXPECT_EQ(rowIDsOf(queueTable().queryBundlesWithCountLimit(2, 1000000, nullptr)), (std::vector<int64_t>{1}));
    settle();
    EXPECT_EQ(logged("I-ZUD012050"), 2u);
    EXPECT_EQ(sql("SELECT count(*) FROM queue;"), "3\n");
}

TEST_F(DAVDatabaseQueueTest, FailedUploadsAreCountedIntoTheBundleReadBack) {
    const double now = clock().now();
    ASSERT_TRUE(queue(*bundle(now)));
    ASSERT_TRUE(queue(*bundle(now)));
    ASSERT_TRUE(queue(*bundle(now)));
    // Row 2 stands at the highest 32-bit signed value and row 3 has no count, the two states in
    // which adding one gives no usable number.
    sql("UPDATE queue SET retry_count = 2147483647 WHERE rowid = 2; UPDATE queue SET retry_count = NULL WHERE rowid = "
        "3;");
    const foundation::Array all{Value(int64_t(1)), Value(int64_t(2)), Value(int64_t(3))};
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_TRUE(database_->performTransaction(
            [&] { return queueTable().incrementRetryCounterForBundlesWithIDs(all, nullptr); }));
    }
    // Two attempts take row 1 from 0 to 2. Row 2 stays at its maximum instead of wrapping or
    // outgrowing the 32-bit field, and row 3 stays NULL.
    EXPECT_EQ(sql("SELECT group_concat(ifnull(retry_count, 'NULL')) FROM queue;"), "2,2147483647,NULL\n");
    settle();
    EXPECT_EQ(logged("I-ZUD012054"), 2u);

    auto read = queueTable().queryBundlesWithRowIDsForTesting({Value(int64_t(1)), Value(int64_t(3))}, nullptr);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    // The count comes from the column and is set in the bundle as it is read. Where the column is
    // NULL the field is left unset rather than set to 0.
    EXPECT_EQ(NANOGetInt32(read->at(0).bundle, DAVPBMeasurementBundle::retry_count), 2);
    EXPECT_FALSE(NANOHasField(read->at(1).bundle, DAVPBMeasurementBundle::retry_count));

    // The stored bytes carry no count: gzip and the bundle as queued.
    const std::string file = temporaryPath() + "/b.gz";
    // Written out by SQL and unpacked by the gzip tool, so the stored form is checked without the
    // code that made it.
    sql("SELECT writefile('" + file + "', data) FROM queue WHERE rowid = 1;");
    EXPECT_EQ(std::system(("gzip -t " + file).c_str()), 0);
    const std::string inflated = temporaryPath() + "/b.bin";
    EXPECT_EQ(std::system(("gzip -dc " + file + " > " + inflated).c_str()), 0);
    const std::string bytes = contentsOf(inflated);
    // The column says 2 by now, but the bytes equal a bundle built anew from the same time:
    // counting a failure does not rewrite the stored data.
    EXPECT_EQ(foundation::Data(bytes.begin(), bytes.end()), *bundle(now)->protoBuffer());

    foundation::Error error;
    EXPECT_FALSE(queueTable().incrementRetryCounterForBundlesWithIDs({}, &error));
    EXPECT_EQ(description(error), "Failed to increment retry counter");
}

TEST_F(DAVDatabaseQueueTest, RowIDConditionsAndRowsThatMakeNoPair) {
    EXPECT_EQ(DAVStatementConditionWithRowIDs({Value(int64_t(4))}, nullptr), "rowid IN (?)");
    // One placeholder for each ID. Any number will do, whole or not, while a text such as "2" is
    // refused below even though it reads as a number.
    EXPECT_EQ(DAVStatementConditionWithRowIDs({Value(int64_t(4)), Value(5), Value(6.0)}, nullptr), "rowid IN (?,?,?)");
    const std::pair<foundation::Array, const char*> refused[] = {
        {{}, "Received empty row IDs to process"},
        {{Value(int64_t(1)), Value("2")}, "Received invalid type for row ID to process"},
    };
    for (const auto& [rowIDs, text] : refused) {
        foundation::Error error;
        EXPECT_FALSE(DAVStatementConditionWithRowIDs(rowIDs, &error));
        EXPECT_EQ(description(error), text);
        // Deleting and reading refuse the same lists. An empty list in particular must not turn
        // into a statement without a condition, which would reach every row.
        EXPECT_FALSE(queueTable().deleteBundlesWithRowIDs(rowIDs, nullptr));
        EXPECT_FALSE(queueTable().queryBundlesWithRowIDsForTesting(rowIDs, nullptr));
    }

    foundation::Error error;
    // Sound gzip around bytes that are no bundle, so the row gets past inflating and fails only at
    // parsing.
    const foundation::Data notABundle = utilities::gul_dataByGzippingData({0xff, 0xff}, &error);
    // Each row fails one step further on: no columns, empty data, data that does not inflate, and
    // data that inflates but does not parse. Each step has its own log code.
    const std::pair<DAVDatabase::Row, const char*> rows[] = {
        {{}, "I-ZUD012052"},
        {{{"rowid", Value(int64_t(1))}, {"data", Value(foundation::Data{})}}, "I-ZUD012049"},
        {{{"rowid", Value(int64_t(1))}, {"data", Value(foundation::Data{1, 2, 3})}}, "I-ZUD012050"},
        {{{"rowid", Value(int64_t(1))}, {"data", Value(notABundle)}}, "I-ZUD012051"},
    };
    for (const auto& [row, code] : rows) {
        // Cleared for each row, so that the count of 1 belongs to this row alone.
        log_.clear();
        EXPECT_FALSE(DAVBundleRowIDSinglePair(row)) << code;
        settle();
        EXPECT_EQ(logged(code), 1u) << code;
    }
}

// The measurement probe queueing bundles and counting failed uploads, as a process of its own.
class DAVDatabaseQueueProbeTest : public DAVDatabaseQueueTest {
protected:
    // Runs the probe on this test's container and answers its exit status and standard output. A
    // status of -1 means that no exit status came within the time allowed. The fixture keeps its
    // own database open meanwhile, so both processes have the same file in use.
    std::pair<int, std::string> probe(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{VED_MEASUREMENT_PROBE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const std::string output = temporaryPath() + "/probe.out";
        Program program(command, {{"VED_CONTAINER", containerPath()}, {"VED_BUNDLE", bundlePath()}}, "/dev/null",
                        output, temporaryPath() + "/probe.err");
        return {program.waitForExit(vedtest::kHangSeconds).value_or(-1), contentsOf(output)};
    }
};

TEST_F(DAVDatabaseQueueProbeTest, QueuesBundlesAndCountsAFailedUpload) {
    // A copy of the bytes, as the bundle they come from is gone at the end of this statement.
    const auto bytes = *bundle(clock().now())->protoBuffer();
    const std::string file = temporaryPath() + "/bundle.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The probe prints the row ID it queued, which the fail-upload calls below take as their
    // arguments.
    EXPECT_EQ(probe({"queue-bundle", file}), std::make_pair(0, std::string("1\n")));
    EXPECT_EQ(probe({"queue-bundle", file, "--realtime"}), std::make_pair(0, std::string("2\n")));
    EXPECT_EQ(probe({"fail-upload", "1", "2"}).first, 0);
    // Row 2 fails a second time and row 1 does not, so the counts end at 2 and 1: a failure is
    // added only to the rows named.
    EXPECT_EQ(probe({"fail-upload", "2"}).first, 0);
    EXPECT_EQ(sql("SELECT group_concat(rowid || ':' || is_realtime || ':' || retry_count, ' ') FROM queue;"),
              "1:0:1 2:1:2\n");
    // The two exit statuses differ: 1 for a bundle file that is not there, 2 for a call that names
    // no row.
    EXPECT_EQ(probe({"queue-bundle", temporaryPath() + "/missing.bin"}).first, 1);
    EXPECT_EQ(probe({"fail-upload"}).first, 2);
}

}  // namespace
}  // namespace vedtest::measurement
