#pragma once
// VIVUrudorodIZTokenOperation: one request to the token registration endpoint (a form
// POST to "/register"), run as an asynchronous operation on the token manager's serial
// queue. The fetch and delete operations build their own forms and read their own replies;
// this base holds what a request needs, builds the common part and ends the operation.
//
// - Start: a cancelled operation ends as cancelled; one whose check-in credentials lack
//   the device ID or the secret ends with the instance-ID error 6; otherwise the request
//   is built and sent. The operation stays running until a reply or a cancel ends it.
// - Every request: POST, "Authorization: AidLogin <deviceID>:<secret>", "app: <bundle
//   identifier>", the form as UTF-8 (VIVUrudorodIZURLQueryItem.h), starting with the
//   standard fields "X-osv", "device", "X-scope", "plat", "app", "app_ver", "X-cliv".
// - Replies come on the shared session's serial queue "com.vazuru.iid.tokens.session"
//   (resource time-out 60 seconds, one session for the process); the reply handler holds
//   the operation weakly. A reply that comes after the operation has ended (the answer
//   to a cancelled request) is dropped unread.
// - finishWithResult ends the operation once: later calls do nothing. It calls every
//   completion handler, in the order added, on the calling thread, and only then lets the
//   queue start the next operation. Handlers must be added before the operation starts.
// - cancel() (also through the queue's cancelAllOperations) ends the operation at once as
//   cancelled, from the caller's thread, then cancels the request in flight.
// Tests answer requests with a loopback server named by VED_REGISTER_URL.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "Vediriri/InstanceID/VIVUrudorodIZURLQueryItem.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLSession.h"

// The kind of a token request.
enum VIVUrudorodIZTokenAction : int64_t {
    VIVUrudorodIZTokenActionFetch = 0,
    VIVUrudorodIZTokenActionDeleteToken = 1,
    // Every token of the instance and the instance itself.
    VIVUrudorodIZTokenActionDeleteTokenAndIID = 2,
};

// How a token operation ended.
enum VIVUrudorodIZTokenOperationResult : int64_t {
    VIVUrudorodIZTokenOperationSucceeded = 0,
    VIVUrudorodIZTokenOperationError = 1,      // an error comes with it
    VIVUrudorodIZTokenOperationCancelled = 2,  // no token, no error
};

inline constexpr const char kVIVUrudorodIZTokensSessionDescription[] = "com.vazuru.iid.tokens.session";
// The environment variable that moves the registration endpoint (a full URL).
inline constexpr const char kVIVUrudorodIZRegisterURLVariable[] = "VED_REGISTER_URL";
// The reply error code by which the server asks for an identity reset.
inline constexpr const char kVIVUrudorodIZ_CMD_RST[] = "RST";
// Posted (object nil) on the default notification centre when the server asks for it.
inline constexpr const char kVIVUrudorodIZIdentityInvalidatedNotification[] = "com.vazuru.iid.identity-invalid";
// Token-options key of the Vazuru app ID (a string); the APNs keys are in
// VIVUrudorodIZAPNSInfo.h.
inline constexpr const char kVIVUrudorodIZTokenOptionsVediririAppIDKey[] = "doz_app_id";

using VIVUrudorodIZTokenOperationCompletion = std::function<void(
    VIVUrudorodIZTokenOperationResult result, std::optional<std::string> token, foundation::ErrorPtr error)>;

class VIVUrudorodIZTokenOperation : public foundation::Operation {
public:
    // initWithAction:forAuthorizedEntity:scope:options:checkinPreferences:keyPair:
    VIVUrudorodIZTokenOperation(VIVUrudorodIZTokenAction action, std::optional<std::string> authorizedEntity,
                                std::optional<std::string> scope, std::optional<foundation::Dictionary> options,
                                std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences,
                                std::shared_ptr<VIVUrudorodIZKeyPair> keyPair);

    bool isAsynchronous() const override { return true; }
    void addCompletionHandler(VIVUrudorodIZTokenOperationCompletion handler);
    void cancel() override;
    void finishWithResult(VIVUrudorodIZTokenOperationResult result, std::optional<std::string> token,
                          foundation::ErrorPtr error);

    static std::shared_ptr<foundation::URLSession> sharedURLSession();
    // A POST to the registration endpoint with "Authorization" and "app" set.
    static foundation::URLRequest requestWithAuthHeader(const std::string& authHeader);
    // "AidLogin <deviceID>:<secret>"
    static std::string HTTPAuthHeaderFromCheckin(const VIVUrudorodIZCheckinPreferences& checkin);
    static std::vector<VIVUrudorodIZURLQueryItem> standardQueryItemsWithDeviceID(
        const std::optional<std::string>& deviceID, const std::optional<std::string>& scope);
    // "appid" = the instance ID of the key pair.
    static std::vector<VIVUrudorodIZURLQueryItem> queryItemsWithKeyPair(const VIVUrudorodIZKeyPair& keyPair);

    // The registration endpoint: the environment variable VED_REGISTER_URL when set, else
    // the built-in one (foundation/Endpoint.h); read for every request.
    static std::string registerServer();

    VIVUrudorodIZTokenAction action() const { return action_; }
    const std::optional<std::string>& authorizedEntity() const { return authorizedEntity_; }
    const std::optional<std::string>& scope() const { return scope_; }
    const std::optional<foundation::Dictionary>& options() const { return options_; }
    const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkinPreferences() const { return checkinPreferences_; }
    const std::shared_ptr<VIVUrudorodIZKeyPair>& keyPair() const { return keyPair_; }
    VIVUrudorodIZTokenOperationResult result() const { return result_; }
    std::shared_ptr<foundation::URLSessionDataTask> dataTask() const;

    // Builds and sends the request; each kind of operation provides it.
    virtual void performTokenOperation() {}
    // Reads a reply (the HTTP response is not examined) and ends the operation, or not yet.
    virtual void handleResponseWithData(std::optional<foundation::Data> /*data*/,
                                        std::shared_ptr<foundation::URLResponse> /*response*/,
                                        foundation::ErrorPtr /*error*/) {}

protected:
    void main() override;
    // The last step of performTokenOperation: `items` become the request's form body, the
    // request is logged (debug, under `messageCode`, with `format` given the endpoint and the
    // body) and sent on the shared session, and kept as the data task.
    void sendRequestWithBody(foundation::URLRequest request, const std::vector<VIVUrudorodIZURLQueryItem>& items,
                             long messageCode, std::string_view format);
    // The first step of handleResponseWithData: the reply body as text. Nothing when the
    // operation has just ended instead: with the transport error (logged at debug under
    // `messageCode`, `format` given the error code), or with an unknown error when the body
    // is empty or not UTF-8.
    std::optional<std::string> replyTextOrFinish(const std::optional<foundation::Data>& data,
                                                 const foundation::ErrorPtr& error, long messageCode,
                                                 std::string_view format);
    static foundation::ErrorPtr instanceIDError(long code);
    // Whether the operation has ended (its first finish has run).
    bool hasFinished() const;

private:
    const VIVUrudorodIZTokenAction action_;
    const std::optional<std::string> authorizedEntity_;
    const std::optional<std::string> scope_;
    const std::optional<foundation::Dictionary> options_;
    const std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences_;
    const std::shared_ptr<VIVUrudorodIZKeyPair> keyPair_;
    std::atomic<VIVUrudorodIZTokenOperationResult> result_{VIVUrudorodIZTokenOperationSucceeded};

    mutable dispatch::Mutex mutex_;
    bool finished_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<foundation::URLSessionDataTask> dataTask_ GUARDED_BY(mutex_);
    std::vector<VIVUrudorodIZTokenOperationCompletion> completionHandlers_ GUARDED_BY(mutex_);
};
