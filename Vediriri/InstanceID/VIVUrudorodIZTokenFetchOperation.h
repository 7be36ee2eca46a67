#pragma once
// VIVUrudorodIZTokenFetchOperation: registers an (authorised entity, scope) pair at the
// token registration endpoint and yields its token.
//
// The request adds the headers "info" (the check-in's version info) and
// "X-vediriri-client" (the core's user agent); the form adds to the standard fields
// "sender" and "X-subtype" (the entity), "appid" (the instance ID), "apns_token" ("s_" or
// "p_" and the hex token, when the options hold the token data and a sandbox number) and
// "doz_app_id" (when the options hold it as a string).
//
// The reply is "key=value" lines (parseFetchTokenResponse); its HTTP status is not read:
// - a non-empty "token" succeeds with it, whatever else the reply holds;
// - "Error" with the code PHONE_REGISTRATION_ERROR sends the request again after 1, 2, 4
//   ... 512 seconds (on the main queue, on the installed clock), while fewer than ten such
//   retries have been made in the process; the count is shared by every fetch and never
//   goes back. The operation keeps running (and the queue waits) meanwhile;
// - "Error" with the code RST (and no PHONE_REGISTRATION_ERROR) posts
//   "com.vazuru.iid.identity-invalid", then fails with error 2006;
// - a transport error fails with that error; an empty body with error 0; anything else,
//   a tenth-plus PHONE_REGISTRATION_ERROR included, with error 0.

#include <map>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"

// The reply error code that asks the client to try again later.
inline constexpr const char kVIVUrudorodIZPhoneRegistrationErrorCode[] = "PHONE_REGISTRATION_ERROR";
// Retries of PHONE_REGISTRATION_ERROR replies allowed per process.
inline constexpr int kVIVUrudorodIZMaxPhoneRegistrationErrorRetryCount = 10;

class VIVUrudorodIZTokenFetchOperation : public VIVUrudorodIZTokenOperation {
public:
    // initWithAuthorizedEntity:scope:options:checkinPreferences:keyPair:
    VIVUrudorodIZTokenFetchOperation(std::string authorizedEntity, std::string scope, foundation::Dictionary options,
                                     std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences,
                                     std::shared_ptr<VIVUrudorodIZKeyPair> keyPair)
        : VIVUrudorodIZTokenOperation(VIVUrudorodIZTokenActionFetch, std::move(authorizedEntity), std::move(scope),
                                      std::move(options), std::move(checkinPreferences), std::move(keyPair)) {}

    void performTokenOperation() override;
    void handleResponseWithData(std::optional<foundation::Data> data, std::shared_ptr<foundation::URLResponse> response,
                                foundation::ErrorPtr error) override;

    // Lines split at "\n", each at "=": a line with two or more pieces maps its first piece
    // to its second (so a value is cut at its second "="); a later line wins; the rest is
    // ignored.
    static std::map<std::string, std::string> parseFetchTokenResponse(const std::string& response);

    // PHONE_REGISTRATION_ERROR retries made so far in the process.
    static int phoneRegistrationErrorRetryCount();

private:
    std::vector<VIVUrudorodIZURLQueryItem> queryItems() const;
    void scheduleRetry(int retryCount);
};
