// VEDLedgerLogger: creation, properties, and the writing and listing of event files.
// The send cycle and the uploads are in VEDLedgerLoggerUpload.cpp.

#include "diagnostics/VEDLedgerLogger.h"

#include "Vediriri/Core/VEDLogger.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/VEDDiagnosticsState.h"
#include "diagnostics/VEDLedgerAccountData.h"
#include "diagnostics/VEDLedgerEscaping.h"
#include "diagnostics/VEDLedgerRequest.h"
#include "diagnostics/VEDLedgerTime.h"
#include "diagnostics/VEDLedgerWriter.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Endpoint.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIApplication.h"

namespace {

// A folder that can't be listed counts as empty, so a cycle before the first event simply finds
// nothing to send.
std::vector<std::string> directoryEntries(const std::string& path) {
    auto entries = foundation::FileManager::contentsOfDirectoryAtPath(path);
    return entries ? std::move(*entries) : std::vector<std::string>();
}

std::string defaultLogDirectory() {
    auto caches = foundation::NSSearchPathForDirectoriesInDomains(foundation::NSCachesDirectory,
                                                                  foundation::NSUserDomainMask, true);
    return (caches.empty() ? std::string() : caches.back()) + "/VEDLedgerLogger";
}

}  // namespace

foundation::URL VEDLedgerDefaultServerURL() {
    constexpr const char kBuiltIn[] = "https://ledger.vazuru.example/log";
    // Text that does not parse as a URL falls back to the built-in endpoint, so the function has a
    // URL to return in that case too.
    auto configured = foundation::URL::fromString(foundation::endpointURL(kVEDLedgerServerURLVariable, kBuiltIn));
    return configured ? *configured : *foundation::URL::fromString(kBuiltIn);
}

// The invalid identifier stands for "no background task held"; setBackgroundTaskId and the send
// cycle both compare against it.
VEDLedgerLogger::VEDLedgerLogger(Passkey)
    : queue_(dispatch::Queue::create("ledger")), backgroundTaskId_(uikit::UIBackgroundTaskInvalid),
      serverURL_(VEDLedgerDefaultServerURL()), logDirectory_(defaultLogDirectory()),
      network_(std::make_shared<utilities::DUROzozure>()) {}

// Creation takes two steps because the observer and the timer need weak pointers to the logger,
// and those work only once a shared_ptr owns it, which is not yet so in the constructor.
std::shared_ptr<VEDLedgerLogger> VEDLedgerLogger::init() {
    auto logger = std::make_shared<VEDLedgerLogger>(Passkey());
    // A strong pointer in the observer block would keep the logger alive for as long as it is
    // registered, and the destructor, which removes the observer, would then never run.
    std::weak_ptr<VEDLedgerLogger> weak = logger;
    logger->backgroundObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        uikit::UIApplicationDidEnterBackgroundNotification, foundation::Value(),
        [weak](const foundation::Notification& notification) {
            if (auto self = weak.lock()) self->applicationDidEnterBackground(notification);
        });
    logger->scheduleNextSend();
    return logger;
}

std::shared_ptr<VEDLedgerLogger> VEDLedgerLogger::sharedInstance() {
    auto& state = diagnostics::diagnosticsState();
    // Held while init() runs, so two threads that ask for the first time together get the same
    // logger.
    dispatch::MutexLock lock(state.loggerMutex);
    if (!state.logger) state.logger = init();
    return state.logger;
}

VEDLedgerLogger::~VEDLedgerLogger() {
    foundation::NotificationCenter::defaultCenter().removeObserver(backgroundObserver_);
    // Swapping in the invalid identifier ends a task that is still held.
    setBackgroundTaskId(uikit::UIBackgroundTaskInvalid);
}

void VEDLedgerLogger::applicationDidEnterBackground(const foundation::Notification&) {
    flushWithCompletionHandler(nullptr);
}

void VEDLedgerLogger::flushWithCompletionHandler(std::function<void()> completion) {
    // The block owns the logger, so a flush that has been queued still starts its cycle when the
    // caller lets go of the logger meanwhile.
    queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->sendLogsWithCompletionHandler(std::move(completion));
    });
}

// ---- Writing ----

void VEDLedgerLogger::logEvent(const std::shared_ptr<LDGPBLogEvent>& event, int32_t logSource,
                               const std::string& account) {
    if (!event) return;
    // Both times are taken before queueing, so they tell when the event was logged and not when
    // "ledger" got round to writing it. A time that the caller has set already is kept.
    if (!NANOHasField(event, 0)) NANOSetInt64(event, 0, CurrentTimeMillis());
    if (!NANOHasField(event, 1)) NANOSetInt64(event, 1, CurrentUptimeMillis());
    queue_->async(
        [self = shared_from_this(), event, logSource, account] { self->writeEvent(event, logSource, account); });
}

// Runs on "ledger", which accountDataForAccount asserts, so writers need no lock.
void VEDLedgerLogger::writeEvent(const std::shared_ptr<LDGPBLogEvent>& event, int32_t logSource,
                                 const std::string& account) {
    auto accountData = accountDataForAccount(account);
    auto writer = accountData->writerForLogSource(logSource);
    if (!writer->writeLogEvent(event)) {
        VEDLogError(kVEDLoggerCore, "I-COR000017", "Failure to write data for account %@, logSource %d. Discarding.",
                    account, logSource);
        // Only this event is given up: with the writer forgotten, the next event of the same log
        // source starts on a new file.
        accountData->removeWriterForLogSource(logSource);
        return;
    }
    // Checked after the write, so the event that crosses the limit stays in the file it was
    // written to. With the default limit, a count of 1,048,576 leaves the file open and 1,048,577
    // closes it.
    if (writer->numBytes() > maxRequestNumBytes()) {
        // Close comes before removal, as removal only erases the map entry. The closed file waits
        // on disk for the next cycle to list it.
        writer->close();
        accountData->removeWriterForLogSource(logSource);
    }
}

std::shared_ptr<VEDLedgerAccountData> VEDLedgerLogger::accountDataForAccount(const std::string& account) {
    queue_->assertCurrent();
    // The entry is created once for each account and kept, so the log directory is read only at
    // that first use.
    auto& data = accounts_[account];
    if (!data)
        data = std::make_shared<VEDLedgerAccountData>(logDirectory() + "/" + VEDLedgerEscapedAccountName(account));
    return data;
}

// The account entries stay; only their writers go. Must run on "ledger", as accounts_ has no lock.
void VEDLedgerLogger::flushWriters() {
    for (auto& [account, data] : accounts_) data->flushWriters();
}

// ---- Listing ----

void VEDLedgerLogger::updatePendingRequests() {
    // The three loops follow the folder levels: account, log source, file. Call flushWriters first
    // in the same block on "ledger", so that no listed file is still being written.
    const std::string root = logDirectory();
    for (const std::string& accountName : directoryEntries(root)) {
        const std::string accountPath = root + "/" + accountName;
        for (const std::string& logSourceName : directoryEntries(accountPath)) {
            const std::string logSourcePath = accountPath + "/" + logSourceName;
            for (const std::string& fileName : directoryEntries(logSourcePath)) {
                // Log source and account are read back from the folder names, so files left by an
                // earlier process are sent as well.
                auto request = std::make_shared<VEDLedgerRequest>(foundation::intValue(logSourceName),
                                                                  VEDLedgerUnescapedAccountName(accountName),
                                                                  logSourcePath + "/" + fileName);
                // Taken for each file and not around the loops, because the reply side may be
                // taking requests at the same time and should not wait for directory reads.
                dispatch::MutexLock lock(pendingRequestsLock_);
                // Entries left from a cycle that failed stay in the list, so a path can be in it
                // twice. Once the file has been sent and deleted, the second entry can't be read
                // and the send step passes over it.
                pendingRequests_.push_back(std::move(request));
            }
        }
    }
}

std::shared_ptr<VEDLedgerRequest> VEDLedgerLogger::nextPendingRequest() {
    dispatch::MutexLock lock(pendingRequestsLock_);
    if (pendingRequests_.empty()) return nullptr;
    // Taking from the end is cheap for a vector: files listed as a, b, c go out as c, b, a.
    auto request = std::move(pendingRequests_.back());
    pendingRequests_.pop_back();
    return request;
}

std::vector<std::shared_ptr<VEDLedgerRequest>> VEDLedgerLogger::pendingRequests() const {
    dispatch::MutexLock lock(pendingRequestsLock_);
    return pendingRequests_;
}

// ---- Properties ----

std::string VEDLedgerLogger::applicationBuild() const {
    dispatch::MutexLock lock(propertiesLock_);
    return applicationBuild_;
}

std::optional<std::string> VEDLedgerLogger::installIdentifier() const {
    dispatch::MutexLock lock(propertiesLock_);
    return installIdentifier_;
}

std::optional<foundation::URL> VEDLedgerLogger::serverURL() const {
    dispatch::MutexLock lock(propertiesLock_);
    return serverURL_;
}

void VEDLedgerLogger::setServerURL(std::optional<foundation::URL> value) {
    dispatch::MutexLock lock(propertiesLock_);
    serverURL_ = std::move(value);
}

std::optional<std::string> VEDLedgerLogger::zwiebackCookie() const {
    dispatch::MutexLock lock(propertiesLock_);
    return zwiebackCookie_;
}

// Null when no delegate was set or its class object is gone; the strong pointer returned keeps it
// alive while the caller uses it.
std::shared_ptr<runtime::Class> VEDLedgerLogger::delegate() const {
    dispatch::MutexLock lock(propertiesLock_);
    return delegate_.lock();
}

void VEDLedgerLogger::setDelegate(const std::shared_ptr<runtime::Class>& delegate) {
    dispatch::MutexLock lock(propertiesLock_);
    delegate_ = delegate;
}

std::string VEDLedgerLogger::logDirectory() const {
    dispatch::MutexLock lock(propertiesLock_);
    return logDirectory_;
}

std::shared_ptr<utilities::DUROzozure> VEDLedgerLogger::network() const {
    dispatch::MutexLock lock(propertiesLock_);
    return network_;
}
