// fake-sdk-servers: the SDK's services on loopback, as a program, for the SDK host's
// end-to-end tests and for trying cloud messaging by hand. What it serves, prints, reads and
// answers is its help text (kHelp below), which --help prints.

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/CommandLine.h"
#include "platform/time/Clock.h"
#include "testing/FakeCheckinServer.h"
#include "testing/FakeHttpServer.h"
#include "testing/FakeProgramLife.h"
#include "testing/FakeRegisterServer.h"
#include "testing/FakeTopicServer.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace {

// Runs five fake services and turns what they record into lines on standard output. After the
// start, main repeats one short loop: EventPrinter prints the records added since its last pass
// and answers messaging frames, then the input lines gathered by CommandLines are run. The printer
// is used by main's thread alone and so has no lock; the input lines cross threads under a mutex.
// A message for the host is queued first and leaves once a login has been seen on the newest live
// connection.
constexpr const char kHelp[] = R"help(
The SDK's services on 127.0.0.1, on ports of their own: the check-in service (device ID
4000123456789, secret 9000987654321, checked in now), the registration service (every
token is "fake-registration-token"), the topic endpoint, the diagnostics log upload and the
messaging service over TLS, whose certificate authority is made at start (in a temporary
folder removed when it stops).

Once everything listens it writes to FILE (atomically) when asked, and then prints, the
environment the SDK host needs, one NAME=VALUE line each:
  VED_CHECKIN_URL=http://127.0.0.1:<port>/checkin
  VED_REGISTER_URL=http://127.0.0.1:<port>/register
  RAZ_SERVER_ENDPOINT=http://127.0.0.1:<port>/iid/register
  VED_LOG_UPLOAD_URL=http://127.0.0.1:<port>/log   (the diagnostics log upload; answered 200)
  RAZ_MCS_HOST=127.0.0.1:<port>
  VED_TLS_CA_FILE=<the CA's PEM file>
then one line per event, each flushed at once:
  checkin request
  register request sender=<sender> scope=<scope>
  mcs connection <n>
  mcs login user=<user> device_id=<device_id> received_persistent_ids=<a,b or ->
  mcs upstream id=<id> persistent_id=<pid> to=<to> ttl=<ttl>
  mcs selective ack received_persistent_ids=<a,b or -> (downstream messages the client
                                     says it received, in the stream)
  mcs frame tag=<tag>                (any other frame the client sent)
  mcs downstream persistent_id=<pid> (a data message sent to the client)
  mcs downstream persistent_id=<pid> held until a host logs in
  topic subscribe <topic>, topic unsubscribe <topic>
  log upload <bytes> bytes
With --frames-dir, each frame the client sent is written, its message bytes only, to
DIR/<4-digit sequence from 0001>-<tag>.bin; the tags: 0 heartbeat ping, 1 heartbeat ack,
2 login request, 3 login response, 4 close, 7 IQ stanza, 8 data message stanza.

The messaging service, as the client relies on it: after each login it sends a selective
acknowledgement naming the upstream persistent IDs it has received so far (in this run),
so that the client re-sends what it still holds; it confirms each upstream data message
it receives (a stream acknowledgement, whose last received stream ID covers it). With
--hold-acks it confirms nothing after the login: what it sends, its heartbeat
acknowledgements included, names the login as the last message received. The input
lines "hold-acks on" and "hold-acks off" switch that while it runs (each printed back
once it holds), so that a host can be killed with messages certain to be unconfirmed
and the next one find a service that confirms again.

Standard input, one command a line: "send key=value ..." sends the host a data message
with those pairs, a new persistent ID ("fake-<n>") and the app's sender ID (from its last
registration request) as "from"; while no host is logged in on a live connection the
message waits for one and goes to it right after its login.

One fake per env file and frames folder: another live fake holding either makes it end at
once. SIGINT, SIGTERM and SIGHUP stop it; it then removes FILE and its certificate folder.
Exit statuses: 0 stopped by a signal, 1 it could not start (a port, a file or folder it
cannot have, the reason on standard error), 2 bad usage.)help";

// The help text above repeats the device ID, the secret and the token literally, so a change to
// one of them has to be made there too.
constexpr uint64_t kDeviceID = 4000123456789;
constexpr uint64_t kSecretToken = 9000987654321;
constexpr const char kRegistrationToken[] = "fake-registration-token";
// How often the services' records are looked at for new events.
constexpr double kPollSeconds = 0.02;

// Lines of standard input, read on a thread of their own.
class CommandLines {
public:
    // Detached, since getline blocks until input comes and a join at the end could wait for it
    // without limit.
    CommandLines() {
        std::thread([this] {
            // The line is read outside the lock, so take() doesn't wait for someone to type. At
            // end of input the thread ends and the services go on without commands.
            for (std::string line; std::getline(std::cin, line);) {
                dispatch::MutexLock lock(mutex_);
                lines_.push_back(line);
            }
        }).detach();
    }
    std::vector<std::string> take() {
        dispatch::MutexLock lock(mutex_);
        // Hands over the lines in the order they came and leaves the list empty, so each is run
        // once; with nothing new the result is empty.
        return std::exchange(lines_, {});
    }

private:
    dispatch::Mutex mutex_;
    std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

// endl flushes, so a program reading through a pipe sees each event at once.
void print(const std::string& line) { std::cout << line << std::endl; }

// "a,b", or "-" for none.
template <typename Ids>
std::string idList(const Ids& ids) {
    std::string list;
    // For "x" and "y" the list grows from "" to "x" to "x,y": the comma goes in front of each ID
    // but the first.
    for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
    return list.empty() ? "-" : list;
}

std::string loginLine(const DorevLoginRequest& login) {
    return "mcs login user=" + login.user() + " device_id=" + login.device_id() +
           " received_persistent_ids=" + idList(login.received_persistent_id());
}

// Reports what the services saw since the last call, and plays the messaging service's part.
class EventPrinter {
public:
    // Keeps references to the services, so they must outlive the printer.
    EventPrinter(const vedtest::FakeCheckinServer& checkin, const vedtest::FakeRegisterServer& registration,
                 const vedtest::FakeTopicServer& topics, const vedtest::FakeHttpServer& logUpload,
                 vedtest::FakeMessagingServer& messaging, std::string framesDir, bool holdAcks)
        : checkin_(checkin), registration_(registration), topics_(topics), logUpload_(logUpload), messaging_(messaging),
          framesDir_(std::move(framesDir)), holdAcks_(holdAcks) {
        // Two switches have to agree: the service's own holding of confirmations, set here, and
        // holdAcks_, which decides whether printFrame sends a stream acknowledgement. They are
        // changed together, here and in run().
        messaging_.holdConfirmations(holdAcks_);
    }

    // "send key=value ...": sent at once to a host that has logged in on the connection that is up, else held
    // until one has. Bytes written to a connection before the host's login would reach it before the service's
    // version byte and make it drop every later connection's login too.
    void run(const std::string& line) {
        // Words are split at white space, so a value can't hold a space: "send title=Hello World"
        // gives title=Hello, and "World" is skipped for want of an equals sign.
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "hold-acks") {
            std::string setting;
            words >> setting;
            if (setting != "on" && setting != "off") {
                print("unknown command: " + line);
                return;
            }
            holdAcks_ = setting == "on";
            messaging_.holdConfirmations(holdAcks_);
            // Printed after both switches are set, so whoever waits for this line can rely on the
            // new setting.
            print("hold-acks " + setting);
            return;
        }
        if (command != "send") {
            // A blank line is passed over silently.
            if (!command.empty()) print("unknown command: " + line);
            return;
        }
        // The sender and the category stay unset here; sendHeldDownstream fills them in when the
        // message leaves, so a held message gets the values of the latest registration.
        DorevDataMessageStanza stanza;
        const std::string persistentId = "fake-" + std::to_string(++downstreamCount_);
        stanza.set_id(persistentId);
        stanza.set_persistent_id(persistentId);
        for (std::string pair; words >> pair;) {
            // Splits at the first equals sign: "a=b=c" is key "a" with value "b=c". A "send"
            // without pairs still sends a message, with no data in it.
            const auto equals = pair.find('=');
            if (equals == std::string::npos) continue;
            auto* data = stanza.add_app_data();
            data->set_key(pair.substr(0, equals));
            data->set_value(pair.substr(equals + 1));
        }
        // Queued even when a host is there, so that it goes out behind any message already held
        // and by the same path.
        heldDownstream_.push_back(std::move(stanza));
        if (!hostLoggedIn()) print("mcs downstream persistent_id=" + persistentId + " held until a host logs in");
        sendHeldDownstream();
    }

    // Each counter is the number of records already printed, so a pass starts where the last one
    // stopped; this relies on the services' records not shrinking. Events come out grouped by
    // service, not in the order they happened across services. The result is false when a frame's
    // file could not be written.
    bool printNew() {
        for (; checkins_ < checkin_.requestCount(); ++checkins_) print("checkin request");
        const auto registrations = registration_.requests();
        for (; registrations_ < registrations.size(); ++registrations_) {
            const auto& request = registrations[registrations_];
            print("register request sender=" + request.field("sender").value_or("-") +
                  " scope=" + request.field("X-scope").value_or("-"));
            // A request without a field prints "-" but leaves the ID known from an earlier request
            // in place.
            senderID_ = request.field("sender").value_or(senderID_);
            appID_ = request.field("app").value_or(appID_);
        }
        const auto topicRequests = topics_.requests();
        for (; topicRequests_ < topicRequests.size(); ++topicRequests_) {
            const auto& request = topicRequests[topicRequests_];
            // The mere presence of the "delete" field makes it an unsubscribe; its value is not
            // looked at.
            print(std::string("topic ") + (request.field("delete") ? "unsubscribe " : "subscribe ") +
                  request.field("X-vur.topic").value_or("-"));
        }
        const auto logUploads = logUpload_.requests();
        for (; logUploads_ < logUploads.size(); ++logUploads_) {
            print("log upload " + std::to_string(logUploads[logUploads_].body.size()) + " bytes");
        }
        for (; connections_ < messaging_.connectionCount(); ++connections_) {
            print("mcs connection " + std::to_string(connections_ + 1));
        }
        // The frames are fetched once, before the loop, so raising the counter inside doesn't
        // shift them. With 4 frames seen so far, the next one gets sequence 5, which also names
        // its file.
        for (const auto& frame : messaging_.framesFrom(frames_)) {
            ++frames_;
            if (!printFrame(frame, frames_)) return false;
        }
        // Comes after the frames, because one of them may be the login that held messages wait
        // for. That login's selective acknowledgement has then been sent already and goes ahead of
        // them.
        sendHeldDownstream();
        return true;
    }

private:
    // A past login is not enough, it must belong to the newest connection and that must still be
    // up. When a host logs in on connection 1 and comes back on connection 2, the numbers differ
    // and this is false until the second login has been looked at.
    bool hostLoggedIn() const {
        return loggedInConnection_ != 0 && loggedInConnection_ == messaging_.connectionCount() &&
               messaging_.isConnected();
    }

    // To the connection the host logged in on, numbered by the service (while holding acknowledgements,
    // naming only the login as received); from the app's last registration request: its sender ID as
    // "from", its app ID as the category.
    void sendHeldDownstream() {
        if (!hostLoggedIn()) return;
        // The list is emptied before sending, so each message is sent once and not kept for
        // another try.
        for (auto& stanza : std::exchange(heldDownstream_, {})) {
            stanza.set_from(senderID_);
            stanza.set_category(appID_);
            messaging_.sendTo(loggedInConnection_, stanza);
            print("mcs downstream persistent_id=" + stanza.persistent_id());
        }
    }

    bool printFrame(const vedtest::FakeMessagingServer::Frame& frame, size_t sequence) {
        // Saved before it is printed or answered, so a frame that can't be written gets no answer.
        if (!framesDir_.empty()) {
            std::ostringstream name;
            // setw covers the sequence alone, so frame 12 with tag 8 becomes "0012-8.bin"; from
            // 10000 on the name simply grows a digit. The cast makes the tag print as a number
            // even if its type is a character type.
            name << std::setw(4) << std::setfill('0') << sequence << "-" << int(frame.tag) << ".bin";
            std::ofstream file(std::filesystem::path(framesDir_) / name.str(), std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(frame.body.data()), std::streamsize(frame.body.size()));
            // One test covers opening, writing and flushing, as a stream that failed earlier stays
            // failed.
            if (!file.flush()) {
                std::cerr << "fake-sdk-servers: cannot write " << framesDir_ << "/" << name.str() << "\n";
                return false;
            }
        }
        // The type of the decoded message picks the case. A null message fails each cast and ends
        // in the plain tag line.
        if (auto login = std::dynamic_pointer_cast<const DorevLoginRequest>(frame.message)) {
            print(loginLine(*login));
            loggedInConnection_ = frame.connection;
            acknowledgeReceived(frame.connection);
        } else if (auto upstream = std::dynamic_pointer_cast<const DorevDataMessageStanza>(frame.message)) {
            print("mcs upstream id=" + upstream->id() + " persistent_id=" + upstream->persistent_id() +
                  " to=" + upstream->to() + " ttl=" + std::to_string(upstream->ttl()));
            // A message without a persistent ID can't be named in a later selective
            // acknowledgement, so it isn't noted; it still gets its stream acknowledgement.
            if (!upstream->persistent_id().empty()) receivedUpstream_.push_back(upstream->persistent_id());
            // While holding, the ID has been noted above all the same, so the selective
            // acknowledgement after the next login names this message.
            if (!holdAcks_) messaging_.sendTo(frame.connection, extensionStanza(kStreamAckExtension, ""));
        } else if (auto ack = selectiveAckFrom(frame)) {
            print("mcs selective ack received_persistent_ids=" + idList(ack->id()));
        } else {
            // Also reached by an IQ stanza that isn't a readable selective acknowledgement, which
            // prints as "mcs frame tag=7".
            print("mcs frame tag=" + std::to_string(frame.tag));
        }
        return true;
    }

    // Empty for a frame that is no IQ stanza, carries another extension or has data that doesn't
    // parse; the caller then reports it by its tag.
    static std::optional<DorevSelectiveAck> selectiveAckFrom(const vedtest::FakeMessagingServer::Frame& frame) {
        auto stanza = std::dynamic_pointer_cast<const DorevIqStanza>(frame.message);
        if (!stanza || stanza->extension().id() != kSelectiveAckExtension) return std::nullopt;
        DorevSelectiveAck ack;
        const std::string& data = stanza->extension().data();
        if (!DorevParse(ack, reinterpret_cast<const uint8_t*>(data.data()), data.size())) return std::nullopt;
        return ack;
    }

    // Answers go to the connection whose frame they answer, or nowhere once it has gone: this
    // loop looks at frames a while after they came, and an answer written on the next client's
    // connection would reach it before the version byte, and that client would drop it.
    void acknowledgeReceived(size_t connection) {
        // Names what was received over the whole run, not just on the last connection, so a host
        // that was killed before its confirmation learns of it at its next login. A first login
        // gets an empty list.
        DorevSelectiveAck ack;
        for (const auto& id : receivedUpstream_) ack.add_id(id);
        const foundation::Data data = DorevSerialize(ack);
        // The list is serialized on its own first, and its bytes become the data of the extension
        // inside the stanza.
        DorevIqStanza stanza = extensionStanza(kSelectiveAckExtension, std::string(data.begin(), data.end()));
        messaging_.sendTo(connection, stanza);
    }

    // Both acknowledgements are built here and differ only in the extension's number and data.
    static DorevIqStanza extensionStanza(int32_t extensionId, std::string data) {
        DorevIqStanza stanza;
        stanza.set_type(dazozovuvor::IqStanza_IqType_SET);
        stanza.set_id("");
        stanza.mutable_extension()->set_id(extensionId);
        stanza.mutable_extension()->set_data(std::move(data));
        return stanza;
    }

    // This number is both sent to the client and looked for in its frames; the stream
    // acknowledgement's is only sent.
    static constexpr int32_t kSelectiveAckExtension = 12;
    static constexpr int32_t kStreamAckExtension = 13;

    const vedtest::FakeCheckinServer& checkin_;
    const vedtest::FakeRegisterServer& registration_;
    const vedtest::FakeTopicServer& topics_;
    const vedtest::FakeHttpServer& logUpload_;
    // Not const like the others, as this service is also written to.
    vedtest::FakeMessagingServer& messaging_;
    const std::string framesDir_;
    bool holdAcks_;
    // How many records of each service have been printed, which is also the index of the next one.
    size_t checkins_ = 0, registrations_ = 0, topicRequests_ = 0, logUploads_ = 0, connections_ = 0, frames_ = 0;
    // Numbers the messages made by "send", held ones included, so the IDs start at "fake-1" and
    // don't repeat within a run.
    size_t downstreamCount_ = 0;
    size_t loggedInConnection_ = 0;  // the connection of the last login seen, from 1
    std::vector<DorevDataMessageStanza> heldDownstream_;
    // Grows for the whole run and is not cleared when it has been sent; a message the host sends
    // twice is listed twice.
    std::vector<std::string> receivedUpstream_;
    // What a message carries when it is sent before a registration request has named a sender or
    // an app.
    std::string senderID_ = "-";
    std::string appID_ = "-";
};

}  // namespace

int main(int argc, char** argv) {
    std::string envFile;
    std::string framesDir;
    bool holdAcks = false;
    foundation::CommandLine commandLine(
        "fake-sdk-servers", "usage: fake-sdk-servers [--env-file FILE] [--frames-dir DIR] [--hold-acks]", kHelp);
    commandLine.text("--env-file", envFile).text("--frames-dir", framesDir).flag("--hold-acks", holdAcks);
    if (auto status = commandLine.parse(argc, argv)) return *status;

    vedtest::FakeProgramLife life("fake-sdk-servers", envFile);  // before the servers' threads exist
    if (!framesDir.empty()) {
        std::error_code error;
        // A folder that already exists is no error, and missing parents are made as well.
        std::filesystem::create_directories(framesDir, error);
        if (error) return life.fail("cannot make " + framesDir + ": " + error.message());
    }
    if (!life.claim(framesDir.empty() ? std::vector<std::string>{} : std::vector<std::string>{framesDir})) return 1;

    const std::string caFile = vedtest::testCertificates().caFile;
    vedtest::FakeCheckinServer checkin;
    vedtest::FakeRegisterServer registration;
    vedtest::FakeTopicServer topics;
    vedtest::FakeHttpServer logUpload;
    vedtest::FakeMessagingServer messaging;
    // Set before the server starts, so that even the first upload finds its answer.
    logUpload.route("POST", "/log", vedtest::FakeReply::withBody(200, "", "text/plain"));
    // The messaging service isn't among these: it gets no start call here, and its port is read
    // directly for the announcement.
    if (!checkin.start() || !registration.start() || !topics.start() || !logUpload.start()) {
        return life.fail("cannot listen on 127.0.0.1");
    }
    // Set before the address is announced, so a host that learns it from there gets credentials at
    // once. Multiplying before the cast keeps the fraction of a second: 12.5 becomes 12500, where
    // casting first would give 12000.
    checkin.replyWithCredentials(kDeviceID, kSecretToken, int64_t(foundation::SystemClock().now() * 1000));
    registration.replyWithLines({{"token", kRegistrationToken}});

    if (!life.announceReady(
            "VED_CHECKIN_URL=" + checkin.checkinURL() + "\nVED_REGISTER_URL=" + registration.registerURL() +
            "\nRAZ_SERVER_ENDPOINT=" + topics.endpointURL() + "\nVED_LOG_UPLOAD_URL=" + logUpload.baseURL() + "/log" +
            "\nRAZ_MCS_HOST=127.0.0.1:" + std::to_string(messaging.port()) + "\nVED_TLS_CA_FILE=" + caFile + "\n")) {
        return 1;
    }

    // Requests that came in since the start are not lost, as the counters begin at 0 and the first
    // pass prints them.
    EventPrinter printer(checkin, registration, topics, logUpload, messaging, framesDir, holdAcks);
    CommandLines commands;
    for (;;) {
        // Events come before commands, so a "send" is judged by the logins seen up to this pass.
        if (!printer.printNew()) return 1;
        for (const auto& line : commands.take()) printer.run(line);
        // The messaging peer marks its sends as pending work until a pass of the main queue; no
        // run loop drains it here, so this loop does, lest the marks pile up.
        (void)dispatch::drainMainQueue();
        // This wait is also the loop's pause, so a new event or command is picked up about 0.02
        // seconds later at the earliest poll, and a stop ends the loop without another pass of
        // commands.
        if (life.waitForStop(kPollSeconds)) break;
    }
    // Prints what came in during the last wait. The result is ignored, because a stop by signal
    // ends with 0.
    printer.printNew();
    // These four stop in the reverse of the order they were started in.
    logUpload.stop();
    topics.stop();
    registration.stop();
    checkin.stop();
    return 0;
}
