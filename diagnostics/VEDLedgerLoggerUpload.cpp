// VEDLedgerLogger: scheduling, send cycles and uploads.

#include "diagnostics/VEDLedgerLogger.h"

#include "Vediriri/Core/VEDLogger.h"
#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/VEDLedgerRecords.h"
#include "diagnostics/VEDLedgerRequest.h"
#include "diagnostics/VEDLedgerTime.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

constexpr const char kBackgroundTaskName[] = "VEDLedgerLogger.sendLogs";
constexpr long kStatusOK = 200;

}  // namespace

// Runs when the network object reports a change; if the network is still down, the delegate is
// just set again.
void VEDLedgerLogger::reachabilityDidChange() { scheduleNextSend(); }

// Sets at most one timer at a time, or, with no network, leaves the logger as reachability
// delegate to be called later. It may be called from "ledger", the reply queue or the network's
// callback.
void VEDLedgerLogger::scheduleNextSend() {
    // A cheap way out only; the compare-exchange below is what decides between callers that get
    // past this together.
    if (sendScheduled_) return;
    auto network = this->network();
    if (!network->isNetworkConnected()) {
        network->setReachabilityDelegate(weak_from_this());
        // Reachability may have come back before the delegate was set; then it is not told.
        if (!network->isNetworkConnected()) return;
    }
    // Connected now, so the timer takes over and further reachability changes need not be told.
    network->setReachabilityDelegate({});
    bool expected = false;
    // Only the caller that turns false into true goes on to set the timer.
    if (!sendScheduled_.compare_exchange_strong(expected, true)) return;
    std::weak_ptr<VEDLedgerLogger> weak = weak_from_this();
    // The delay is in seconds: the default 900,000 ms becomes 900. The weak pointer lets a logger
    // be destroyed while its timer is pending.
    queue_->after(double(sendDelayMillis()) / 1000.0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the cycle, because the cycle itself may call scheduleNextSend, which
        // would return at once if the flag were still set.
        self->sendScheduled_ = false;
        self->sendLogsWithCompletionHandler(nullptr);
    });
}

void VEDLedgerLogger::setBackgroundTaskId(uint64_t backgroundTaskId) {
    // The exchange hands each old identifier to one caller only, so the expiry handler and the end
    // of a cycle can't both end the same task.
    const uint64_t previous = backgroundTaskId_.exchange(backgroundTaskId);
    if (previous != uikit::UIBackgroundTaskInvalid) {
        uikit::UIApplication::sharedApplication()->endBackgroundTask(previous);
    }
}

void VEDLedgerLogger::sendLogsWithCompletionHandler(std::function<void()> completion) {
    queue_->assertCurrent();
    // A cycle that starts while an earlier one still holds its task goes on under that task.
    if (backgroundTaskId() == uikit::UIBackgroundTaskInvalid) {
        std::weak_ptr<VEDLedgerLogger> weak = weak_from_this();
        setBackgroundTaskId(
            uikit::UIApplication::sharedApplication()->beginBackgroundTaskWithName(kBackgroundTaskName, [weak] {
                // The system calls this when background time runs out, and the task must be ended
                // then or the app may be terminated.
                if (auto self = weak.lock()) self->setBackgroundTaskId(uikit::UIBackgroundTaskInvalid);
            }));
    }
    if (auto delegate = this->delegate(); delegate && delegate->respondsTo(kVEDLedgerLoggerWillSendLogsSelector)) {
        delegate->invoke<void(std::shared_ptr<VEDLedgerLogger>)>(kVEDLedgerLoggerWillSendLogsSelector,
                                                                 shared_from_this());
    }
    // The order matters: files are closed first, then listed, then sent, so an upload reads a file
    // that gets no more events. Events logged later go to new files.
    flushWriters();
    updatePendingRequests();
    sendNextPendingRequestWithCompletionHandler(std::move(completion));
}

std::shared_ptr<LDGPBLogRequest> VEDLedgerLogger::logRequestFromPath(const std::string& path, int32_t logSource) {
    auto contents = foundation::FileManager::contentsAtPath(path);
    if (!contents) return nullptr;
    // A process that ended while appending may have left the last record cut off: only
    // the whole records before it go out.
    if (const size_t whole = VEDLedgerWholeRecordsLength(*contents); whole < contents->size()) {
        // For example, a 310-byte file whose last record starts at byte 300 and is cut off is sent
        // as its first 300 bytes. The file on disk is not changed.
        VEDLogWarning(kVEDLoggerCore, "I-COR000018", "Dropped a broken record at the end of %@: %lu of %lu bytes kept.",
                      path, static_cast<unsigned long>(whole), static_cast<unsigned long>(contents->size()));
        contents->resize(whole);
    }
    auto request = LDGPBLogRequest::initWithMessageInfo(nullptr);
    NANOSetInt32(request, 3, logSource);
    NANOSetArray(request, 7, foundation::Array{foundation::Value(std::move(*contents))});

    auto clientInfo = LDGPBClientInfo::initWithMessageInfo(nullptr);
    NANOSetInt32(clientInfo, 0, 3);
    auto iosClientInfo = LDGPBIosClientInfo::initWithMessageInfo(nullptr);
    NANOSetString(iosClientInfo, 4, foundation::Value(applicationBuild()));
    NANOSetString(iosClientInfo, 3, foundation::Value(utilities::VZUAppEnvironmentUtil::systemVersion()));
    // An absent or empty identifier leaves the field unset.
    if (auto identifier = installIdentifier(); identifier && !identifier->empty()) {
        NANOSetString(iosClientInfo, 1, foundation::Value(*identifier));
    }
    NANOSetMessage(clientInfo, 3, iosClientInfo);
    NANOSetMessage(request, 2, clientInfo);
    if (auto cookie = zwiebackCookie()) NANOSetString(request, 5, foundation::Value(*cookie));
    return request;
}

// Takes one file from the list and posts it; the reply handler calls this again for the next one.
// A cycle on "ledger" and a reply on the global queue can arrive together, so the lock is held
// from the check until the upload is posted.
void VEDLedgerLogger::sendNextPendingRequestWithCompletionHandler(std::function<void()> completion) {
    dispatch::MutexLock lock(sendLock_);
    auto network = this->network();
    // With an upload under way, its successful reply carries on through the list, including files
    // just added to it.
    if (network->hasUploadInProgress() || uploadRetriesRemaining() <= 0) return;

    auto request = nextPendingRequest();
    if (!request) {
        // The lock is released first so that the completion can call back into the logger without
        // blocking on it.
        lock.unlock();
        scheduleNextSend();
        setBackgroundTaskId(uikit::UIBackgroundTaskInvalid);
        if (completion) completion();
        return;
    }

    const std::string path = request->path();
    auto logRequest = logRequestFromPath(path, request->logSource());
    // Removed and skipped, so one unreadable file does not hold up the others behind it. No retry
    // is used up.
    if (!logRequest) {
        // A file that cannot be removed is listed, and tried, again in the next cycle.
        (void)foundation::FileManager::removeItemAtPath(path);
        lock.unlock();
        // Queued instead of called directly, so a long run of unreadable files does not deepen the
        // stack.
        queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
            self->sendNextPendingRequestWithCompletionHandler(std::move(completion));
        });
        return;
    }
    // Set just before posting, so each attempt at the same file carries its own send times.
    NANOSetInt64(logRequest, 0, CurrentTimeMillis());
    NANOSetInt64(logRequest, 1, CurrentUptimeMillis());

    std::weak_ptr<VEDLedgerLogger> weak = weak_from_this();
    network->postURL(
        serverURL(), logRequest->protoBuffer(), dispatch::globalQueue(dispatch::Priority::Background), false,
        [weak, path, completion = std::move(completion)](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                         const std::optional<foundation::Data>&,
                                                         const foundation::ErrorPtr& error) mutable {
            auto self = weak.lock();
            if (!self) return;
            // No response counts as status 0, which is not 200, so the file is kept even when no
            // error is given.
            self->handleReply(response ? response->statusCode() : 0, error, path, std::move(completion));
        });
}

void VEDLedgerLogger::handleReply(int64_t statusCode, const foundation::ErrorPtr& error, const std::string& path,
                                  std::function<void()> completion) {
    if (error || statusCode != kStatusOK) {
        VEDLogError(kVEDLoggerCore, "I-COR000020", "Error posting to Ledger: %@, with Status Code: %ld", error,
                    long(statusCode));
        // Counts failures since the last success: after six in a row the count is 0 and the send
        // step returns before taking a file. The file stays on disk for a later cycle to list.
        --uploadRetriesRemaining_;
        scheduleNextSend();
        return;
    }
    (void)foundation::FileManager::removeItemAtPath(path);  // as above
    // The count is restored before the next send, which checks it: a success with one retry left
    // brings it back to six.
    uploadRetriesRemaining_ = kUploadRetries;
    sendNextPendingRequestWithCompletionHandler(std::move(completion));
}
