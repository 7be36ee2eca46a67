/*
 * Runs one login session at a time over a socket and keeps the two-way acknowledgement books. An
 * incoming frame is checked against the state, counted and booked by willProcessProto, then handed
 * to dispatch; outgoing messages go through sendProto, where willSendProto numbers them and adds
 * what is still unreported. A received persistent ID moves from unackedS2dIds_ to ackedS2dMap_
 * when a message reports it, and leaves the store when that message's stream ID is confirmed; a
 * new socket connect moves unconfirmed ones back. Two delayed performs, the ping and its time-out,
 * notice a silent peer.
 */
#include "Vediriri/Messaging/VEDMessagingConnection.h"

#include <limits>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingVersion.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"

namespace {

// These names key the delayed performs. Scheduling and cancelling must use the same one, and the
// two must differ so that cancelling the ping leaves the time-out running.
constexpr char kHeartbeatPingSelector[] = "sendHeartbeatPing";
constexpr char kConnectionTimedOutSelector[] = "connectionTimedOut";
constexpr int64_t kLoginAccountId = 1000000;
constexpr int64_t kLoginLastRmqId = 1;

std::string protoClassName(const google::protobuf::Message& proto) { return "Dorev" + proto.GetDescriptor()->name(); }

foundation::Value describePersistentIds(const std::vector<std::string>& ids) {
    foundation::Array array(ids.begin(), ids.end());
    return foundation::Value(std::move(array));
}

// The device ID's leading decimal digits as an unsigned 64-bit value (check-in hands out
// IDs up to 2^64 − 1); 0 without digits, the largest value when the digits go beyond it.
uint64_t deviceIdValue(const std::string& authId) {
    uint64_t value = 0;
    for (char character : authId) {
        if (character < '0' || character > '9') break;
        const uint64_t digit = uint64_t(character - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 so far, a next digit 5
        // still fits and gives exactly 2^64 − 1, while a 6 lowers the bound to 1844674407370955160
        // and the largest value is returned.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

VEDMessagingConnection::VEDMessagingConnection(std::string authId, std::string token, std::string host, uint64_t port,
                                               foundation::RunLoop* runLoop,
                                               const std::shared_ptr<VEDMessagingRmqManager>& rmq2Manager)
    : host_(std::move(host)), port_(port), rmq2Manager_(rmq2Manager), authId_(std::move(authId)),
      token_(std::move(token)), runLoop_(runLoop) {
    // Takes over the IDs the store still holds from earlier connections, so the first login names
    // them. Without a manager the list starts empty.
    if (rmq2Manager) unackedS2dIds_ = rmq2Manager->unackedS2dRmqIds();
}

VEDMessagingConnection::~VEDMessagingConnection() {
    // Cancels by target alone, which covers both selectors. The run loop must therefore outlive
    // the connection, which holds it as a plain pointer.
    runLoop_->cancelPreviousPerformRequestsWithTarget(this);
    if (socket_) socket_->setDelegate({});
}

std::string VEDMessagingConnection::description() const {
    runLoop_->assertCurrent();
    return foundation::format("host: %@, port: %lu, stream id in: %d, stream id out: %d", host_, port_, inStreamId_,
                              outStreamId_);
}

void VEDMessagingConnection::setDelegate(std::weak_ptr<VEDMessagingConnectionDelegate> delegate) {
    runLoop_->assertCurrent();
    delegate_ = std::move(delegate);
}

void VEDMessagingConnection::setNetworkTypeSource(NetworkTypeSource source) {
    runLoop_->assertCurrent();
    networkTypeSource_ = std::move(source);
}

// MARK: - Sign-in and sign-out

void VEDMessagingConnection::signIn() {
    runLoop_->assertCurrent();
    if (state_ != kVEDMessagingConnectionDisconnected) return;
    if (socket_) socket_->setDelegate({});  // the old socket goes without calling back
    socket_ = std::make_shared<VEDMessagingSecureSocket>();
    // weak_from_this() is empty unless a shared_ptr owns the connection, and the socket would then
    // have no delegate to call.
    socket_->setDelegate(weak_from_this());
    // Set before connectToHost, so a callback made from within that call would not have its state
    // overwritten afterwards.
    state_ = kVEDMessagingConnectionConnecting;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection000,
                                             "Start connecting to VEDMessaging service.");
    socket_->connectToHost(host_, port_, runLoop_);
}

void VEDMessagingConnection::signOut() {
    runLoop_->assertCurrent();
    sendOnConnectMessages_.clear();
    // The close must go out before disconnect(), because sendProto refuses it in any state but
    // signed in. Like other messages it also carries the unreported acknowledgements.
    if (state_ == kVEDMessagingConnectionSignedIn) sendClose();
    if (state_ != kVEDMessagingConnectionDisconnected) disconnect();
}

void VEDMessagingConnection::teardown() {
    runLoop_->assertCurrent();
    // Unlike signOut, this sends no close and keeps the messages waiting in sendOnConnectMessages_
    // for a later sign-in.
    if (state_ != kVEDMessagingConnectionDisconnected) disconnect();
}

void VEDMessagingConnection::disconnect() {
    // Both timers go first, so neither can fire on a connection that is already down. The
    // acknowledgement lists are left alone, since the next login needs them.
    cancelConnectionTimeoutTask();
    cancelHeartbeatPings();
    if (socket_) {
        // Cleared before the socket is closed, so our own disconnect does not come back as
        // didDisconnectWithSecureSocket and reach the owner as a lost socket.
        socket_->setDelegate({});
        socket_->disconnect();
    }
    state_ = kVEDMessagingConnectionDisconnected;
}

void VEDMessagingConnection::secureSocketDidConnect(VEDMessagingSecureSocket& socket) {
    runLoop_->assertCurrent();
    // A callback from a socket that signIn has since replaced must not change the state of the
    // current session.
    if (&socket != socket_.get()) return;
    // The state has to change before sendLoginRequest below, as sendProto lets a login request
    // through only while connected.
    state_ = kVEDMessagingConnectionConnected;
    lastStreamIdAcked_ = 0;
    inStreamId_ = 0;
    outStreamId_ = 0;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection001,
                                             "Connected to VEDMessaging service.");
    // Must run before the login, which lists only unackedS2dIds_. Entries left in the map would
    // also be keyed by the previous socket's stream IDs and could be confirmed by mistake under
    // the new numbering.
    resetUnconfirmedAcks();
    sendLoginRequest();
}

void VEDMessagingConnection::didDisconnectWithSecureSocket(VEDMessagingSecureSocket& socket) {
    runLoop_->assertCurrent();
    if (&socket != socket_.get()) return;
    // The delegate may let go of its last reference during the callback; this one keeps the object
    // alive until the method returns.
    auto self = shared_from_this();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection002,
                                             "Secure socket disconnected from VEDMessaging service.");
    // Disconnecting before the callback lets the delegate call signIn from inside it, since signIn
    // does nothing in any other state.
    if (state_ != kVEDMessagingConnectionDisconnected) disconnect();
    if (auto delegate = delegate_.lock()) {
        delegate->connectionDidCloseForReason(*this, kVEDMessagingConnectionCloseReasonSocketDisconnected);
    }
}

void VEDMessagingConnection::resetUnconfirmedAcks() {
    // Appends in ascending stream ID order behind what is already waiting: with [c] waiting and
    // {3: [a], 5: [b]} in the map, the list becomes [c, a, b].
    for (const auto& [streamId, ids] : ackedS2dMap_)
        unackedS2dIds_.insert(unackedS2dIds_.end(), ids.begin(), ids.end());
    ackedS2dMap_.clear();
}

// MARK: - Login

int32_t VEDMessagingConnection::currentNetworkType(int64_t facadeNetworkType) {
    switch (facadeNetworkType) {
        case 1: return 1;
        case 2: return 0;
        default: return -1;
    }
}

DorevLoginRequest VEDMessagingConnection::loginRequestWithToken(const std::string& token, const std::string& authId,
                                                                int64_t facadeNetworkType) {
    DorevLoginRequest request;
    request.set_id("ios-" + VEDMessagingCurrentLibraryVersion());
    request.set_domain(kVEDMessagingServiceDomain);
    request.set_user(authId);
    request.set_resource(authId);
    request.set_auth_token(token);
    // The decimal ID is rewritten in hexadecimal: "255" becomes "android-ff", and an ID without
    // leading digits becomes "android-0".
    request.set_device_id(foundation::format("android-%llx", (unsigned long long)deviceIdValue(authId)));
    request.set_last_rmq_id(kLoginLastRmqId);
    request.set_use_rmq2(true);
    request.set_account_id(kLoginAccountId);
    request.set_auth_service(dazozovuvor::LoginRequest_AuthService_ANDROID_ID);
    request.set_network_type(currentNetworkType(facadeNetworkType));
    return request;
}

void VEDMessagingConnection::sendLoginRequest() {
    // Without a source the type is 0, which currentNetworkType turns into -1.
    DorevLoginRequest request = loginRequestWithToken(token_, authId_, networkTypeSource_ ? networkTypeSource_() : 0);
    // The old entries hold stream IDs of the previous socket, which confirmations in the new
    // numbering would match wrongly. Clearing must come before sendProto, which may add entries
    // for this session.
    d2sInfos_.clear();
    if (!unackedS2dIds_.empty()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection008,
                                                 "There are unacked persistent Ids in the login request: %@",
                                                 describePersistentIds(unackedS2dIds_));
    }
    // The IDs stay in unackedS2dIds_ here; willSendProto then files them under the login's own
    // stream ID, 1. The first message confirming stream ID 1 or higher therefore removes them from
    // the store.
    for (const auto& id : unackedS2dIds_) request.add_received_persistent_id(id);
    DorevSetting* setting = request.add_setting();
    setting->set_name("new_vc");
    setting->set_value("1");
    sendProto(request);
}

void VEDMessagingConnection::didReceiveLoginResponse(const DorevLoginResponse& response) {
    // A refusal neither disconnects nor tells the delegate. The ping scheduled for this frame
    // comes due after 30 s, is refused by sendProto, and its time-out closes the connection 20 s
    // later if nothing else happens first.
    if (response.has_error()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection011,
                                                 "Login error with type: %@, message: %@.", response.error().type(),
                                                 response.error().message());
        return;
    }
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection012,
                                             "Logged onto MCS service.");
    // Set before the delegate is called, so messages it sends from didLoginWithConnection pass
    // sendProto's check. They go out ahead of the first ping and the waiting messages.
    state_ = kVEDMessagingConnectionSignedIn;
    lastLoginServerTimestamp_ = response.server_timestamp();
    if (auto delegate = delegate_.lock()) delegate->didLoginWithConnection(*this);
    // Replaces the ping that accepting this very frame scheduled for 30 s later, and starts the
    // first 20 s time-out.
    sendHeartbeatPing();
    // The list is moved out before sending, so a message queued meanwhile waits for the next
    // sign-in and cannot disturb the loop.
    auto waiting = std::move(sendOnConnectMessages_);
    sendOnConnectMessages_.clear();
    for (auto& message : waiting) sendProto(*message);
}

// MARK: - Incoming

void VEDMessagingConnection::secureSocket(VEDMessagingSecureSocket&, const foundation::Data& data, int8_t tag) {
    runLoop_->assertCurrent();
    if (tag < 0) return;
    // The result serves as a prototype: New() makes an empty message of the same concrete type.
    // The static casts in dispatch rely on this mapping from tag to type.
    const google::protobuf::Message* kind = VEDMessagingGetClassForTag(tag);
    if (!kind) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeConnection003,
                                                 "Invalid tag %d for proto", int(tag));
        return;
    }
    std::unique_ptr<google::protobuf::Message> proto(kind->New());
    (void)DorevParse(*proto, data);  // a body that does not parse goes on with nothing set
    // Frames refused by these state checks return before willProcessProto. They do not count in
    // inStreamId_, store no ID and leave the timers as they were.
    if (tag == kVEDMessagingProtoTagLoginResponse) {
        if (state_ != kVEDMessagingConnectionConnected) {
            VEDMessagingSharedLogger()->logFuncDebug(
                __func__, kVEDMessagingMessageCodeConnection004,
                "Should not receive generated message when the connection is not connected.");
            return;
        }
    } else if (state_ != kVEDMessagingConnectionSignedIn) {
        VEDMessagingSharedLogger()->logFuncDebug(
            __func__, kVEDMessagingMessageCodeConnection005,
            "Should not receive generated message when the connection is not signed in.");
        return;
    }
    // Keeps the connection alive through the delegate calls made below, any of which might release
    // it.
    auto self = shared_from_this();
    // Both timer steps must precede dispatch. A login response makes it start a new ping time-out,
    // which a later cancel would remove; a close makes it disconnect, after which scheduling would
    // leave a ping pending on a closed connection.
    cancelConnectionTimeoutTask();
    scheduleHeartbeatPing();
    willProcessProto(*proto);
    dispatch(uint8_t(tag), *proto);
}

void VEDMessagingConnection::willProcessProto(const google::protobuf::Message& proto) {
    ++inStreamId_;
    const auto* dataMessage = dynamic_cast<const DorevDataMessageStanza*>(&proto);
    if (dataMessage) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection014,
                                                 "RMQ: Receiving %@ with rmq_id: %@ incoming stream Id: %d",
                                                 protoClassName(proto), dataMessage->persistent_id(), inStreamId_);
    } else {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection015,
                                                 "RMQ: Receiving %@ with incoming stream Id: %d.",
                                                 protoClassName(proto), inStreamId_);
    }
    const int32_t lastStreamId = VEDMessagingGetLastStreamId(proto);
    // One stream ID settles both directions: the upstream messages sent up to it, and the received
    // IDs that those outgoing messages reported. -1 means the message carries none.
    if (lastStreamId != -1) {
        confirmAckedD2sIdsWithStreamId(lastStreamId);
        confirmAckedS2dIdsWithStreamId(lastStreamId);
    }
    if (auto rmqId = VEDMessagingGetRmq2Id(proto)) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection016,
                                                 "RMQ: Add unacked persistent Id: %@.", *rmqId);
        // Added before any selective ack below, so that willSendProto files the ID under that very
        // frame. Added afterwards, it would wait for the next message sent.
        unackedS2dIds_.push_back(*rmqId);
        auto manager = rmq2Manager_.lock();
        // A manager that no longer exists counts as a failed store.
        if (!manager || !manager->saveS2dMessageWithRmqId(*rmqId)) {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeConnection024,
                "RMQ: Persistent Id %@ could not be stored; its receipt is told to the service now by a selective "
                "ack.",
                *rmqId);
            sendSelectiveAck(*rmqId);
        }
    }
    // With 2 reported and 12 received the difference is 10 and an ack goes out. A message sent
    // during the steps above has already raised lastStreamIdAcked_ to inStreamId_, so the count
    // alone does not then force another.
    if (inStreamId_ - lastStreamIdAcked_ >= kUnackedLimit || (dataMessage && dataMessage->immediate_ack())) {
        sendStreamAck();
    }
}

void VEDMessagingConnection::dispatch(uint8_t tag, const google::protobuf::Message& proto) {
    switch (tag) {
        case kVEDMessagingProtoTagHeartbeatPing: sendHeartbeatAck(); break;
        case kVEDMessagingProtoTagHeartbeatAck: break;  // accepting it was all it needed
        case kVEDMessagingProtoTagLoginResponse:
            didReceiveLoginResponse(static_cast<const DorevLoginResponse&>(proto));
            break;
        case kVEDMessagingProtoTagClose:
            if (state_ != kVEDMessagingConnectionDisconnected) disconnect();
            break;
        case kVEDMessagingProtoTagIqStanza: handleIqStanza(static_cast<const DorevIqStanza&>(proto)); break;
        case kVEDMessagingProtoTagDataMessageStanza:
            // Without a delegate the message is dropped here, although its persistent ID has
            // already been booked and will still be reported as received.
            if (auto delegate = delegate_.lock()) {
                delegate->connectionDidRecieveMessage(static_cast<const DorevDataMessageStanza&>(proto));
            }
            break;
        default: didReceiveUnhandledProto(); break;
    }
}

void VEDMessagingConnection::handleIqStanza(const DorevIqStanza& stanza) {
    if (!stanza.has_extension()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection010,
                                                 "Ip stanza without extension.");
        didReceiveUnhandledProto();
        return;
    }
    switch (stanza.extension().id()) {
        // Nothing is left to do: the last stream ID it carries was handled in willProcessProto
        // before dispatch.
        case kStreamAckExtension: break;
        case kSelectiveAckExtension: didReceiveSelectiveAck(stanza); break;
        default:
            VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection009,
                                                     "Unknown ack extension id %d.", stanza.extension().id());
            didReceiveUnhandledProto();
            break;
    }
}

// Reports the acknowledged IDs first, so the owner can drop them before it sends the stored rest
// again. The entries in d2sInfos_ are not touched; they leave when a stream ID confirms them or at
// the next login.
void VEDMessagingConnection::didReceiveSelectiveAck(const DorevIqStanza& stanza) {
    const std::string& bytes = stanza.extension().data();
    DorevSelectiveAck ack;
    // Data that does not parse leaves the list empty: the re-send still runs.
    (void)DorevParse(ack, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::vector<std::string> ids(ack.id().begin(), ack.id().end());
    auto delegate = delegate_.lock();
    if (!delegate) return;
    (void)delegate->connectionDidReceiveAckForRmqIds(ids);
    delegate->connectionDidReceiveSelectiveAck(*this);
}

void VEDMessagingConnection::didReceiveUnhandledProto() {
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection013,
                                             "Received unhandled proto");
}

void VEDMessagingConnection::confirmAckedS2dIdsWithStreamId(int32_t lastReceivedStreamId) {
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection019,
                                             "RMQ: Server last received stream Id: %d.", lastReceivedStreamId);
    // Only logged; nothing is sent again from here.
    if (lastReceivedStreamId < outStreamId_) {
        VEDMessagingSharedLogger()->logFuncDebug(
            __func__, kVEDMessagingMessageCodeConnection020,
            "RMQ: There are unsent messages that should be send...\nserver received: %d\nlast stream id sent: %d",
            lastReceivedStreamId, outStreamId_);
    }
    std::vector<std::string> confirmed;
    // The map is ordered by stream ID, so the scan can stop at the first larger key. With {2: [a],
    // 5: [b], 9: [c]} and a received ID of 5, a and b are confirmed and c stays.
    for (auto entry = ackedS2dMap_.begin(); entry != ackedS2dMap_.end() && entry->first <= lastReceivedStreamId;) {
        if (entry->second.empty()) {
            ++entry;
            continue;
        }
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection021,
                                                 "RMQ: Mark persistent Ids as confirmed by stream id %@: %@.",
                                                 std::to_string(entry->first), describePersistentIds(entry->second));
        confirmed.insert(confirmed.end(), entry->second.begin(), entry->second.end());
        entry = ackedS2dMap_.erase(entry);
    }
    // Only now may the store forget the IDs, because the service has confirmed a message that
    // named them. Removed any earlier, they would be missing from the login after a restart.
    if (auto manager = rmq2Manager_.lock()) manager->removeS2dIds(confirmed);
}

std::unordered_set<std::string> VEDMessagingConnection::unconfirmedD2sIds() const {
    runLoop_->assertCurrent();
    std::unordered_set<std::string> ids;
    // Entries survive a disconnect and are cleared at the next login request, so in between the
    // answer still describes the previous session.
    for (const auto& info : d2sInfos_) ids.insert(info.d2sID);
    return ids;
}

void VEDMessagingConnection::confirmAckedD2sIdsWithStreamId(int32_t lastReceivedStreamId) {
    std::vector<std::string> confirmed;
    size_t count = 0;
    // Entries are in ascending stream ID order, since outStreamId_ only rises within a session and
    // each login clears the queue. For stream IDs 2, 4 and 7 and a received ID of 5, the first two
    // are taken.
    while (count < d2sInfos_.size() && d2sInfos_[count].streamId <= lastReceivedStreamId) {
        if (!d2sInfos_[count].d2sID.empty()) confirmed.push_back(d2sInfos_[count].d2sID);
        ++count;
    }
    d2sInfos_.erase(d2sInfos_.begin(), d2sInfos_.begin() + long(count));
    auto delegate = delegate_.lock();
    // The delegate is called even with an empty list, and its answer, the number removed from the
    // store, decides: 5 or more sends an ack at once. The frame being processed is already counted
    // in inStreamId_, so that ack covers it.
    if (delegate && delegate->connectionDidReceiveAckForRmqIds(confirmed) >= kAckedD2sLimit) sendStreamAck();
}

// MARK: - Outgoing

void VEDMessagingConnection::sendProto(google::protobuf::Message& proto) {
    // A message refused below returns before willSendProto, so it uses up no stream ID and the
    // unreported acknowledgements stay for the next one.
    runLoop_->assertCurrent();
    const uint8_t tag = VEDMessagingGetTagForProto(proto);
    if (tag == kVEDMessagingProtoTagLoginRequest) {
        if (state_ != kVEDMessagingConnectionConnected) {
            VEDMessagingSharedLogger()->logFuncDebug(
                __func__, kVEDMessagingMessageCodeConnection006,
                "Cannot send generated message when the connection is not connected.");
            return;
        }
    } else if (state_ != kVEDMessagingConnectionSignedIn) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection007,
                                                 "Cannot send generated message when the connection is not signed in.");
        return;
    }
    if (!socket_) return;
    // Must come before DorevSerialize, because it may write the last incoming stream ID into the
    // message.
    willSendProto(proto);
    socket_->sendData(DorevSerialize(proto), int8_t(tag), VEDMessagingGetRmq2Id(proto).value_or(""));
}

void VEDMessagingConnection::sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message> proto) {
    runLoop_->assertCurrent();
    if (state_ == kVEDMessagingConnectionSignedIn) {
        sendProto(*proto);
    } else {
        // The connection now owns the message and keeps it through failed attempts until a login
        // is accepted or signOut clears the list.
        sendOnConnectMessages_.push_back(std::move(proto));
    }
}

void VEDMessagingConnection::willSendProto(google::protobuf::Message& proto) {
    // Raised before anything is filed, so the entries below carry this message's own ID. The
    // login, first on a new socket, gets 1.
    ++outStreamId_;
    const auto rmqId = VEDMessagingGetRmq2Id(proto);
    // Only messages with a non-empty persistent ID are tracked; pings and acks take up a number
    // but leave no entry.
    if (rmqId && !rmqId->empty()) d2sInfos_.push_back({outStreamId_, *rmqId});
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection017,
                                             "RMQ: Sending %@ with outgoing stream Id: %d.", protoClassName(proto),
                                             outStreamId_);
    // With 3 reported and 7 received, the message carries 7 and lastStreamIdAcked_ becomes 7. With
    // nothing new the field is left unset, as on the login, where both counters are 0.
    if (lastStreamIdAcked_ < inStreamId_) {
        VEDMessagingSetLastStreamId(proto, inStreamId_);
        lastStreamIdAcked_ = inStreamId_;
    }
    if (!unackedS2dIds_.empty()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection018,
                                                 "RMQ: Mark persistent Ids as acked: %@.",
                                                 describePersistentIds(unackedS2dIds_));
        // outStreamId_ was just raised, so the key is new and no earlier list is overwritten. A
        // moved-from vector has no guaranteed content here, hence the clear().
        ackedS2dMap_[outStreamId_] = std::move(unackedS2dIds_);
        unackedS2dIds_.clear();
    }
}

void VEDMessagingConnection::secureSocket(VEDMessagingSecureSocket&, int8_t tag, const std::string& rmqId) {
    runLoop_->assertCurrent();
    logMessage(rmqId, tag, true);
}

void VEDMessagingConnection::logMessage(const std::string& message, int32_t tag, bool isOut) const {
    // The sign of the printed type shows the direction: an outgoing tag 3 is logged as -3.
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection023,
                                             "Send msg: %@ type: %d inStreamId: %d outStreamId: %d", message,
                                             isOut ? -tag : tag, inStreamId_, outStreamId_);
}

// Leaves the last stream ID out; willSendProto fills it in when the stanza is sent, so the number
// is current at that moment.
DorevIqStanza VEDMessagingConnection::createStreamAck() {
    DorevIqStanza stanza;
    stanza.set_type(dazozovuvor::IqStanza_IqType_SET);
    stanza.set_id("");
    stanza.mutable_extension()->set_id(kStreamAckExtension);
    stanza.mutable_extension()->set_data("");
    return stanza;
}

void VEDMessagingConnection::sendStreamAck() {
    DorevIqStanza ack = createStreamAck();
    sendProto(ack);
}

void VEDMessagingConnection::sendSelectiveAck(const std::string& persistentId) {
    DorevSelectiveAck ids;
    ids.add_id(persistentId);
    const foundation::Data data = DorevSerialize(ids);
    // Starts from the stream ack and swaps the extension's ID and data. When it passes through
    // willSendProto it also reports the stream and every waiting persistent ID.
    DorevIqStanza ack = createStreamAck();
    ack.mutable_extension()->set_id(kSelectiveAckExtension);
    ack.mutable_extension()->set_data(std::string(data.begin(), data.end()));
    sendProto(ack);
}

void VEDMessagingConnection::sendHeartbeatAck() {
    DorevHeartbeatAck ack;
    sendProto(ack);
}

void VEDMessagingConnection::sendClose() {
    DorevClose close;
    sendProto(close);
}

// MARK: - Heartbeats

void VEDMessagingConnection::sendHeartbeatPing() {
    // Needed even when the timer itself led here: it resets heartbeatPingScheduled_. Left true,
    // the flag would make scheduleHeartbeatPing return early for later frames, and no further ping
    // would be scheduled.
    cancelHeartbeatPings();
    // The time-out starts whether or not sendProto accepts the ping. The next accepted frame of
    // any kind cancels it, not just a heartbeat ack.
    scheduleConnectionTimeoutTask();
    DorevHeartbeatPing ping;
    sendProto(ping);
}

void VEDMessagingConnection::connectionTimedOut() {
    // The owner may release the connection in the callback below, so a reference is held here too.
    auto self = shared_from_this();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeConnection022,
                                             "Connection to VEDMessaging service timed out.");
    // Also clears the socket's delegate, so closing the socket is not reported as a second close
    // with the other reason.
    if (state_ != kVEDMessagingConnectionDisconnected) disconnect();
    if (auto delegate = delegate_.lock())
        delegate->connectionDidCloseForReason(*this, kVEDMessagingConnectionCloseReasonTimeout);
}

void VEDMessagingConnection::scheduleHeartbeatPing() {
    // The interval runs from the first frame after the last ping, not from the latest: with frames
    // at 0, 10 and 29 s the ping still fires at 30 s.
    if (heartbeatPingScheduled_) return;
    heartbeatPingScheduled_ = true;
    perform(kHeartbeatPingSelector, kHeartbeatInterval, &VEDMessagingConnection::sendHeartbeatPing);
}

void VEDMessagingConnection::cancelHeartbeatPings() {
    runLoop_->cancelPreviousPerformRequestsWithTarget(this, kHeartbeatPingSelector);
    heartbeatPingScheduled_ = false;
}

void VEDMessagingConnection::scheduleConnectionTimeoutTask() {
    // Leaves at most one time-out pending, measured from the latest ping.
    cancelConnectionTimeoutTask();
    perform(kConnectionTimedOutSelector, kConnectionTimeoutInterval, &VEDMessagingConnection::connectionTimedOut);
}

void VEDMessagingConnection::cancelConnectionTimeoutTask() {
    runLoop_->cancelPreviousPerformRequestsWithTarget(this, kConnectionTimedOutSelector);
}

void VEDMessagingConnection::perform(const char* selector, double delay, void (VEDMessagingConnection::*operation)()) {
    // The raw this serves only as the key for cancelling. A strong capture would keep a released
    // connection alive until the timer fired; the weak one is locked for the call, so the object
    // lives until the operation ends.
    std::weak_ptr<VEDMessagingConnection> weak = weak_from_this();
    runLoop_->performSelector(this, selector, delay, [weak, operation] {
        if (auto self = weak.lock()) ((*self).*operation)();
    });
}
