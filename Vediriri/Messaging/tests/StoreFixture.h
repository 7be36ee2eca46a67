#pragma once
// The base of the reliable-store tests: a fresh container with the messaging sub-directory
// made (as start-up makes it), paths of the store's two locations, the `sqlite3` program to
// make old files and look at what the store wrote, a recorder of the statements the store
// runs, and a budget of the steps they may take.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::messaging {

// While it lives, the text of every statement run on a connection opened in that time, in
// order, and the steps they took through tables they read whole (an automatic extension puts
// SQLite's trace hook on each new connection). Main thread only; one at a time.
class StatementRecorder {
public:
    StatementRecorder() {
        active() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~StatementRecorder() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        active() = nullptr;
    }
    StatementRecorder(const StatementRecorder&) = delete;
    StatementRecorder& operator=(const StatementRecorder&) = delete;

    std::vector<std::string> statements;
    int64_t fullScanSteps = 0;

private:
    static StatementRecorder*& active() {
        static StatementRecorder* recorder = nullptr;
        return recorder;
    }
    static int install(sqlite3* database, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(database, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &record, nullptr);
        return SQLITE_OK;
    }
    static int record(unsigned event, void*, void* traced, void*) {
        if (!active()) return 0;
        auto* statement = static_cast<sqlite3_stmt*>(traced);
        if (event == SQLITE_TRACE_STMT) {
            active()->statements.emplace_back(sqlite3_sql(statement));
        } else {
            active()->fullScanSteps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        }
        return 0;
    }
};

// While it lives, the statements of every connection opened in that time stop (SQLITE_INTERRUPT)
// once they have taken `steps` virtual machine steps in all: a loop over the store that must end
// makes its test fail instead of hanging it. Main thread only; one at a time; it must outlive
// those connections.
class StatementBudget {
public:
    explicit StatementBudget(int64_t steps) {
        remaining() = steps;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~StatementBudget() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    StatementBudget(const StatementBudget&) = delete;
    StatementBudget& operator=(const StatementBudget&) = delete;

    bool exhausted() const { return remaining() < 0; }

private:
    static int64_t& remaining() {
        static int64_t steps = 0;
        return steps;
    }
    // SQLite counts a statement's steps from its own start: only a handler called at every step
    // sees the short statements that a loop repeats.
    static int install(sqlite3* database, const char**, const sqlite3_api_routines*) {
        sqlite3_progress_handler(database, 1, &spend, nullptr);
        return SQLITE_OK;
    }
    static int spend(void*) { return --remaining() < 0 ? 1 : 0; }
};

// While it lives (from refuse() when made with no table, until lift()), connections opened in
// that time may not read the table: SQLite's authorizer refuses every statement that reads it at
// its preparation, as a store whose pages of that table cannot be read fails them, while other
// statements, writes of other tables among them, run. Main thread only; one at a time.
class TableReadsRefused {
public:
    explicit TableReadsRefused(std::string table) {
        refused() = std::move(table);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~TableReadsRefused() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        lift();
    }
    TableReadsRefused(const TableReadsRefused&) = delete;
    TableReadsRefused& operator=(const TableReadsRefused&) = delete;

    void refuse(std::string table) { refused() = std::move(table); }
    void lift() { refused().clear(); }

private:
    // Never destroyed: a connection opened meanwhile keeps asking while the process exits.
    static std::string& refused() {
        static auto* table = new std::string;
        return *table;
    }
    static int install(sqlite3* database, const char**, const sqlite3_api_routines*) {
        sqlite3_set_authorizer(database, &authorize, nullptr);
        return SQLITE_OK;
    }
    static int authorize(void*, int action, const char* table, const char*, const char*, const char*) {
        const bool refusedTable = table && !refused().empty() && sqlite3_stricmp(table, refused().c_str()) == 0;
        return action == SQLITE_READ && refusedTable ? SQLITE_DENY : SQLITE_OK;
    }
};

class StoreFixture : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(subDirectory(), true));
    }

    static std::string subDirectory() {
        return foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName;
    }
    static std::string supportFile() { return subDirectory() + "/rmq2.sqlite"; }
    static std::string documentsFile() { return foundation::Container::documentsPath() + "/rmq2.sqlite"; }

    // Runs the statements with the `sqlite3` program on the file; answers its output.
    std::string sqlite(const std::string& file, const std::string& statements) {
        namespace fs = std::filesystem;
        const fs::path input = fs::path(temporaryPath()) / "sqlite.in";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input.string(), statements));
        vedtest::Program program({"/usr/bin/sqlite3", file}, {}, input, fs::path(temporaryPath()) / "sqlite.out",
                                 fs::path(temporaryPath()) / "sqlite.err");
        EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 0)
            << vedtest::contentsOf(fs::path(temporaryPath()) / "sqlite.err");
        return vedtest::contentsOf(fs::path(temporaryPath()) / "sqlite.out");
    }
    // The output's whitespace-separated words, sorted (`.tables` prints in columns).
    static std::vector<std::string> words(const std::string& text) {
        std::istringstream stream(text);
        std::vector<std::string> all;
        for (std::string word; stream >> word;) all.push_back(word);
        std::sort(all.begin(), all.end());
        return all;
    }
};

}  // namespace vedtest::messaging
