#pragma once
// VEDMessagingDataMessageManager: what the persistent connection asks of the data message
// manager. When the service's selective acknowledgement has removed the messages it holds
// from the store, the manager re-sends the upstream messages still stored through the
// connection's sendProto. Called on the main thread.

class VEDMessagingConnection;

class VEDMessagingDataMessageManager {
public:
    virtual ~VEDMessagingDataMessageManager() = default;
    virtual void resendMessagesWithConnection(VEDMessagingConnection& connection) = 0;
};
