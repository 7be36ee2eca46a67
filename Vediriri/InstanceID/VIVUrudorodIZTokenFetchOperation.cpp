/*
 * Registers an entity and scope with the server and extracts the token from the reply, repeating
 * the request when the server asks the client to wait. performTokenOperation sends the form built
 * by queryItems, and handleResponseWithData parses the answer and either finishes the operation or
 * calls scheduleRetry, which leads back to performTokenOperation. The retry counter is shared by
 * the whole process, so one operation's retries lengthen the waits of later ones and use up their
 * allowance.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenFetchOperation.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "Vediriri/InstanceID/detail/TokenFetchRetries.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"

namespace {

// Read on the session's queue, raised on the main queue.
std::atomic<int32_t> phoneRegistrationErrorRetryCount{0};

// Compares whole codes, so a longer code that merely contains the wanted one does not match.
bool contains(const std::vector<std::string>& codes, std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

namespace vediriri_instanceid::detail {

// The counter outlives the operations, so this is the way to start again from a 1-second wait and
// a full allowance.
void resetPhoneRegistrationErrorRetryCount() { phoneRegistrationErrorRetryCount = 0; }

}  // namespace vediriri_instanceid::detail

// The leading :: selects the file's counter; without it the name would mean this method.
int VIVUrudorodIZTokenFetchOperation::phoneRegistrationErrorRetryCount() { return ::phoneRegistrationErrorRetryCount; }

std::vector<VIVUrudorodIZURLQueryItem> VIVUrudorodIZTokenFetchOperation::queryItems() const {
    const std::string entity = authorizedEntity().value_or("");
    auto items = standardQueryItemsWithDeviceID(checkinPreferences()->deviceID(), scope());
    items.emplace_back("sender", entity);
    items.emplace_back("X-subtype", entity);
    if (keyPair()) {
        auto appID = queryItemsWithKeyPair(*keyPair());
        items.insert(items.end(), appID.begin(), appID.end());
    } else {
        // The field is sent even without a key pair, as an empty value, whereas the delete form
        // leaves it out.
        items.emplace_back("appid", "");
    }

    // This local copy has to outlive the pointers that find() returns, since they point into it.
    const foundation::Dictionary tokenOptions = options().value_or(foundation::Dictionary());
    auto find = [&](const char* key) -> const foundation::Value* {
        auto it = tokenOptions.find(key);
        return it == tokenOptions.end() ? nullptr : &it->second;
    };
    const foundation::Value* apnsToken = find(kVIVUrudorodIZTokenOptionsAPNSKey);
    const foundation::Value* isSandbox = find(kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey);
    // Both options must be there with the right kinds; a token without its sandbox flag adds no
    // field at all.
    if (apnsToken && apnsToken->isData() && isSandbox && isSandbox->isNumber()) {
        auto tuple = VIVUrudorodIZAPNSTupleStringForTokenAndServerType(*apnsToken->data(), isSandbox->boolValue());
        items.emplace_back("apns_token", tuple.value_or(""));
    }
    const foundation::Value* appID = find(kVIVUrudorodIZTokenOptionsVediririAppIDKey);
    if (appID && appID->isString()) items.emplace_back("doz_app_id", *appID->string());
    return items;
}

void VIVUrudorodIZTokenFetchOperation::performTokenOperation() {
    auto request = requestWithAuthHeader(HTTPAuthHeaderFromCheckin(*checkinPreferences()));
    request.setValue(checkinPreferences()->versionInfo(), "info");
    request.setValue(VAVIze::vediririUserAgent(), "X-vediriri-client");

    sendRequestWithBody(std::move(request), queryItems(), kVIVUrudorodIZMessageCodeTokenFetchOperation000,
                        "Register request to %@ content: %@");
}

std::map<std::string, std::string> VIVUrudorodIZTokenFetchOperation::parseFetchTokenResponse(
    const std::string& response) {
    std::map<std::string, std::string> parsed;
    for (const auto& line : foundation::componentsSeparatedByString(response, "\n")) {
        auto pieces = foundation::componentsSeparatedByString(line, "=");
        // For example, "token=ab=c" stores "ab" under "token", "token=" stores an empty value, and
        // a line without "=" is skipped.
        if (pieces.size() >= 2) parsed[pieces[0]] = pieces[1];
    }
    return parsed;
}

void VIVUrudorodIZTokenFetchOperation::handleResponseWithData(std::optional<foundation::Data> data,
                                                              std::shared_ptr<foundation::URLResponse>,
                                                              foundation::ErrorPtr error) {
    auto text = replyTextOrFinish(data, error, kVIVUrudorodIZMessageCodeTokenFetchOperation001,
                                  "Token fetch HTTP error. Error Code: %ld");
    if (!text) return;

    auto reply = parseFetchTokenResponse(*text);
    // An empty token counts as no token, so such a reply goes on to the error handling below.
    if (auto token = reply.find("token"); token != reply.end() && !token->second.empty()) {
        finishWithResult(VIVUrudorodIZTokenOperationSucceeded, token->second, nullptr);
        return;
    }

    auto logger = VIVUrudorodIZSharedLogger();
    foundation::ErrorPtr responseError;
    if (auto errorText = reply.find("Error"); errorText != reply.end() && !errorText->second.empty()) {
        // The value may carry several codes: "A:RST" gives "A" and "RST", and their order does not
        // matter.
        auto codes = foundation::componentsSeparatedByString(errorText->second, ":");
        // This test comes first and excludes the next one. Once the allowance is spent,
        // responseError stays null and the reply ends as an unknown error, even if it also holds
        // the reset code.
        if (contains(codes, kVIVUrudorodIZPhoneRegistrationErrorCode)) {
            int retryCount = ::phoneRegistrationErrorRetryCount;
            if (retryCount < kVIVUrudorodIZMaxPhoneRegistrationErrorRetryCount) {
                // Returning without finishing keeps the operation alive for the repeated request.
                scheduleRetry(retryCount);
                return;
            }
        } else if (contains(codes, kVIVUrudorodIZ_CMD_RST)) {
            // Observers are notified before the operation finishes, so they hear of the lost
            // identity ahead of the completion handlers.
            foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZIdentityInvalidatedNotification);
            logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInternal001,
                                 "Identity is invalid. Server request identity reset.");
            responseError = instanceIDError(kVIVUrudorodIZErrorCodeInvalidIdentity);
        }
    }
    if (!responseError) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenFetchOperation002,
                             "Invalid fetch response, expected 'token' or 'Error' key");
        responseError = instanceIDError(kVIVUrudorodIZErrorCodeUnknown);
    }
    finishWithResult(VIVUrudorodIZTokenOperationError, std::nullopt, responseError);
}

// Waits 2 to the power of retryCount seconds: count 0 gives 1, count 3 gives 8 and count 9, the
// last allowed, gives 512. The block holds the operation weakly, so a pending wait does not extend
// its life.
void VIVUrudorodIZTokenFetchOperation::scheduleRetry(int retryCount) {
    std::weak_ptr<foundation::Operation> weakSelf = weak_from_this();
    dispatch::Queue::main()->after(double(int64_t(1) << retryCount), [weakSelf] {
        // The count rises when the wait ends, not when it is scheduled, and does so even if the
        // operation is gone or finished by then.
        ++::phoneRegistrationErrorRetryCount;
        auto self = std::static_pointer_cast<VIVUrudorodIZTokenFetchOperation>(weakSelf.lock());
        // An operation cancelled while it waited has ended: it sends nothing more.
        if (self && !self->hasFinished()) self->performTokenOperation();
    });
}
