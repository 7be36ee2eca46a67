#pragma once
// VEDMessagingDataMessageManager: where data messages change form between the wire and
// the app.
//
// Downstream (processPacket, then didReceiveParsedMessage for a non-empty result):
// - The service's own traffic (category "com.vazuru.vur" or
//   "com.vazuru.android.gsf.gtalkservice", or sent from kVEDMessagingServiceDomain) is
//   logged (7000) and gives an empty dictionary.
// - The dictionary: "from", "rawData", "collapse_key" and "vur.message_id" from the
//   stanza's from, raw data, token and persistent ID (each only when not empty), then the
//   app data in stanza order: "from" and keys beginning "vazuru." in any case skipped;
//   "vur.notification.X" goes under X into a dictionary under "notification" (an empty X
//   logs 7001 and is skipped); "vur.duplex" becomes a Boolean (the text's boolValue); any
//   other key its text. A plain "notification" entry never replaces the nested
//   dictionary: it stays only when no nested entry came.
// - Delivery: a "message_type" "deleted_messages" tells the delegate the service deleted
//   messages and delivers nothing; another type logs 7002 and delivers without the
//   duplicate check. Otherwise a message with "vur.duplex" goes through duplicate
//   suppression, which may end it. The delegate gets the message without its "vur." keys,
//   with its "vur.message_id" as identifier.
//
// Upstream (sendDataMessageStanza), in order: the time to live read as a 64-bit number
// (below 0 or above 86,400 → 86,400), the delay (removed from the dictionary; below 1 → 0,
// above 3,600 → 3,600), no secret token → 501, no recipient → 1003, app data above 4,096
// (strings and numbers: key and value in UTF-16 code units; "rawData" data: its bytes;
// other values logged 7009 and left out) → 1005. A message with a time to live and a
// message ID (even empty) is persistent: stored (1004 when that fails, with the reason when
// no upstream ID is left), then accepted. A
// delayed message the queue takes waits; otherwise the queue's messages go first, then
// this one: sent while signed in; without a connection and with a network a persistent
// one waits in the store while the client reconnects, one without a time to live goes to
// the client's send-on-connect and the client reconnects; it fails with 4 when the client
// cannot start an attempt (no connection yet, or not meant to stay connected) or there is
// no network. A stored one not sent is logged as queued (7007). The client is reached
// only through its VEDMessagingUpstreamSender side.
//
// Re-send (after the service's selective acknowledgement, which the connection reports to
// the client): every stored message again through the sender, in store order, except
// data messages whose time to live ran out (sent + ttl below the current second: failure
// 1001, removed; exactly at the limit still goes) and messages the connection has carried
// already and the service has not yet confirmed (an acknowledgement written before they
// reached the service must not send them twice; the next connection re-sends them);
// "Resent: <id>,<id>," is logged (7012).
//
// Threads: main thread only; no lock. Neighbours are held weakly. The operations the
// client calls are virtual so that its tests can stand in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/VEDMessagingDelayedMessageQueue.h"
#include "Vediriri/Messaging/VEDMessagingUpstreamSender.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class VEDMessagingRmqManager;
class VEDMessagingSyncMessageManager;

inline constexpr const char kVEDMessagingFromKey[] = "from";
inline constexpr const char kVEDMessagingRawDataKey[] = "rawData";
inline constexpr const char kVEDMessagingCollapseKey[] = "collapse_key";
inline constexpr const char kVEDMessagingMessageSyncViaMCSKey[] = "vur.duplex";
inline constexpr const char kVEDMessagingSendTo[] = "vazuru.to";
inline constexpr const char kVEDMessagingSendTTL[] = "vazuru.ttl";
inline constexpr const char kVEDMessagingSendDelay[] = "vazuru.delay";
inline constexpr const char kVEDMessagingSendMessageID[] = "vazuru.msg_id";
inline constexpr const char KVEDMessagingSendMessageAppData[] = "vazuru.data";
inline constexpr int32_t kVEDMessagingSendTtlDefault = 86400;

// The receiver. Called on the main thread.
class VEDMessagingDataMessageManagerDelegate {
public:
    virtual ~VEDMessagingDataMessageManagerDelegate() = default;
    virtual void didReceiveMessage(const foundation::Dictionary& message,
                                   const std::optional<std::string>& identifier) = 0;
    // Accepted (no error) or failed.
    virtual void willSendDataMessageWithID(const std::string& messageID, foundation::ErrorPtr error) = 0;
    virtual void didSendDataMessageWithID(const std::string& messageID) = 0;
    virtual void didDeleteMessagesOnServer() = 0;
};

class VEDMessagingDataMessageManager : public std::enable_shared_from_this<VEDMessagingDataMessageManager> {
public:
    static constexpr int32_t kMaxDelay = 3600;
    static constexpr int64_t kMaxDataSize = 4096;

    // Whether the facade sees a network (its reachability), asked when a message cannot go at once.
    using NetworkAvailability = std::function<bool()>;

    VEDMessagingDataMessageManager(std::weak_ptr<VEDMessagingDataMessageManagerDelegate> delegate,
                                   std::weak_ptr<VEDMessagingUpstreamSender> upstream,
                                   std::weak_ptr<VEDMessagingRmqManager> rmq2Manager,
                                   std::weak_ptr<VEDMessagingSyncMessageManager> syncMessageManager,
                                   NetworkAvailability isNetworkAvailable);
    virtual ~VEDMessagingDataMessageManager() = default;
    VEDMessagingDataMessageManager(const VEDMessagingDataMessageManager&) = delete;
    VEDMessagingDataMessageManager& operator=(const VEDMessagingDataMessageManager&) = delete;

    virtual void setDeviceAuthID(const std::string& deviceAuthID, const std::string& secretToken);
    // A new delayed queue over the store, whose due messages go to sendDelayedMessages.
    void refreshDelayedMessages();

    // Downstream.
    virtual foundation::Dictionary processPacket(const DorevDataMessageStanza& stanza);
    foundation::Dictionary parseDataMessage(const DorevDataMessageStanza& stanza) const;
    virtual void didReceiveParsedMessage(const foundation::Dictionary& message);
    static foundation::Dictionary filterInternalVEDMessagingKeysFromMessage(const foundation::Dictionary& message);

    // Upstream.
    void sendDataMessageStanza(foundation::Dictionary& message);
    void sendDelayedMessages(const std::vector<DorevDataMessageStanza>& messages);
    virtual void didSendDataMessageStanza(const DorevDataMessageStanza& stanza);
    // Adds the app data to the stanza; answers its size.
    int64_t addData(const foundation::Dictionary& data, DorevDataMessageStanza& stanza) const;
    virtual void resendMessagesWithConnection(VEDMessagingUpstreamSender& connection);
    // Whether the stored stanza may still be sent (reports 1001 when its time ran out).
    bool handleExpirationForDataMessage(const DorevDataMessageStanza& stanza);
    // The message's delay, clamped; the key is removed.
    static int32_t delayForMessage(foundation::Dictionary& message);
    bool tryToSendDataMessageStanza(const DorevDataMessageStanza& stanza);

    void setUpstreamForceReconnectForTesting(int8_t value);
    int32_t ttl() const { return ttl_; }
    const std::optional<std::string>& deviceAuthID() const { return deviceAuthID_; }
    const std::optional<std::string>& secretToken() const { return secretToken_; }
    VEDMessagingDelayedMessageQueue* delayedMessagesQueueForTesting() const { return delayedMessagesQueue_.get(); }

private:
    void handleMCSDataMessage(const DorevDataMessageStanza& stanza);
    void willSendDataMessageSuccess(const std::string& messageID);
    void willSendDataMessageFail(const std::string& messageID, uint64_t code);
    void willSendDataMessageFail(const std::string& messageID, const foundation::Error& error);

    // All on the main thread.
    int8_t upstreamForceReconnect_ = 2;
    int32_t ttl_ = kVEDMessagingSendTtlDefault;
    std::weak_ptr<VEDMessagingUpstreamSender> upstream_;
    std::weak_ptr<VEDMessagingRmqManager> rmq2Manager_;
    std::weak_ptr<VEDMessagingSyncMessageManager> syncMessageManager_;
    std::weak_ptr<VEDMessagingDataMessageManagerDelegate> delegate_;
    std::unique_ptr<VEDMessagingDelayedMessageQueue> delayedMessagesQueue_;
    std::optional<std::string> deviceAuthID_;
    std::optional<std::string> secretToken_;
    NetworkAvailability isNetworkAvailable_;
};
