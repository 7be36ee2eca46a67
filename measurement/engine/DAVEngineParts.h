#pragma once
// DAVEngineParts: what the engine's one-time set-up makes and the engine's jobs share: the
// identity, the database with its tables, the audience evaluator and the session reporter.
// Each is null until the set-up made it (a table is null while its database is); the wipe-out puts a new session
// reporter in place. The engine owns the holder and hands it by reference to each job it makes, which asks for a part
// at each use and so sees the one in place then. The remote settings and the monitor are process-wide, on the engine's
// class side (DAVMeasurement::remoteConfig, ::monitor).
//
// Threads: any; each part is read and replaced under one lock (the screen-view reporter
// reads the session reporter on the main thread and on its own queue). The set-up and the
// wipe-out, which put parts in place, run on the worker queue.

#include <memory>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/database/DAVMainEventsTable.h"
#include "measurement/database/DAVPurchasesTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "platform/dispatch/Mutex.h"

class DAVEngineParts {
public:
    std::shared_ptr<DAVIdentity> identity() const;
    // The connection: transactions, commit hooks and table stamps.
    std::shared_ptr<DAVDatabase> database() const;
    // The database's tables, made with it; each keeps the database alive while held.
    std::shared_ptr<DAVAppMetadataTable> appMetadata() const;
    std::shared_ptr<DAVBundleQueueTable> bundleQueue() const;
    std::shared_ptr<DAVEventAggregatesTable> eventAggregates() const;
    std::shared_ptr<DAVIntakePositionTable> intakePosition() const;
    std::shared_ptr<DAVPurchasesTable> purchases() const;
    std::shared_ptr<DAVRawEventsTable> rawEvents() const;
    std::shared_ptr<DAVUserAttributesTable> userAttributes() const;
    // The tables an audience evaluator is made over (each null while the database is).
    DAVAudienceTables audienceTables() const;
    std::shared_ptr<DAVAudience> audience() const;
    std::shared_ptr<DAVSessionReporter> sessionReporter() const;

    void setIdentity(std::shared_ptr<DAVIdentity> identity);
    // Puts the database in place with a new set of its tables.
    void setDatabase(std::shared_ptr<DAVDatabase> database);
    void setAudience(std::shared_ptr<DAVAudience> audience);
    // Puts the reporter in place and answers the one it replaces.
    std::shared_ptr<DAVSessionReporter> exchangeSessionReporter(std::shared_ptr<DAVSessionReporter> reporter);

private:
    // The database and its tables, made and replaced together.
    struct Tables;
    template <class Table>
    std::shared_ptr<Table> table(Table Tables::*member) const;

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<DAVIdentity> identity_ GUARDED_BY(mutex_);
    std::shared_ptr<Tables> tables_ GUARDED_BY(mutex_);
    std::shared_ptr<DAVAudience> audience_ GUARDED_BY(mutex_);
    std::shared_ptr<DAVSessionReporter> sessionReporter_ GUARDED_BY(mutex_);
};
