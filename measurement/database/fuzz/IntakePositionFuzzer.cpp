// Builds, from arbitrary bytes, whatever a database file written by anything could hold under
// the intake log position's name (a table of any columns, constraints and rows, a view, a
// trigger or an index on it), opens the database on it and writes and reads positions. The
// open must leave the table exactly as it makes it, a position written must read back bit for
// bit, and no write may fail.

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"

using measurementfuzz::check;

namespace {

// The input's bytes are spent in sequence: the first sixteen become the position to write, the
// rest choose SQL that runs on a plain SQLite handle before DAVDatabase opens the same file. Input
// is the cursor that the builders share and advance, so an added or moved read changes what the
// later bytes mean. Past the end it hands out zeros, which keeps a short input usable. What the
// open made of the file is then checked through sqlite_master and by writing the position and
// reading it back.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Most significant byte first: seven zero bytes and 01 give 1, eight FF bytes give -1. The
    // bits gather in an unsigned value so that the shifts cannot overflow a signed one.
    int64_t number() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        return int64_t(bits);
    }
    // N comes from the array itself, so a longer list needs no change here. A zero byte, and so a
    // spent input, picks the first entry.
    template <size_t N>
    const char* pick(const char* const (&choices)[N]) {
        return choices[byte() % N];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// SQLite compares column names without case, so generation and GENERATION in one table collide and
// the CREATE TABLE is refused.
constexpr const char* kNames[] = {"generation", "offset", "note", "GENERATION", "x"};
constexpr const char* kTypes[] = {"INTEGER", "TEXT", "REAL", "BLOB", "", "INTEGER NOT NULL", "ANY"};
// A check that names a column the table did not get makes SQLite refuse the whole CREATE TABLE.
constexpr const char* kConstraints[] = {"",
                                        " NOT NULL",
                                        " CHECK (offset < 0)",
                                        " CHECK (typeof(generation) = 'text')",
                                        " DEFAULT 3",
                                        " UNIQUE",
                                        " PRIMARY KEY",
                                        " COLLATE NOCASE",
                                        " REFERENCES nowhere(x)"};
// To SQLite these are three spellings of one name, so the lower-case statements built below reach
// whichever was used.
constexpr const char* kTableNames[] = {"intake_log_position", "INTAKE_LOG_POSITION", "\"intake_log_position\""};

std::string value(Input& input) {
    switch (input.byte() % 5) {
        case 0: return "NULL";
        case 1: return std::to_string(input.number());
        case 2: return std::to_string(double(input.number()) / 7);
        case 3: return "'" + std::to_string(input.number()) + "'";
        // Decimal digits are valid hex digits, so 12 gives x'12', the single byte 0x12, while an
        // odd count such as 123 is a malformed literal and its statement is refused. The unsigned
        // cast keeps a minus sign out.
        default: return "x'" + std::to_string(uint64_t(input.number())) + "'";
    }
}

// The statements the input makes, run in a file of their own before the database opens.
std::string schema(Input& input) {
    std::string statements;
    const std::string name = input.pick(kTableNames);
    // Kind 3 creates nothing, so the database then opens on a file without the table.
    const uint8_t kind = input.byte() % 4;
    if (kind == 0) {
        statements =
            "CREATE VIEW " + name + " AS SELECT " + value(input) + " AS generation, " + value(input) + " AS offset;";
    } else if (kind == 1) {
        statements = "CREATE TABLE " + name + " (generation INTEGER NOT NULL, offset INTEGER NOT NULL);";
    } else if (kind == 2) {
        std::string columns;
        const int count = 1 + input.byte() % 4;
        for (int i = 0; i < count; ++i) {
            columns +=
                std::string(i ? ", " : "") + input.pick(kNames) + " " + input.pick(kTypes) + input.pick(kConstraints);
        }
        // SQLite accepts WITHOUT ROWID only with a primary key, so this stands only when a column
        // drew that constraint.
        statements =
            "CREATE TABLE " + name + " (" + columns + ")" + (input.byte() % 4 == 0 ? " WITHOUT ROWID" : "") + ";";
    }
    // Each turn takes at least the byte it switches on, so the loop ends with the input.
    while (!input.empty()) {
        switch (input.byte() % 4) {
            case 0:
                statements += "INSERT INTO intake_log_position VALUES (" + value(input) + ", " + value(input) + ");";
                break;
            case 1:
                statements += "CREATE TRIGGER t" + std::to_string(input.byte()) + " " +
                              (input.byte() % 2 ? "BEFORE" : "AFTER") + " " + (input.byte() % 2 ? "INSERT" : "DELETE") +
                              " ON intake_log_position BEGIN SELECT RAISE(ABORT, 'no'); END;";
                break;
            case 2:
                // Under a unique index on abs, generations 5 and -5 collide and the smallest int64
                // overflows, so an index that outlived the open could make the later write fail.
                statements += "CREATE UNIQUE INDEX i" + std::to_string(input.byte()) +
                              " ON intake_log_position (abs(generation));";
                break;
            default: statements += "CREATE INDEX intake_log_position ON nothing (x);";
        }
    }
    return statements;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("intake-position-fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Without this, tables left by the previous input would mix with the ones this input makes.
    std::filesystem::remove(path);
    Input input(data, size);
    // Braces evaluate left to right, so the first eight bytes are the generation. SQLite integers
    // are signed 64-bit: eight FF bytes, 2^64 - 1, fit only as -1 and must still read back
    // unchanged.
    const DAVIntakePositionTable::Position written{uint64_t(input.number()), uint64_t(input.number())};
    {
        sqlite3* handle = nullptr;
        check(sqlite3_open(path.c_str(), &handle) == SQLITE_OK, "the file opens");
        // Statements SQLite refuses (a view of a table's name) leave the rest standing.
        const std::string statements = schema(input);
        for (size_t at = 0; at < statements.size();) {
            const size_t end = statements.find(';', at);
            const std::string statement = statements.substr(at, end - at);
            (void)sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, nullptr);
            at = end == std::string::npos ? statements.size() : end + 1;
        }
        sqlite3_close(handle);
    }
    {
        auto database = DAVDatabase::create(kDAVDatabaseFileName, nullptr, dispatch::Queue::main());
        check(database != nullptr, "the database opens");
        auto store = database->sqliteStore();
        // Indexes and triggers carry their table's name in tbl_name, even the automatic index
        // behind UNIQUE, so a single row here means none is left on the table.
        auto objects = store->recordsForQuery(
            "SELECT type, sql FROM sqlite_master WHERE lower(name) = 'intake_log_position' OR "
            "lower(tbl_name) = 'intake_log_position'",
            {}, nullptr);
        check(objects && objects->size() == 1 && objects->front().at("type").string() &&
                  *objects->front().at("type").string() == "table" && objects->front().at("sql").string() &&
                  *objects->front().at("sql").string() == kDAVIntakePositionTableCreate,
              "the table is as made");
        DAVIntakePositionTable table(*database);
        // Asked before any write: a newly opened table must already answer with a position.
        check(table.position(nullptr).has_value(), "a position reads");
        check(store->performTransaction([&] { return table.setPosition(written, nullptr); }), "a position writes");
        auto read = table.position(nullptr);
        check(read && read->generation == written.generation && read->offset == written.offset,
              "the position reads back bit for bit");
    }
    measurementfuzz::waitForReports();
    return 0;
}
