#pragma once
// VIVUrudorodIZTokenDeleteOperation: unregisters one token (kind 1) or every token of the
// instance together with the instance itself (kind 2, "delete all").
//
// The form adds to the standard fields "delete"="true", then "iid-operation"="delete" for
// the delete-all kind, "sender" when there is an entity and "appid" when there is a key
// pair; no header beyond the common ones. A reply beginning with "deleted=" or "token="
// succeeds; a transport error fails with that error; an empty body or any other text
// fails with error 0.

#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"

class VIVUrudorodIZTokenDeleteOperation : public VIVUrudorodIZTokenOperation {
public:
    // initWithAuthorizedEntity:scope:checkinPreferences:keyPair:action:
    VIVUrudorodIZTokenDeleteOperation(std::optional<std::string> authorizedEntity, std::optional<std::string> scope,
                                      std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences,
                                      std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, VIVUrudorodIZTokenAction action)
        : VIVUrudorodIZTokenOperation(action, std::move(authorizedEntity), std::move(scope), std::nullopt,
                                      std::move(checkinPreferences), std::move(keyPair)) {}

    void performTokenOperation() override;
    void handleResponseWithData(std::optional<foundation::Data> data, std::shared_ptr<foundation::URLResponse> response,
                                foundation::ErrorPtr error) override;
};
