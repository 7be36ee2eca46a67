/*
 * Translates between data message stanzas and dictionaries in both directions and reports the
 * outcome to a delegate. Downstream, processPacket turns a stanza into a dictionary, and
 * didReceiveParsedMessage routes it to the sync manager or the delegate. Upstream,
 * sendDataMessageStanza validates, stores, delays or sends a message; delayed ones return through
 * sendDelayedMessages, and stored ones go out again through resendMessagesWithConnection. A ttl of
 * 0 marks a message that is never stored, which decides who must hear of a failed send. The entry
 * points assert the main queue, which guards the shared credentials and the delayed queue.
 */
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"

#include <algorithm>
#include <unordered_set>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Text.h"

namespace {

constexpr const char* kServiceCategories[] = {"com.vazuru.vur", "com.vazuru.android.gsf.gtalkservice"};
// Two filters at different stages: this prefix is removed just before delivery to the delegate,
// while kDroppedKeyPrefix is applied when the stanza is parsed.
constexpr std::string_view kInternalReservedKeyword = "vur.";
constexpr std::string_view kNotificationKeyPrefix = "vur.notification.";
constexpr std::string_view kDroppedKeyPrefix = "vazuru.";
constexpr char kNotificationKey[] = "notification";
constexpr char kMessageTypeKey[] = "message_type";
constexpr char kDeletedMessagesType[] = "deleted_messages";

// substr clips to the text's length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lowercased(std::string text) {
    // tolower is undefined for negative arguments, hence the unsigned char parameter for bytes
    // above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

// The collaborators are held weakly, so this object keeps none of them alive and each use has to
// lock first and cope with a null result.
VEDMessagingDataMessageManager::VEDMessagingDataMessageManager(
    std::weak_ptr<VEDMessagingDataMessageManagerDelegate> delegate, std::weak_ptr<VEDMessagingUpstreamSender> upstream,
    std::weak_ptr<VEDMessagingRmqManager> rmq2Manager, std::weak_ptr<VEDMessagingSyncMessageManager> syncMessageManager,
    NetworkAvailability isNetworkAvailable)
    : upstream_(std::move(upstream)), rmq2Manager_(std::move(rmq2Manager)),
      syncMessageManager_(std::move(syncMessageManager)), delegate_(std::move(delegate)),
      isNetworkAvailable_(std::move(isNetworkAvailable)) {}

// Until this has run, sendDataMessageStanza refuses messages with the missing device ID error.
void VEDMessagingDataMessageManager::setDeviceAuthID(const std::string& deviceAuthID, const std::string& secretToken) {
    dispatch::Queue::main()->assertCurrent();
    deviceAuthID_ = deviceAuthID;
    secretToken_ = secretToken;
}

// tryToSendDataMessageStanza reacts to two values: 1 permits a forced reconnect for messages with
// ttl 0, 2 for those with any ttl.
void VEDMessagingDataMessageManager::setUpstreamForceReconnectForTesting(int8_t value) {
    dispatch::Queue::main()->assertCurrent();
    upstreamForceReconnect_ = value;
}

void VEDMessagingDataMessageManager::refreshDelayedMessages() {
    dispatch::Queue::main()->assertCurrent();
    // This object owns the queue, so a strong capture in the callback would keep both alive
    // forever. weak_from_this needs the manager to be held by a shared_ptr; otherwise the callback
    // would do nothing.
    std::weak_ptr<VEDMessagingDataMessageManager> weak = weak_from_this();
    // Until the queue exists, a requested delay is not observed here: the message goes straight on
    // to the send attempt.
    delayedMessagesQueue_ = std::make_unique<VEDMessagingDelayedMessageQueue>(
        rmq2Manager_, [weak](const std::vector<DorevDataMessageStanza>& messages) {
            if (auto self = weak.lock()) self->sendDelayedMessages(messages);
        });
}

// MARK: - Downstream

foundation::Dictionary VEDMessagingDataMessageManager::processPacket(const DorevDataMessageStanza& stanza) {
    dispatch::Queue::main()->assertCurrent();
    // Either a service category or the service's sender address marks a message meant for the
    // messaging layer itself; it is only logged, and the caller gets an empty dictionary.
    const bool serviceCategory = std::any_of(std::begin(kServiceCategories), std::end(kServiceCategories),
                                             [&](const char* category) { return stanza.category() == category; });
    if (serviceCategory || stanza.from() == kVEDMessagingServiceDomain) {
        handleMCSDataMessage(stanza);
        return {};
    }
    return parseDataMessage(stanza);
}

void VEDMessagingDataMessageManager::handleMCSDataMessage(const DorevDataMessageStanza& stanza) {
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager000,
                                             "Received message for VEDMessaging from downstream %@",
                                             stanza.ShortDebugString());
}

foundation::Dictionary VEDMessagingDataMessageManager::parseDataMessage(const DorevDataMessageStanza& stanza) const {
    foundation::Dictionary message;
    // Empty fields leave their keys out, so a later lookup sees "absent" rather than an empty
    // string.
    if (!stanza.from().empty()) message[kVEDMessagingFromKey] = stanza.from();
    if (!stanza.raw_data().empty()) {
        message[kVEDMessagingRawDataKey] = foundation::Data(stanza.raw_data().begin(), stanza.raw_data().end());
    }
    if (!stanza.token().empty()) message[kVEDMessagingCollapseKey] = stanza.token();
    if (!stanza.persistent_id().empty()) message[kVEDMessagingMessageIDKey] = stanza.persistent_id();

    foundation::Dictionary notification;
    for (const auto& entry : stanza.app_data()) {
        const std::string& key = entry.key();
        // The sender comes only from the stanza's own field; an app data entry of that name can
        // neither replace nor supply it.
        if (key == kVEDMessagingFromKey) continue;
        // Prefixed entries are gathered in a nested dictionary: "vur.notification.title" with
        // value "Hi" ends as message["notification"]["title"] = "Hi".
        if (startsWith(key, kNotificationKeyPrefix)) {
            const std::string subKey = key.substr(kNotificationKeyPrefix.size());
            // A key that is exactly the prefix leaves no name to store under.
            if (subKey.empty()) {
                VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeDataMessageManager001,
                                                         "Invalid key in MCS message: %@", subKey);
                continue;
            }
            notification[subKey] = entry.value();
        } else if (key == kVEDMessagingMessageSyncViaMCSKey) {
            // Tested ahead of the prefix drop below, so this key is kept whatever it starts with,
            // and stored as a boolean instead of text.
            message[key] = foundation::boolValue(entry.value());
        } else if (startsWith(lowercased(key), kDroppedKeyPrefix)) {
            // Lowercasing is for the comparison only: "Vazuru.x" is dropped like "vazuru.x", while
            // kept keys retain their case.
            continue;
        } else {
            // Assignment overwrites, so the last of several entries with the same key wins.
            message[key] = entry.value();
        }
    }
    // The nested entries win over a plain "notification" value, wherever it came.
    if (!notification.empty()) message[kNotificationKey] = std::move(notification);
    return message;
}

void VEDMessagingDataMessageManager::didReceiveParsedMessage(const foundation::Dictionary& message) {
    dispatch::Queue::main()->assertCurrent();
    auto type = message.find(kMessageTypeKey);
    const std::string messageType = type != message.end() ? type->second.stringOr() : std::string();
    if (!messageType.empty()) {
        // A deletion notice ends here: the delegate gets this callback and no didReceiveMessage.
        if (messageType == kDeletedMessagesType) {
            if (auto delegate = delegate_.lock()) delegate->didDeleteMessagesOnServer();
            return;
        }
        // An unknown type is logged but still delivered below; it only misses the sync manager's
        // check.
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeDataMessageManager002,
                                                 "Invalid message type received: %@", messageType);
    } else if (message.count(kVEDMessagingMessageSyncViaMCSKey)) {
        // The key's presence decides, not its value, so a stored false also comes here. A true
        // answer from the sync manager stops delivery; if the manager is gone, the message is
        // delivered.
        auto syncMessageManager = syncMessageManager_.lock();
        if (syncMessageManager && syncMessageManager->didReceiveMCSSyncMessage(message)) return;
    }
    // Taken from the unfiltered message, and left as nullopt when the ID is missing or not a
    // string.
    std::optional<std::string> identifier;
    if (auto id = message.find(kVEDMessagingMessageIDKey); id != message.end() && id->second.isString()) {
        identifier = *id->second.string();
    }
    if (auto delegate = delegate_.lock()) {
        delegate->didReceiveMessage(filterInternalVEDMessagingKeysFromMessage(message), identifier);
    }
}

foundation::Dictionary VEDMessagingDataMessageManager::filterInternalVEDMessagingKeysFromMessage(
    const foundation::Dictionary& message) {
    foundation::Dictionary filtered;
    for (const auto& [key, value] : message) {
        // Only top-level keys are tested. The nested "notification" dictionary passes, because
        // parsing already removed the prefix from its entries.
        if (!startsWith(key, kInternalReservedKeyword)) filtered.emplace(key, value);
    }
    return filtered;
}

// MARK: - Upstream

int32_t VEDMessagingDataMessageManager::delayForMessage(foundation::Dictionary& message) {
    auto found = message.find(kVEDMessagingSendDelay);
    if (found == message.end()) return 0;
    const int64_t delay = found->second.longLongValue();
    // The entry is removed from the caller's dictionary even when its value is unusable, so it is
    // read once and does not appear in the later log of the message.
    message.erase(found);
    if (delay < 1) return 0;
    // Clamping in 64 bits comes before the cast, so a huge delay becomes kMaxDelay instead of
    // wrapping. Delays of 0 or -5 have already returned 0.
    return int32_t(std::min<int64_t>(delay, kMaxDelay));
}

void VEDMessagingDataMessageManager::sendDataMessageStanza(foundation::Dictionary& message) {
    dispatch::Queue::main()->assertCurrent();
    auto read = [&](const char* key) { return message.count(key) ? &message.at(key) : nullptr; };
    // Read as 64 bits, so that a value beyond 32 bits clamps instead of wrapping.
    const int64_t requestedTTL = read(kVEDMessagingSendTTL) ? read(kVEDMessagingSendTTL)->longLongValue() : 0;
    const std::string to = read(kVEDMessagingSendTo) ? read(kVEDMessagingSendTo)->stringOr() : std::string();
    const foundation::Value* messageIDValue = read(kVEDMessagingSendMessageID);
    const std::string messageID = messageIDValue ? messageIDValue->stringOr() : std::string();

    DorevDataMessageStanza stanza;
    // Values outside 0 to ttl_ become ttl_: -1 gives ttl_, while 0 stays 0. A missing entry was
    // read as 0, so such a message is not stored.
    const int32_t ttl = (requestedTTL < 0 || requestedTTL > ttl_) ? ttl_ : int32_t(requestedTTL);
    stanza.set_ttl(ttl);
    stanza.set_sent(VEDMessagingCurrentTimestampInSeconds());
    const int32_t delay = delayForMessage(message);
    if (delay > 0) stanza.set_max_delay(delay);
    if (messageIDValue) stanza.set_id(messageID);

    const foundation::Value* dataValue = read(KVEDMessagingSendMessageAppData);
    // App data that is absent or not a dictionary gives an empty payload, not a failure.
    const foundation::Dictionary data =
        dataValue && dataValue->isDictionary() ? *dataValue->dictionary() : foundation::Dictionary();
    if (auto collapse = data.find(kVEDMessagingCollapseKey); collapse != data.end()) {
        const std::string collapseKey = collapse->second.stringOr();
        if (!collapseKey.empty()) {
            VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager003,
                                                     "VEDMessaging using %@ as collapse key", collapseKey);
            // The collapse key stays in `data`, so addData sends it as an ordinary entry as well.
            stanza.set_token(collapseKey);
        }
    }

    // The checks for token, recipient and size come before the store, so a refused message leaves
    // no row behind and its sender gets a single failure.
    if (!secretToken_) {
        VEDMessagingSharedLogger()->logFuncDebug(
            __func__, kVEDMessagingMessageCodeDataMessageManager004,
            "Trying to send data message without a secret token. Authentication failed.");
        willSendDataMessageFail(messageID, kVEDMessagingErrorCodeMissingDeviceID);
        return;
    }
    if (to.empty()) {
        willSendDataMessageFail(messageID, kVEDMessagingErrorCodeMissingTo);
        return;
    }
    stanza.set_to(to);
    stanza.set_category(VEDMessagingAppIdentifier().value_or(""));
    stanza.set_from("");
    // addData fills the stanza while it measures, so the stanza is already complete when the limit
    // is tested. A size of exactly kMaxDataSize passes.
    if (addData(data, stanza) > kMaxDataSize) {
        willSendDataMessageFail(messageID, kVEDMessagingErrorCodeSizeExceeded);
        return;
    }

    // Storing needs both a nonzero ttl and a message ID entry; the rest of the method depends on
    // this to tell a postponed message from a lost one.
    const bool persistent = ttl != 0 && messageIDValue != nullptr;
    if (persistent) {
        auto rmq2Manager = rmq2Manager_.lock();
        foundation::Error error;
        // Saved before any attempt to send, so that a message that cannot go now is still there
        // for resendMessagesWithConnection.
        if (!rmq2Manager || !rmq2Manager->saveRmqMessage(stanza, &error)) {
            VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager005, "%@",
                                                     error);
            // The manager's own refusal says why; a store failure is the store's to log.
            willSendDataMessageFail(messageID, error.domain == kVEDMessagingDomain
                                                   ? error
                                                   : errorWithRAZErrorCode(kVEDMessagingErrorCodeSave));
            return;
        }
        // Success here means stored, not sent; didSendDataMessageStanza reports the sending. A
        // message that is not stored gets no such notice.
        willSendDataMessageSuccess(messageID);
    }

    // If the queue declines the stanza, the message falls through and is sent at once.
    if (delay > 0 && delayedMessagesQueue_ && delayedMessagesQueue_->queueMessage(stanza)) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager006,
                                                 "Delaying Message %@", foundation::Value(message));
        return;
    }
    // This send takes the waiting delayed messages along, ahead of the new one.
    if (delayedMessagesQueue_) sendDelayedMessages(delayedMessagesQueue_->removeDelayedMessages());
    if (tryToSendDataMessageStanza(stanza)) return;
    // The sender was already told of success when the row was saved, so a failed attempt is only
    // logged; the row remains for a later connection.
    if (persistent) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager007, "%@",
                                                 "Queued message: " + stanza.id());
        return;
    }
    willSendDataMessageFail(messageID, kVEDMessagingErrorCodeNetwork);
}

void VEDMessagingDataMessageManager::sendDelayedMessages(const std::vector<DorevDataMessageStanza>& messages) {
    dispatch::Queue::main()->assertCurrent();
    // Taken by value because the actual delay is written into it.
    for (DorevDataMessageStanza stanza : messages) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager008,
                                                 "%@ Sending delayed message %@", "DMM", stanza.ShortDebugString());
        // A stanza stamped 1000 and sent at 1030 carries an actual delay of 30 seconds.
        stanza.set_actual_delay(int32_t(VEDMessagingCurrentTimestampInSeconds() - stanza.sent()));
        // A stored message that did not go waits for the re-send; one only in memory is
        // lost, so its sender hears of it.
        if (!tryToSendDataMessageStanza(stanza) && stanza.ttl() == 0) {
            willSendDataMessageFail(stanza.id(), kVEDMessagingErrorCodeNetwork);
        }
    }
}

int64_t VEDMessagingDataMessageManager::addData(const foundation::Dictionary& data,
                                                DorevDataMessageStanza& stanza) const {
    int64_t size = 0;
    auto addParam = [&](const std::string& key, const std::string& value) {
        auto* appData = stanza.add_app_data();
        appData->set_key(key);
        appData->set_value(value);
        // Size is counted in UTF-16 units, not bytes: key "a" with value "bcd" adds 4, and "é"
        // counts as 1 although UTF-8 needs two bytes.
        size += int64_t(foundation::utf16Length(key) + foundation::utf16Length(value));
    };
    for (const auto& [key, value] : data) {
        if (value.isString()) {
            addParam(key, *value.string());
        } else if (value.isNumber()) {
            addParam(key, value.description());
        } else if (key == kVEDMessagingRawDataKey && value.isData()) {
            // Raw data travels in its own field and counts in bytes, without its key. A string
            // under the same key was caught by the first branch and goes as a normal entry.
            stanza.set_raw_data(std::string(value.data()->begin(), value.data()->end()));
            size += int64_t(value.data()->size());
        } else {
            // Other types are skipped and add nothing to the size; the message is still sent
            // without them.
            VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeDataMessageManager009,
                                                     "Ignoring key: %@", key);
        }
    }
    return size;
}

// True means that the stanza was handed to the client or that a reconnect was requested; false
// leaves it to the caller to report or keep the message.
bool VEDMessagingDataMessageManager::tryToSendDataMessageStanza(const DorevDataMessageStanza& stanza) {
    dispatch::Queue::main()->assertCurrent();
    auto upstream = upstream_.lock();
    if (!upstream) return false;
    if (upstream->isConnectionActive()) {
        // The client gets its own copy, so the caller's stanza stays as it was.
        DorevDataMessageStanza copy = stanza;
        upstream->sendMessage(copy);
        return true;
    }
    if (upstreamForceReconnect_ != 2 && !(upstreamForceReconnect_ == 1 && stanza.ttl() == 0)) return false;
    // An availability callback that was not supplied counts as no network.
    if (!isNetworkAvailable_ || !isNetworkAvailable_()) return false;
    if (stanza.ttl() == 0) {
        // Handed over only to a client that will attempt a connection; otherwise it would
        // vanish unreported.
        if (!upstream->willAttemptConnection()) return false;
        upstream->sendOnConnectOrDrop(std::make_unique<DorevDataMessageStanza>(stanza));
    }
    // For a nonzero ttl only the reconnect is requested and the stanza itself is not handed over;
    // a stored one goes out from its row through resendMessagesWithConnection.
    upstream->retryConnectionImmediately(true);
    return true;
}

void VEDMessagingDataMessageManager::didSendDataMessageStanza(const DorevDataMessageStanza& stanza) {
    dispatch::Queue::main()->assertCurrent();
    if (auto delegate = delegate_.lock()) delegate->didSendDataMessageWithID(stanza.id());
}

void VEDMessagingDataMessageManager::willSendDataMessageSuccess(const std::string& messageID) {
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager010,
                                             "send message success: %@", messageID);
    // Success and failure share this callback; the null error is what tells them apart.
    if (auto delegate = delegate_.lock()) delegate->willSendDataMessageWithID(messageID, nullptr);
}

void VEDMessagingDataMessageManager::willSendDataMessageFail(const std::string& messageID, uint64_t code) {
    willSendDataMessageFail(messageID, errorWithRAZErrorCode(code));
}

void VEDMessagingDataMessageManager::willSendDataMessageFail(const std::string& messageID,
                                                             const foundation::Error& error) {
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager011,
                                             "Send message fail: %@ error: %lu", messageID,
                                             (unsigned long)razErrorCode(error));
    if (auto delegate = delegate_.lock()) {
        delegate->willSendDataMessageWithID(messageID, std::make_shared<foundation::Error>(error));
    }
}

// MARK: - Re-sending stored messages

void VEDMessagingDataMessageManager::resendMessagesWithConnection(VEDMessagingUpstreamSender& connection) {
    dispatch::Queue::main()->assertCurrent();
    auto rmq2Manager = rmq2Manager_.lock();
    if (!rmq2Manager) return;
    // Messages the connection already holds unconfirmed are left out of the scan's sends, so they
    // do not go out twice.
    const std::unordered_set<std::string> carried = connection.unconfirmedUpstreamIds();
    std::string resent;
    std::vector<int64_t> expired;  // by the row's ID: the one its bytes carry may be another
    rmq2Manager->scanWithRmqMessageHandler(
        [&](int64_t rmqId, int8_t tag, const foundation::Data& data) {
            const google::protobuf::Message* prototype = VEDMessagingGetClassForTag(uint8_t(tag));
            // Rows with an unknown tag or unreadable bytes are passed over and stay in the store.
            if (!prototype) return;
            std::unique_ptr<google::protobuf::Message> message(prototype->New());
            if (!DorevParse(*message, data)) return;
            // This inner rmqId is the one in the message's bytes and hides the row's. A message
            // without one cannot be matched and is sent.
            if (auto rmqId = VEDMessagingGetRmq2Id(*message); rmqId && carried.contains(*rmqId)) return;
            if (auto* stanza = dynamic_cast<DorevDataMessageStanza*>(message.get())) {
                // False covers both an elapsed ttl and a ttl of 0; either way the row is marked
                // for removal.
                if (!handleExpirationForDataMessage(*stanza)) {
                    expired.push_back(rmqId);
                    return;
                }
                resent += stanza->id() + ",";
            }
            // Messages of other types come here without an expiry check.
            connection.sendMessage(*message);
        },
        nullptr);
    if (!resent.empty()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeDataMessageManager012, "Resent: %@",
                                                 resent);
    }
    // Rows are removed only after the scan, so the store is not changed while it is being walked.
    // If the removal fails, the next call finds the same rows expired again.
    if (!expired.empty()) (void)rmq2Manager->removeRmqMessagesWithRmqIds(expired);
}

bool VEDMessagingDataMessageManager::handleExpirationForDataMessage(const DorevDataMessageStanza& stanza) {
    dispatch::Queue::main()->assertCurrent();
    // A ttl of 0 is refused without telling the delegate, unlike an elapsed one.
    if (stanza.ttl() == 0) return false;
    // The last second still counts: sent at 1000 with ttl 60, a message is valid at 1060 and
    // expired at 1061.
    if (stanza.sent() + stanza.ttl() < VEDMessagingCurrentTimestampInSeconds()) {
        willSendDataMessageFail(stanza.id(), kVEDMessagingErrorCodeSendTTLExpired);
        return false;
    }
    return true;
}
