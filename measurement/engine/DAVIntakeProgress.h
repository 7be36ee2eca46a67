#pragma once
// DAVIntakeProgress: how far the engine got in the intake log (DAVIntakeLog.h), kept on the
// worker queue. Records come to the worker in log order (handed), each taken in or dropped
// on purpose; the position of the last one handed goes into the database in the same
// transaction (or group) that stores what it held (writeIfMoved, then committed), so a kill
// leaves the log and the tables agreeing on what was taken in. Where nothing is stored (the
// engine disabled, no database) and everything handed before was already settled, a dropped
// record is settled by the log's floor instead; so is everything handed before a wipe-out
// (cut), whose new database holds no position, and a reset's own record once the reset is
// kept for good (settleAlone). The position written is the one the database keeps
// (DAVIntakeLog::storedForm). At a normal end a file whose records are all settled goes
// (processEnds): a database lost later cannot bring them back.
//
// A commit that fails (a full disk) leaves its records in the log: from then on the worker
// owes them (owesRetry) and takes the records past the settled position from the log again,
// in order, a run at a time, with those handed meanwhile (which it does not take from memory),
// until it has caught up.
//
// Worker queue only.

#include <optional>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/engine/DAVIntakeLog.h"

class DAVIntakeProgress {
public:
    using Position = DAVIntakeLog::Position;

    // A record that reached the worker; nothing for a call held in memory alone.
    void handed(std::optional<Position> position);
    // Within a transaction: the position of the last record handed, when it moved since the
    // last one written (nothing while a retry is owed); false when the write failed (the
    // transaction then must not commit: it is rolled back, and committed(false) owes its records).
    [[nodiscard]] bool writeIfMoved(DAVIntakePositionTable& table, foundation::Error* error);
    // Within a transaction of a retry: the position of the last record taken in again.
    [[nodiscard]] bool writeReached(DAVIntakePositionTable& table, Position reached, foundation::Error* error);
    // The transaction that held writeIfMoved ended: kept for good or rolled back. Not kept, it
    // may also be one that never began, or a change that failed on its own: whatever was handed
    // and not yet settled is owed.
    void committed(bool kept);
    // The same for a transaction that may run within a group of the database's (DAVSqliteStore.h):
    // kept there, it is kept for good only at the group's END, which settles it; a failed END
    // leaves it owed, as a failed commit does.
    void transactionEnded(DAVDatabase& database, bool kept);
    // The record handed last was dropped with nothing stored.
    void droppedWithoutStorage();
    // The record handed last brought the engine nothing (the interceptor took it, or it made no
    // event): a retry that takes the records again from the log passes over it. `passedOver`:
    // it ends a stretch of the log that could not be read back (DAVIntakeFeed.h).
    void skipped(bool passedOver = false);
    bool wasSkipped(Position position) const;
    // The end of the first stretch passed over after `position` and not yet settled.
    std::optional<Position> passedOverAfter(Position position) const;
    // Everything handed so far is settled, stored or not: a wipe-out is about to remove it.
    void cut();
    // A record that needs no commit (a reset's), after everything handed before it was cut:
    // handed and settled by the floor.
    void settleAlone(Position position);
    // The process ends normally: once every record of the log's file is settled, appends go on
    // in a new file and that one goes.
    void processEnds();
    bool hasUnsettledRecords() const { return handed_ > durable_; }
    // Records of earlier processes' logs wait to be taken in (DAVIntakeFront::takeInEarlierLogs):
    // a position of this log's file, numbered above theirs, would read at the next start as
    // theirs taken in. While they wait, no position is written (writeIfMoved) and every record
    // handed is owed, as after a failed commit; once they are in, those handed meanwhile are owed
    // still, and taken from the log again.
    void setEarlierLogsOwed(bool owed);
    bool earlierLogsOwed() const { return earlierLogsOwed_; }
    Position handedLast() const { return handed_; }
    bool owesRetry() const { return retryOwed_ || earlierLogsOwed_; }
    Position durable() const { return durable_; }

private:
    void settle(Position position);
    void forgetSettledSkips();

    Position handed_;
    Position handedBefore_;  // before the last record handed
    Position durable_;
    std::optional<Position> writing_;
    std::vector<Position> skipped_;     // unsettled ones, in log order
    std::vector<Position> passedOver_;  // the ends of stretches passed over among them
    bool retryOwed_ = false;
    bool earlierLogsOwed_ = false;
};
