// Feeds arbitrary bytes to the parser of every persistent-connection message class: the
// first byte chooses the class, the rest is the message. Whatever parses must serialise,
// and parsing that and serialising again must give the same bytes. A data message that
// parses also goes through the downstream transformation and delivery, which must hand
// the app no internal ("vur.") key and a "notification" that is a text or a dictionary.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"

namespace {

struct CheckingReceiver : VEDMessagingDataMessageManagerDelegate {
    void didReceiveMessage(const foundation::Dictionary& message, const std::optional<std::string>&) override {
        for (const auto& [key, value] : message) {
            if (key.rfind("vur.", 0) == 0) std::abort();
            if (key == "notification" && !value.isString() && !value.isDictionary()) std::abort();
        }
    }
    void willSendDataMessageWithID(const std::string&, foundation::ErrorPtr) override {}
    void didSendDataMessageWithID(const std::string&) override {}
    void didDeleteMessagesOnServer() override {}
};

void deliver(const DorevDataMessageStanza& stanza) {
    static auto* receiver = new std::shared_ptr<CheckingReceiver>(std::make_shared<CheckingReceiver>());
    static auto* manager =
        new std::shared_ptr<VEDMessagingDataMessageManager>(std::make_shared<VEDMessagingDataMessageManager>(
            *receiver, std::weak_ptr<VEDMessagingUpstreamSender>(), std::weak_ptr<VEDMessagingRmqManager>(),
            std::weak_ptr<VEDMessagingSyncMessageManager>(), nullptr));
    const foundation::Dictionary message = (*manager)->processPacket(stanza);
    if (!message.empty()) (*manager)->didReceiveParsedMessage(message);
}

void collect(const google::protobuf::Descriptor* type, std::vector<const google::protobuf::Message*>& out) {
    out.push_back(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type));
    for (int i = 0; i < type->nested_type_count(); ++i) collect(type->nested_type(i), out);
}

// Every message class of both schema files, nested groups included.
const std::vector<const google::protobuf::Message*>& classes() {
    static const auto* all = [] {
        auto* list = new std::vector<const google::protobuf::Message*>();
        for (const auto* file : {DorevHeartbeatPing::descriptor()->file(), DorevStreamAck::descriptor()->file()}) {
            for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), *list);
        }
        return list;
    }();
    return *all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& all = classes();
    std::unique_ptr<google::protobuf::Message> message(all[data[0] % all.size()]->New());
    if (!DorevParse(*message, data + 1, size - 1)) {
        if (message->ByteSizeLong() != 0) std::abort();  // a failed parse leaves nothing behind
        return 0;
    }
    const foundation::Data wire = DorevSerialize(*message);
    std::unique_ptr<google::protobuf::Message> again(message->New());
    if (!DorevParse(*again, wire) || DorevSerialize(*again) != wire) std::abort();
    if (auto* stanza = dynamic_cast<const DorevDataMessageStanza*>(message.get())) deliver(*stanza);
    return 0;
}
