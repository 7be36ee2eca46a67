// The take-in of the intake log files that earlier processes left (DAVIntakeLog.h), and the
// records' way back into the engine.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "measurement/engine/DAVIntakeFront.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

using foundation::Value;

constexpr size_t kMostReplayedRecordsPerCommit = 64;

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Never destroyed: the analytics layer registers at load, and a set-up may run while the process exits.
struct RegisteredRecordEvents {
    dispatch::Mutex mutex;
    DAVIntakeRecordEvents events GUARDED_BY(mutex);
};
RegisteredRecordEvents& registeredRecordEvents() {
    static foundation::NeverDestroyed<RegisteredRecordEvents> registered;
    return *registered;
}

DAVIntakeRecordEvents recordEvents() {
    auto& registered = registeredRecordEvents();
    dispatch::MutexLock lock(registered.mutex);
    return registered.events;
}

}  // namespace

DAVIntakeRecordEvents DAVRegisterIntakeRecordEvents(DAVIntakeRecordEvents events) {
    auto& registered = registeredRecordEvents();
    dispatch::MutexLock lock(registered.mutex);
    return std::exchange(registered.events, std::move(events));
}

void DAVIntakeFront::discardEarlierLogs() {
    worker_.assertCurrent();
    auto log = DAVIntakeLog::shared();
    if (!log) return;
    for (const auto& path : log->earlierFiles()) (void)::unlink(path.c_str());
}

void DAVIntakeFront::takeInEarlierLogs() {
    worker_.assertCurrent();
    auto log = DAVIntakeLog::shared();
    auto database = parts_.database();
    auto positionTable = parts_.intakePosition();
    if (!log || !database || !database->sqliteStore() || !positionTable) return;
    auto monitor = DAVMeasurementMonitor();
    foundation::Error error;
    auto stored = positionTable->position(&error);
    if (!stored) {
        monitor->logWithLevel(1, 23205, "Unable to read the intake log position; earlier logs wait. Error",
                              DAVErrorObject(error));
        return;
    }
    const Position reached{stored->generation, stored->offset};
    // This process's own records must read as not yet taken in, whatever a kill leaves.
    (void)log->moveAbove(reached.generation);
    for (const auto& path : log->earlierFiles()) {
        auto bytes = readWholeFile(path);
        if (!bytes) continue;  // gone (an earlier set-up took it in), or unreadable now: kept
        const auto contents = DAVIntakeLog::parse(*bytes, log->containerRoot());
        if (contents.droppedRecords > 0) {
            monitor->logWithLevel(2, 23203, "Intake log damaged; records dropped. File, records, bytes", Value(path),
                                  Value(contents.droppedRecords), Value(contents.droppedBytes));
        }
        // Records at or before the position are in the tables already; a file of a later
        // generation than the position's was never reached at all.
        std::vector<const DAVIntakeLog::Record*> owed;
        for (const auto& record : contents.records) {
            if (record.end > reached) owed.push_back(&record);
        }
        for (size_t at = 0; at < owed.size();) {
            if (owed[at]->kind == DAVIntakeRecordKind::Reset) {
                if (!takeInReset(*owed[at], *positionTable)) return;  // taken in again by the next set-up
                ++at;
                continue;
            }
            // A reset replaces the store: asked for again at each commit.
            auto store = database->sqliteStore();
            if (!store || !store->beginGroup()) return;
            size_t end = std::min(owed.size(), at + kMostReplayedRecordsPerCommit);
            end = size_t(std::find_if(owed.begin() + ptrdiff_t(at), owed.begin() + ptrdiff_t(end),
                                      [](const auto* record) { return record->kind == DAVIntakeRecordKind::Reset; }) -
                         owed.begin());
            bool positionWritten = false;
            {
                const DAVMonitor::ConsoleHold consoleHold(monitor);
                storingLoggedEvents_ = true;
                try {
                    for (; at < end; ++at) takeInRecord(*owed[at]);
                } catch (...) {
                    storingLoggedEvents_ = false;
                    (void)store->commitGroup();
                    throw;
                }
                storingLoggedEvents_ = false;
                const auto last = owed[end - 1]->end;
                positionWritten = positionTable->setPosition({last.generation, last.offset}, &error);
            }
            if (!store->commitGroup() || !positionWritten) return;  // the rest waits for the next set-up
        }
        (void)::unlink(path.c_str());
    }
}

bool DAVIntakeFront::takeInReset(const DAVIntakeLog::Record& record, DAVIntakePositionTable& positionTable) {
    auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
    if (!decoded) {
        DAVMeasurementMonitor()->logWithLevel(2, 23206, "Intake log record unreadable; dropped");
    } else {
        steps_.resetAnalyticsData(std::get<DAVIntakeResetRecord>(*decoded).timestamp);
    }
    // Its own commit, in the database the reset made: a kill before it takes the reset in again.
    auto database = parts_.database();
    auto store = database ? database->sqliteStore() : nullptr;
    if (!store || !store->beginGroup()) return false;
    foundation::Error error;
    const bool written = positionTable.setPosition({record.end.generation, record.end.offset}, &error);
    return store->commitGroup() && written;
}

void DAVIntakeFront::takeInRecord(const DAVIntakeLog::Record& record) {
    auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
    auto eventsOf = recordEvents();
    if (!decoded || (std::holds_alternative<DAVIntakeEventRecord>(*decoded) && !eventsOf)) {
        // Framed and checked, yet not a record this engine wrote: another version's, or made.
        DAVMeasurementMonitor()->logWithLevel(2, 23206, "Intake log record unreadable; dropped");
        return;
    }
    if (auto* event = std::get_if<DAVIntakeEventRecord>(&*decoded)) {
        auto events = eventsOf(std::move(*event));
        for (const auto& each : events.value_or(std::vector<std::shared_ptr<DAVEvent>>())) handleEvent(each);
        return;
    }
    // A reset of the live file settles its own record once it is kept, before any later
    // record is handed: a retry, which reads past the settled position, never meets one.
    if (std::holds_alternative<DAVIntakeResetRecord>(*decoded)) return;
    const auto& property = std::get<DAVIntakeUserPropertyRecord>(*decoded);
    if (property.value.isNull()) {
        steps_.removeUserProperty(DAVUserAttribute("", property.name, DAVValue::initWithDouble(0), property.timestamp));
        return;
    }
    // Checked again: the file may say anything.
    auto attribute = DAVUserAttribute::initWithOrigin(property.origin, property.name,
                                                      DAVValueFromObject(property.value), property.timestamp);
    if (attribute) steps_.setUserProperty(attribute);
}
