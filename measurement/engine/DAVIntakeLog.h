#pragma once
// DAVIntakeLog: the measurement intake's log, in the app container beside the measurement
// database. Every call of the public interface that hands the engine an event or a user
// property appends one record (DAVIntakeRecord.h) before it returns; the engine stores what
// it is handed and records in the same SQLite transaction how far in the log it got
// (DAVDatabase's intake position). A process killed at any point thus leaves behind, in the
// log, every returned call whose result is not in the tables, and the next set-up takes those
// in, in order, before anything new. Appends are not flushed: the kernel keeps what was
// written when the process dies; a power loss may lose the last moments, as the database's
// own log may.
//
// Files: each process appends to a file of its own, "intake-<generation>.log" in
// <Application Support>/Vazuru/Measurement; the generation is a number above every earlier
// file's, by its name and by its header, and above the generation every wipe-out's mark on disk
// names ("intake-wipe.mark", below, and the logs line of the database's wipe-out mark,
// DAVWipeout.h): the process's clock in nanoseconds, or one more than the highest of those, so
// that a clock set back never numbers a file where a wipe-out under way takes it for one of
// before it. Once the set-up has read the position the database holds, it is above that
// position's too (moveAbove).
//
// No file is numbered at or above kGenerationLimit (2^63), whatever the clock says: the database
// keeps a position as a signed 64-bit number. The clock's part stops at kMostClockGeneration
// (2^62), so one more per start never gets there; where no number below the limit is left (a
// made container), the open fails, and a rotation or moveAbove leaves the file as it is. Files
// an earlier version numbered at or above the limit (by its header's number, or its name's
// without a good header; its clock read past 2262) are out of range: they are the newest of
// their container, so this file is numbered above the others and the marks plus as many as they
// are, and the take-in brings them into the numbers left free below it (bringIntoRange) before
// it reads any. A mark out of range counts in no number: this file lies below it, as a wipe-out
// under way keeps it (discardForWipeOut).
//
// The files
// of earlier processes are the engine's to take in (earlierFiles, read through EarlierFile)
// and to remove once their records are in the tables; how many starts found one unreadable is
// kept beside them ("intake-unreadable.starts", DAVIntakeUnreadableLogs.h). A file is a header
// and records, every number little-endian:
//
//   header:  "DAVINTK3" (8 bytes), generation (8), floor (8), records written (8), the
//            container's identity (16), CRC-32 of all the bytes before it (4)
//   record:  payload length (4, at most kMostRecordBytes), CRC-32 of number, kind and payload
//            (4), number (4), kind (1, DAVIntakeRecordKind), payload (the record's bytes)
//
// A record's number is its place in the file, from 1 (its low 32 bits): the count of records
// written, one more at each append. It is what lets a reading past bytes that cannot be read
// tell how many records they held, and take no bytes inside a record for one
// (DAVIntakeLogReader.h).
//
// Files of the earlier formats are still read: "DAVINTK2", the same header, whose records have no
// number (length, CRC-32 of kind and payload, kind, payload); and "DAVINTK1", whose header names
// the container by its root folder instead of the identity and the count ("DAVINTK1", generation,
// floor, the root folder as a length of 4 bytes and its bytes, CRC-32), read where the root folder
// is the container's, with records as in "DAVINTK2".
//
// The identity is 16 random bytes kept in the container itself ("intake-container.id" beside
// the files, made at the first open, made anew when it is missing, a regular file of another
// size or all zeros, as no identity is), so a container moved or copied to another folder (a
// restore, a new install location) keeps its pending calls, while a file of another container is
// still refused. One made anew while log files were there says the container's identity was
// lost (identityLost): its earlier files then read as another container's, and are counted as
// the calls of a lost identity. One whose reads keep failing (an I/O error, read again first) is
// written again, which takes the bad spot out of it: with the identity the headers of the
// earlier files agree on, or, where none tells it, a new one (identityLost, where files are
// there), so that a failing sector never turns the log off. An identity file that is there but
// cannot be read for another reason (a folder, a pipe or a link of its name, too many open files,
// no permission) fails the open instead: a new identity would make every earlier file read as
// another container's, and go; they wait for a later start. So does a write of the identity that
// fails, which leaves the file as it was, as a kill before its rename does.
//
// A record's position is its file's generation and the offset just past it; positions
// order by generation, then offset. The floor is an offset: records that end at or before
// it were dropped on purpose (a reset of the analytics data, a wipe-out, events logged
// while collection was off) and are never taken in. The count of records written is what
// makes a cut of the file's tail, which takes the records themselves along, countable: it
// is kept in the header at each rewrite of it (setFloor, moveAbove, and keepCount after each
// commit of the engine), never by an append, which stays one write; so it may lag the
// records a kill left by those appended since. Rewriting the header is one write of it. The
// live file is written and read back through the one descriptor the log holds: its name
// removed, or its mode changed, under a running process, the process still takes in every
// record, and once all are taken in appends go on in a new file (a kill before then loses
// those not yet stored).
//
// Reading (parse, EarlierFile, recordsAfter) is DAVIntakeLogReader.h's: what a read that fails,
// damage, a torn tail or zeros cost, and where the reading goes on.
//
// A wipe-out for a new app ID removes the earlier processes' files (they may hold the old
// app's calls) before the new identity is on disk; a kill between leaves the old identity, and
// the next set-up wipes out again. The files of the process killed, and of any later one, hold
// the new app's calls, so that wipe-out must keep them: "intake-wipe.mark" beside the files
// holds the lowest generation whose files a wipe-out under way keeps, and the app IDs they were
// logged for, written before any file goes (discardForWipeOut) and removed once the identity
// is kept (wipeOutKept). Its bytes: the generation (8), then the app IDs as text, the DOZ one, a
// newline and the DiRud one (printable, at most kMostAppIDBytes each, either empty for none).
// A mark of 8 bytes (as earlier versions wrote it) names no app IDs: its files are kept for
// whichever app wipes out again. Files below a standing mark are of before its wipe-out.
// A mark whose reads keep failing (a bad sector; read again first) tells neither, and nothing
// else on disk tells which app the files above it were logged for (the database's wipe-out mark
// keeps the app ID before the wipe-out, not the one after): the next wipe-out takes none of the
// earlier files for its app, counts their calls lost, and writes the mark again in its place
// (discardForWipeOut, as for another app's mark), which takes the bad spot out of it.
// A wipe-out for a new app ID whose mark cannot be written (a nearly full disk: the last block
// of this file still has room, a new small file gets none) leaves this file unnamed while the
// old app's identity is still the one on disk, and a start of the old app would take in what
// it holds as its own. So from then on appends answer nothing, as on a full disk (the calls
// wait in memory, DAVIntakeFront.h), until the mark is written (markWipeOutAgain, tried before
// each try to keep the new identity) or the identity is kept (wipeOutKept). A kill meanwhile
// loses those calls and never hands them to another app. What remains: until the mark is
// written, records appended before the set-up reached the wipe-out (calls made between the
// start and the set-up) lie in this file unnamed, and after a kill a start of the old app takes
// them in under its app ID.
//
// Ownership: the log holds the container's lock (foundation::ContainerLock) while it is
// open, so a second process on the same container gets no log (open answers null with the
// lock's error, "container <root> is in use by process <pid>") instead of interleaving its
// records with the owner's; in one process every holder of the lock shares it.
//
// Threads: append, setFloor, keepCount, rotateIfConsumed, moveAbove, bringIntoRange, storedForm,
// recordsAfter, discardForWipeOut, markWipeOutAgain and wipeOutKept from any thread (one mutex orders them,
// and an append is one write(2)); parse is pure.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/engine/DAVIntakeRecord.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ContainerLock.h"
#include "platform/foundation/RegularFile.h"

class DAVIntakeLog {
public:
    static constexpr uint32_t kMostRecordBytes = 16 * 1024 * 1024;
    static constexpr uint64_t kRecordHeaderBytes = 13;  // length, checksum, number, kind (as written now)

    struct Position {
        uint64_t generation = 0;
        uint64_t offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct Record {
        DAVIntakeRecordKind kind;
        std::string bytes;
        Position end;
    };
    // Whose a file is: the container's identity, and its root folder (for the older format).
    struct Owner {
        std::string identity;
        std::string root;
    };
    // What a file's bytes hold.
    struct Contents {
        bool hasHeader = false;  // a header of the owner's
        bool foreign = false;    // another container's good header: its records past the settled point dropped
        uint64_t generation = 0;
        uint64_t floor = 0;
        uint64_t headerSize = 0;
        uint64_t recordsKept = 0;     // records written, as the header last kept it (0 in the older format)
        std::vector<Record> records;  // the good ones, in order, past the floor
        uint64_t goodEnd = 0;         // the offset past the last good record, or the settled point read on from
        uint64_t goodRecords = 0;     // from the header on, those before the floor too (not those passed over)
        uint64_t droppedRecords = 0;  // the fewest the damage and what is behind it held
        uint64_t droppedBytes = 0;
        uint64_t unframedBytes = 0;     // after the last whole record, framing no record: no call (above)
        uint64_t zeroedBytes = 0;       // after the last whole record, zeros to the end: calls may have been lost
        bool passedOverDamage = false;  // damage before the settled point passed over: goodRecords leaves out
                                        // what lay between, so recordsKept tells nothing
        bool numbered = false;          // its records carry their numbers (the format written now)
        // Where the reads of an EarlierFile last stopped past the settled point (0: nowhere): the
        // first byte of the sector that cannot be read; then what those bytes cost: the bytes from
        // the last good record's end to the next record found past them (DAVIntakeLogReader.h), or
        // to the end where none is, and the records in them: exactly, by the numbers, where
        // `unreadableCounted`, else one (the record they cut; how many more is not known).
        uint64_t unreadableFrom = 0;
        uint64_t unreadableBytes = 0;
        uint64_t unreadableRecords = 0;
        bool unreadableCounted = false;
        bool recordPastUnreadable = false;  // a record was found past them: readOnPastUnreadable goes on there
        // In all, the records of the stretches the reading went on past (readOnPastUnreadable), and
        // whether any of them was not counted: the count the header keeps then tells nothing.
        uint64_t passedUnreadableRecords = 0;
        bool passedUncountedUnreadable = false;
    };
    // The app IDs a wipe-out leads to, as the engine keeps them; an empty one is none.
    struct AppIDs {
        std::string fromDOZ;
        std::string fromDiRud;
        bool operator==(const AppIDs&) const = default;
    };
    static constexpr size_t kMostAppIDBytes = 256;
    // What "intake-wipe.mark" holds (above).
    struct WipeOutMark {
        uint64_t generation = 0;
        std::optional<AppIDs> appIDs;  // none in a mark of 8 bytes
        bool operator==(const WipeOutMark&) const = default;
    };
    // A mark's bytes, read (nothing for bytes no mark holds) and written.
    static std::optional<WipeOutMark> parseWipeOutMark(std::string_view bytes);
    static std::string wipeOutMarkBytes(const WipeOutMark& mark);

    // `settled`, when of the file's generation, is the position the database holds in it.
    static Contents parse(std::string_view bytes, const Owner& owner, Position settled);
    static Contents parse(std::string_view bytes, const Owner& owner) { return parse(bytes, owner, Position()); }

    // An earlier process's file, read a window at a time, never whole: the same contents as
    // parse gives, the records handed out a few at a time. One thread at a time.
    class EarlierFile {
    public:
        using Refusal = foundation::RegularFile::Refusal;
        // Opened as a regular file only: a link is not followed and a pipe never blocks. Null,
        // with why (and the system's reason in `error`), otherwise, and Unreadable where the
        // bytes of its header cannot be read, read again too (not taken for a file without one).
        static std::unique_ptr<EarlierFile> open(const std::string& path, const Owner& owner, Position settled,
                                                 Refusal* refusal, std::string* error);
        ~EarlierFile();
        // The header's fields, and the counts once next() answered nothing.
        const Contents& contents() const { return contents_; }
        // Up to `most` of the next good records past the floor, in order; none at the end or
        // at damage, once the rest was counted.
        std::vector<Record> next(size_t most);
        // The system's error where a read of the file still failed once read again
        // (DAVIntakeLogReader.h): next() stopped there, and what lies past it was counted as
        // Contents says; 0 for none.
        int readError() const;
        // After next() stopped at bytes that cannot be read: the reading goes on at the record found
        // past them, which next() gives, and readError() is 0 again. False where none was found.
        bool readOnPastUnreadable();

    private:
        struct Scan;
        EarlierFile(foundation::RegularFile file, const Owner& owner, Position settled);
        std::unique_ptr<Scan> scan_;
        Contents contents_;
    };

    // No file is numbered at or above it (above).
    static constexpr uint64_t kGenerationLimit = uint64_t(1) << 63;
    // The most a new file's number takes from the clock (above).
    static constexpr uint64_t kMostClockGeneration = uint64_t(1) << 62;

    // Whether a log could hold the position, as a database read from outside may say anything:
    // none ({0, 0}), or a generation and an offset past a header, each below 2^63 (the
    // database keeps them as signed numbers).
    static bool canHold(Position position);

    // The log of the container whose root folder is `containerRoot`, with a new file of its
    // own; null, with the reason, when the container is another process's, its identity, its
    // folder's list of files or a wipe-out's mark cannot be read for a cause other than a bad
    // spot (a list cut short or a mark passed over could number this file below one of them), no
    // number is left (above) or the file cannot be made. A mark whose reads keep failing (above)
    // stops no open.
    static std::shared_ptr<DAVIntakeLog> open(const std::string& containerRoot, std::string* error);
    // The process's log, of the app container (foundation::Container), opened at the first
    // call; null when it cannot be, the reason logged once (23200). Any thread.
    static std::shared_ptr<DAVIntakeLog> shared();
    // Test-only: the next shared() opens the log of the container installed then.
    static void resetSharedForTesting();

    // Calls that wait in memory only (no log: 23200; appends that fail: a full disk, a wipe-out's
    // mark not yet written) are lost to a kill. So the first such call of a process leaves a mark
    // beside the logs, "intake-in-memory.mark" (an empty file: a full disk has room for its name,
    // most often), which a normal end removes (endsWithNoCallInMemory, once what waited was stored
    // or counted lost, 23210) and the next start that finds it says (earlierCallsInMemoryOnly;
    // then forgetEarlierCallsInMemoryOnly) before it goes: a kill before then says it again. A
    // process without a log leaves it only where the container is not another process's, and then
    // holds the container's lock for its life, so that no start of another process takes the mark
    // for that of a process that was killed. A mark that cannot be made leaves nothing to say.
    // Any thread.
    void callsWaitInMemoryOnly();
    static void endsWithNoCallInMemory();
    // The mark of an earlier process was there at open, and still is.
    bool earlierCallsInMemoryOnly() const;
    // It goes, but where this process left one of its own since.
    void forgetEarlierCallsInMemoryOnly();
    ~DAVIntakeLog();
    DAVIntakeLog(const DAVIntakeLog&) = delete;
    DAVIntakeLog& operator=(const DAVIntakeLog&) = delete;

    // Appends one record: its position, or nothing when the write failed (a full disk), after
    // which the file ends as before it, or while a new app ID's wipe-out mark waits to be written
    // (discardForWipeOut).
    [[nodiscard]] std::optional<Position> append(DAVIntakeRecordKind kind, std::string_view bytes) EXCLUDES(mutex_);
    // The files of earlier processes, by generation, as found at open (under their new names
    // once brought into range).
    std::vector<std::string> earlierFiles() const EXCLUDES(mutex_);
    // Whether files of earlier processes are to be brought into range (above), or one whose
    // renumbering was cut short is to be finished.
    bool hasFilesOutOfRange() const EXCLUDES(mutex_);
    // What bringIntoRange did with a file: renumbered from one name to another, or removed (`to`
    // empty) as taken in whole.
    struct Renumbering {
        std::string from;
        std::string to;
    };
    // The take-in's first step, once `stored` (the position the database holds, bit for bit) is
    // read and no wipe-out's mark stands (a mark above them would take them, renumbered, for files
    // of before it): every earlier file out of range, oldest first, is numbered above the files in
    // range and above `stored` where that is in range, below this file (numbered above them first
    // where it is not, as moveAbove does). Its header first (its number and, where `stored` names
    // it, its floor raised to `stored`'s offset, so that what was taken in from it stays settled
    // whatever the database holds later), then its name; a file whose header is in range and whose
    // name is not is such a renumbering cut short, and is renamed to its header's number. Where
    // `stored` is out of range and names one of them (it is exact), the files below that one were
    // taken in whole, and go first. `storedSettles`: `stored` is out of range, and taken as none it
    // takes nothing in again, as it names one of them or every earlier file lies above it (at this
    // try or an earlier one of this process). A file that cannot be read
    // keeps its number (a later start brings it in). False, with the reason, when a file could not be removed,
    // rewritten or renamed, or no number is left: the rest waits for the next try, and a kill
    // anywhere leaves files that read as before or as renumbered. `done` says each step taken.
    [[nodiscard]] bool bringIntoRange(Position stored, std::vector<Renumbering>* done, bool* storedSettles,
                                      std::string* error) EXCLUDES(mutex_);
    // Whether the process that wrote a position of `generation` left a file of the log: a file
    // found at open (earlierFiles, those that cannot be read too) of that generation or a later
    // one, by its name or by its header (a file numbered above a position whose rename failed),
    // or, for a position of this log's own, its own file (this log numbers its files from the
    // generation of the first it started up to the current one's).
    bool writerLeftFile(uint64_t generation) const EXCLUDES(mutex_);
    // Whether `stored` (the position the database holds) shows every call of the earlier file at
    // `path` taken in, or the file holds none, whatever its bytes (its header may not read): a
    // regular file no larger than a header; one of `stored`'s generation by its name whose size
    // `stored`'s offset reaches; or one named below that generation while a file named at or above
    // it is there (the position's writer left one: a file numbered above a position under its old
    // name, its rename failed, is of the position's generation though named below it).
    bool showsTakenIn(const std::string& path, Position stored) const EXCLUDES(mutex_);
    // Records of this log's own file at or before `position` are never taken in again.
    void setFloor(Position position) EXCLUDES(mutex_);
    // Once `durable` (the position the database holds) is the end of this log's file and
    // the file holds at least `leastBytes` of records (or its name is gone), appends go on in
    // a new file and the old one goes (unless no number below kGenerationLimit is left: the
    // appends then go on in this one). Either file alone, as a kill may leave them, reads
    // correctly.
    void rotateIfConsumed(Position durable, uint64_t leastBytes) EXCLUDES(mutex_);
    // The database holds a position of `generation` (the clock was set back, and no later file
    // was left to count from): unless this log's file is numbered above it already, the file
    // is numbered above it, with its records and their offsets, before anything is committed:
    // otherwise a kill would leave records that read as taken in. Its header goes first, then
    // its name: a kill between leaves the old name, a file whose records read above the
    // position. The positions this log answers stay as they were (they order as before);
    // storedForm gives the one to write in the database. False when the file could not be
    // numbered so: no generation below kGenerationLimit is above that one, or the header's write failed (the records
    // then read as before), or the rename failed (the header holds, and the file, under its old
    // name, reads, and storedForm answers, as numbered above).
    [[nodiscard]] bool moveAbove(uint64_t generation) EXCLUDES(mutex_);
    // The position, of this log's, as the database keeps it: its file's number on the disk.
    Position storedForm(Position position) const EXCLUDES(mutex_);
    Position end() const EXCLUDES(mutex_);
    // Up to `most` records of this log's own file that end after `after` (all of them when
    // `after` is of an earlier generation) and at or before `upTo`, read back from the file, in
    // order; none when `after` is of a later one or the file cannot be read. They are read
    // through the descriptor the log writes with, never through the file's name.
    std::vector<Record> recordsAfter(Position after, size_t most, Position upTo = {UINT64_MAX, UINT64_MAX}) const
        EXCLUDES(mutex_);
    const Owner& owner() const { return owner_; }
    // The folder of the container's logs.
    const std::string& folder() const { return folder_; }
    // The identity was made anew while log files were there (above): theirs was this container's.
    bool identityLost() const { return identityLost_; }
    // A wipe-out for `appIDs`: the earlier files below the wipe-out's mark go, the mark written
    // first (above): the generation this file's name says, or a lower one a killed wipe-out left
    // where `markedFilesAreTheirs` (its files were logged for these app IDs, or it names none).
    // False, with the reason, when the mark could not be written; the files below it go all the
    // same, and a mark of other app IDs (or one whose reads kept failing) then goes after them, so
    // that it never takes this file for theirs. Then, for a `newAppID` (the identity on disk is
    // another app's) where no mark of app IDs standing names this file, appends answer nothing
    // until markWipeOutAgain writes it or wipeOutKept (above). `removed` (when given) says whether
    // every one of them went (removeEarlierFiles).
    [[nodiscard]] bool discardForWipeOut(const AppIDs& appIDs, bool markedFilesAreTheirs, bool newAppID,
                                         std::string* error, bool* removed = nullptr) EXCLUDES(mutex_);
    // The mark discardForWipeOut could not write, written now: appends go on. True once none
    // waits (written now or before, or none was due).
    bool markWipeOutAgain() EXCLUDES(mutex_);
    // The generation this log's file is named by: every earlier process's file is named below it,
    // and every file of this process's or a later one's at or above it.
    uint64_t namedGeneration() const EXCLUDES(mutex_);

    // By their files, whether or not this process has a log (a full disk may keep it shut): a
    // wipe-out or a reset takes the earlier processes' files with the data they belong to.
    // Under the container's lock (shared with this process's log, if any); another process's
    // container is not touched. The files of the container at `containerRoot` named below
    // `generation`, but the one named `except` (this process's own), are removed, and where
    // `generation` is in range and at or above `except`, those named out of range too (every earlier process's
    // file is of before this one's); false, with the first reason, when one stays (a file already
    // gone is no failure), the folder cannot be listed or the lock cannot be had.
    [[nodiscard]] static bool removeEarlierFiles(const std::string& containerRoot, uint64_t generation,
                                                 std::optional<uint64_t> except, std::string* error);
    // The generation just above every file of the container's log now in range (by name; 1 when
    // there is none), plus as many as are named out of range (as open leaves numbers free for
    // them), whatever the clock says: the files below it are exactly those of the processes
    // before in range, and a later process numbers its own file above it (above every mark naming
    // it). Where the folder cannot be listed, the clock's number (a removal by it then fails and is
    // tried again). Nothing when the container is another process's.
    static std::optional<uint64_t> generationAboveFiles(const std::string& containerRoot);
    // The files of the container's log named at or above `generation`, but the one named
    // `except`, by generation.
    static std::vector<std::string> filesFrom(const std::string& containerRoot, uint64_t generation,
                                              std::optional<uint64_t> except);
    // The mark of a wipe-out under way ("intake-wipe.mark"), if one is marked and reads as one
    // (bytes no mark holds: none). `unreadable`: one is there whose reads keep failing (above),
    // what it held not known. False, with the reason, when one is there but cannot be read for
    // another cause.
    [[nodiscard]] static bool wipeOutMark(const std::string& containerRoot, std::optional<WipeOutMark>& mark,
                                          bool& unreadable, std::string* error);
    // The mark goes, whatever it holds, for a process without a log of its own once the files it
    // named went.
    static void removeWipeOutMark(const std::string& containerRoot);
    // The identity a wipe-out leads to is on disk, or no wipe-out was due: the mark goes, so a
    // later wipe-out keeps nothing of what it finds, and one that could not be written is no
    // longer due (appends go on).
    void wipeOutKept() EXCLUDES(mutex_);
    // The header keeps the count of the records written so far (above); after each commit of
    // the engine.
    void keepCount() EXCLUDES(mutex_);
    // Test-only: while set, every append fails as on a full disk; the file stays as it is.
    void failAppendsForTesting(bool fail) EXCLUDES(mutex_);

private:
    struct OpenFile;
    DAVIntakeLog(std::shared_ptr<foundation::ContainerLock> lock, std::string folder, Owner owner);
    // A new file of the generation for the appends to come; on failure the old one stays.
    [[nodiscard]] bool startFile(uint64_t generation, std::string* error) REQUIRES(mutex_);
    [[nodiscard]] bool writeHeader() REQUIRES(mutex_);
    // moveAbove's work.
    [[nodiscard]] bool moveFileAbove(uint64_t generation) REQUIRES(mutex_);
    // "intake-wipe.mark" holds `mark`, or (false) the reason it does not.
    [[nodiscard]] bool writeWipeOutMark(const WipeOutMark& mark, std::string* error) REQUIRES(mutex_);

    const std::shared_ptr<foundation::ContainerLock> lock_;
    const std::string folder_;
    const Owner owner_;
    bool identityLost_ = false;
    bool inMemoryMarkFound_ = false;  // an earlier process's, at open
    std::vector<std::string> earlierFiles_ GUARDED_BY(mutex_);
    bool numberingOwed_ GUARDED_BY(mutex_) = false;                // bringIntoRange has files to bring in
    std::optional<Position> settlingPosition_ GUARDED_BY(mutex_);  // out of range, settled by bringIntoRange
    std::optional<WipeOutMark> wipeOutMark_ GUARDED_BY(mutex_);    // as found at open, or as written since
    bool wipeOutMarkUnreadable_ GUARDED_BY(mutex_) = false;        // one found at open whose reads kept failing
    std::optional<uint64_t> highestEarlier_;                       // of earlierFiles_, by name or header
    uint64_t firstGeneration_ = 0;                                 // of the first file of its own
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<const OpenFile> file_ GUARDED_BY(mutex_);
    std::string path_ GUARDED_BY(mutex_);
    uint64_t generation_ GUARDED_BY(mutex_) = 0;      // of the positions answered
    uint64_t fileGeneration_ GUARDED_BY(mutex_) = 0;  // of the file's name and header
    uint64_t floor_ GUARDED_BY(mutex_) = 0;
    uint64_t end_ GUARDED_BY(mutex_) = 0;
    uint64_t count_ GUARDED_BY(mutex_) = 0;  // records written to the file
    uint64_t countInHeader_ GUARDED_BY(mutex_) = 0;
    bool failingAppends_ GUARDED_BY(mutex_) = false;
    // A new app ID's wipe-out mark not yet written: while it waits, appends answer nothing.
    std::optional<WipeOutMark> unwrittenMark_ GUARDED_BY(mutex_);
};

// The generation a log file's name says; nothing for another name.
std::optional<uint64_t> DAVIntakeLogGeneration(std::string_view fileName);
