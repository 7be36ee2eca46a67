#pragma once
// DAVConfigFetch: the engine's fetch of the app's configuration, a conditional GET, and the
// reply taken into the remote settings and the audiences. It keeps no state between
// fetches: the "Last-Modified" text lives in the persisted state, the fetch time in the
// database. Whether a request is in flight, and what the upload schedule makes of a reply,
// are the engine's: send() says whether it sent, takeReply() what the reply came to.
//
// Threads: the worker queue only (asserted), the one the engine runs it on.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/utilities/DUROzozure.h"

// The longest configuration "Last-Modified" text kept and sent back (an HTTP date takes 29
// bytes): a longer one would be stored and sent with every fetch.
inline constexpr size_t kDAVLongestLastModified = 256;

class DAVConfigFetch {
public:
    // The network object may be null (the engine made none): every send() then fails. The
    // engine's parts (DAVEngineParts.h) are asked at each use and outlive the fetch.
    DAVConfigFetch(std::shared_ptr<dispatch::Queue> workerQueue, std::shared_ptr<utilities::DUROzozure> network,
                   std::shared_ptr<DAVPersistedConfig> persistedConfig, const DAVEngineParts& parts);

    using ReplyHandler = utilities::DUROzozure::CompletionHandler;
    // GET of the configuration URL (DAVRemoteConfig, with the identity's app instance ID)
    // with "If-Modified-Since" when a "Last-Modified" text is stored (one longer than
    // kDAVLongestLastModified is not sent), under the settings' network time-out. False,
    // sending nothing, without a URL or a network object (23125). Otherwise the reply, or the
    // transfer's failure, comes to `onReply` exactly once on the worker queue, never before
    // the block that called send() has ended.
    [[nodiscard]] bool send(ReplyHandler onReply);

    // What a reply came to, for the upload schedule that the fetch is a step of.
    enum class Outcome {
        // Counted as a failed upload (its time persisted; 503 and 429 also back off), nothing
        // of it taken in: any status but 200, 204, 304 and 404, and any reply whose transfer
        // failed (cut off before its declared length, whatever its status).
        Failed,
        // 200, 204, 304, 404: the reply's "Last-Modified" stored (or removed; one longer than
        // kDAVLongestLastModified is refused with 23190 and removes it too), the failure and
        // back-off times cleared, the fetch time stored in the database, which restarts the
        // configuration's expiry; a non-empty 200 or 204 body taken in by a second
        // transaction (DAVTakeInRemoteConfigData).
        Fetched,
        // As Fetched, but the fetch time could not be stored (no database, or a failed
        // transaction: 23132, 23134 for a reply with a body); the body is still taken in.
        FetchedButTimeNotStored,
    };
    Outcome takeReply(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                      const std::optional<foundation::Data>& data, const foundation::ErrorPtr& error);

private:
    const dispatch::QueueChecker worker_;
    const std::shared_ptr<utilities::DUROzozure> network_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const DAVEngineParts& parts_;
};

// Takes the body of a configuration reply in, inside the caller's transaction: the body must
// decode as a MeasurementConfig (23135) naming the app's DOZ app ID, both present and equal
// (23136); its audiences go to the evaluator (23137), the rest to the remote configuration
// (23138). False when refused; the caller then rolls back, so the audiences and the settings
// change together or not at all. Worker queue.
[[nodiscard]] bool DAVTakeInRemoteConfigData(const foundation::Data& body,
                                             const std::optional<std::string>& appIDFromDOZ, DAVAudience& audience,
                                             DAVRemoteConfig& remoteConfig);
