// The engine's shared parts, each read and replaced under the holder's lock.

#include "measurement/engine/DAVEngineParts.h"

#include <utility>

std::shared_ptr<DAVIdentity> DAVEngineParts::identity() const {
    dispatch::MutexLock lock(mutex_);
    return identity_;
}

// The set is built around one connection. Fields are initialised in the order they are declared,
// so database has to stay first: each table below it is made from *database. The connection must
// not be null, which setDatabase sees to by making no set at all for a null one.
struct DAVEngineParts::Tables {
    explicit Tables(std::shared_ptr<DAVDatabase> connection) : database(std::move(connection)) {}

    const std::shared_ptr<DAVDatabase> database;
    DAVAppMetadataTable appMetadata{*database};
    DAVAudienceFiltersTable audienceFilters{*database};
    DAVBundleQueueTable bundleQueue{*database};
    DAVEventAggregatesTable eventAggregates{*database};
    DAVIntakePositionTable intakePosition{*database};
    DAVMainEventsTable mainEvents{*database};
    DAVPurchasesTable purchases{*database};
    DAVRawEventsTable rawEvents{*database};
    DAVUserAttributesTable userAttributes{*database};
};

// Picks one field of the current set through a pointer to member: appMetadata() passes
// &Tables::appMetadata and gets a pointer to that field, counted on the whole set. A caller that
// still holds a table when setDatabase runs goes on with the old set, while the next call answers
// from the new one.
template <class Table>
std::shared_ptr<Table> DAVEngineParts::table(Table Tables::*member) const {
    dispatch::MutexLock lock(mutex_);
    // Shares the holder's ownership, so the table's database stays while the table is held.
    return tables_ ? std::shared_ptr<Table>(tables_, &(tables_.get()->*member)) : nullptr;
}

std::shared_ptr<DAVDatabase> DAVEngineParts::database() const {
    dispatch::MutexLock lock(mutex_);
    return tables_ ? tables_->database : nullptr;
}

std::shared_ptr<DAVAppMetadataTable> DAVEngineParts::appMetadata() const { return table(&Tables::appMetadata); }

std::shared_ptr<DAVBundleQueueTable> DAVEngineParts::bundleQueue() const { return table(&Tables::bundleQueue); }

std::shared_ptr<DAVEventAggregatesTable> DAVEngineParts::eventAggregates() const {
    return table(&Tables::eventAggregates);
}

std::shared_ptr<DAVIntakePositionTable> DAVEngineParts::intakePosition() const {
    return table(&Tables::intakePosition);
}

std::shared_ptr<DAVPurchasesTable> DAVEngineParts::purchases() const { return table(&Tables::purchases); }

std::shared_ptr<DAVRawEventsTable> DAVEngineParts::rawEvents() const { return table(&Tables::rawEvents); }

std::shared_ptr<DAVUserAttributesTable> DAVEngineParts::userAttributes() const {
    return table(&Tables::userAttributes);
}

// Each lookup takes the lock by itself, so the three tables belong to one set as long as no
// setDatabase comes between them.
DAVAudienceTables DAVEngineParts::audienceTables() const {
    return {table(&Tables::audienceFilters), table(&Tables::mainEvents), table(&Tables::eventAggregates)};
}

std::shared_ptr<DAVAudience> DAVEngineParts::audience() const {
    dispatch::MutexLock lock(mutex_);
    return audience_;
}

std::shared_ptr<DAVSessionReporter> DAVEngineParts::sessionReporter() const {
    dispatch::MutexLock lock(mutex_);
    return sessionReporter_;
}

void DAVEngineParts::setIdentity(std::shared_ptr<DAVIdentity> identity) {
    dispatch::MutexLock lock(mutex_);
    identity_ = std::move(identity);
}

void DAVEngineParts::setDatabase(std::shared_ptr<DAVDatabase> database) {
    // The tables are made before the lock is taken, so readers wait only for the pointer swap. A
    // null database gives a null set, and every table getter then answers null.
    auto tables = database ? std::make_shared<Tables>(std::move(database)) : nullptr;
    dispatch::MutexLock lock(mutex_);
    tables_ = std::move(tables);
}

void DAVEngineParts::setAudience(std::shared_ptr<DAVAudience> audience) {
    dispatch::MutexLock lock(mutex_);
    audience_ = std::move(audience);
}

// Reading the old reporter and storing the new one happen under a single lock, so two callers at
// once cannot both be given the same old reporter.
std::shared_ptr<DAVSessionReporter> DAVEngineParts::exchangeSessionReporter(
    std::shared_ptr<DAVSessionReporter> reporter) {
    dispatch::MutexLock lock(mutex_);
    return std::exchange(sessionReporter_, std::move(reporter));
}
