// Takes an input as the reliable message store's file left by an earlier run, then starts on
// it as messaging does: the manager loads its upstream IDs and replays every stored message,
// the unconfirmed downstream IDs and the duplicate-suppression records are read and purged,
// stored messages are acknowledged with their IDs written as a service may write them, and
// new upstream messages, a downstream ID and a record are stored and acknowledged.
//
// An input is either the file's bytes, with the write-ahead log beside it when it holds one
// (testing/FuzzedDatabaseFiles.h; a phone's files do get damaged, a killed writer leaves its
// log), or, when it begins with kRowsMarker, rows that the target plants in a file of its own
// (Rmq2Rows below): upstream IDs of every type (integers in and out of range, reals, text,
// blobs, none, another row's), messages (sound, copies, junk), a last-ID record and the
// acknowledgements to send ("09", " 11", "12abc"...), in a table of any shape; rows set aside
// by an earlier start, in a damagedOutgoingRmqMessages table of any shape (an _id that is no
// rowid, of any type or none, no kept_as); and triggers that ignore or undo what the store's
// statements do (a mark ignored or undone, every message stored set aside again, new messages
// dropped, acknowledged ones kept or copied).
//
// Nothing may crash, the start must end, and what the store promises holds: every stored ID is
// a distinct integer
// from 1 to the largest ID; a planted message that can be sent is still stored (under a new ID
// when its own could not serve) unless no ID is left or can be recorded; a new ID is above every
// stored one, and none only while a stored one is the largest or the file cannot take the
// record of IDs handed out (every message without ID then refused); an acknowledgement reports sent exactly the
// data messages whose rows it deletes, one row per ID it names; a second start changes nothing.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ReadAgain.h"
#include "testing/FuzzedDatabaseFiles.h"
#include "testing/TemporaryFolder.h"

namespace {

constexpr std::string_view kRowsMarker{"RMQ-ROWS"};

// The start must end: an input whose statements take more steps than a file of its size and a
// dozen rows could need (a hundred times what the seeds take) is taken for a loop that does not
// (aborted, so that a few seconds of fuzzing find it, not libFuzzer's time-out). Counted at every step: SQLite counts a
// statement's steps from its own start, and a loop repeats short statements.
constexpr int64_t kMostStepsPerInput = 1'000'000;
int64_t stepsLeft = kMostStepsPerInput;

int countStep(void*) {
    if (--stepsLeft < 0) std::abort();
    return 0;
}

int countStepsOfEveryConnection(sqlite3* database, const char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(database, 1, &countStep, nullptr);
    return SQLITE_OK;
}

std::string storeFolder() {
    return foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName;
}

std::string storeFile() { return storeFolder() + "/" + kVEDMessagingRmq2DatabaseName + ".sqlite"; }

// The input read from the front; past its end every read answers 0 or nothing.
class Rmq2Bytes {
public:
    Rmq2Bytes(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    uint8_t byte() { return at_ < end_ ? *at_++ : 0; }
    int64_t int64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return int64_t(value);
    }
    // A length byte (up to 15) and that many bytes.
    std::string text() {
        std::string text;
        for (size_t length = byte() % 16; length > 0 && at_ < end_; --length) text += char(*at_++);
        return text;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// What a row's planted data was, when it was a message that can be sent.
struct Rmq2PlantedMessage {
    int8_t tag;
    DorevDataMessageStanza stanza;
};

// What the rows part of an input planted, for the checks.
struct Rmq2Planted {
    std::vector<Rmq2PlantedMessage> messages;
    std::vector<std::string> acknowledgements;
};

bool rmq2Bind(sqlite3_stmt* statement, int index, Rmq2Bytes& in, const std::vector<int64_t>& earlier) {
    constexpr int64_t kEnds[] = {0,         -1,       1, kVEDMessagingLargestRmqId - 1, kVEDMessagingLargestRmqId,
                                 INT64_MAX, INT64_MIN};
    constexpr double kReals[] = {1e19, 5.0, 2.5, -3.0, 9.3e18, 9223372036854775806.0};
    switch (in.byte() % 8) {
        case 0: return sqlite3_bind_int64(statement, index, 1 + in.byte() % 20) == SQLITE_OK;
        case 1: return sqlite3_bind_int64(statement, index, in.int64()) == SQLITE_OK;
        case 2: return sqlite3_bind_int64(statement, index, kEnds[in.byte() % std::size(kEnds)]) == SQLITE_OK;
        case 3: return sqlite3_bind_double(statement, index, kReals[in.byte() % std::size(kReals)]) == SQLITE_OK;
        case 4: {
            const std::string text = in.text();
            return sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        case 5: {
            const std::string bytes = in.text();
            return sqlite3_bind_blob(statement, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        case 6: return sqlite3_bind_null(statement, index) == SQLITE_OK;
        default:
            if (earlier.empty()) return sqlite3_bind_int64(statement, index, 5) == SQLITE_OK;
            return sqlite3_bind_int64(statement, index, earlier[in.byte() % earlier.size()]) == SQLITE_OK;
    }
}

// A message's bytes as the input chooses them: a data message, another row's, junk or none.
std::string rmq2Data(Rmq2Bytes& in, const std::string& id, std::vector<std::string>& datas) {
    std::string data;
    switch (in.byte() % 4) {
        case 0: {
            DorevDataMessageStanza stanza;
            stanza.set_id(id);
            stanza.set_persistent_id(in.text());
            stanza.set_ttl(600);
            const foundation::Data bytes = DorevSerialize(stanza);
            data.assign(bytes.begin(), bytes.end());
            break;
        }
        case 1: data = datas.empty() ? std::string() : datas[in.byte() % datas.size()]; break;
        case 2: data = in.text(); break;
        default: break;
    }
    datas.push_back(data);
    return data;
}

void rmq2BindData(sqlite3_stmt* statement, int index, const std::string& data) {
    if (data.empty()) {
        sqlite3_bind_null(statement, index);
    } else {
        sqlite3_bind_blob(statement, index, data.data(), int(data.size()), SQLITE_TRANSIENT);
    }
}

// Notes the row's message when the manager would send it again.
void rmq2NoteSendable(Rmq2Planted& planted, int8_t tag, const std::string& data) {
    DorevDataMessageStanza stanza;
    if (tag == kVEDMessagingProtoTagDataMessageStanza && !data.empty() &&
        DorevParse(stanza, reinterpret_cast<const uint8_t*>(data.data()), data.size())) {
        planted.messages.push_back({tag, stanza});
    }
}

// Rows an earlier start set aside, in a table of one of the shapes below or none; those that
// wait for an ID (kept_as NULL, or no such column) are kept by the start.
void plantSetAsideRows(sqlite3* database, Rmq2Bytes& in, Rmq2Planted& planted, std::vector<std::string>& datas) {
    struct Shape {
        const char* create;
        bool keptAs;
    };
    const Shape shapes[] = {
        {"damagedOutgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as INTEGER)", true},
        {"damagedOutgoingRmqMessages (_id, rmq_id, type, ts, data BLOB, kept_as INTEGER)", true},
        {"damagedOutgoingRmqMessages (_id TEXT, rmq_id, type, ts, data BLOB, kept_as INTEGER)", true},
        {"damagedOutgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as INTEGER) "
         "WITHOUT ROWID",
         true},
        {"damagedOutgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB)", false},
        {"damagedOutgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as TEXT)", true},
        {"DAMAGEDOUTGOINGRMQMESSAGES (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as INTEGER)", true},
    };
    const size_t choice = in.byte() % (std::size(shapes) + 1);
    if (choice == std::size(shapes)) return;
    const Shape& shape = shapes[choice];
    if (sqlite3_exec(database, (std::string("CREATE TABLE ") + shape.create).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        return;
    }
    for (int rows = in.byte() % 6, i = 0; i < rows; ++i) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database,
                           shape.keptAs ? "INSERT INTO damagedOutgoingRmqMessages (_id, rmq_id, type, data, kept_as) "
                                          "VALUES (?, ?, ?, ?, ?)"
                                        : "INSERT INTO damagedOutgoingRmqMessages (_id, rmq_id, type, data) VALUES "
                                          "(?, ?, ?, ?)",
                           -1, &statement, nullptr);
        (void)rmq2Bind(statement, 1, in, {});
        (void)rmq2Bind(statement, 2, in, {});
        const int8_t tag = in.byte() % 4 == 0 ? int8_t(in.byte() % 10) : int8_t(kVEDMessagingProtoTagDataMessageStanza);
        sqlite3_bind_int(statement, 3, tag);
        const std::string data = rmq2Data(in, "d" + std::to_string(i), datas);
        rmq2BindData(statement, 4, data);
        const bool waits = !shape.keptAs || in.byte() % 4 != 0;
        if (shape.keptAs && !waits) sqlite3_bind_int64(statement, 5, in.byte());
        if (sqlite3_step(statement) == SQLITE_DONE && waits) rmq2NoteSendable(planted, tag, data);
        sqlite3_finalize(statement);
    }
}

// Triggers the input picks (the store makes none), each undoing or ignoring a statement of the
// store's; one on a table the file lacks is not made.
void plantTriggers(sqlite3* database, Rmq2Bytes& in) {
    const char* triggers[] = {
        "t0 BEFORE UPDATE ON damagedOutgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END",
        "t1 AFTER UPDATE ON damagedOutgoingRmqMessages BEGIN UPDATE damagedOutgoingRmqMessages SET kept_as = NULL; "
        "END",
        "t2 AFTER INSERT ON outgoingRmqMessages BEGIN INSERT INTO damagedOutgoingRmqMessages (type, data) VALUES "
        "(new.type, new.data); END",
        "t3 BEFORE INSERT ON outgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END",
        "t4 BEFORE DELETE ON outgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END",
        "t5 AFTER INSERT ON outgoingRmqMessages BEGIN INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES "
        "(new.rmq_id, new.type, new.data); END",
        "t6 AFTER DELETE ON outgoingRmqMessages BEGIN INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES "
        "(old.rmq_id, old.type, old.data); END",
        "t7 BEFORE INSERT ON lastrmqid BEGIN SELECT RAISE(IGNORE); END",
    };
    const uint8_t chosen = in.byte();
    for (size_t i = 0; i < std::size(triggers); ++i) {
        if (chosen & (1u << i)) {
            sqlite3_exec(database, (std::string("CREATE TRIGGER ") + triggers[i]).c_str(), nullptr, nullptr, nullptr);
        }
    }
}

// Plants the input's rows in a new file, with a connection of its own closed before the store
// opens the file. The upstream table is made in one of five shapes: as the store makes it, an
// untyped rmq_id, a text rmq_id, without a rowid, or a text rmq_id under names in capitals.
Rmq2Planted plantRows(Rmq2Bytes in) {
    Rmq2Planted planted;
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(storeFile().c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(database);
        return planted;
    }
    const char* shapes[] = {"rmq_id INTEGER, type INTEGER, ts INTEGER, data BLOB)",
                            "rmq_id, type INTEGER, ts INTEGER, data BLOB)",
                            "rmq_id TEXT, type INTEGER, ts INTEGER, data BLOB)",
                            "rmq_id INTEGER, type INTEGER, ts INTEGER, data BLOB) WITHOUT ROWID",
                            "RMQ_ID TEXT, Type INTEGER, TS INTEGER, DATA BLOB)"};
    const std::string create =
        std::string("CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, ") + shapes[in.byte() % 5];
    sqlite3_exec(database, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(database, "CREATE TABLE lastrmqid (_id INTEGER PRIMARY KEY, rmq_id INTEGER)", nullptr, nullptr,
                 nullptr);
    std::vector<int64_t> earlier;
    std::vector<std::string> datas;
    const int rows = in.byte() % 13;
    for (int i = 0; i < rows; ++i) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "INSERT INTO outgoingRmqMessages (_id, rmq_id, type, data) VALUES (?, ?, ?, ?)",
                           -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, i + 1);
        (void)rmq2Bind(statement, 2, in, earlier);
        const int8_t tag = in.byte() % 4 == 0 ? int8_t(in.byte() % 10) : int8_t(kVEDMessagingProtoTagDataMessageStanza);
        sqlite3_bind_int(statement, 3, tag);
        const std::string data = rmq2Data(in, "m" + std::to_string(i), datas);
        rmq2BindData(statement, 4, data);
        if (sqlite3_step(statement) == SQLITE_DONE) rmq2NoteSendable(planted, tag, data);
        sqlite3_finalize(statement);
        sqlite3_stmt* id = nullptr;
        sqlite3_prepare_v2(database, "SELECT rmq_id FROM outgoingRmqMessages WHERE _id = ?", -1, &id, nullptr);
        sqlite3_bind_int64(id, 1, i + 1);
        if (sqlite3_step(id) == SQLITE_ROW && sqlite3_column_type(id, 0) == SQLITE_INTEGER) {
            earlier.push_back(sqlite3_column_int64(id, 0));
        }
        sqlite3_finalize(id);
    }
    if (in.byte() % 2) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "INSERT INTO lastrmqid (_id, rmq_id) VALUES (1, ?)", -1, &statement, nullptr);
        (void)rmq2Bind(statement, 1, in, earlier);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    plantSetAsideRows(database, in, planted, datas);
    plantTriggers(database, in);
    sqlite3_close(database);
    for (int acknowledgements = in.byte() % 7; acknowledgements > 0; --acknowledgements) {
        const std::string id = std::to_string(earlier.empty() ? 5 : earlier[in.byte() % earlier.size()]);
        const std::string forms[] = {id, "0" + id, " " + id, "+" + id, id + "x", in.text()};
        planted.acknowledgements.push_back(forms[in.byte() % std::size(forms)]);
    }
    return planted;
}

// The stored upstream rows as the scan answers them: ID, tag and bytes, in its order.
struct Rmq2Row {
    int64_t id;
    int8_t tag;
    foundation::Data data;
};

std::vector<Rmq2Row> storedRows(VEDMessagingRmqManager& manager) {
    std::vector<Rmq2Row> rows;
    manager.scanWithRmqMessageHandler(
        [&](int64_t id, int8_t tag, const foundation::Data& data) {
            rows.push_back({id, tag, data});
        },
        nullptr);
    return rows;
}

// Every stored ID a distinct integer in the range, in ascending order.
void checkIds(const std::vector<Rmq2Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id < 1 || rows[i].id > kVEDMessagingLargestRmqId) std::abort();
        if (i > 0 && rows[i].id <= rows[i - 1].id) std::abort();
    }
}

// A planted message is still stored, whatever ID it now carries.
bool stillStored(const Rmq2PlantedMessage& planted, const std::vector<Rmq2Row>& rows) {
    DorevDataMessageStanza expected = planted.stanza;
    expected.clear_persistent_id();
    return std::any_of(rows.begin(), rows.end(), [&](const Rmq2Row& row) {
        DorevDataMessageStanza stored;
        if (row.tag != planted.tag || !DorevParse(stored, row.data)) return false;
        stored.clear_persistent_id();
        return stored.SerializePartialAsString() == expected.SerializePartialAsString();
    });
}

// An acknowledgement as the client passes it on: it must report sent exactly the data messages
// whose rows it deletes, one row an ID the texts name.
void acknowledge(VEDMessagingRmqManager& manager, const std::vector<std::string>& texts) {
    const std::vector<Rmq2Row> before = storedRows(manager);
    const std::vector<int64_t> ids = VEDMessagingRmqManager::acknowledgedRmqIds(texts);
    const std::set<int64_t> named(ids.begin(), ids.end());
    std::set<int64_t> reported;
    const int deleted =
        manager.acknowledgeRmqIds(texts, [&](int64_t id, const DorevDataMessageStanza*) { reported.insert(id); });
    std::set<int64_t> expectedReported, kept;
    int expectedDeleted = 0;
    for (const auto& row : before) {
        if (!named.contains(row.id)) {
            kept.insert(row.id);
            continue;
        }
        ++expectedDeleted;
        if (row.tag == kVEDMessagingProtoTagDataMessageStanza) expectedReported.insert(row.id);
    }
    if (reported != expectedReported || deleted != expectedDeleted) std::abort();
    std::set<int64_t> after;
    for (const auto& row : storedRows(manager)) after.insert(row.id);
    if (after != kept) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vedtest::useScratchContainerForProcess("rmq2-store-fuzzer", vedtest::Medium::memory);
    // Failing reads by the thousand: the wait before a read's last try would only slow the search.
    static foundation::ScopedOverride noWait(foundation::readAgainWaitForTesting(), std::chrono::milliseconds(0));
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&countStepsOfEveryConnection));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stepsLeft = kMostStepsPerInput;
    // Only the input's file, nothing the previous input left beside it.
    std::filesystem::remove_all(storeFolder());
    std::filesystem::create_directories(storeFolder());
    const bool rows = size >= kRowsMarker.size() &&
                      std::string_view(reinterpret_cast<const char*>(data), kRowsMarker.size()) == kRowsMarker;
    Rmq2Planted planted;
    if (rows) {
        planted = plantRows(Rmq2Bytes(data + kRowsMarker.size(), size - kRowsMarker.size()));
    } else {
        vedtest::writeFuzzedDatabaseFiles(data, size, storeFile());
    }
    std::vector<Rmq2Row> started;
    {
        VEDMessagingRmqManager manager(kVEDMessagingRmq2DatabaseName);
        manager.loadRmqId();
        started = storedRows(manager);
        checkIds(started);
        manager.scanWithRmqMessageHandler(nullptr, [](int64_t, const DorevDataMessageStanza* stanza) {
            if (stanza) (void)stanza->ByteSizeLong();
        });
        const int64_t highest = started.empty() ? 0 : started.back().id;
        // Above every stored ID; none only when a stored one holds the largest value, or when the
        // file cannot take the record of how far IDs were handed out: then the manager refuses
        // every message without ID itself (1004), stores none, and hands out no ID unrecorded.
        const auto next = manager.nextRmqId();
        if (next && *next <= highest) std::abort();
        if (!next && highest != kVEDMessagingLargestRmqId) {
            DorevDataMessageStanza probe;
            foundation::Error error;
            if (manager.saveRmqMessage(probe, &error) || error.code != kVEDMessagingErrorCodeSave) std::abort();
        }
        // Unless no ID was left or could be recorded for them, planted messages are kept.
        if (next) {
            for (const auto& message : planted.messages) {
                if (!stillStored(message, started)) std::abort();
            }
        }
    }
    {
        // A second start finds nothing more to set aside or store again.
        VEDMessagingRmqManager manager(kVEDMessagingRmq2DatabaseName);
        manager.loadRmqId();
        const std::vector<Rmq2Row> restarted = storedRows(manager);
        if (restarted.size() != started.size()) std::abort();

        // The stored messages acknowledged as the input says, or each in forms a service may use.
        std::vector<std::string> texts = planted.acknowledgements;
        if (!rows) {
            for (size_t i = 0; i < restarted.size(); ++i) {
                const std::string id = std::to_string(restarted[i].id);
                const std::string forms[] = {id, "0" + id, " " + id, id + "x"};
                texts.push_back(forms[i % std::size(forms)]);
            }
        }
        acknowledge(manager, texts);

        (void)manager.unackedS2dRmqIds();
        foundation::Error error;
        (void)manager.deleteExpiredOrFinishedSyncMessages(&error);
        (void)manager.querySyncMessageWithRmqID("fuzz");

        const std::vector<Rmq2Row> acknowledged = storedRows(manager);
        int64_t highest = acknowledged.empty() ? 0 : acknowledged.back().id;
        for (int i = 0; i < 2; ++i) {
            DorevDataMessageStanza stanza;
            stanza.set_category("com.example.fuzz");
            if (!manager.saveRmqMessage(stanza, &error)) continue;
            if (std::stoll(stanza.persistent_id()) <= highest) std::abort();
            highest = std::stoll(stanza.persistent_id());
        }
        checkIds(storedRows(manager));
        acknowledge(manager, {std::to_string(highest)});
        if (manager.saveS2dMessageWithRmqId("s2d")) manager.removeS2dIds({"s2d"});
        if (manager.saveSyncMessageWithRmqID("sync", 1, true, false, &error)) {
            (void)manager.updateSyncMessageViaMCSWithRmqID("sync", &error);
            (void)manager.deleteSyncMessageWithRmqID("sync");
        }
    }
    return 0;
}
