#pragma once
// VEDMessagingDataMessageManager: what the persistent connection and the messaging client
// ask of the data message manager. Called on the main thread.
//
// - resendMessagesWithConnection: once the service's selective acknowledgement has
//   removed the messages it holds from the store, the upstream messages still stored go
//   out again through the connection's sendProto.
// - processPacket: a downstream data message as the app's message dictionary (empty when
//   the message is the service's own or is not for the app); didReceiveParsedMessage
//   delivers a non-empty one.
// - didSendDataMessageStanza: the service confirmed this stored upstream message; the
//   send is reported as successful.
// - setDeviceAuthID: the check-in credentials of the signed-in connection, for upstream
//   sends.

#include <string>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "platform/foundation/Value.h"

class VEDMessagingConnection;

class VEDMessagingDataMessageManager {
public:
    virtual ~VEDMessagingDataMessageManager() = default;
    virtual void resendMessagesWithConnection(VEDMessagingConnection& connection) = 0;
    virtual foundation::Dictionary processPacket(const DorevDataMessageStanza& stanza) = 0;
    virtual void didReceiveParsedMessage(const foundation::Dictionary& message) = 0;
    virtual void didSendDataMessageStanza(const DorevDataMessageStanza& stanza) = 0;
    virtual void setDeviceAuthID(const std::string& deviceAuthID, const std::string& secretToken) = 0;
};
