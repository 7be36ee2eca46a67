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
// acknowledgements to send ("09", " 11", "12abc"...), in a table of any shape.
//
// Nothing may crash, and what the store promises holds: every stored ID is a distinct integer
// from 1 to the largest ID; a planted message that can be sent is still stored (under a new ID
// when its own could not serve) unless no ID is left; a new ID is above every stored one, and
// none only while a stored one is the largest; an acknowledgement reports sent exactly the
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
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "platform/foundation/Container.h"
#include "testing/FuzzedDatabaseFiles.h"
#include "testing/TemporaryFolder.h"

namespace {

constexpr std::string_view kRowsMarker{"RMQ-ROWS"};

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

// Plants the input's rows in a new file, with a connection of its own closed before the store
// opens the file. The upstream table is made in one of four shapes: as the store makes it, an
// untyped rmq_id, a text rmq_id, or without a rowid.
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
                            "rmq_id INTEGER, type INTEGER, ts INTEGER, data BLOB) WITHOUT ROWID"};
    const std::string create =
        std::string("CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, ") + shapes[in.byte() % 4];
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
        std::string data;
        switch (in.byte() % 4) {
            case 0: {
                DorevDataMessageStanza stanza;
                stanza.set_id("m" + std::to_string(i));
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
        if (data.empty()) {
            sqlite3_bind_null(statement, 4);
        } else {
            sqlite3_bind_blob(statement, 4, data.data(), int(data.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(statement) == SQLITE_DONE) {
            // As the manager tells a message that can be sent again.
            DorevDataMessageStanza stanza;
            if (tag == kVEDMessagingProtoTagDataMessageStanza && !data.empty() &&
                DorevParse(stanza, reinterpret_cast<const uint8_t*>(data.data()), data.size())) {
                planted.messages.push_back({tag, stanza});
            }
        }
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

// The client's way with an acknowledgement: the IDs read once, the data messages among them
// reported sent, their rows deleted. It must report exactly what it deletes, one row an ID.
void acknowledge(VEDMessagingRmqManager& manager, const std::vector<std::string>& texts) {
    const std::vector<Rmq2Row> before = storedRows(manager);
    const std::vector<int64_t> ids = VEDMessagingRmqManager::acknowledgedRmqIds(texts);
    const std::set<int64_t> named(ids.begin(), ids.end());
    std::set<int64_t> reported;
    manager.scanDataMessagesWithRmqIds(ids, [&](int64_t id, const DorevDataMessageStanza*) { reported.insert(id); });
    const int deleted = manager.removeRmqMessagesWithRmqIds(ids);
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
        // Unless no ID was left for them, planted messages are kept.
        if (highest < kVEDMessagingLargestRmqId) {
            for (const auto& message : planted.messages) {
                if (!stillStored(message, started)) std::abort();
            }
        }
        // Above every stored ID; none only when a stored one holds the largest value.
        const auto next = manager.nextRmqId();
        if (next ? *next <= highest : highest != kVEDMessagingLargestRmqId) std::abort();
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
