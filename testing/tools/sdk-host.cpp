// sdk-host: a process that hosts the SDK as an app would, for end-to-end tests and for
// trying the SDK by hand. What it does, reads, prints and answers is its help text (kHelp
// below, and sdk-host-measure.h's for --measure), which --help prints.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "nano/NANOPrint.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerLock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/UIApplication.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "platform/utilities/Logger.h"
#include "testing/tools/sdk-host-measure.h"
#include "testing/tools/sdk-host-screens.h"
#include "testing/tools/sdk-host-search-ad.h"

namespace {

constexpr double kDefaultInstanceIDWait = 30.0;
// Longer than any run by hand or test: a bound on --wait and --seconds, so they stay finite.
constexpr double kLongestWait = 7 * 24 * 3600.0;
constexpr double kDefaultHangSeconds = 60.0;
// The year 3000: a bound on --clock-start, so that every time the SDK derives from it stays representable.
constexpr long long kLatestClockStart = 32'503'680'000;

// The bytes that pairs of hex digits spell; nothing for an odd count or another character.
std::optional<foundation::Data> bytesFromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    foundation::Data bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (!isHexDigit(text[i]) || !isHexDigit(text[i + 1])) return std::nullopt;
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The host's messaging delegate: prints each registration token it is told.
struct HostMessagingDelegate : runtime::Object {};

// Prints each local notification the SDK schedules, as a display would show it.
struct HostLocalNotificationPrinter : uikit::DisplayObserver {
    void didScheduleLocalNotification(const uikit::UILocalNotification& notification) override {
        std::cout << "local notification " << notification.description() << std::endl;
    }
};

// The messaging mode's state, on the main thread only: whether "quit" came or the input
// ended, the sends whose outcome line is not yet printed, the upstream messages not yet
// confirmed or refused and the topic changes not yet answered (the work the input asked for,
// which the end of the input waits for).
struct MessagingSession {
    bool quitRequested = false;
    bool inputEnded = false;
    std::set<std::string> unconfirmedSends;
    // Sends whose call returned and whose "queued" line waits for kSendReturned, below.
    std::multiset<std::string> awaitingQueuedLine;
    int unansweredTopicChanges = 0;
    bool connected = false;

    bool workDone() const {
        return awaitingQueuedLine.empty() && unconfirmedSends.empty() && unansweredTopicChanges == 0;
    }
    bool ended() const { return quitRequested || (inputEnded && workDone()); }
};
MessagingSession& session() {
    static auto* state = new MessagingSession;
    return *state;
}

constexpr const char kMessagingCommands[] =
    "commands: send <to> <id> <ttl> [key=value ...] | subscribe <topic> | unsubscribe <topic> | help | quit";

void printTopicOutcome(const std::string& verb, const std::string& topic, const foundation::ErrorPtr& error) {
    dispatch::Queue::main()->async([] { --session().unansweredTopicChanges; });
    std::cout << "topic " << verb << " " << topic;
    if (error) {
        std::cout << " error " << error->domain << " " << error->code << std::endl;
    } else {
        std::cout << " ok" << std::endl;
    }
}

// Queued after a send call on the main thread's notification queue, so posted after any refusal
// that messaging queued there during the call: the id is "queued" only when none came. Its user
// info holds the id and whether the message waits for the service's confirmation.
constexpr const char kSendReturned[] = "SDKHostSendReturned";

// "send <to> <id> <ttl> [key=value ...]"; false when the words do not make one.
bool sendMessage(VEDMessaging& messaging, std::istringstream& words) {
    std::string to, id, ttlText;
    words >> to >> id >> ttlText;
    auto ttl = foundation::decimalInteger(ttlText);
    if (id.empty() || !ttl || *ttl < 0) return false;
    foundation::Dictionary data;
    for (std::string pair; words >> pair;) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return false;
        data[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    // Messaging keeps a message with a time to live in its store until the service confirms it. One
    // without is never stored, so no confirmation can name it: once the call took it, the connection
    // has it, and a loss after that (a sign-out before the channel's next sign-in) is never reported.
    const bool confirmed = *ttl != 0;
    if (confirmed) session().unconfirmedSends.insert(id);
    session().awaitingQueuedLine.insert(id);
    messaging.sendMessage(data, to, id, *ttl);
    foundation::NotificationQueue::defaultQueue().enqueue(
        foundation::Notification(kSendReturned, {}, {{"id", id}, {"confirmed", confirmed}}),
        foundation::PostingStyle::ASAP);
    return true;
}

// One line of standard input, on the main thread.
void runMessagingCommand(const std::string& line, VEDMessaging& messaging) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") {
        session().quitRequested = true;
    } else if (command == "help") {
        std::cout << kMessagingCommands << std::endl;
    } else if (command == "send") {
        if (!sendMessage(messaging, words))
            std::cout << "refused: send needs <to> <id> <ttl> [key=value ...]" << std::endl;
    } else if (command == "subscribe" || command == "unsubscribe") {
        std::string topic, extra;
        words >> topic >> extra;
        if (topic.empty() || !extra.empty()) {
            std::cout << "refused: " << command << " needs one <topic>" << std::endl;
            return;
        }
        ++session().unansweredTopicChanges;
        const std::string named = VEDMessaging::normalizeTopic(topic).value_or(topic);
        auto print = [command, named](foundation::ErrorPtr error) { printTopicOutcome(command, named, error); };
        if (command == "subscribe") {
            messaging.subscribeToTopic(topic, print);
        } else {
            messaging.unsubscribeFromTopic(topic, print);
        }
    } else if (!command.empty()) {
        std::cout << "unknown command: " << line << " (try help)" << std::endl;
    }
}

// Reads standard input on a thread of its own and hands each line, and then its end, to the main queue,
// reading the next line only once the last one has run: what the host has taken is what it printed.
void readMessagingCommands(std::shared_ptr<VEDMessaging> messaging) {
    std::thread([messaging] {
        for (std::string line; std::getline(std::cin, line);) {
            dispatch::Queue::main()->sync([&] { runMessagingCommand(line, *messaging); });
        }
        dispatch::Queue::main()->async([] { session().inputEnded = true; });
    }).detach();
}

// The upstream messages an earlier run left in the store: the channel sends them again, and the
// end of the input waits for them as for those this run sends.
void awaitStoredUpstreamMessages(VEDMessaging& messaging) {
    if (!messaging.rmq2Manager()) return;
    messaging.rmq2Manager()->scanWithRmqMessageHandler(nullptr, [](int64_t, const DorevDataMessageStanza* stanza) {
        if (stanza) session().unconfirmedSends.insert(stanza->id());
    });
}

// Starts cloud messaging as an app does and prints what it tells the app; false when there
// is no messaging instance. What it sets up lives for the rest of the process.
bool useMessaging() {
    auto messaging = VEDMessaging::messaging();
    if (!messaging) {
        std::cerr << "sdk-host: no messaging" << std::endl;
        return false;
    }
    auto delegateClass = runtime::Class::make<HostMessagingDelegate>("HostMessagingDelegate");
    delegateClass->addInstanceMethod<HostMessagingDelegate, VEDMessagingDidReceiveRegistrationTokenSignature>(
        kVEDMessagingDidReceiveRegistrationTokenSelector,
        [](HostMessagingDelegate&, std::shared_ptr<VEDMessaging>, std::string token) {
            std::cout << "messaging token " << token << std::endl;
        });
    delegateClass->addInstanceMethod<HostMessagingDelegate, VEDMessagingDidReceiveMessageSignature>(
        kVEDMessagingDidReceiveMessageSelector,
        [](HostMessagingDelegate&, std::shared_ptr<VEDMessaging>, std::shared_ptr<VEDMessagingRemoteMessage> message) {
            std::cout << "message " << message->messageID() << " "
                      << foundation::Value(message->appData()).toJSON().value_or("{}") << std::endl;
        });
    runtime::registerClass(delegateClass);
    static const auto delegate = std::make_shared<HostMessagingDelegate>();
    auto& center = foundation::NotificationCenter::defaultCenter();
    (void)center.addObserver(VEDMessagingSendSuccessNotification, {}, [](const foundation::Notification& note) {
        const std::string id = note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr();
        dispatch::Queue::main()->async([id] { session().unconfirmedSends.erase(id); });
        std::cout << "send-success " << id << std::endl;
    });
    (void)center.addObserver(kSendReturned, {}, [](const foundation::Notification& note) {
        auto& awaiting = session().awaitingQueuedLine;
        const auto found = awaiting.find(note.userInfo.at("id").stringOr());
        if (found == awaiting.end()) return;  // refused during the call
        // Taken: a message to be kept is in the store by now, and survives a kill; one without a time
        // to live went to the connection instead.
        std::cout << "queued " << *found << std::endl;
        if (!note.userInfo.at("confirmed").boolValue()) std::cout << "sent " << *found << std::endl;
        awaiting.erase(found);
    });
    (void)center.addObserver(VEDMessagingSendErrorNotification, {}, [](const foundation::Notification& note) {
        const std::string id = note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr();
        if (auto found = session().awaitingQueuedLine.find(id); found != session().awaitingQueuedLine.end()) {
            session().awaitingQueuedLine.erase(found);
        }
        auto error = note.userInfo.at(kVEDMessagingSendNotificationErrorKey).objectAs<foundation::Error>();
        dispatch::Queue::main()->async([id] { session().unconfirmedSends.erase(id); });
        std::cout << "send-error " << id << " " << (error ? error->code : 0) << std::endl;
    });
    (void)foundation::NotificationCenter::defaultCenter().addObserver(
        VEDMessagingConnectionStateChangedNotification, {}, [](const foundation::Notification&) {
            auto messaging = VEDMessaging::messaging();
            const bool connected = messaging && messaging->isDirectChannelEstablished();
            dispatch::Queue::main()->async([connected] { session().connected = connected; });
            std::cout << (connected ? "messaging connected" : "messaging disconnected") << std::endl;
        });
    uikit::UIApplication::sharedApplication()->becomeActive();
    messaging->setDelegate(delegate);
    awaitStoredUpstreamMessages(*messaging);  // before the channel can confirm any
    messaging->setShouldEstablishDirectChannel(true);
    return true;
}

// How often the wait for the direct channel says that it still waits.
constexpr double kConnectionProgressSeconds = 10.0;

// The services the direct channel needs, as the lines about its wait name them.
std::string messagingServices() {
    return "check-in service " + VIVUrudorodIZCheckinService::checkinServer() + ", messaging service " +
           VEDMessagingServerHost() + ":" + std::to_string(VEDMessagingServerPort());
}

// Waits up to `wait` seconds for the direct channel, saying what it waits for at the start and every
// kConnectionProgressSeconds after, so that a run whose services do not answer does not sit silent; false when the
// channel did not come (said on standard error).
bool awaitDirectChannel(double wait) {
    if (wait > 0) {
        std::cout << "waiting up to " << wait << " seconds for messaging to connect (" << messagingServices() << ")"
                  << std::endl;
    }
    for (double waited = 0;;) {
        const double slice = std::min(kConnectionProgressSeconds, wait - waited);
        if (foundation::RunLoop::main().runUntil([] { return session().connected; }, slice)) return true;
        waited += slice;
        if (waited >= wait) break;
        std::cout << "still waiting for messaging to connect (" << waited << " of " << wait << " seconds)" << std::endl;
    }
    std::cerr << "sdk-host: messaging did not connect within " << wait << " seconds (" << messagingServices()
              << ": is each reachable, and does the messaging service answer with TLS? The lines above may say)"
              << std::endl;
    return false;
}

// The messaging mode after configure: uses messaging, waits up to `wait` seconds for the direct
// channel, then reads the commands and runs until "quit", or the end of the input once the work
// it asked for is done, or `seconds`. Answers 3 (saying why on standard error) when there is no messaging, when the
// channel did not come, or when `seconds` passed with work left; else 0.
int runMessaging(bool pushes, double wait, double seconds) {
    if (!useMessaging()) return 3;
    if (pushes) uikit::UIApplication::sharedApplication()->registerForRemoteNotifications();
    auto& run = foundation::RunLoop::main();
    if (!awaitDirectChannel(wait)) return 3;
    // Commands wait for the channel: piped lines would otherwise be sent before it is there.
    readMessagingCommands(VEDMessaging::messaging());
    if (run.runUntil([] { return session().ended(); }, seconds) || session().workDone()) return 0;
    std::cerr << "sdk-host: " << seconds << " seconds passed with " << session().unconfirmedSends.size()
              << " upstream message(s) unconfirmed and " << session().unansweredTopicChanges
              << " topic change(s) unanswered" << std::endl;
    return 3;
}

// The host's application and notification-centre delegate while pushes come from a gateway.
struct HostPushDelegate : runtime::Object,
                          uikit::UIApplicationDelegate,
                          usernotifications::UNUserNotificationCenterDelegate {};

// Makes the host's push delegate the application's and the centre's and hands the gateway's
// pushes that are not silent to the centre. What it sets up lives for the rest of the process.
void takePushesFromGateway() {
    using usernotifications::UNUserNotificationCenter;
    auto delegateClass = runtime::Class::make<HostPushDelegate>("HostPushDelegate");
    delegateClass->addInstanceMethod<HostPushDelegate, usernotifications::WillPresentOperation>(
        usernotifications::kWillPresentNotificationSelector,
        [](HostPushDelegate&, runtime::Id, runtime::Id notification, std::function<void(uint32_t)>) {
            std::string messageID = "(none)";
            if (auto shown = std::dynamic_pointer_cast<usernotifications::UNNotification>(notification)) {
                const auto& userInfo = shown->request().content().userInfo;
                if (auto found = userInfo.find("vur.message_id"); found != userInfo.end()) {
                    messageID = found->second.stringOr(messageID);
                }
            }
            std::cout << "will-present " << messageID << std::endl;
        });
    runtime::registerClass(delegateClass);
    static const auto delegate = std::make_shared<HostPushDelegate>();
    uikit::UIApplication::sharedApplication()->setDelegate(delegate);
    UNUserNotificationCenter::currentNotificationCenter()->setDelegate(delegate);
    uikit::PushGatewayClient::setReceiver([](const foundation::Dictionary& payload) {
        UNUserNotificationCenter::currentNotificationCenter()->deliverRemoteNotification(
            payload, usernotifications::RemoteDelivery::ArrivedInFront);
    });
}

// The status of a host whose container another process holds, and of one whose container cannot be used.
constexpr int kContainerInUse = 5;
constexpr int kContainerUnusable = 6;

constexpr const char kUsage[] =
    "usage: sdk-host --bundle DIR [--seconds N] [--ledger-url URL] [launch arguments...]\n"
    "       sdk-host --bundle DIR --measure [--virtual-clock [--clock-start S]] [--measurement-url URL]\n"
    "                [--ledger-url URL]\n"
    "                [--search-ad attributed:CAMPAIGN:KEYWORD|unattributed|placeholder|error]\n"
    "                [--hang-seconds N] [--kill-in-wipe-out STEP] [--no-set-up-wait] [...]\n"
    "       sdk-host --configure DIR [--checkin-url URL] [--register-url URL] [--wait N]\n"
    "                [--apns-token HEX [--apns-type N]] [--seconds N] [--ledger-url URL] [...]\n"
    "       sdk-host --bundle DIR --messaging [--checkin-url URL] [--register-url URL] [--seconds N]\n"
    "Every mode also takes --built-in-endpoints. Every URL is an http or https URL.";

constexpr const char kHelp[] = R"help(
Makes DIR the main bundle (its Info.plist and "VazuruService-Info.plist"; a DIR that is
not a folder, or whose Info.plist is missing or no property-list dictionary, is refused
with status 1, naming it), calls the core's configure and runs the main run loop for N seconds (default 2; this mode and
--configure read no input). Every line the SDK logs is printed on standard error; the
host's own lines go to standard output.

Endpoints: the host reaches nothing beyond loopback unless asked. Every endpoint of the
SDK's services comes from the environment, as fake-sdk-servers' and
fake-measurement-service's env files name them: VED_CHECKIN_URL, VED_REGISTER_URL,
VED_LOG_UPLOAD_URL, RAZ_SERVER_ENDPOINT, RAZ_MCS_HOST (and VED_MEASUREMENT_URL with
--measure); --checkin-url, --register-url, --ledger-url (VED_LOG_UPLOAD_URL) and
--measurement-url set theirs. Without one of them the host refuses to start (status 2,
naming those missing), unless --built-in-endpoints lets the SDK use its built-in services
for them.

Launch arguments: the words after the options are left to the SDK, which reads those of
its own form: a single dash and a name ("-VEDDebugEnabled", "-VEDDebugDisabled",
"-VEDLoggerForceSTDERR", "-DAVAnalyticsDebugEnabled", ...). A host option spelled with one
dash ("-measure") and any other word are refused (status 2).

Container: the app container is the one the environment names (VED_CONTAINER, else the
per-user default, $XDG_DATA_HOME/vediriri/container); the host holds its lock while it
runs, so a second app, sdk-host or measurement-probe on it ends at once with status 5. A
container it cannot use (a file in its place, a folder where its lock cannot be written)
ends it with status 6, saying why.

Exit statuses: 0 when configure succeeded (and the mode's work was done), 1 at once when
the bundle cannot be used or configure raised (an invalid VAZURU_APP_ID, say: a valid one
reads "1:<project number>:ios:<hexadecimal fingerprint>"), 2 on bad usage (an unknown
option, a bad value, a missing endpoint), 3 and 4 as the modes below say, 5 when another
process holds the container, 6 when the container cannot be used. Errors go to standard
error; "done" ends standard output only when the host answers 0. SIGINT and SIGTERM end
it at once, as they end any program.

--measure (with --bundle DIR) configures as --bundle does (the core starts analytics; the
other modes leave it out) and then runs the measurement commands it reads from standard
input (below). --virtual-clock installs a virtual clock at the real time before
configure, or at S seconds since 1970 with --clock-start S (so that what a test's runs see
does not hang on the real time that passed between them). --search-ad ANSWER gives the
host a search-ad client that answers ANSWER: attributed:CAMPAIGN:KEYWORD, unattributed,
placeholder or error; without it there is none. --hang-seconds N bounds each wait for what
is sure to come (the engine's set-up, `sync`, a run of the main loop on the virtual clock
waiting for the process to settle; default 60): tests on a loaded machine give it minutes.

--configure DIR does the same and then prints the instance ID and the default token
("instance ID: ...", "default token: ..."), waiting up to N seconds for them (--wait,
default 30; an answer that comes later is still printed while the run loop runs). With
an APNs token (hex digits) the host also stands in for cloud messaging: the class
"VEDMessaging" exists (unless a real one does), and once the first pair is printed the
token is announced as messaging announces it, with the type given (0 unknown, the
default; 1 sandbox; others production), and the pair is printed again. Exits with 3 when
the instance ID or the default token did not come.

--messaging (with --bundle or --configure) uses cloud messaging as an app does: after
configure it makes the application active, sets a messaging delegate and asks for the
direct channel, then prints "messaging connected" or "messaging disconnected" each time
messaging opens the channel or closes it (a connection lost and made again in between is
not printed) and "messaging token <token>" when the delegate is told a
registration token; the messaging service is trusted through VED_TLS_CA_FILE. While it
waits for the channel it prints "waiting up to <wait> seconds for messaging to connect
(<the check-in service's URL and the messaging service's host:port>)" and, every 10 seconds,
"still waiting for messaging to connect (<seconds> of <wait> seconds)". Once the
channel is there, it reads line commands on standard input:
  send <to> <id> <ttl> [key=value ...]   an upstream message
  subscribe <topic>, unsubscribe <topic>
  help                                   prints these commands
  quit                                   ends the host
Each line is read once the one before has run. The end of the input ends the host too, once
every upstream message it sent with a time to live, and every one an earlier run left
stored (which the channel sends again), is confirmed or refused and every topic change
answered; a message with a time to live of 0 is never stored, so no confirmation of it
ever comes, and the host waits for none. A command with missing or extra words is refused
("refused: ..."), another is unknown ("unknown command: ..."). It prints, each line flushed:
  message <messageID> <appData as compact JSON, keys sorted>   a direct-channel message
  queued <id>   once the send call took the message (one with a time to live is stored by
                then); a send it refused prints only its send-error
  sent <id>     after "queued <id>" for a message with a time to live of 0, which is never
                stored: the call handed it to the connection, which sends it at once, or at
                its next sign-in while the channel is down (a sign-out before then drops it
                unreported); one that could go neither way is dropped with "send-error <id>
                4" instead. Neither has a send-success.
  send-success <id>, send-error <id> <code>   as messaging reports the outcome
  topic subscribe <topic> ok, topic subscribe <topic> error <domain> <code> (likewise
  unsubscribe), with the topic as messaging names it ("news" becomes "/topics/news").
Exits with 3 when there is no messaging instance, when the direct channel does not come
within --wait seconds (a check-in service that cannot be reached, or a messaging service
that answers without TLS, which the SDK's warning I-RAZ015017 shows), or when --seconds
pass with work the input asked for left undone (saying so on standard error).

Pushes: when VED_PUSH_GATEWAY names a loopback push gateway (as fake-app-servers prints
it), the host takes pushes as an app does (with any of the modes that configure): one
object of its own class is the application's delegate and the notification centre's
delegate, implementing only the centre's will-present callback, which prints
"will-present <vur.message_id>"; after configure it registers for remote notifications,
so the device token reaches the gateway. Silent pushes go to the application's delegate,
others to the notification centre as arrived while the app is in front.

In every mode, a local notification that messaging schedules (a message with a local
start time) prints as "local notification <when> <fields as compact JSON>".)help";

// Why `word`, after the options, is not a launch argument of the SDK's own form (a single dash and a
// name: "-VEDDebugEnabled"); nothing when it is one.
std::optional<std::string> notALaunchArgument(const std::string& word, const foundation::CommandLine& commandLine) {
    const bool named = word.size() >= 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])) &&
                       std::all_of(word.begin() + 1, word.end(),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (named && commandLine.takes("-" + word)) return "unknown option " + word + " (did you mean -" + word + "?)";
    if (!named) return "\"" + word + "\" is neither an option nor a launch argument (-Name)";
    return std::nullopt;
}

// The variables of the SDK's services this mode may reach that name no endpoint, separated by ", ".
std::string missingEndpoints(bool measure) {
    std::vector<const char*> variables{kVIVUrudorodIZCheckinURLVariable, kVIVUrudorodIZRegisterURLVariable,
                                       kVEDLedgerServerURLVariable, kVEDMessagingSubscriptionsServerVariable,
                                       kVEDMessagingServerHostVariable};
    if (measure) variables.push_back(kDAVMeasurementServiceURLVariable);
    std::string missing;
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (!value || !*value) missing += (missing.empty() ? "" : ", ") + std::string(variable);
    }
    return missing;
}

// An http or https URL with a host; nothing for anything else (an empty text among them).
std::optional<std::string> httpURL(const std::string& text) {
    auto url = foundation::URL::fromString(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().value_or("").empty()) {
        return std::nullopt;
    }
    return url->absoluteString();
}

// Prints the instance ID and the default token once they come; false when they do not.
// An answer may still come after the wait has given up, so what it writes is shared with
// the handler rather than kept in this frame.
bool printInstanceIDAndDefaultToken(VIVUrudorodIZ& instanceID, double wait) {
    struct Outcome {
        bool answered = false;
        bool succeeded = false;
    };
    auto outcome = std::make_shared<Outcome>();
    instanceID.instanceIDWithHandler(
        [outcome](std::shared_ptr<VIVUrudorodIZResult> result, foundation::ErrorPtr error) {
            outcome->answered = true;
            if (error || !result) {
                std::cout << "instance ID failed: " << (error ? error->description() : "no result") << std::endl;
                return;
            }
            std::cout << "instance ID: " << result->instanceID().value_or("(none)") << std::endl;
            std::cout << "default token: " << result->token().value_or("(none)") << std::endl;
            outcome->succeeded = result->instanceID() && result->token();
        });
    if (!foundation::RunLoop::main().runUntil([&] { return outcome->answered; }, wait)) {
        std::cout << "no instance ID came" << std::endl;
    }
    return outcome->succeeded;
}

// Announces an APNs token as cloud messaging does, and waits until the instance has it.
bool announceAPNSToken(VIVUrudorodIZ& instanceID, const foundation::Data& token, long type, double wait) {
    foundation::NotificationQueue::defaultQueue().enqueue(
        foundation::Notification(kVIVUrudorodIZAPNSTokenNotification, foundation::Value(token),
                                 {{kVIVUrudorodIZAPNSTokenTypeKey, foundation::Value(type)}}),
        foundation::PostingStyle::ASAP);
    return foundation::RunLoop::main().runUntil([&] { return instanceID.apnsTokenData() == token; }, wait);
}

// What the host can tell of why configure raised: the bundle's service file missing or unreadable, else an app ID
// that configure refuses; else nothing beyond the SDK's lines.
std::string whyConfigureFailed(const std::string& bundle) {
    const std::string file = (std::filesystem::path(bundle) / "VazuruService-Info.plist").string();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return file + " is missing: configure reads the app's settings (VAZURU_APP_ID, VUR_SENDER_ID) from it";
    }
    const auto settings = foundation::FileManager::readDictionary(file);
    if (!settings) return file + " is not a readable property-list dictionary";
    const std::string* appID = nullptr;
    if (auto found = settings->find(kVEDVazuruAppID); found != settings->end()) appID = found->second.string();
    if (!appID || !VAVIze::validateAppID(*appID)) {
        return "a valid VAZURU_APP_ID reads 1:<project number>:ios:<hexadecimal fingerprint>";
    }
    return "the lines above say why";
}

// The host ends as an app does: told that it will terminate, the SDK's stores fold their logs
// into their files, so each file alone holds every row kept.
void endApplication() { uikit::UIApplication::sharedApplication()->terminate(); }

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    double seconds = 2.0;
    double hangSeconds = kDefaultHangSeconds;
    double wait = kDefaultInstanceIDWait;
    std::optional<std::string> ledgerURL;
    std::optional<std::string> measurementURL;
    bool printInstanceID = false;
    bool measure = false;
    bool virtualClock = false;
    std::optional<long long> clockStart;
    bool messaging = false;
    std::optional<std::string> checkinURL;
    std::optional<std::string> registerURL;
    std::optional<foundation::Data> apnsToken;
    long long apnsType = 0;
    std::optional<std::string> configureBundle;
    std::optional<std::string> killInWipeOut;
    bool builtInEndpoints = false;
    bool noSetUpWait = false;
    std::vector<std::string> launchArguments;  // the SDK reads them itself
    auto urlInto = [](std::optional<std::string>& target) {
        return [&target](const std::string& value) { return (target = httpURL(value)).has_value(); };
    };
    foundation::CommandLine commandLine("sdk-host", kUsage, std::string(kHelp) + "\n" + sdk_host::kMeasureHelp);
    commandLine.text("--bundle", bundle)
        .text("--configure", configureBundle)
        .flag("--measure", measure)
        .flag("--virtual-clock", virtualClock)
        .integer("--clock-start", clockStart, 0, kLatestClockStart)
        .flag("--messaging", messaging)
        .option("--measurement-url", urlInto(measurementURL))
        .option("--checkin-url", urlInto(checkinURL))
        .option("--register-url", urlInto(registerURL))
        .option("--ledger-url", urlInto(ledgerURL))
        .option("--search-ad", [](const std::string& value) { return sdk_host::registerSearchAdClient(value); })
        .option("--apns-token",
                [&apnsToken](const std::string& value) {
                    apnsToken = bytesFromHex(value);
                    return apnsToken && !apnsToken->empty();
                })
        .integer("--apns-type", apnsType, 0, LONG_MAX)
        .number("--wait", wait, 0, kLongestWait)
        .number("--seconds", seconds, 0, kLongestWait)
        .number("--hang-seconds", hangSeconds, 0.001, kLongestWait)
        .flag("--built-in-endpoints", builtInEndpoints)
        .flag("--no-set-up-wait", noSetUpWait)
        .option("--kill-in-wipe-out",
                [&killInWipeOut](const std::string& value) {
                    if (!sdk_host::isWipeOutStep(value)) return false;
                    killInWipeOut = value;
                    return true;
                })
        .operands(launchArguments);
    if (auto status = commandLine.parse(argc, argv)) return *status;
    for (const auto& argument : launchArguments) {
        if (auto wrong = notALaunchArgument(argument, commandLine)) return commandLine.refuse(*wrong);
    }
    if (configureBundle && !bundle.empty()) return commandLine.refuse("--bundle and --configure both given");
    if (configureBundle) {
        bundle = *configureBundle;
        printInstanceID = true;
    }
    if (bundle.empty()) return commandLine.refuse("no bundle given (--bundle DIR or --configure DIR)");
    if (measure && (messaging || printInstanceID)) return commandLine.refuse("--measure goes with --bundle alone");
    if (apnsToken && !printInstanceID) return commandLine.refuse("--apns-token goes with --configure");
    if (clockStart && !virtualClock) return commandLine.refuse("--clock-start goes with --virtual-clock");
    if (killInWipeOut && !measure) return commandLine.refuse("--kill-in-wipe-out goes with --measure");
    if (noSetUpWait && !measure) return commandLine.refuse("--no-set-up-wait goes with --measure");

    // Read when the main bundle is first needed, so before anything else runs.
    setenv("VED_BUNDLE", bundle.c_str(), 1);
    // The endpoints are configuration: the options name them through their variables.
    if (ledgerURL) setenv(kVEDLedgerServerURLVariable, ledgerURL->c_str(), 1);
    if (measurementURL) setenv(kDAVMeasurementServiceURLVariable, measurementURL->c_str(), 1);
    if (checkinURL) setenv(kVIVUrudorodIZCheckinURLVariable, checkinURL->c_str(), 1);
    if (registerURL) setenv(kVIVUrudorodIZRegisterURLVariable, registerURL->c_str(), 1);
    if (auto missing = missingEndpoints(measure); !missing.empty() && !builtInEndpoints) {
        return commandLine.refuse("no endpoint for " + missing +
                                  " (set them, as the fakes' env files do, or give their options; "
                                  "--built-in-endpoints uses the SDK's built-in services)");
    }
    // A folder without a readable Info.plist would be taken as an empty bundle: no identifier, no version.
    if (auto problem = foundation::Bundle::problemWithFolder(bundle)) {
        std::cerr << "sdk-host: cannot use the bundle " << bundle << ": " << *problem << std::endl;
        return 1;
    }
    // Before anything reads or writes the container; held until the process ends, as the SDK's
    // threads write into it until then.
    std::string refusal;
    bool inUse = false;
    static const auto* containerLock =
        new std::shared_ptr(foundation::ContainerLock::acquire(foundation::Container::rootPath(), &refusal, &inUse));
    if (!*containerLock) {
        std::cerr << "sdk-host: " << (inUse ? "" : "cannot use the container: ") << refusal << std::endl;
        return inUse ? kContainerInUse : kContainerUnusable;
    }
    VEDLoggerInitializeASL();
    utilities::VZULoggerEnableSTDERR();
    // Standard output carries the host's own lines; the codec's failure texts go with the SDK's log.
    nano::printFailuresToStandardError();
    std::optional<runtime::ScopedClass> messagingStandIn;
    if (printInstanceID && apnsToken && !runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString)) {
        messagingStandIn.emplace(std::make_shared<runtime::Class>(kVIVUrudorodIZMessagingSDKClassString));
    }

    // A run of the main loop on the virtual clock waits for the process to settle as long as any other wait.
    foundation::RunLoop::setRealTimeLimit(hangSeconds);
    std::shared_ptr<foundation::VirtualClock> clock;
    if (virtualClock) {
        const double start =
            clockStart ? double(*clockStart)
                       : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        clock = std::make_shared<foundation::VirtualClock>(start, 1000.0, start - 1000.0);
        foundation::Clock::install(clock);
        // Analytics took its load time when the process started, on the real clock; on this clock the
        // library loads now. A load time from another clock would date the first open years away
        // from every other event of a run whose virtual time starts elsewhere (--clock-start).
        DAVAnalytics::load();
    }
    // Analytics starts only where the host is asked to measure: the other modes try the libraries they name,
    // and an engine started there would reach for the measurement service as well.
    if (auto analytics = runtime::classNamed(kZOROzaredideClassName); analytics && !measure) {
        runtime::unregisterClass(analytics);
    }
    const bool pushes = std::getenv(uikit::PushGatewayClient::kEnvironmentVariable) != nullptr;
    if (pushes) takePushesFromGateway();
    uikit::setDisplayObserver(std::make_shared<HostLocalNotificationPrinter>());

    // The app-delegate proxy that analytics installs stands in front of the app's delegate.
    if (measure) {
        sdk_host::installHostAppDelegate();
        sdk_host::watchCommits();
    }
    if (killInWipeOut) sdk_host::killInWipeOut(*killInWipeOut);

    try {
        VAVIze::configure();
        std::cout << "configured" << std::endl;
    } catch (const foundation::Exception& exception) {
        std::cout << "configure raised " << exception.name() << ": " << exception.reason() << std::endl;
        // One write: the SDK's threads log on standard error meanwhile.
        std::cerr << "sdk-host: configure failed, so the host ends (" + whyConfigureFailed(bundle) + ")\n"
                  << std::flush;
        return 1;
    }
    if (measure) {
        const int status = sdk_host::runMeasurement(clock, hangSeconds, !noSetUpWait);
        endApplication();
        return status;
    }
    int status = 0;
    if (printInstanceID) {
        auto instanceID = VIVUrudorodIZ::instanceID();
        bool printed = instanceID && printInstanceIDAndDefaultToken(*instanceID, wait);
        if (printed && apnsToken) {
            printed = announceAPNSToken(*instanceID, *apnsToken, apnsType, wait) &&
                      printInstanceIDAndDefaultToken(*instanceID, wait);
        }
        if (!printed) status = 3;
    }
    if (status == 0 && messaging) {
        status = runMessaging(pushes, wait, seconds);
    } else {
        if (status == 0 && pushes) uikit::UIApplication::sharedApplication()->registerForRemoteNotifications();
        (void)foundation::RunLoop::main().runUntil([] { return false; }, seconds);
    }
    endApplication();
    if (status == 0) std::cout << "done" << std::endl;
    return status;
}
