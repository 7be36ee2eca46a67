// The reliable message store against raw SQLite: 1,000 upstream messages and 1,000
// downstream IDs saved, scanned and read back, then deleted in batches, once through the
// store and once as the same statements run straight on a file of the same schema, in
// fresh temporary containers.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "bench/support/Ratio.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "testing/TemporaryFolder.h"

namespace {

// Runs one round trip of message rows per iteration, through the store in BM_Store and through run
// and deleteInBatches in BM_RawSqlite. Both write the same payload and IDs into a new
// MessagingContainer, collect the IDs by reading them back, and delete by those collected IDs. The
// deleted count therefore checks the whole trip: a row lost at any step leaves it under 2,000.
// Making the container and opening the database fall inside the timed loop on both sides.
constexpr int kRows = 1000;
// Caps the terms in one DELETE of the raw side: 1,000 IDs take 10 statements.
constexpr size_t kBatch = 100;

// A fresh container folder for one iteration, removed afterwards. It lives in memory
// (/dev/shm) where the machine has it: every statement of both sides is a transaction of
// its own, and on a disk their syncs would be the whole figure.
class MessagingContainer {
public:
    // The member container_ is constructed before this body runs, so the path is asked for with
    // the scratch container already in place.
    MessagingContainer() {
        // A failure shows as the store's own failure to open.
        (void)foundation::FileManager::createDirectoryAtPath(
            foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName, true);
    }
    // SQLite creates a missing file but not a missing folder, so opening this path relies on the
    // directory made by the constructor.
    std::string file() const {
        return foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName + "/raw.sqlite";
    }

private:
    vedtest::ScratchContainer container_{"ved-store-bench", vedtest::Medium::memory};
};

const foundation::Data& payload() {
    // Built on first use and kept for the whole process, so later iterations don't pay for it.
    static const auto* bytes = new foundation::Data(200, 0x5a);
    return *bytes;
}

std::vector<std::string> downstreamIds() {
    std::vector<std::string> ids;
    // Adding 100000 keeps the number at six digits, from 0:1699100000%7031b2e4 to
    // 0:1699100999%7031b2e4. The IDs are distinct and sort as text in the order they are made.
    for (int i = 0; i < kRows; ++i) ids.push_back("0:1699" + std::to_string(100000 + i) + "%7031b2e4");
    return ids;
}

void BM_Store(benchmark::State& state) {
    const auto ids = downstreamIds();
    for (auto _ : state) {
        // Declared before the store, so the store is destroyed first, while its folder still
        // exists.
        MessagingContainer container;
        VEDMessagingRmq2PersistentStore store("rmq2");
        // The save results are dropped here because a failed save shows up in the deleted count
        // below.
        for (int i = 1; i <= kRows; ++i) (void)store.saveMessageWithRmqId(i, 8, payload(), nullptr);
        for (const auto& id : ids) (void)store.saveUnackedS2dMessageWithRmqId(id);
        std::vector<int64_t> outgoing;
        // The handler only gathers IDs; the deletion starts after the scan has returned.
        store.scanOutgoingRmqMessagesWithHandler(
            [&](int64_t id, int8_t, const foundation::Data&) { outgoing.push_back(id); });
        auto unacked = store.unackedS2dRmqIds();
        int deleted =
            store.deleteOutgoingRmqMessagesWithIds(outgoing) + store.deleteMessagesFromTable(kTableS2DRmqIds, unacked);
        if (deleted != 2 * kRows) state.SkipWithError("rows left behind");
    }
}

// Takes one statement from prepare to finalize, outside any explicit transaction, so each write
// commits by itself. bind is called every time and must not be empty, hence the empty lambdas for
// SQL without parameters; row may be left out. Column pointers last only until the next step, so
// row has to copy what it keeps.
void run(sqlite3* db, const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
         const std::function<void(sqlite3_stmt*)>& row = nullptr) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    bind(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (row) row(statement);
    }
    sqlite3_finalize(statement);
}

// Joins up to kBatch terms with OR in each DELETE and returns the total of rows removed. 250 IDs
// would go as 100, 100 and 50; an empty list runs nothing and returns 0, so no WHERE is left
// without a term. The table name is pasted in because SQLite cannot bind identifiers.
int deleteInBatches(sqlite3* db, const char* table, const std::vector<std::string>& ids, bool asText) {
    int deleted = 0;
    for (size_t start = 0; start < ids.size(); start += kBatch) {
        size_t end = std::min(ids.size(), start + kBatch);
        std::string sql = std::string("DELETE FROM ") + table + " WHERE ";
        for (size_t i = start; i < end; ++i) sql += i == start ? " rmq_id = ?" : " OR rmq_id = ?";
        run(db, sql, [&](sqlite3_stmt* statement) {
            // Parameters restart at 1 in each batch: in the second, i = 100 binds parameter 1 and
            // i = 199 parameter 100.
            for (size_t i = start; i < end; ++i) {
                if (asText) {
                    sqlite3_bind_text(statement, int(i - start + 1), ids[i].data(), int(ids[i].size()),
                                      SQLITE_TRANSIENT);
                } else {
                    // For the INTEGER column. std::stoll throws on text that doesn't start with a
                    // number, so asText must be true for IDs such as the downstream ones.
                    sqlite3_bind_int64(statement, int(i - start + 1), std::stoll(ids[i]));
                }
            }
        });
        // sqlite3_changes reports the latest finished write only, so it is read before the next
        // batch runs.
        deleted += sqlite3_changes(db);
    }
    return deleted;
}

void BM_RawSqlite(benchmark::State& state) {
    const auto ids = downstreamIds();
    for (auto _ : state) {
        MessagingContainer container;
        sqlite3* db = nullptr;
        sqlite3_open_v2(container.file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Only outgoingRmqMessages and s2dRmqIds_1 receive rows below; the other two add just the
        // cost of their creation.
        for (const char* create :
             {"create TABLE IF NOT EXISTS outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, "
              "ts INTEGER, data BLOB)",
              "create TABLE IF NOT EXISTS lastrmqid (_id INTEGER PRIMARY KEY, rmq_id INTEGER)",
              "create TABLE IF NOT EXISTS s2dRmqIds_1 (_id INTEGER PRIMARY KEY, rmq_id TEXT)",
              "create TABLE IF NOT EXISTS incomingSyncMessages (_id INTEGER PRIMARY KEY, rmq_id TEXT, expiration_ts "
              "INTEGER, apns_recv INTEGER, mcs_recv INTEGER)"}) {
            sqlite3_exec(db, create, nullptr, nullptr, nullptr);
        }
        for (int i = 1; i <= kRows; ++i) {
            run(db, "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int64(s, 1, i);
                sqlite3_bind_int(s, 2, 8);
                sqlite3_bind_blob(s, 3, payload().data(), int(payload().size()), SQLITE_TRANSIENT);
            });
        }
        for (const auto& id : ids) {
            run(db, "INSERT INTO s2dRmqIds_1 (rmq_id) VALUES (?)",
                [&](sqlite3_stmt* s) { sqlite3_bind_text(s, 1, id.data(), int(id.size()), SQLITE_TRANSIENT); });
        }
        std::vector<std::string> outgoing, unacked;
        run(
            db, "SELECT rmq_id, type, data FROM outgoingRmqMessages WHERE rmq_id != 0 ORDER BY rmq_id ASC",
            [](sqlite3_stmt*) {},
            [&](sqlite3_stmt* s) {
                auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 2));
                // Copies the blob out of SQLite's memory, and DoNotOptimize keeps the compiler
                // from dropping that otherwise unused copy.
                foundation::Data data(bytes, bytes + sqlite3_column_bytes(s, 2));
                benchmark::DoNotOptimize(data);
                // Kept as text because deleteInBatches takes strings for both tables; it turns
                // these back into integers.
                outgoing.push_back(std::to_string(sqlite3_column_int64(s, 0)));
            });
        run(
            db, "SELECT rmq_id FROM s2dRmqIds_1 ORDER BY rmq_id ASC", [](sqlite3_stmt*) {},
            [&](sqlite3_stmt* s) { unacked.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
        int deleted = deleteInBatches(db, "outgoingRmqMessages", outgoing, false) +
                      deleteInBatches(db, "s2dRmqIds_1", unacked, true);
        // run has finalized its statements by now, so the close can succeed, and it comes before
        // the container removes the folder.
        sqlite3_close(db);
        if (deleted != 2 * kRows) state.SkipWithError("rows left behind");
    }
}

BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Repetitions(7);

// The last two strings repeat the names of the functions registered above, so a renamed benchmark
// needs the same change here.
const vedbench::Ratio storeAgainstSqlite("store/sqlite", "BM_Store", "BM_RawSqlite", 1.3);

}  // namespace
