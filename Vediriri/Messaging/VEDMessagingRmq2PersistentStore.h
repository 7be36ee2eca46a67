#pragma once
// VEDMessagingRmq2PersistentStore: the SQLite file that keeps what cloud messaging must not
// lose across a restart: upstream messages the service has not acknowledged
// (outgoingRmqMessages), how far upstream IDs were handed out (lastrmqid), downstream persistent
// IDs whose receipt is not confirmed (s2dRmqIds_1) and the duplicate-suppression records
// (incomingSyncMessages). One operation per statement; it knows nothing of messages.
//
// The file is "<name>.sqlite" under "Library/Application Support/Vazuru/VediririMessaging"
// of the container, moved there from Documents where an older version left it:
//   1. no messaging sub-directory → the Documents file is used;
//   2. no Documents file → the Application Support one;
//   3. both → the Documents copy is deleted (13000 when that fails), Application Support used;
//   4. else the Documents file is moved; a failed move (13001) keeps it in use there.
// A file made by this open gets the four tables; an existing file gets lastrmqid and
// s2dRmqIds_1 if absent, loses the older table s2dRmqIds, and gets incomingSyncMessages if
// absent. Both get an index of the upstream messages' IDs if absent.
//
// Damage: an existing file that does not read as a database (empty, truncated, another
// kind of file, a failing quick check) or whose outgoingRmqMessages table is missing or
// lacks rmq_id, type or data (in any case) is moved aside with its journals
// ("<file>.corrupt", see FileManager::moveDamagedFileAside; kept, never overwritten), logged
// once with the reason (13011, error level) and replaced by a new file. When it cannot be
// moved, 13011 says so and the store answers every operation with its failure value, the
// file left untouched. A file that cannot be reached for a passing reason (busy, a full disk,
// no memory) is never taken for damaged.
// Reads: a disk's read can fail once (SQLite answers one EIO as damage, or its quick check as
// "unable to get the page") or every time at one place (a bad sector). So an existing file's
// opening is tried up to three times (sqlite::openWithTries, platform/sqlite/OpeningTries.h:
// the second at once, the third after a short wait), each a whole opening judged by the store's
// first read, each closed without folding the log into the file; the first that finds the file
// fit keeps it, whatever the tries before it met. A read that fails once costs a try, never the
// file. After the last failed try the file and its log are read through, every byte: where the
// file's reads keep failing, kept it would fail every start, but most of its rows may still read.
// They are copied (sqlite::copyReadableDatabase, platform/sqlite/ReadableRows.h: each table
// scanned by rowid past the rows it cannot read, its indexes made anew rather than read) into a
// new file beside it, "<file>.readable", with the store's tables it lacks, in one transaction
// whose commit waits for the disk, without a log. The loss is said with what could not be read
// (13011), the file set aside (as a damaged one), and the copy takes its place, opened as the file
// would have been (its tries and checks; a copy whose own reads fail is set aside as above, with
// no second copy). So the queued messages that read go out under their IDs. The last-ID record
// is the copy's where it read, else lost (the copy holds none, 13019): raised to the clock's
// floor, and new IDs start above it and every stored message's ID, so no ID goes to two messages.
// What a kill or a failed write keeps: the file goes aside only once its copy is whole, so a
// copy found beside the file was cut short, and is removed and made again; a copy found where
// the file went aside takes its place (13026, warning). A copy that cannot be made (a full disk)
// is removed, and the file stays as it is (13011 says so) with the store answering as one that
// cannot be opened, until a later start copies it; so does one that cannot move into its place
// (13026, error), which the next start moves. A file none of whose rows read (its header cannot
// be) leaves a copy with none, whose IDs start above the clock's floor as for any lost record.
// Where only the log's reads keep failing, the log alone goes
// aside ("<file>-wal.corrupt", its index removed), cut before the bad bytes or whole where none
// of its reads succeed or a cut would replay older frames over commits the file holds
// (platform/sqlite/OpeningVerdicts.h), and the file serves with what it holds: the commits the
// file does not hold are lost, said before the log goes with their frames and how it goes (13014,
// warning; none where a checkpoint had copied the log into the file, or copied it in part before
// the bad bytes, the frames after them then written into the file; said lost unless the file holds
// them where neither the log's index nor the file's pages tell), and as the last ID may have
// been recorded in them, the record is raised to the floor from the clock (13019, as for a lost
// record; never moved down). That floor outlives the start: before the log goes, the loss is marked
// beside the file ("<file>.floor-owed", VEDMessagingRmqIdFloor.h; where the mark cannot be made the
// log stays with its commits, said as a log that cannot be moved aside, 13008), and the mark goes
// only once the raised record is in the file. A start that cannot write the floor (a full disk)
// leaves it owed, and the first start that can raises it above the mark's time and says so (13019),
// once: one that finds the record at or above it already (a kill before the mark went) removes the
// mark unsaid. A new file made beside a mark starts above its floor as well. Only where no read of
// the file or its log succeeds is the device taken for failing (13008). Else the tries are made
// again, and the last one's verdict stands: damage or a refused header sets the file aside (above
// and below), and a failure that says nothing of the file keeps it (see Failures).
// A file whose header SQLite refuses (a schema format, a read version or a write version newer
// than it knows, so that every statement fails or it opens the file read-only:
// platform/sqlite/FileRefusal.h) may hold whole rows but serves no more: it is moved aside the
// same way and logged with
// SQLite's refusal (13021, error level), and a new file is made; when it cannot be moved, 13022
// says so and the store answers as for a damaged file that cannot be moved. A file the process
// may not write (its permissions, a read-only file system) is kept and opens read-only as it
// is: its messages are read, and every write fails (13006). The check of the header runs after
// the store's own first read, which alone meets damage in the schema as damage; a file with both
// goes as one SQLite refuses.
// Where IDs start: a file made where copies of earlier ones are set aside (this open's, or an
// earlier start's that a kill or a failure kept from making the new file) gets, in the same
// transaction as its tables, a last-ID record above every ID those copies show handed out, or
// above a floor from the clock where a copy's cannot be read (VEDMessagingRmqIdFloor.h), and
// says where IDs start (13023, warning). A first file, with no copy beside it, gets the record 0
// and starts at 2. A file removed from outside, with no copy beside it, cannot be told from a
// first one: its IDs start at 2 again. A file made by this open whose tables or record cannot be
// written is removed (13010 when a table could not be made): the next start makes it again.
// The last-ID record never moves down: every write keeps the larger of what it holds and the new
// value, in the statement itself, so a start that read it wrongly cannot drag later ones back;
// the used-up sequence's new start is the one exception (recordLastRmqIdDurably).
//
// Shape and IDs: an existing file is checked at every open for what the statements below
// rely on (VEDMessagingRmq2StoreChecks.cpp). The store makes no trigger: every trigger the
// file holds, which could ignore or undo what a statement does, is dropped first, in one
// transaction (13015, warning; error when they cannot be); a last-ID write that a trigger left
// there (or one added since) ignores fails all the same (13006). A table of the store,
// damagedOutgoingRmqMessages (below) as well as the four, whose columns lack the declared
// affinity their comparisons need (VEDMessagingRmq2StoreTables.h), that has no rowid (every
// insert leaves _id to SQLite) or whose _id is not its key, or that has a column the store
// cannot fill is rebuilt as the store makes it, its rows copied by column name (a name is
// the same in any case), in one transaction (13015, warning; error when it cannot be, the
// table then used as it is). Then every upstream row whose rmq_id is not an integer from 1
// to kVEDMessagingLargestRmqId, or is the ID of an earlier row (lower rowid), is moved to
// damagedOutgoingRmqMessages, made then (values kept as they were: its rmq_id and type have
// no declared type), in one transaction, and logged once with their count and each one's
// rowid and rmq_id (13016, error). Its kept_as tells where the row's message went: the ID of
// a kept row with the same type and bytes, 0 when it holds no message that can be sent, NULL
// while it waits for a new ID (the manager's, below). A last-ID record that is not an
// integer is deleted and, in the same transaction, the record set to the floor from the clock
// where no integer record is above it (13019, error, with where IDs continue). So is a lastrmqid
// table that holds no row at all: its rows were deleted (or every table emptied) after IDs went
// out. A file an older version made holds none until it handed out an ID, nor does a file whose
// table this open made: its IDs jump to the floor as well, which is harmless. Where the floor
// cannot be written (a full disk), the store answers it as the record all the same until a record
// above it is written (the manager's first block), and the line says so: else, once room
// returned, IDs would start at 2 again. Reads compare
// IDs as integers only: a value of another type would sort above every number. A file
// without such rows or triggers is left as it is.
//
// A sound file whose write-ahead log, left by a connection that did not close, held committed
// frames SQLite could not all take up (damaged, zeroed or cut off: platform/sqlite/
// LogRecovery.h) logs 13014 at warning level with the number of frames lost; frames another
// connection copied into the file while this one waited to open are not lost and not counted.
//
// Checks owed: where a step of the open on an existing file that proved sound could not run to
// its end (a table it could not make, a check whose statement failed: as on a full disk where
// SQLite cannot make the log's index, and every statement fails though the file opens), the steps
// are owed, and finishOpeningChecks runs them all again, as the open runs them (on what is already
// checked they find nothing), until they all ran. The manager calls it before it reads the marks
// again (VEDMessagingRmqManager.h), so that a last-ID record found missing then (no row, or no
// table) goes to the floor from the clock (13019) as at the open, and IDs do not start at 2 again.
// Rows they set aside then wait for their new IDs until the next start.
//
// Failures: a file that cannot be opened (13007 new, 13008 existing) leaves the store
// answering every operation with its failure value (false, 0, none, an empty list; the two
// marks of the upstream IDs "unknown") after logging 13006. An existing file whose every try
// failed for a passing reason while its bytes read through (busy, the log's index that a full
// disk cannot hold) is opened once more as it is, as before the tries: nothing is set aside,
// its statements fail (13006) until the reason passes, and the checks they could not run are
// owed (Checks owed, above); so is one whose log's reads keep failing where the log cannot be
// moved aside, said as 13008 with both reasons. A table that cannot be created logs 13010; on a
// file this open created, the connection is closed, the file removed and the store answers as
// above (the next start makes a new file); an existing file is kept with all its rows.
// Statement failures log 13006; see each operation for its out-parameter error.
//
// End: when the application will terminate, the write-ahead log is copied into the file and
// emptied (13013 when it cannot be), so the file alone holds every row; the connection stays
// open. Destroying the store closes the connection, which folds the log in and removes it.
//
// Threads: main thread only (asserted at the construction and at every operation), so
// statements never overlap; no lock.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingPersistentSyncMessage.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/sqlite/OpeningOrder.h"

enum VEDMessagingRmqDirectory : uint64_t {
    VEDMessagingRmqDirectoryDocuments = 1,
    VEDMessagingRmqDirectoryApplicationSupport = 2,
};

inline constexpr const char kVEDMessagingSubDirectoryName[] = "Vazuru/VediririMessaging";
inline constexpr const char kTableOutgoingRmqMessages[] = "outgoingRmqMessages";
inline constexpr const char kTableLastRmqId[] = "lastrmqid";
inline constexpr const char kTableS2DRmqIds[] = "s2dRmqIds_1";
inline constexpr const char kTableSyncMessages[] = "incomingSyncMessages";

// Set aside at open, beside the upstream table (see Shape and IDs above).
inline constexpr const char kTableDamagedRmqMessages[] = "damagedOutgoingRmqMessages";
// The largest upstream ID. One more is where a mark says every ID was handed out: an
// acknowledged ID's successor must still be a 64-bit value.
inline constexpr int64_t kVEDMessagingLargestRmqId = INT64_MAX - 1;

// A row of damagedOutgoingRmqMessages: its key, the tag and the message's bytes.
struct VEDMessagingDamagedRmqRow {
    int64_t row;
    int8_t tag;
    foundation::Data data;
};

// "<code> - <SQLite's English text for it>".
std::string VEDMessagingStringFromSQLiteResult(int result);

class VEDMessagingRmq2PersistentStore {
public:
    explicit VEDMessagingRmq2PersistentStore(std::string databaseName);
    ~VEDMessagingRmq2PersistentStore();
    VEDMessagingRmq2PersistentStore(const VEDMessagingRmq2PersistentStore&) = delete;
    VEDMessagingRmq2PersistentStore& operator=(const VEDMessagingRmq2PersistentStore&) = delete;

    // The file's path for a location kind; 13009 and "" for any other kind.
    static std::string pathForDatabase(const std::string& databaseName, VEDMessagingRmqDirectory directory);
    // Deletes the file at both locations, ignoring failures.
    static void removeDatabase(const std::string& databaseName);

    const std::string& databaseName() const { return databaseName_; }
    VEDMessagingRmqDirectory currentDirectoryForTesting() const { return currentDirectory_; }

    // Upstream messages. The tag is stored as an integer; the scan runs the handler
    // synchronously for every row whose ID is an integer other than 0, in ascending ID order.
    // A failed prepare fills `error` with SQLite's message as the domain and its code.
    [[nodiscard]] bool saveMessageWithRmqId(int64_t rmqId, int8_t tag, const foundation::Data& data,
                                            foundation::Error* error);
    void scanOutgoingRmqMessagesWithHandler(
        const std::function<void(int64_t rmqId, int8_t tag, const foundation::Data& data)>& handler);
    // The same for the rows whose ID is one of `rmqIds` (0 and repeats left out), found by the
    // ID's index: it costs what it finds, however many rows are stored.
    void scanOutgoingRmqMessagesWithIds(
        const std::vector<int64_t>& rmqIds,
        const std::function<void(int64_t rmqId, int8_t tag, const foundation::Data& data)>& handler);
    // The two marks IDs are handed out above. Each answers none, "unknown", when its statement
    // cannot be prepared or its step fails (13006): a failed read is never taken for an empty
    // table, and no ID may be handed out from it (the manager reads again, or starts above the
    // clock's floor).
    // The highest integer of the table's rmq_id column, 0 when it holds none.
    std::optional<int64_t> queryHighestRmqId();
    // The highest integer record of lastrmqid (0 when it holds none), or the floor the open could
    // not write in the place of a lost record, whichever is higher.
    std::optional<int64_t> queryLastRmqId();
    // Writes the record (the row of _id 1) as the larger of `rmqId` and the highest integer record
    // lastrmqid holds, in the statement itself: the record never moves down, whatever a caller
    // read before. False (13006) when the statement fails or changes no row (a trigger that
    // ignores it): a record not written is never answered as written.
    [[nodiscard]] bool updateLastOutgoingRmqId(int64_t rmqId);
    // Records `rmqId` as the last ID (as updateLastOutgoingRmqId writes it: never below the
    // record) in one transaction whose commit waits for the disk (synchronous=FULL for it alone,
    // the connection's own level back after it), then copies the log into the file: a power cut
    // keeps the record, and no cut of the log that later commits grow can take it back. The one
    // way down is the used-up sequence's (VEDMessagingRmqManager.h): with `replacingUsedUpMark`,
    // the records at or above kVEDMessagingLargestRmqId are deleted in the same transaction
    // first, and no other. True once the commit reached the disk; false when it did not (13006),
    // the record then not to be relied on. A copy that cannot be made (another process reading)
    // leaves the record in the log, already synced.
    [[nodiscard]] bool recordLastRmqIdDurably(int64_t rmqId, bool replacingUsedUpMark = false);
    // Deletes the upstream rows of the IDs (0 and repeats harmless), found by the ID's index, in
    // statements of at most 100; answers the rows deleted as deleteMessagesFromTable does.
    int deleteOutgoingRmqMessagesWithIds(const std::vector<int64_t>& rmqIds);

    // The first row set aside that waits for a new ID, of a key above `after` when given; none
    // when no row waits. Going from each row answered to the next ends after every row once,
    // whatever becomes of their marks.
    std::optional<VEDMessagingDamagedRmqRow> damagedRowAwaitingId(std::optional<int64_t> after);
    // In one transaction: stores the message's new bytes as an upstream row of the new ID and
    // notes that ID as where the set-aside row went, and every other waiting one with the
    // same type and bytes (copies of it). False, nothing changed, when it cannot, or no row
    // took the note.
    [[nodiscard]] bool keepDamagedRow(int64_t row, int64_t rmqId, int8_t tag, const foundation::Data& data);
    // Notes that the set-aside row holds no message that can be sent (kept_as 0); false when
    // no row took the note.
    [[nodiscard]] bool keepDamagedRowAsideOnly(int64_t row);

    // Downstream IDs, answered in SQLite's text order ("10" before "9"). A failed reading (13006)
    // answers the IDs read before it: the others stay stored, confirmed at a later reading.
    [[nodiscard]] bool saveUnackedS2dMessageWithRmqId(const std::string& rmqId);
    std::vector<std::string> unackedS2dRmqIds();

    // Deletes the rows of s2dRmqIds_1 or incomingSyncMessages (another table is a programming
    // error) whose rmq_id is one of the texts, in statements of at most 100 IDs. Answers the
    // rows deleted: 0 when a statement cannot be prepared, the batches before a failed one.
    int deleteMessagesFromTable(const std::string& tableName, const std::vector<std::string>& rmqIds);

    // Duplicate-suppression records. Errors are of "com.vazuru.raz" with SQLite's code and
    // {"error": a fixed text}: always for the purge, only for a failed prepare otherwise. A lookup
    // that cannot read (13006) answers none: the message is taken as not seen and delivered, as
    // a message may be twice but must never be dropped for a record that was not read.
    std::optional<VEDMessagingPersistentSyncMessage> querySyncMessageWithRmqID(const std::string& rmqID);
    bool deleteSyncMessageWithRmqID(const std::string& rmqID);
    int deleteExpiredOrFinishedSyncMessages(foundation::Error* error);
    [[nodiscard]] bool saveSyncMessageWithRmqID(const std::string& rmqID, int64_t expirationTime, bool apnsReceived,
                                                bool mcsReceived, foundation::Error* error);
    [[nodiscard]] bool updateSyncMessageViaAPNSWithRmqID(const std::string& rmqID, foundation::Error* error);
    [[nodiscard]] bool updateSyncMessageViaMCSWithRmqID(const std::string& rmqID, foundation::Error* error);
    // `column` is "apns_recv" or "mcs_recv"; true when the statement ran, row or no row.
    [[nodiscard]] bool updateSyncMessageWithRmqID(const std::string& rmqID, const std::string& column, bool value,
                                                  foundation::Error* error);

    std::string lastErrorMessage() const;
    int lastErrorCode() const;

    // Copies the log into the file and empties it (the application's termination does it).
    void foldLog();

    // Runs the open's steps on the existing file again where they could not all run to their end
    // (see Failures); nothing once they did, or for a file this open made.
    void finishOpeningChecks();

private:
    bool moveToApplicationSupportSubDirectory(const std::string& subDirectoryName);
    bool doesFileExistInDirectory(VEDMessagingRmqDirectory directory) const;
    void openDatabase(const std::string& databaseName);
    // Read-write and create only: the platform's no-file-protection flag has no meaning to
    // Debian's SQLite, which has no data-protection classes.
    static constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Opens the connection in the order sqlite::openInOrder keeps, with the store's `steps`;
    // logs 13007 (new file) or 13008 (existing) when it cannot be opened.
    bool openConnection(const std::string& path, bool existing, const sqlite::OpeningSteps& steps);
    // Opens the file that is there through sqlite::openWithTries and decides what becomes of it
    // (see Damage and Failures; VEDMessagingRmq2StoreOpening.cpp). True when it was set aside and
    // the connection is open on a new file in its place, which the caller makes; false when the
    // file serves, checked, or nothing does. A file whose reads keep failing has its readable
    // rows kept (keepReadableRows) where `keepRowsThatRead`, else is set aside.
    bool openExistingFile(const std::string& path, bool keepRowsThatRead = true);
    // The rows that read of the file at `path` (its reads keep failing, as `reason` says) copied
    // into readableRowsPath(path), said (13011), the file set aside and the copy moved into its
    // place (see Reads; VEDMessagingRmq2StoreReadableRows.cpp): true once it is there; false, the
    // file left as it is or the copy beside it, when a step failed (said).
    bool keepReadableRows(const std::string& path, const std::string& reason);
    // Moves the copy into the place of the file set aside; false with 13026 when it cannot.
    bool moveReadableRowsInPlace(const std::string& path);
    // At the open, before the file is looked at: a copy a kill left is removed where the file is
    // still there, else put in its place. False when it is there and cannot be.
    bool finishKeepingReadableRows(const std::string& path);
    static std::string readableRowsPath(const std::string& path);
    // Why the open file cannot serve as the store (it does not read as a database, or has
    // no upstream table of the expected shape); nothing when it can, or cannot be told, and then
    // *readThrough says whether its reads answered. The connection's first read.
    std::optional<std::string> damageOfOpenFile(bool* readThrough);
    // Closes the connection and moves the file aside with its journals, saying why: 13011 for a
    // damaged file, 13021 (moved) or 13022 (not moved) for one SQLite refuses.
    bool setFileAside(const std::string& path, const std::string& reason, bool refused);
    // Runs the table's CREATE statement; false, with 13010, when it fails.
    bool createTableWithName(const std::string& tableName, const std::string& command);
    // The open's steps on an existing file that proved sound: the tables it lacks, the checks
    // below, the index. False when one of them could not run to its end (a statement failed),
    // whatever the others did: they are owed (finishOpeningChecks).
    bool checkExistingFile(const std::string& path);
    // The checks of an existing file's shape and IDs (VEDMessagingRmq2StoreChecks.cpp); the
    // rebuild drops the file's triggers first. Each answers false when a statement of its failed,
    // true when it ran to its end, whatever it found.
    bool rebuildMisshapenTables(const std::string& path);
    bool dropTriggers(const std::string& path);
    bool setAsideUnusableUpstreamRows(const std::string& path);
    bool dropUnusableLastIds(const std::string& path);
    // Runs the statement text; on failure logs 13006.
    [[nodiscard]] bool execute(const std::string& sql) const;
    // Prepares, binds, steps once to its end and finalises; on failure logs 13006.
    [[nodiscard]] bool run(const std::string& sql, const std::function<bool(sqlite3_stmt*)>& bind) const;
    // The work between BEGIN IMMEDIATE and COMMIT; rolled back when either fails.
    [[nodiscard]] bool inTransaction(const std::function<bool()>& work) const;
    // deleteMessagesFromTable's batches, with the binding of the ID at an index to a placeholder.
    int deleteRowsWithIds(const std::string& tableName, size_t count,
                          const std::function<bool(sqlite3_stmt*, int placeholder, size_t index)>& bind);
    // The index of outgoingRmqMessages' IDs, made when absent (false, with 13006, when it cannot be).
    bool indexUpstreamIds();
    static void readOutgoingRows(sqlite3_stmt* statement,
                                 const std::function<void(int64_t, int8_t, const foundation::Data&)>& handler);
    bool dropTableWithName(const std::string& tableName);
    bool updateDbWithStringRmqID();
    void removeDatabase();
    void logError() const;
    // Prepares the whole text; on failure logs 13006 and answers null.
    sqlite3_stmt* prepare(const std::string& sql) const;
    // The first column of the statement's first row as an integer, 0 without a row; none, with
    // 13006, when it cannot be prepared or its step fails.
    std::optional<int64_t> readFirstInteger(const std::string& sql) const;
    void logErrorAndFinalizeStatement(sqlite3_stmt* statement) const;

    sqlite3* database_ = nullptr;
    std::string databaseName_;
    // The floor from the clock that a lost record was to be replaced by when the disk refused it
    // (0: none): held as the record until one above it is written.
    int64_t floorNotRecorded_ = 0;
    // The open's steps on the existing file could not all run to their end (finishOpeningChecks).
    bool checksOwed_ = false;
    // Why the last-ID record is taken for lost whatever it holds (the commits of a log that could
    // not be read may have held a higher one), until the floor from the clock took its place.
    std::optional<std::string> recordLost_;
    VEDMessagingRmqDirectory currentDirectory_ = VEDMessagingRmqDirectoryApplicationSupport;
    foundation::NotificationCenter::ObserverToken terminationObserver_ = 0;
};
