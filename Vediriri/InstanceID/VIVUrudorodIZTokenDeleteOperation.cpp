/*
 * Sends the unregister request for one token or for the whole instance, and turns the server's
 * text reply into success or failure. performTokenOperation builds the form from the inputs held
 * by the base class and passes it on. handleResponseWithData later takes the reply and ends the
 * operation, either itself or by way of replyTextOrFinish.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenDeleteOperation.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

namespace {

// compare() clamps the length to the text, so a reply shorter than the prefix is simply unequal
// and nothing is read past its end.
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void VIVUrudorodIZTokenDeleteOperation::performTokenOperation() {
    // The check-in must be set by now: both the auth header and the device ID come from it.
    auto request = requestWithAuthHeader(HTTPAuthHeaderFromCheckin(*checkinPreferences()));

    auto items = standardQueryItemsWithDeviceID(checkinPreferences()->deviceID(), scope());
    items.emplace_back("delete", "true");
    if (action() == VIVUrudorodIZTokenActionDeleteTokenAndIID) items.emplace_back("iid-operation", "delete");
    if (authorizedEntity()) items.emplace_back("sender", *authorizedEntity());
    if (keyPair()) {
        auto appID = queryItemsWithKeyPair(*keyPair());
        items.insert(items.end(), appID.begin(), appID.end());
    }

    sendRequestWithBody(std::move(request), items, kVIVUrudorodIZMessageCodeTokenDeleteOperation000,
                        "Unregister request to %@ content: %@");
}

void VIVUrudorodIZTokenDeleteOperation::handleResponseWithData(std::optional<foundation::Data> data,
                                                               std::shared_ptr<foundation::URLResponse>,
                                                               foundation::ErrorPtr error) {
    auto text = replyTextOrFinish(data, error, kVIVUrudorodIZMessageCodeTokenDeleteOperation001,
                                  "Device unregister HTTP fetch error. Error code: %ld");
    // Without text the operation has already been finished by replyTextOrFinish; finishing again
    // here would report a second result.
    if (!text) return;
    if (startsWith(*text, "deleted=") || startsWith(*text, "token=")) {
        finishWithResult(VIVUrudorodIZTokenOperationSucceeded, std::nullopt, nullptr);
        return;
    }
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenDeleteOperation002,
                                              "Invalid unregister response %@", *text);
    finishWithResult(VIVUrudorodIZTokenOperationError, std::nullopt, instanceIDError(kVIVUrudorodIZErrorCodeUnknown));
}
