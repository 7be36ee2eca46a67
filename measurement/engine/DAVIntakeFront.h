#pragma once
// DAVIntakeFront: the intake's way in on the worker queue. Every event the engine takes in
// passes the front checks on its way to the write (DAVEventIntake); the logged work the
// analytics layer hands on (calls the intake log took, DAVIntakeLog.h) comes in runs that
// share one commit of the database's group (DAVSqliteStore.h) with the log's position
// (DAVIntakeProgress.h); the logs that earlier processes left are taken in at set-up. The
// enable switch, session starts, user properties and the upload schedule stay the engine's: it
// hands the front those steps (EngineSteps), which run only from within the front's own calls.
//
// Order: logged calls and skipped records reach the worker queue in call order, each queued
// as logged work (kDAVLoggedWorkKind), a call's events together, packed while they wait
// (DAVPackedEvent.h): the worker gets equal events, not the ones given. A call's events are
// taken in, or taken from the log again, together, never some of them from memory and the
// rest from the log. A run stores the logged work queued right behind its first call (at most
// 64 blocks) under one commit, with the position of the last record taken in; any other block
// queued behind them ends the run and finds them stored. The upload schedule reads what the
// run stored before its commit, inside the group's transaction. Where no group can be
// (disabled, no database) a logged call is taken in alone.
//
// A failed commit (a full disk), a group that cannot begin (another connection writing), or a
// position that cannot be written (23204: the run is then rolled back, so that no record is
// kept without its position), leaves its records in the log: the progress then owes them, and the next runs take them
// from the log again, in order, a run at a time, one at once after a run that stored some and one a second after a run
// that did not, until it caught up. The run's calls that the log did not take (a full disk)
// are lost with it: 23210 counts them; where the group could not begin, they wait in memory
// for the next run instead. Such a call is one of every kind the intake takes and stores: its
// events, or a user property it sets or removes (logUserProperty); they wait, are stored and
// are counted here alike. (A reset is no such call: it is made at once, and what keeps it for
// good is its wipe-out's mark, DAVWipeout.h.) A retry takes from the log only records handed to the
// worker already: a record the layer has yet to hand on is taken in when it is.
//
// So does a database that a reset could not make again (a full disk, DAVDatabase::reset): the
// records handed meanwhile are owed, never settled, and the database is made again at a run, at
// most once a second (the retry's runs among them), and at once when the log takes a call again
// after calls it could not take (room again), after which the owed records are stored; a kill
// before leaves them to the next start, and a normal end tries once more (processEnds). Calls
// the log did not take wait in memory (at most kMostCallsHeldWithoutDatabase, those beyond
// counted lost: 23210) and go first into the run that finds the database again. And so does
// a wipe-out of this process's not yet kept for good (EngineSteps::keepWipeOut, asked before
// each run, at most once a second while it is not, at once when the log takes calls again): a
// later start would wipe out again what it stored, so the calls the log did not take wait in
// memory meanwhile too, and a normal end tries to keep it once more before it stores them. The
// take-in of earlier logs waits for it too. A set-up that failed (EngineSteps::setUpFailed:
// the engine disabled, or about to be, with collection on) stores nothing, and drops nothing as collection off
// does: the records the log took stay owed in it through a normal end, for the next set-up that
// succeeds, this process's or the next start's; the calls it did not take wait in memory for
// this process's, and a normal end before it counts them (processEnds, 23210).
//
// A record the log gives back that frames and passes its checksum yet does not decode
// (another version's, or made) is a lost call: the calls of such records that a run meets,
// handed on by the layer (skipRecord, as unreadable) or taken from the log again by a retry, are
// counted in one line at the run's end (23206, as "Data loss"); a retry's are counted once its
// commit is kept, as a failed one meets them again. Where no group can be, each is counted
// alone.
//
// Threads: logEvents and skipRecord from any thread; everything else on
// the worker queue. The blocks it queues run only while `owner` (the engine, held by a shared
// pointer once the front runs) lives.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVEventIntake.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeProgress.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "measurement/engine/DAVIntakeUnreadableLogs.h"
#include "measurement/engine/DAVScheduler.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVPackedEvent.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/runtime/Object.h"

// Why a record of the intake log brings the engine no event.
enum class DAVIntakeSkip {
    NoEvent,     // the call made none: refused, taken by the interceptor, or no event's call
    Unreadable,  // the log gave it back, but it does not decode: a lost call
    PassedOver,  // the end of a stretch the layer could not read back, its calls counted lost then
};

class DAVIntakeFront {
public:
    using Position = DAVIntakeLog::Position;
    // What the engine does for the front, on the worker queue.
    struct EngineSteps {
        std::function<bool()> isEnabled;
        // Whether the last enable's set-up failed (another program's lock held past the start's
        // wait, say): the engine is disabled, or about to be, though collection is on.
        std::function<bool()> setUpFailed;
        // A session start for an event in the background that asks to extend an expired
        // session, at that time.
        std::function<void(double timestamp)> startSessionInBackground;
        // A user property an earlier process's record, or a call held in memory, sets or removes.
        std::function<void(const std::shared_ptr<DAVUserAttribute>& attribute)> setUserProperty;
        std::function<void(const DAVUserAttribute& attribute)> removeUserProperty;
        // The upload schedule, updated once events were written.
        std::function<void()> updateSchedule;
        // A reset of the analytics data an earlier process's record asks for, made at that
        // time, kept for good when it returns (DAVMeasurement's reset, its setting checked).
        std::function<void(double timestamp)> resetAnalyticsData;
        // Whether the engine's last wipe-out is kept for good (its new identity on disk, its
        // mark gone), tried again when it was not; true without one.
        std::function<bool()> keepWipeOut;
    };
    // The calls held in memory alone while a reset's database cannot be made again.
    static constexpr size_t kMostCallsHeldWithoutDatabase = 10'000;

    // Everything given outlives the front.
    DAVIntakeFront(std::shared_ptr<DAVScheduler> scheduler, const DAVEngineParts& parts, DAVEventIntake& intake,
                   runtime::Object& owner, EngineSteps steps);

    // Any thread: the events one call made, in order. A null one logs 23048 and is dropped (a
    // call left with none skips its record, when given); the rest are queued for handleEvent as
    // one piece of logged work. A call recorded in the intake log gives its record's position;
    // the run's commit writes it.
    void logEvents(std::vector<std::shared_ptr<DAVEvent>> events, std::optional<Position> position);
    // Any thread: a user property a call sets (or, `removes`, removes) that the intake log did not
    // take (no log, a full disk). Queued as logged work, as such a call's events are: held in
    // memory alone, it waits for a run that can commit and is counted lost with a failed one
    // (23210) as they are. A call the log took goes its own way (DAVMeasurement's user-property
    // steps), its record kept in the log until its transaction commits.
    void logUserProperty(std::shared_ptr<DAVUserAttribute> attribute, bool removes);
    // Any thread: a record taken in without an event for the engine, settled in its turn on
    // the worker queue, in order with the logged events; one that does not decode is counted
    // as a lost call with the others of its run (23206). A retry that cannot read the log back
    // from where it stands goes on from the end of the stretch passed over after it, if any
    // (DAVIntakeFeed.h), instead of trying again and again.
    void skipRecord(Position position, DAVIntakeSkip why = DAVIntakeSkip::NoEvent);

    // The front checks in order: disabled (23049); a safelist that does not hold the name
    // (23174, the schedule untouched), one that does adds "za_safelisted" 1; in the background,
    // with background sessions on, "extend_session" integer 1 starts a session when it expired
    // or extends it, any other value logs 23179 (the event goes on); once the session expired
    // in the background, "_sid" then "_sno" are deleted in one transaction; the
    // conditional-property pass (23050 when it fails, the event then goes on alone); the event
    // and then each event the pass triggered are written; the upload schedule is updated
    // (within a run, once before the run's commit).
    void handleEvent(std::shared_ptr<DAVEvent> event);

    // In the set-up before any new event (DAVIntakeReplay.cpp): first the files an earlier
    // version numbered out of range (DAVIntakeLog.h) are brought into range, once the wipe-out is
    // kept (EngineSteps::keepWipeOut: no mark stands that would take them for files of before it),
    // each step said in a line (23224, warning level, the file and its new name, or that it went
    // as taken in whole); one that cannot be, or a wipe-out not yet kept, leaves the take-in owed
    // (below), said in a line too. Then this process's log file
    // is numbered above the position the database holds (DAVIntakeLog::moveAbove; a position no
    // log can hold, DAVIntakeLog::canHold, is taken as none: where it named a file brought into
    // range, that file's floor settles what was taken in from it, and where every earlier file
    // lies above it, none was taken in; else 23213 says that calls of earlier logs may be stored
    // again; so is a position row that is not two numbers, which 23225, warning level, says the
    // same of where any earlier file is there; a file that cannot be
    // numbered so, 23219, warning level, leaves its records read as taken in by a kill before
    // this process's first commit, which ends that); then the intake log files
    // of earlier processes, each opened as a regular file only and read a window at a time
    // (DAVIntakeLog::EarlierFile), each file's records past that position (or the file's
    // floor) taken in order, up to 64 under one commit with the position reached (a position
    // that cannot be written rolls them back: 23204); a reset's record is taken in alone, in
    // call order: the reset (EngineSteps), then its position in a commit of its own, so a kill
    // before that commit resets again at the next set-up. A file goes once all of it is taken
    // in. A failed commit keeps the file and the rest; a position that cannot be read (23205)
    // keeps every file.
    //
    // What such a failure leaves is owed (DAVIntakeProgress::earlierLogsOwed): until it is taken
    // in, no position of this process's own file is committed, as it would read, at the next
    // start, as the rest taken in; this process's logged records stay in the log, owed as after
    // a failed commit (a call the log did not take is stored by its run meanwhile, ahead of the
    // rest). The take-in is tried again a second later, and before each run of logged work,
    // while the engine is enabled (but for a file whose reads still fail, below); once the rest is
    // in, the runs go on with the owed records.
    //
    // Every loss is counted once per file, in calls, on the console, and only what the file
    // shows past the point its writer settled (DAVIntakeLog.h: damage before the position the
    // database holds in it was taken in, or counted, by that process): a damaged or cut file
    // (23203, at least the calls its count and its damage show: calls logged after the header
    // last kept its count are not known), one emptied or without its header (23211) or cut
    // before what was taken in from it (23212), whose count nothing left tells, another
    // container's (23216, warning level: its calls), or, once this container's identity was made
    // anew while log files were there (DAVIntakeLog::identityLost), this container's own under the
    // identity it lost (23220: its calls); records that frame and pass their checksum yet do not
    // decode (23206: the calls of those whose position was committed, once the file is taken in
    // or its take-in stops). Bytes after the last whole record that frame no record are no call:
    // a file that lost none says them (23221, warning level, in bytes). Zeros from there to the
    // end are what a power loss leaves of records whose calls had returned: such a file says that
    // calls may have been lost, how many not known (23222, in bytes). A file of a generation
    // before the position's was counted when it was taken in. A name that is no regular file (a
    // link, a pipe) is removed unread (23214).
    //
    // A read that fails is read again, at once and after a short wait (DAVIntakeLog.h), before
    // anything is decided. A file whose reads still fail (its header's, or later ones: what lay past
    // the failed read is not known to be damage) is kept, and its calls are not counted lost while
    // its bytes may come back: what was read of it before the failure (every whole record before the
    // first sector that cannot be read) is taken in at once, its position committed so that no later
    // start stores it again, and the take-in
    // stops there, owed for the rest of this start as after a failed commit, but that no later try
    // of this start reads the file again. So no position of this process's own file is committed
    // (it would make the file's records read as taken in at the next start): this process's logged
    // calls wait in its own log, and a later start takes them in after the file's, once (the calls
    // the log did not take are stored by their runs meanwhile, as above). Each start that finds the
    // file so is counted in a record beside the logs (DAVIntakeUnreadableLogs.h, which says what a
    // kill or a full disk at its write leaves) and said in a line (23226, warning level: the file,
    // the reason and the starts counted, "1 of 3"); a start whose count cannot be written says so
    // (23227, warning level) and is not counted. At the DAVIntakeUnreadableLogs::kStartsBeforeLoss-th
    // start (the third) its calls are counted lost, once (23228 where its header read: the byte its
    // reads fail from, and at least the calls from there on, the most of the header's count and of
    // the records DAVIntakeLog counts there; else 23215, how many not known; said before the count is written:
    // a kill between says it again at the next start rather than never), the file is kept and the
    // take-in goes on past it, so that this process's commits make its records read as taken in; a
    // later start that finds it still unreadable says nothing more. A file wholly before the position
    // (its header read, of a lower generation), whose calls were taken in or counted before, costs no
    // call when a read of it fails: it goes. So does one whose header cannot be read where the
    // position shows it taken in, or it holds none (DAVIntakeLog::showsTakenIn: the file a killed
    // process left, all stored; the empty one a normal end leaves).
    //
    // Calls an earlier process held in memory only (DAVIntakeLog::callsWaitInMemoryOnly) and a kill
    // may have lost are said at the first try, once, before the mark goes (23229: how many is not
    // known).
    //
    // The process that wrote a position always leaves a file of the log of that position's
    // generation or a later one (its own file after a kill; the new, empty one a normal end or a
    // rotation starts before the consumed one goes; the take-in and a wipe-out remove only
    // earlier processes' files). So when the database holds a position of a log (not {0, 0})
    // whose writer left no file (DAVIntakeLog::writerLeftFile: none found at the log's open,
    // by its name, those that cannot be read too, and not this log's own), the last process's
    // file was removed from outside after a kill, with the calls it held past the position:
    // 23217 says so, before this log's own file is numbered above the position.
    void takeInEarlierLogs();
    // In the set-up, before anything reads the earlier logs. A wipe-out for a new app ID
    // (`appIDChanged`, to `appIDs`, the app IDs this start keeps): the earlier processes' files
    // belong to the data wiped out and go unread, before the wipe-out itself (a kill between
    // wipes out again, finding none), but for those of a process killed during a wipe-out of
    // its own, which hold the new app's calls (DAVIntakeLog::discardForWipeOut; a mark that
    // cannot be written: 23218). Without a log of this process's (it could not open: 23200) they
    // go by their names all the same (DAVIntakeLog::removeEarlierFiles).
    // The mark of a wipe-out under way names the app IDs its files were logged for: where
    // `ofAnotherApp` says this start's data would be wiped out for them (DAVWipeout's rule), they
    // are logs of before a wipe-out, whatever `appIDChanged` says: their calls are counted lost,
    // once per file (23223), and they go, the mark replaced by this start's own (or, without a
    // log or where it cannot be written, removed after them). Where it is this app's, the files
    // below it go (of before its wipe-out). False when one stays (23184): the set-up must wait.
    // Where a wipe-out for a new app ID cannot write its mark (23218), the log takes no call
    // until markWipeOutAgain writes it or the identity is kept (DAVIntakeLog.h): the calls made
    // meanwhile wait in memory as the class comment says, and never lie in a log a start of the
    // old app would take in as its own (but those the log took before the set-up got here).
    // A mark whose reads keep failing (a bad sector) tells no app's files apart: every earlier
    // file is taken for another app's (23230, its calls counted lost), and the mark is written
    // again as for another app's. One that cannot be read for another cause (23184) keeps every
    // file: false.
    [[nodiscard]] bool discardEarlierLogs(bool appIDChanged, const DAVIntakeLog::AppIDs& appIDs,
                                          const std::function<bool(const DAVIntakeLog::AppIDs&)>& ofAnotherApp);
    // The set-up kept the identity a wipe-out leads to, or had none to make: a later wipe-out
    // keeps none of the files it finds.
    void wipeOutKept();
    // Before each try to write the identity a wipe-out leads to (the set-up's, once the database
    // file went, which freed room, and each of EngineSteps::keepWipeOut's): a mark the wipe-out
    // could not write (discardEarlierLogs) is written now if it can be, and the log takes calls
    // again. First the mark, then the identity: a kill between leaves the old identity and this
    // process's log named as the new app's, for a start of either to tell apart.
    void markWipeOutAgain();

    // A wipe-out (a reset of the analytics data, a new app ID) is about to remove what was
    // handed so far: its records are settled (DAVIntakeProgress::cut), the calls held in memory
    // go with the data, uncounted (the app asked for it), and the earlier
    // processes' logs, owed or not, are no longer taken in. It answers which of the logs' files
    // came before it: those named below the generation answered (DAVWipeout removes them with
    // the data, by their names, whether or not this process has a log; none when the container
    // is another process's). For an earlier process's reset, taken in from its log: nothing, as
    // this process's calls and the later files all came after it.
    std::optional<uint64_t> cut();

    // At a normal end, before the database's log is folded into its file: what waits for a later
    // try (owed records, calls held in memory) is tried at once, the database made again and the
    // wipe-out kept first whatever the time since their last try. The calls held in memory that
    // still cannot be stored go with the process, counted (23210); the logged ones stay in the
    // log for the next start.
    void processEnds();

    // How far the intake got in the log; the engine's user-property steps settle their
    // records' positions through it.
    DAVIntakeProgress& progress() { return progress_; }

    // What the calls not yet stored wait for, as the last run that could not begin found it:
    // nothing (none waits, or they wait only for a retry after a failed commit or for another
    // connection's write to end), a database a reset could not make again, or a wipe-out kept for
    // good (its identity on disk). Worker queue.
    enum class Wait { Nothing, Database, WipeOut };
    Wait waitsFor() const;

private:
    // A user property a call sets or removes.
    struct PropertyChange {
        std::shared_ptr<DAVUserAttribute> attribute;
        bool removes = false;
    };
    // A call the log did not take, as it waits in memory: its events, or the property it changes.
    struct HeldCall {
        std::vector<DAVPackedEvent> events;
        std::optional<PropertyChange> property;
    };
    // A logged call's events (none: a record that brought none, for `why`), or the user property
    // it changes, and the logged work queued right behind it, as the class comment says.
    void handleLoggedCall(std::vector<std::shared_ptr<DAVEvent>> events, std::optional<Position> position,
                          DAVIntakeSkip why = DAVIntakeSkip::NoEvent, std::optional<PropertyChange> property = {});
    // The property change, through the engine's steps.
    void changeProperty(const PropertyChange& change);
    // Within a run, while records are owed again: the next of them from the log taken in; the
    // position of the last, none when none was read. Adds those that do not decode to
    // `unreadableCalls`.
    std::optional<Position> takeInOwedRecords(int64_t& unreadableCalls);
    // A run that goes on with the owed records (and the calls held) after `seconds`; one waits at
    // a time for now, and one for later.
    void scheduleRetry(double seconds);
    // The database's store; after a reset that could not make it, made again (at most once a
    // second); null when it is not there.
    std::shared_ptr<DAVSqliteStore> storeOf(DAVDatabase& database) REQUIRES(worker_);
    // EngineSteps::keepWipeOut, asked again at most once a second while it answers false.
    bool keepWipeOut() REQUIRES(worker_);
    // A call the log did not take, held while no run can commit (no store, the wipe-out not
    // kept, no group); beyond the most, counted lost.
    void holdCall(std::vector<std::shared_ptr<DAVEvent>>& events, std::optional<PropertyChange>& property)
        REQUIRES(worker_);
    // 23210: calls held in memory alone that go with the process or with a failed commit.
    static void reportCallsLostInMemory(int64_t calls);
    // Within a run: the calls held, taken in ahead of the rest.
    void takeInHeldCalls() REQUIRES(worker_);
    // takeInEarlierLogs' work: false when it stopped before the last file (the rest owed).
    [[nodiscard]] bool takeInEarlierFiles();
    // An earlier file whose reads still fail, as takeInEarlierLogs says: this start counted in the
    // record (DAVIntakeUnreadableLogs), once. True where its calls are counted lost, now or at an
    // earlier start, and the take-in goes on past it; false where the take-in waits for a later start.
    // `read`: what was read of it, where its header was (the calls lost are counted from it). Where
    // a record was found past the bytes that cannot be read, only the stretch is lost (the reading
    // goes on past it), said each time it is met.
    [[nodiscard]] bool goesOnPastUnreadable(const DAVIntakeLog& log, const std::string& path, const std::string& reason,
                                            const DAVIntakeLog::Contents* read = nullptr) REQUIRES(worker_);
    // 23228 for a stretch that cannot be read, past which the reading goes on: its calls, or its
    // bytes where the file's records have no numbers.
    static void reportUnreadableStretch(const std::string& path, const DAVIntakeLog::Contents& read);
    // Once the take-in is whole, the record forgets the files no longer there.
    void forgetUnreadableLogsGone(const DAVIntakeLog& log) REQUIRES(worker_);
    // Its first step (DAVIntakeLog::bringIntoRange) with its lines: false when the wipe-out is not
    // kept yet or a file could not be brought in. `storedSettles`: as DAVIntakeLog::bringIntoRange says.
    [[nodiscard]] bool bringIntoRange(DAVIntakeLog& log, Position stored, bool& storedSettles) REQUIRES(worker_);
    // One record, as the live path would have handed it on (a reset's: nothing, see takeInReset);
    // false when it does not decode (dropped).
    [[nodiscard]] bool takeInRecord(const DAVIntakeLog::Record& record);
    // An earlier file's records past `reached`, a run under each commit, `reached` following
    // them; false when a commit failed (the rest waits for the next try). The calls of the
    // records that did not decode and whose position was committed are added to `unreadableCalls`.
    [[nodiscard]] bool takeInEarlierFile(DAVIntakeLog::EarlierFile& file, Position& reached,
                                         DAVIntakePositionTable& positionTable, int64_t& unreadableCalls);
    // An earlier process's reset record: false when its position could not be committed. One
    // that does not decode resets nothing and, once its position is committed, adds to
    // `unreadableCalls`.
    [[nodiscard]] bool takeInReset(const DAVIntakeLog::Record& record, DAVIntakePositionTable& positionTable,
                                   int64_t& unreadableCalls);
    // One 23206 line for the calls of records that did not decode: of the file, or of the live
    // log (none given).
    static void reportUnreadableCalls(int64_t calls, const std::string* file = nullptr);
    // Queues the block as logged work after `seconds` (at once for none), run while the
    // owner lives.
    void queueLoggedWork(const char* blockID, double seconds, std::function<void()> block);

    const std::shared_ptr<DAVScheduler> scheduler_;
    const dispatch::QueueChecker worker_;
    const DAVEngineParts& parts_;
    DAVEventIntake& intake_;
    runtime::Object& owner_;
    const EngineSteps steps_;

    bool storingLoggedEvents_ GUARDED_BY(worker_) = false;  // a run of logged calls is under one commit
    bool scheduleUpdateOwed_ GUARDED_BY(worker_) = false;   // an event of the run reached the schedule's update
    bool retryScheduled_ GUARDED_BY(worker_) = false;
    bool retryScheduledNow_ GUARDED_BY(worker_) = false;
    bool takingInEarlierLogs_ GUARDED_BY(worker_) = false;
    bool lastLogChecked_ GUARDED_BY(worker_) = false;                 // for 23217, at the first try of the take-in
    bool earlierLogsWaitForALaterStart_ GUARDED_BY(worker_) = false;  // an earlier file's reads still failed
    // The record of the starts that found earlier files unreadable, as read at its first need, with
    // this start's counted in.
    std::optional<DAVIntakeUnreadableLogs::Starts> unreadableStarts_ GUARDED_BY(worker_);
    int64_t unloggedCallsInRun_ GUARDED_BY(worker_) = 0;     // the run's calls the log did not take
    int64_t unreadableCallsInRun_ GUARDED_BY(worker_) = 0;   // handed on as records that did not decode
    std::vector<HeldCall> heldCalls_ GUARDED_BY(worker_);    // while nothing may be stored
    Wait waitsFor_ GUARDED_BY(worker_) = Wait::Nothing;      // at the last run that could not begin
    std::optional<double> nextReopen_ GUARDED_BY(worker_);   // the earliest try to make it again
    std::optional<double> nextKeepTry_ GUARDED_BY(worker_);  // the earliest to keep the wipe-out
    bool lastCallInMemoryOnly_ GUARDED_BY(worker_) = false;  // the log could not take the last call
    DAVIntakeProgress progress_;
};

// What an earlier process's event record makes: the events the analytics layer's checks make
// of the call it records (none when they refuse it). The analytics layer registers it at load;
// without one, an event record is taken in as unreadable (23206). Answers the one it replaces.
// Any thread.
using DAVIntakeRecordEvents =
    std::function<std::optional<std::vector<std::shared_ptr<DAVEvent>>>(DAVIntakeEventRecord record)>;
DAVIntakeRecordEvents DAVRegisterIntakeRecordEvents(DAVIntakeRecordEvents events);
