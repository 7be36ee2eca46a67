#pragma once
// VEDLedgerLogger: the process-wide queue and uploader of diagnostics events.
//
// logEvent stamps the event (index 0 wall-clock and index 1 uptime milliseconds, when
// absent) on the caller's thread and appends it, on the serial queue "ledger", to the
// event file of its account and log source (VEDLedgerAccountData, VEDLedgerWriter).
// A file is closed once it holds more than maxRequestNumBytes.
//
// A send cycle (every sendDelayMillis while the network is reachable, on a flush, and
// when the app enters the background) runs on "ledger": it holds a background task
// named "VEDLedgerLogger.sendLogs", asks the delegate class ("ledgerLoggerWillSendLogs:")
// for a last event, closes every file, lists every event file into pendingRequests and
// sends them from the end of the list, one upload at a time: each file goes as the one
// serialized_log_events element of a LogRequest, POSTed to serverURL through the
// network object. Replies arrive on the background-priority global queue: 200 deletes
// the file, resets the retries and sends the next; anything else (transport error,
// 204...) logs I-COR000020, uses up one of the six retries and schedules the next cycle,
// leaving the file for later. With no retries left no upload starts again in this
// process. A flush's completion runs only when a cycle ends with every file sent.
//
// Writers and accounts belong to "ledger"; the fields that the reply side or callers
// touch are atomic or locked. The shared logger is never destroyed; other loggers
// (tests) end their background task and stop observing when destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"
#include "platform/utilities/DUROzozure.h"

class LDGPBLogEvent;
class LDGPBLogRequest;
class VEDLedgerAccountData;
class VEDLedgerRequest;

// The delegate is a runtime class that may answer this class operation, with the
// signature void(std::shared_ptr<VEDLedgerLogger>); it runs on "ledger" before each cycle.
inline constexpr const char kVEDLedgerLoggerDelegateProtocol[] = "VEDLedgerLoggerDelegate";
inline constexpr const char kVEDLedgerLoggerWillSendLogsSelector[] = "ledgerLoggerWillSendLogs:";

// The environment variable that moves the log-collection endpoint (a full URL).
inline constexpr const char kVEDLedgerServerURLVariable[] = "VED_LOG_UPLOAD_URL";
// The log-collection service's endpoint (path "/log"): VED_LOG_UPLOAD_URL when it is set
// to a URL, else the built-in one (foundation/Endpoint.h). A logger takes it when made.
foundation::URL VEDLedgerDefaultServerURL();

class VEDLedgerLogger : public utilities::DUROzozureReachabilityDelegate,
                        public std::enable_shared_from_this<VEDLedgerLogger> {
public:
    static constexpr int32_t kUploadRetries = 6;
    static constexpr uint64_t kDefaultMaxRequestNumBytes = 0x100000;
    static constexpr int64_t kDefaultSendDelayMillis = 900'000;

    // The one logger of the process, made on first use (and again after the diagnostics'
    // test reset, diagnostics/Testing.h).
    static std::shared_ptr<VEDLedgerLogger> sharedInstance();
    // A new logger: queue "ledger", the defaults, observing the app entering the
    // background, and the first timed cycle scheduled.
    static std::shared_ptr<VEDLedgerLogger> init();
    ~VEDLedgerLogger() override;

    void applicationDidEnterBackground(const foundation::Notification& notification);
    // Queues a send cycle; `completion` (may be empty) runs when it sends every file.
    void flushWithCompletionHandler(std::function<void()> completion);
    // From any thread; the event must not be changed afterwards.
    void logEvent(const std::shared_ptr<LDGPBLogEvent>& event, int32_t logSource, const std::string& account);

    // ---- On "ledger" ----
    std::shared_ptr<VEDLedgerAccountData> accountDataForAccount(const std::string& account);
    void flushWriters();
    void updatePendingRequests();
    void sendLogsWithCompletionHandler(std::function<void()> completion);
    void scheduleNextSend();

    // ---- On "ledger" or the reply queue ----
    // Null when the file cannot be read. A cut-off last record is left out (and logged,
    // I-COR000018); the whole records before it go out.
    std::shared_ptr<LDGPBLogRequest> logRequestFromPath(const std::string& path, int32_t logSource);
    std::shared_ptr<VEDLedgerRequest> nextPendingRequest();
    void sendNextPendingRequestWithCompletionHandler(std::function<void()> completion);

    void reachabilityDidChange() override;

    uint64_t backgroundTaskId() const { return backgroundTaskId_.load(); }
    // Swaps the identifier in; ends the task it replaces, if any.
    void setBackgroundTaskId(uint64_t backgroundTaskId);

    // ---- Properties ----
    bool sendScheduled() const { return sendScheduled_.load(); }
    int32_t uploadRetriesRemaining() const { return uploadRetriesRemaining_.load(); }
    void setUploadRetriesRemaining(int32_t value) { uploadRetriesRemaining_ = value; }
    std::string applicationBuild() const;
    uint64_t maxRequestNumBytes() const { return maxRequestNumBytes_.load(); }
    std::optional<std::string> installIdentifier() const;
    std::optional<foundation::URL> serverURL() const;
    void setServerURL(std::optional<foundation::URL> value);
    std::optional<std::string> zwiebackCookie() const;
    std::shared_ptr<runtime::Class> delegate() const;
    void setDelegate(const std::shared_ptr<runtime::Class>& delegate);
    std::string logDirectory() const;
    int64_t sendDelayMillis() const { return sendDelayMillis_.load(); }
    std::shared_ptr<utilities::DUROzozure> network() const;
    // A snapshot.
    std::vector<std::shared_ptr<VEDLedgerRequest>> pendingRequests() const;
    // "ledger", so that a test can tell when what it queued there has run.
    const std::shared_ptr<dispatch::Queue>& queueForTesting() const { return queue_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit VEDLedgerLogger(Passkey);

private:
    void writeEvent(const std::shared_ptr<LDGPBLogEvent>& event, int32_t logSource, const std::string& account);
    void handleReply(int64_t statusCode, const foundation::ErrorPtr& error, const std::string& path,
                     std::function<void()> completion);

    const std::shared_ptr<dispatch::Queue> queue_;
    std::atomic<uint64_t> backgroundTaskId_;
    mutable dispatch::Mutex pendingRequestsLock_;
    std::vector<std::shared_ptr<VEDLedgerRequest>> pendingRequests_ GUARDED_BY(pendingRequestsLock_);
    // Makes "no upload in flight, so take the next file and post it" one step.
    dispatch::Mutex sendLock_;

    std::atomic<bool> sendScheduled_{false};
    std::atomic<int32_t> uploadRetriesRemaining_{kUploadRetries};
    std::atomic<uint64_t> maxRequestNumBytes_{kDefaultMaxRequestNumBytes};
    std::atomic<int64_t> sendDelayMillis_{kDefaultSendDelayMillis};

    mutable dispatch::Mutex propertiesLock_;
    std::string applicationBuild_ GUARDED_BY(propertiesLock_) = "0";
    std::optional<std::string> installIdentifier_ GUARDED_BY(propertiesLock_);
    std::optional<foundation::URL> serverURL_ GUARDED_BY(propertiesLock_);
    std::optional<std::string> zwiebackCookie_ GUARDED_BY(propertiesLock_);
    std::weak_ptr<runtime::Class> delegate_ GUARDED_BY(propertiesLock_);
    std::string logDirectory_ GUARDED_BY(propertiesLock_);
    std::shared_ptr<utilities::DUROzozure> network_ GUARDED_BY(propertiesLock_);

    std::map<std::string, std::shared_ptr<VEDLedgerAccountData>> accounts_;  // on "ledger" only
    foundation::NotificationCenter::ObserverToken backgroundObserver_ = 0;
};
