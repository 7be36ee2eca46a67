// A process that writes the measurement database in transactions of 1,000 rows is killed
// at random points: the file must stay sound and hold only whole transactions.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "testing/KilledChild.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::measurement {
namespace {

constexpr int kKills = 12;
constexpr int kRowsPerTransaction = 1000;
// The child reports once when the database is open and once per committed transaction; a
// kill comes after one to this many reports, inside the transaction after.
constexpr int kMostReports = 3;

struct Fingerprint {
    std::string text;
};

// No app fixture: the test process stays on one thread to fork its children, so it only
// installs a container of its own (in memory: a kill tests what a process leaves, not
// what a power cut does) and reads the file with the `sqlite3` program.
class DAVDatabaseKillTest : public ::testing::Test {
protected:
    std::string sql(const std::string& statements) {
        const std::string output = container_.path() + "/sqlite3.out";
        Program program({"/usr/bin/sqlite3", "-batch", DAVFilePathForDatabaseName(kDAVDatabaseFileName), statements},
                        {}, "/dev/null", output, output);
        EXPECT_EQ(program.waitForExit(kHangSeconds), 0) << contentsOf(output);
        return contentsOf(output);
    }

    vedtest::ScratchContainer container_{"ved-database-kill", vedtest::Medium::memory};
};

// The child: opens the database, then commits transactions of 1,000 new rows until killed,
// reporting each step.
void writeTransactions(const ProgressSignal& progress) {
    auto database = DAVDatabase::create(kDAVDatabaseFileName, nullptr, dispatch::Queue::main());
    if (!database) _exit(1);
    progress();
    for (int64_t transaction = 0;; ++transaction) {
        const bool committed = database->performTransaction([&] {
            for (int row = 0; row < kRowsPerTransaction; ++row) {
                Fingerprint fingerprint{std::to_string(getpid()) + "-" + std::to_string(transaction) + "-" +
                                        std::to_string(row)};
                if (!database->insertDataType<Fingerprint>(
                        &fingerprint, "purchase_transactions", nullptr,
                        [](const Fingerprint& written) -> std::optional<DAVDatabase::Row> {
                            return DAVDatabase::Row{{"fingerprint", foundation::Value(written.text)}};
                        })) {
                    return false;
                }
            }
            return true;
        });
        if (committed) progress();
    }
}

TEST_F(DAVDatabaseKillTest, AKilledWriterLeavesOnlyCommittedTransactions) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        // The last child is killed after it committed, so the file is never trivially empty.
        const int leastReports = kill + 1 == kKills ? 2 : 1;
        ASSERT_TRUE(killChildAtRandom(writeTransactions, leastReports, std::max(leastReports, kMostReports), random));
        const std::string checked = sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions;");
        ASSERT_EQ(checked.substr(0, 3), "ok\n");
        EXPECT_EQ(std::stoll(checked.substr(3)) % kRowsPerTransaction, 0) << checked;
    }
    EXPECT_NE(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
}

}  // namespace
}  // namespace vedtest::measurement
