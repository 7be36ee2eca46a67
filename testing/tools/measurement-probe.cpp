// measurement-probe: runs one piece of the measurement foundation in a process of its
// own, with the launch arguments and container a test gives it. Its modes, what each prints
// and its exit statuses are its help text (kHelp below), which --help prints.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/audiences/DAVAudienceFilterEvaluation.h"
#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBSetting.h"
#include "nano/NANOAccessors.h"
#include "nano/NANOPrint.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "platform/utilities/Logger.h"
#include "testing/Patience.h"

namespace {

constexpr const char kUsage[] =
    "usage: measurement-probe monitor [--container DIR] [launch arguments...]\n"
    "       measurement-probe store FILE [--rows N] [--max-page-count P]\n"
    "       measurement-probe open | reset | store-config FILE [--container DIR]\n"
    "       measurement-probe add-events COUNT [--max-stored N] [--container DIR]\n"
    "       measurement-probe queue-bundle FILE [--realtime] | fail-upload ROWID... [--container DIR]\n"
    "       measurement-probe settings APP_ID [--container DIR]\n"
    "       measurement-probe filter < LINES";

constexpr const char kHelp[] = R"help(
Container: every mode but store and filter works on an app container, which must be
named, by --container DIR or VED_CONTAINER (the per-user default container, which the app
and sdk-host share, is never taken by default); without one the probe refuses (status 2).
The probe holds the container's lock while it runs: when another process (the app,
sdk-host, another probe) holds it, it ends at once with status 5; when the container
cannot be used (a file in its place, a folder where its lock cannot be written), with 6.

monitor [launch arguments...]
    creates the measurement monitor (which reads the arguments for debug mode), waits
    until its queued work is done and exits 0.
store FILE [--rows N] [--max-page-count P]
    opens a store on FILE and, with --rows (0 too), ensures the table "probe" with the
    schema operations (k INTEGER PRIMARY KEY, v TEXT NOT NULL, t INTEGER NOT NULL, the
    add-on note TEXT, t modified to REAL NOT NULL), with P runs "PRAGMA max_page_count = P"
    on its handle, writes {k: i, v: "row i", t: i + 0.5} for i < N in one transaction and
    prints "rows: " and the table's row count. Without --rows it only reads: a FILE that is
    not there is an error (it is not made), and the table is not touched.
open, reset, store-config FILE
    open the container's measurement database; reset then empties it; store-config stores
    the MeasurementConfig message in FILE as the downloaded configuration.
add-events COUNT [--max-stored N]
    stores COUNT events "level_up" of origin "app" with "n" = 0 ... COUNT - 1, each as the
    intake does (one transaction: the metadata if new, the absolute limit, the insert),
    under the metadata {app_id "com.example.app", platform "ios"}. With N, a stored
    configuration of the app ID "1:probe" sets
    "measurement.store.max_stored_events_per_app" to N first and the engine holds a
    remote configuration over it.
queue-bundle FILE [--realtime]
    queues the MeasurementBundle in FILE (real-time with the option) and prints its row ID.
fail-upload ROWID...
    counts one failed upload for those queued bundles, in one transaction.
settings APP_ID
    prints every remote setting, one "<key> = <value>" a line in the settings' table order,
    as a remote configuration for APP_ID over the container's stored configuration answers
    it (seconds in seconds, bools as 0 or 1).
filter
    reads lines "<hex of an encoded Filter> <int|double|string> <value>" (the value is the
    rest of the line; a double in the text from_chars reads, "nan" and "inf" too) from
    standard input and prints "true", "false" or "none" for each, as the audience filter
    predicate answers for that value. A line of another form, or hex that is no Filter, is
    a usage error.

The SDK's log (monitor lines among it) goes to standard error, and so does a failure, in
one line ("measurement-probe: <step>: <reason>"). Exit statuses: 0 done, 1 a step failed,
2 bad usage, 5 the container is in use by another process, 6 the container cannot be used.)help";

// The status of a probe whose container another process holds, and of one whose container cannot be used.
constexpr int kContainerInUse = 5;
constexpr int kContainerUnusable = 6;

// Tells parseMode whether the mode needs an app container: with used it offers --container,
// insists on a named container and takes its lock, with unused it returns before all that. It is a
// different type from foundation::Container, which is asked for the root path.
enum class Container { unused, used };

// The container's lock, held until the process ends: taken by parseMode for a mode that uses one.
std::shared_ptr<foundation::ContainerLock>& containerLock() {
    // The pointer is on the heap and never deleted, so no static destructor lets go of the lock
    // while work is still running.
    static auto* lock = new std::shared_ptr<foundation::ContainerLock>;
    return *lock;
}

// The command line after the mode: its options as `options` adds them, and operands, whose
// count must lie within [fewest, most]; a mode that uses a container takes --container and
// needs one named, and its lock. Nothing when the probe goes on, else its status.
std::optional<int> parseMode(int argc, char** argv, std::vector<std::string>& operands, size_t fewest, size_t most,
                             Container container, const std::function<void(foundation::CommandLine&)>& options = {}) {
    foundation::CommandLine commandLine("measurement-probe", kUsage, kHelp);
    std::string containerPath;
    // Only a mode that works on a container offers the option; store and filter do not add it to
    // their command line.
    if (container == Container::used) commandLine.text("--container", containerPath);
    if (options) options(commandLine);
    // Parsing starts at index 2, as argv[0] is the program and argv[1] the mode. A status that
    // comes back here ends the probe before any operand is looked at.
    if (auto status = commandLine.operands(operands).parse(argc, argv, 2)) return status;
    // Both bounds are allowed counts: 1 and 1 ask for exactly one operand, 0 and SIZE_MAX take any
    // number.
    if (operands.size() < fewest || operands.size() > most) {
        return commandLine.refuse("wrong operands for " + std::string(argv[1]));
    }
    if (container == Container::unused) return std::nullopt;
    // The option wins over a variable already set, as the last argument of setenv overwrites it.
    // It must be set before the check below and before rootPath is asked for the folder to lock.
    if (!containerPath.empty()) setenv("VED_CONTAINER", containerPath.c_str(), 1);
    const char* named = std::getenv("VED_CONTAINER");
    // A variable that is set but empty counts as no name, so the probe refuses.
    if (!named || !*named) {
        return commandLine.refuse(std::string(argv[1]) +
                                  " works on a container: name it (--container DIR or VED_CONTAINER)");
    }
    std::string refusal;
    bool inUse = false;
    // The result goes into the static holder and not into a local, which would drop the lock when
    // this function returns, before the mode has done its work.
    containerLock() = foundation::ContainerLock::acquire(foundation::Container::rootPath(), &refusal, &inUse);
    if (!containerLock()) {
        // A container in use and one that cannot be used both give no lock; inUse alone tells them
        // apart, for the text and for the status (5 or 6).
        std::fprintf(stderr, "measurement-probe: %s%s\n", inUse ? "" : "cannot use the container: ", refusal.c_str());
        return inUse ? kContainerInUse : kContainerUnusable;
    }
    return std::nullopt;
}

// For a refusal after parseMode has returned and its command line is gone: a new one with the same
// name and texts words it the same way.
int refuse(const std::string& message) {
    return foundation::CommandLine("measurement-probe", kUsage, kHelp).refuse(message);
}

// Each mode that ran its steps calls this before it returns, since main ends the process without
// cleaning up and would cut off work still queued.
bool waitForMonitor() {
    // Only tests run the probe: a loaded machine may slow the queue down a lot, only a hang stops it.
    if (dispatch::waitUntilQuiescent(vedtest::kHangSeconds)) return true;
    std::fprintf(stderr, "measurement-probe: the monitor's queue did not become idle\n");
    return false;
}

int runMonitor() {
    // The result is not kept: making the monitor is what starts the queued work the next line
    // waits for.
    DAVMeasurementMonitor();
    return waitForMonitor() ? 0 : 1;
}

// Reads a whole operand as a decimal number of 0 or more. The end pointer must have moved and must
// stand at the end of the text, so "12" gives 12, while "", "12x" and "-1" give nothing.
std::optional<long long> number(const char* text) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

// A step that failed: one line on standard error, with the error's domain, code and description
// (the description's lines joined).
int failed(const std::string& what, const std::string& reason) {
    // A newline inside the reason becomes a space, so a test can count on one line for each
    // failure. The result is the status 1, which lets a step report and return in one statement.
    std::string line = reason;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "measurement-probe: %s: %s\n", what.c_str(), line.c_str());
    return 1;
}

// Puts domain, code and description into one reason, separated by spaces, and hands it to the
// overload above.
int failed(const std::string& what, const foundation::Error& error) {
    return failed(what, error.domain + " " + std::to_string(error.code) + " " + error.localizedDescription());
}

// Without `rows` only reads: the file must be there, and its table is counted as it is.
int storeSteps(const std::string& file, std::optional<long long> rows, std::optional<long long> maxPageCount) {
    std::error_code missing;
    // This must come before the store is created, since opening could make the file that a reading
    // run should report as missing. The error code overload does not throw: a path that cannot be
    // examined counts as not there.
    if (!rows && !std::filesystem::exists(file, missing)) {
        return failed(file, "no such file");
    }
    auto store = DAVSqliteStore::create(file);
    if (!store) {
        return failed("store", "the database file did not open");
    }
    // Shared by the steps below: the store's calls get its address, and failed prints it for the
    // step that gave up.
    foundation::Error error;
    // The measurement database's pattern for its raw events: a column whose declaration
    // changed since earlier files, an add-on column.
    if (rows && !store->ensureTableWithName(
                    "probe", {{"k", "INTEGER PRIMARY KEY"}, {"v", "TEXT NOT NULL"}, {"t", "INTEGER NOT NULL"}},
                    {{"note", "TEXT"}}, {{"t", "REAL NOT NULL"}}, &error)) {
        return failed("ensure table", error);
    }
    // The limit belongs to the open connection and is not kept in the file, so it is set on the
    // store's own handle. It comes after the table is ensured and before the rows, so that the
    // writes below are what runs into it.
    if (maxPageCount) {
        std::string pragma = "PRAGMA max_page_count = " + std::to_string(*maxPageCount);
        if (sqlite3_exec(store->sqliteHandle(), pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            // This statement goes to SQLite directly and not through the store, so the reason is
            // read from the handle and not from the error object.
            return failed("max page count", sqlite3_errmsg(store->sqliteHandle()));
        }
    }
    // Without --rows, or with 0, the loop has no turns and the transaction writes nothing. With
    // rows, the block stops at the first one that fails and reports false to the store.
    bool written = store->performTransaction([&] {
        for (long long i = 0; i < rows.value_or(0); ++i) {
            // For i = 2 the record is k 2, v "row 2", t 2.5; the half needs the column's modified
            // type REAL. As k is the primary key, a second run on the same file meets the same
            // keys again and adds no second row for them.
            DAVSqliteStore::Record record{{"k", foundation::Value(i)},
                                          {"v", foundation::Value("row " + std::to_string(i))},
                                          {"t", foundation::Value(double(i) + 0.5)}};
            if (!store->upsertRecord(record, "probe", &error)) return false;
        }
        return true;
    });
    if (!written) return failed("transaction", error);
    // The count covers the whole table and not just this run's rows: on a file that already holds
    // rows 0 to 4, a run with --rows 3 prints 5.
    auto count = store->rowCountForTableWithName("probe", &error);
    if (!count) return failed("row count", error);
    std::printf("rows: %lld\n", static_cast<long long>(count->longLongValue()));
    return 0;
}

int runStore(int argc, char** argv) {
    std::vector<std::string> operands;
    std::optional<long long> rows, maxPageCount;
    auto status = parseMode(argc, argv, operands, 1, 1, Container::unused, [&](foundation::CommandLine& commandLine) {
        // Both numbers stay empty when their option is not given, and storeSteps relies on that:
        // --rows 0 makes the table and writes no row, while no --rows at all only reads.
        commandLine.integer("--rows", rows, 0, LLONG_MAX).integer("--max-page-count", maxPageCount, 0, LLONG_MAX);
    });
    if (status) return *status;
    const int stepsStatus = storeSteps(operands.front(), rows, maxPageCount);
    // The steps' status is kept during the wait and returned once the queue is idle. A queue that
    // does not become idle replaces it with 1, even after steps that went well.
    return waitForMonitor() ? stepsStatus : 1;
}

// A null result has already been reported on standard error, so the callers just return 1 and
// print nothing more.
std::shared_ptr<DAVDatabase> openMeasurementDatabase() {
    auto database =
        DAVDatabase::create(kDAVDatabaseFileName, DAVPersistedConfig::sharedInstance(), dispatch::Queue::main());
    if (!database) (void)failed("database", "the database file did not open");
    return database;
}

// The mode open matches neither branch below: opening the database is all it does. configFile is
// null except for store-config, the one branch that reads it.
int databaseSteps(std::string_view mode, const char* configFile) {
    auto database = openMeasurementDatabase();
    if (!database) return 1;
    foundation::Error error;
    if (mode == "reset") {
        if (!database->reset()) return failed("reset", "rows of before are left");
        // A query after the reset checks that the emptied database still answers, beyond reset's
        // own result.
        if (!DAVAppMetadataTable(*database).queryAppMetadata(&error)) return failed("reset", error);
    } else if (mode == "store-config") {
        auto bytes = foundation::FileManager::contentsAtPath(configFile, &error);
        if (!bytes) return failed("read " + std::string(configFile), error);
        // The bytes are decoded before anything is stored, so a file that is no configuration
        // leaves the stored one as it was.
        auto config = DAVPBMeasurementConfig::initWithBuffer(*bytes);
        if (!config) {
            return failed(configFile, "not a measurement configuration");
        }
        if (!DAVAppMetadataTable(*database).updateRemoteConfig(config.get(), &error))
            return failed("store config", error);
    }
    return 0;
}

int runDatabase(int argc, char** argv) {
    const std::string_view mode = argv[1];
    // One number serves as both bounds for parseMode: store-config takes exactly one file, open
    // and reset take no operand.
    const size_t files = mode == "store-config" ? 1 : 0;
    std::vector<std::string> operands;
    if (auto status = parseMode(argc, argv, operands, files, files, Container::used)) return *status;
    const int status = databaseSteps(mode, files ? operands.front().c_str() : nullptr);
    return waitForMonitor() ? status : 1;
}

// Events make their messages through the classes registered by name, as in the app.
template <class Message>
void registerMessageClass(const char* name) {
    // The class object gets the one class method "messageClass", which answers the address of the
    // message type's own description, so code that knows only the registered name can reach it.
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<Message>(name);
    cls->addClassMethod<const NANOMessageClass*()>("messageClass", [] { return &Message::messageClass(); });
    runtime::registerClass(cls);
}

// Stores a configuration with a single setting and then makes a remote configuration over it the
// current one. The message and the remote configuration use the same app ID, "1:probe".
bool holdMaxStored(const std::shared_ptr<DAVDatabase>& database, long long maxStored, foundation::Error* error) {
    auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, foundation::Value("1:probe"));
    auto setting = DAVPBSetting::initWithMessageInfo(nullptr);
    NANOSetString(setting, DAVPBSetting::name, foundation::Value("measurement.store.max_stored_events_per_app"));
    // A setting's value travels as text, so a limit of 100 is stored as "100".
    NANOSetString(setting, DAVPBSetting::value, foundation::Value(std::to_string(maxStored)));
    NANOSetArray(config, DAVPBMeasurementConfig::settings, foundation::Array{NANOMessageValue(setting)});
    // The update has to come before the remote configuration is made below, which loads its
    // settings from this table at once; the other way round it would miss the new limit.
    if (!DAVAppMetadataTable(*database).updateRemoteConfig(config.get(), error)) return false;
    // Only the settings are read: they are loaded now, and the table need not outlive the call.
    DAVRemoteConfig::setCurrent(
        DAVRemoteConfig::initWithAppID("1:probe", std::make_shared<DAVAppMetadataTable>(*database)));
    return true;
}

int addEvents(long long count, std::optional<long long> maxStored) {
    // Both registrations must stand before the first event is made in the loop, as events find
    // their message classes by these names.
    registerMessageClass<DAVPBEvent>("DAVPBEvent");
    registerMessageClass<DAVPBEventParam>("DAVPBEventParam");
    auto database = openMeasurementDatabase();
    if (!database) return 1;
    foundation::Error error;
    // The limit is in force before the first event is stored. Without --max-stored no
    // configuration is written and no remote configuration is set here.
    if (maxStored && !holdMaxStored(database, *maxStored, &error)) return failed("store config", error);
    auto metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
    NANOSetString(metadata, DAVPBMeasurementBundle::app_id, foundation::Value("com.example.app"));
    NANOSetString(metadata, DAVPBMeasurementBundle::platform, foundation::Value("ios"));
    // Computed once from the encoded metadata, which does not change in the loop, so each event is
    // stored with the same fingerprint.
    const int64_t fingerprint = dav_64LSBMD5(*metadata->protoBuffer());
    for (long long n = 0; n < count; ++n) {
        auto event = DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                              foundation::Clock::current()->now(), 0, {{"n", foundation::Value(n)}});
        // Each event has a transaction of its own, so a failure at n = 3 leaves events 0 to 2
        // stored. The steps are joined by &&: the insert runs only after the metadata is in place
        // and the limit has been applied. An event that could not be made starts no transaction
        // and ends the run as a failure.
        const bool stored = event && database->performTransaction([&] {
            return DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), &error) &&
                   DAVRawEventsTable(*database).deleteRawEventsOverAbsoluteLimit(&error) &&
                   DAVRawEventsTable(*database).insertRawEvent(event.get(), fingerprint, false, &error);
        });
        if (!stored) return failed("event " + std::to_string(n), error);
    }
    return 0;
}

int runAddEvents(int argc, char** argv) {
    std::vector<std::string> operands;
    std::optional<long long> maxStored;
    auto status = parseMode(argc, argv, operands, 1, 1, Container::used, [&](foundation::CommandLine& commandLine) {
        commandLine.integer("--max-stored", maxStored, 0, LLONG_MAX);
    });
    if (status) return *status;
    // COUNT is an operand, so the parser has not checked it as a number. A bad one is refused
    // before the database is opened, and there is no queued work of this mode to wait for.
    auto count = number(operands.front().c_str());
    if (!count) return refuse("bad COUNT " + operands.front());
    const int stepsStatus = addEvents(*count, maxStored);
    return waitForMonitor() ? stepsStatus : 1;
}

int queueBundle(const char* file, bool realtime) {
    foundation::Error error;
    auto bytes = foundation::FileManager::contentsAtPath(file, &error);
    if (!bytes) return failed("read " + std::string(file), error);
    // The file is decoded before the database is opened, so bytes that are no bundle do not touch
    // the queue.
    auto bundle = DAVPBMeasurementBundle::initWithBuffer(*bytes);
    if (!bundle) {
        return failed(file, "not a measurement bundle");
    }
    auto database = openMeasurementDatabase();
    if (!database) return 1;
    if (!DAVBundleQueueTable(*database).insertBundle(bundle.get(), realtime, &error))
        return failed("queue bundle", error);
    // The insert is only asked whether it worked, so the ID is read back. SQLite by default
    // numbers a new row one above the largest, which makes the maximum the row just added; the
    // container's lock keeps another probe from adding one in between.
    auto rowID = database->sqliteStore()->numberForQuery("SELECT max(rowid) FROM queue", {}, &error);
    if (!rowID) return failed("row ID", error);
    std::printf("%lld\n", static_cast<long long>(rowID->longLongValue()));
    return 0;
}

// The IDs go down in one call inside one transaction, so the retry counters are meant to change
// together.
int failUpload(const foundation::Array& rowIDs) {
    auto database = openMeasurementDatabase();
    if (!database) return 1;
    foundation::Error error;
    if (!database->performTransaction(
            [&] { return DAVBundleQueueTable(*database).incrementRetryCounterForBundlesWithIDs(rowIDs, &error); })) {
        return failed("fail upload", error);
    }
    return 0;
}

int runQueue(int argc, char** argv) {
    const bool queues = std::string_view(argv[1]) == "queue-bundle";
    std::vector<std::string> operands;
    bool realtime = false;
    // queue-bundle takes exactly one file, fail-upload one row ID or more. The flag is offered to
    // queue-bundle alone, so realtime stays false for the other mode.
    auto status = parseMode(argc, argv, operands, 1, queues ? 1 : SIZE_MAX, Container::used,
                            [&](foundation::CommandLine& commandLine) {
                                if (queues) commandLine.flag("--realtime", realtime);
                            });
    if (status) return *status;
    int stepsStatus = 0;
    if (queues) {
        stepsStatus = queueBundle(operands.front().c_str(), realtime);
    } else {
        foundation::Array rowIDs;
        // All operands are read before failUpload opens the database, so "3 x 5" is refused at x
        // without a counter changed for 3.
        for (const auto& operand : operands) {
            auto rowID = number(operand.c_str());
            if (!rowID) return refuse("bad ROWID " + operand);
            rowIDs.push_back(foundation::Value(*rowID));
        }
        stepsStatus = failUpload(rowIDs);
    }
    return waitForMonitor() ? stepsStatus : 1;
}

// to_chars writes no closing zero, so the length is passed to printf beside the text. The 64
// characters are ample for the shortest form of a double, and the result does not depend on the
// locale.
void printSetting(const char* key, double value) {
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;  // shortest form: "3600", "0.5"
    std::printf("%s = %.*s\n", key, int(end - text), text);
}

int printSettings(const std::string& appID) {
    auto database = openMeasurementDatabase();
    if (!database) return 1;
    auto config = DAVRemoteConfig::initWithAppID(appID, std::make_shared<DAVAppMetadataTable>(*database));
    // Tested before the macro below calls the getters through this pointer.
    if (!config) {
        return failed("settings", "no remote configuration for the app ID \"" + appID + "\"");
    }
// The settings list calls this macro with a getter and a key, and whatever else an entry holds
// falls into the variable arguments. The semicolon belongs to the macro, so the list expands to
// one statement after another.
#define PRINT_SETTING(getter, key, ...) printSetting(key, double(config->getter()));
    // The same macro is passed for all four parameters, since each setting is printed alike once
    // it is converted to double; a bool becomes 0 or 1 that way.
    DAV_REMOTE_CONFIG_SETTINGS(PRINT_SETTING, PRINT_SETTING, PRINT_SETTING, PRINT_SETTING)
#undef PRINT_SETTING
    return 0;
}

int runSettings(int argc, char** argv) {
    std::vector<std::string> operands;
    if (auto status = parseMode(argc, argv, operands, 1, 1, Container::used)) return *status;
    const int status = printSettings(operands.front());
    return waitForMonitor() ? status : 1;
}

// Two digits make one byte, so "0a1f" gives the bytes 0x0a and 0x1f. An odd number of digits has
// no whole last byte and is refused; an empty text gives empty data and no failure.
std::optional<foundation::Data> bytesFromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    foundation::Data bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint8_t byte = 0;
        auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        // from_chars stops at the first character that is no digit and still reports success, so
        // "1g" would pass as 1. Comparing the end as well makes sure both digits were used.
        if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

// The number must fill the whole text: as int64_t "15" is read, while "1.5" stops at the point and
// is refused. An empty text, a leading space or plus sign, and a number out of the type's range
// give nothing too.
template <class Number>
std::optional<Number> numberFromText(std::string_view text) {
    Number number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The value of a line's kind and text; null for an unknown kind or unreadable number.
DAVValueRef valueFromLine(std::string_view kind, std::string_view text) {
    if (kind == "string") return DAVValue::initWithString(std::string(text));
    if (kind == "int") {
        auto number = numberFromText<int64_t>(text);
        return number ? DAVValue::initWithInt64(*number) : nullptr;
    }
    if (kind == "double") {
        auto number = numberFromText<double>(text);
        return number ? DAVValue::initWithDouble(*number) : nullptr;
    }
    return nullptr;
}

int evaluateFilters() {
    std::string line;
    // Lines are answered one at a time as they arrive, and the number counts from 1 for the
    // message about a bad line.
    for (int lineNumber = 1; std::getline(std::cin, line); ++lineNumber) {
        const size_t kindStart = line.find(' ');
        // Only the first two spaces divide the line, so a string value may hold more. In "0a01
        // string a b" they stand at 4 and 11, which gives the kind "string" and the value "a b".
        // Without a first space there is no search for a second.
        const size_t valueStart = kindStart == std::string::npos ? kindStart : line.find(' ', kindStart + 1);
        const std::string_view view = line;
        auto bytes = kindStart == std::string::npos ? std::nullopt : bytesFromHex(view.substr(0, kindStart));
        auto filter = bytes ? DAVPBFilter::initWithBuffer(*bytes) : nullptr;
        // Where the second space is missing, the length comes out larger than what is left and
        // substr cuts it at the end of the line, so the kind is the whole rest.
        const std::string_view kind = kindStart == std::string::npos
                                          ? std::string_view()
                                          : view.substr(kindStart + 1, valueStart - (kindStart + 1));
        // A missing value becomes an empty text, which the kind string accepts and the two number
        // kinds refuse.
        const std::string_view text =
            valueStart == std::string::npos ? std::string_view() : view.substr(valueStart + 1);
        auto value = valueFromLine(kind, text);
        // The first bad line ends the run with the usage status 2; the answers to the lines before
        // it are already printed.
        if (!filter || !value) {
            std::fprintf(stderr,
                         "measurement-probe: line %d is not \"<hex of a Filter> <int|double|string> <value>\"\n",
                         lineNumber);
            return 2;
        }
        // The answer has three states: an empty optional, where the predicate gives no verdict,
        // prints "none" and is kept apart from "false".
        auto answer = DAVAudienceEvaluateFilterWithValue(filter, value);
        std::printf("%s\n", answer ? (*answer ? "true" : "false") : "none");
        // Standard output to a pipe is buffered in blocks; the flush lets a test read each answer
        // before it sends the next line.
        std::fflush(stdout);
    }
    return 0;
}

int runFilter(int argc, char** argv) {
    std::vector<std::string> operands;
    if (auto status = parseMode(argc, argv, operands, 0, 0, Container::unused)) return *status;
    const int status = evaluateFilters();
    return waitForMonitor() ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument must be the mode, so a word that begins with a dash cannot be one and
    // goes to the general parser.
    if (argc < 2 || argv[1][0] == '-') {
        // No mode: --help, or a wrong word where the mode belongs.
        foundation::CommandLine commandLine("measurement-probe", kUsage, kHelp);
        auto status = commandLine.parse(argc, argv);
        // If the parser has no objection, a mode is still missing, so the probe refuses anyway.
        return status ? *status : commandLine.refuse("no mode given");
    }
    // The log is turned on before any mode runs, so the messages of the first step are seen too.
    utilities::VZULoggerEnableSTDERR();
    // Standard output carries the probe's results; the codec's failure texts are failures.
    nano::printFailuresToStandardError();
    const std::string_view mode = argv[1];
    int status = 2;
    std::vector<std::string> launchArguments;
    if (mode == "monitor") {
        // The monitor reads the launch arguments itself.
        auto refused = parseMode(argc, argv, launchArguments, 0, SIZE_MAX, Container::used);
        status = refused ? *refused : runMonitor();
    } else if (mode == "store") {
        status = runStore(argc, argv);
    } else if (mode == "open" || mode == "reset" || mode == "store-config") {
        status = runDatabase(argc, argv);
    } else if (mode == "add-events") {
        status = runAddEvents(argc, argv);
    } else if (mode == "queue-bundle" || mode == "fail-upload") {
        status = runQueue(argc, argv);
    } else if (mode == "settings") {
        status = runSettings(argc, argv);
    } else if (mode == "filter") {
        status = runFilter(argc, argv);
    } else {
        status = refuse("unknown mode " + std::string(mode));
    }
    // The SDK's timers (a delayed synchronise of the preferences, whose changes are already
    // on disk) may still fire; a normal exit would destroy the static objects they use
    // under them. The process ends here as an app's does, without destroying them.
    std::fflush(nullptr);
    // _Exit does not flush the C library's streams, so the fflush just before it is what brings
    // buffered results out when standard output is a pipe or a file.
    std::_Exit(status);
}
