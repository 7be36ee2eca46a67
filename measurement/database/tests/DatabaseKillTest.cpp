// A process that writes the measurement database in transactions of 1,000 rows is killed
// at random points: the file must stay sound and hold only whole transactions.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "testing/KilledChild.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::measurement {
namespace {

constexpr int kKills = 12;
constexpr int kRowsPerTransaction = 1000;
constexpr int kLongestKillDelayMicroseconds = 400000;
constexpr int kLastKillDelayMicroseconds = 1500000;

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
        Program program({"/usr/bin/sqlite3", "-batch", DAVFilePathForDatabaseName(kDAVDatabaseFileName), statements}, {},
                        "/dev/null", output, output);
        EXPECT_EQ(program.waitForExit(30), 0) << contentsOf(output);
        return contentsOf(output);
    }

    vedtest::ScratchContainer container_{"ved-database-kill", vedtest::Medium::memory};
};

// The child: opens the database, then commits transactions of 1,000 new rows until killed.
void writeTransactions(const BegunSignal& begun) {
    auto database = DAVDatabase::create(kDAVDatabaseFileName, nullptr);
    if (!database) _exit(1);
    begun();
    for (int64_t transaction = 0;; ++transaction) {
        (void)database->performTransaction([&] {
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
    }
}

TEST_F(DAVDatabaseKillTest, AKilledWriterLeavesOnlyCommittedTransactions) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, kLongestKillDelayMicroseconds);
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        // The last child runs long enough to commit, so the file is never trivially empty.
        const int micros = kill + 1 == kKills ? kLastKillDelayMicroseconds : delay(random);
        ASSERT_TRUE(killChildAtRandom(writeTransactions, std::chrono::microseconds(micros)));
        const std::string checked = sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions;");
        ASSERT_EQ(checked.substr(0, 3), "ok\n");
        EXPECT_EQ(std::stoll(checked.substr(3)) % kRowsPerTransaction, 0) << checked;
    }
    EXPECT_NE(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
}

}  // namespace
}  // namespace vedtest::measurement
