// sdk-host: a process that hosts the SDK as an app would, for end-to-end tests and for
// trying the SDK by hand.
//
//   sdk-host --bundle DIR [--seconds N] [--ledger-url URL] [launch arguments...]
//   sdk-host --bundle DIR --measure [--virtual-clock] [--measurement-url URL] [--ledger-url URL]
//            [--search-ad ANSWER] [launch arguments...]
//   sdk-host --configure DIR [--checkin-url URL] [--register-url URL] [--wait N]
//            [--apns-token HEX [--apns-type N]] [--seconds N] [--ledger-url URL] [launch arguments...]
//   sdk-host --bundle DIR --messaging [--checkin-url URL] [--register-url URL] [--seconds N]
//
// Makes DIR the main bundle (its Info.plist and "VazuruService-Info.plist"), points the
// diagnostics upload at URL when one is given (as VED_LOG_UPLOAD_URL does; the check-in and
// registration URLs likewise set VED_CHECKIN_URL and VED_REGISTER_URL), calls the core's configure and runs the
// main run loop for N seconds (default 2). Every line the SDK logs is printed on
// standard error; the host's own lines go to standard output. Other arguments are left
// to the SDK (for example "-VEDDebugEnabled"). The app container is the one the
// environment names (VED_CONTAINER). Exits with 0 when configure succeeded, 1 when it
// raised, 2 on bad usage.
//
// Analytics is started by configure in --measure only; the other modes leave it out.
//
// --measure (with --bundle DIR) configures as --bundle does (the core starts analytics) and
// then runs the measurement commands it reads from standard input (sdk-host-measure.h says
// which, what they print and the exit statuses), with the measurement service at
// --measurement-url URL when one is given (as VED_MEASUREMENT_URL does). --virtual-clock installs a virtual clock at
// the real time before configure. --search-ad ANSWER gives the host a search-ad client that
// answers ANSWER (sdk-host-search-ad.h says which); without it there is none.
//
// --configure DIR does the same and then prints the instance ID and the default token
// ("instance ID: ...", "default token: ..."), waiting up to N seconds for them (--wait,
// default 30; an answer that comes later is still printed while the run loop runs), with the
// instance-ID requests sent to the check-in and registration URLs given. With an APNs
// token (hex digits) the host also stands in for cloud messaging: the class
// "VEDMessaging" exists (unless a real one does), and once the first pair is printed the
// token is announced as messaging announces it, with the type given (0 unknown, the
// default; 1 sandbox; others production), and the pair is printed again. Exits with 3
// when the instance ID or the default token did not come.
//
// --messaging (with --bundle or --configure) uses cloud messaging as an app does: after
// configure it makes the application active, sets a messaging delegate and asks for the
// direct channel, then prints "messaging connected" or "messaging disconnected" at each
// change of the channel and "messaging token <token>" when the delegate is told a
// registration token. The messaging service and the topic endpoint are the ones the
// environment names (RAZ_MCS_HOST, RAZ_SERVER_ENDPOINT, trusted through VED_TLS_CA_FILE).
// It reads line commands on standard input:
//   send <to> <id> <ttl> [key=value ...]   an upstream message
//   subscribe <topic>, unsubscribe <topic>
//   quit                                   ends the host (the end of the input does not)
// and prints, each line flushed:
//   message <messageID> <appData as compact JSON, keys sorted>   a direct-channel message
//   send-success <id>, send-error <id> <code>
//   topic subscribe <topic> ok, topic subscribe <topic> error <domain> <code> (likewise
//   unsubscribe), with the topic as messaging names it ("news" becomes "/topics/news").
// Exits with 3 when there is no messaging instance.
//
// When VED_PUSH_GATEWAY names a loopback push gateway, the host takes pushes as an app does
// (with any of the modes that configure): before configure it makes one object of its own
// class the application's delegate and the notification centre's delegate, implementing
// only the centre's will-present callback, which prints "will-present <vur.message_id>";
// after configure it registers for remote notifications, so the device token reaches the
// gateway. Silent pushes go to the application's delegate, others to the notification
// centre as arrived while the app is in front.
//
// In every mode, a local notification that messaging schedules (a message with a local
// start time) prints as "local notification <when> <fields as compact JSON>"
// (UILocalNotification::description).

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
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
#include "testing/tools/sdk-host-search-ad.h"
#include "testing/tools/sdk-host-screens.h"

namespace {

constexpr double kDefaultInstanceIDWait = 30.0;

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

// Set on the main thread by the "quit" command.
bool quitRequested = false;

void printTopicOutcome(const std::string& verb, const std::string& topic, const foundation::ErrorPtr& error) {
    std::cout << "topic " << verb << " " << topic;
    if (error) {
        std::cout << " error " << error->domain << " " << error->code << std::endl;
    } else {
        std::cout << " ok" << std::endl;
    }
}

// One line of standard input, on the main thread.
void runMessagingCommand(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    auto messaging = VEDMessaging::messaging();
    if (command == "quit") {
        quitRequested = true;
    } else if (command == "send" && messaging) {
        std::string to, id;
        int64_t ttl = 0;
        words >> to >> id >> ttl;
        foundation::Dictionary data;
        for (std::string pair; words >> pair;) {
            const auto equals = pair.find('=');
            if (equals != std::string::npos) data[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        if (words.fail() && !words.eof()) {
            std::cout << "usage: send <to> <id> <ttl> [key=value ...]" << std::endl;
            return;
        }
        messaging->sendMessage(data, to, id, ttl);
    } else if ((command == "subscribe" || command == "unsubscribe") && messaging) {
        std::string topic;
        words >> topic;
        const std::string named = VEDMessaging::normalizeTopic(topic).value_or(topic);
        auto print = [command, named](foundation::ErrorPtr error) { printTopicOutcome(command, named, error); };
        if (command == "subscribe") {
            messaging->subscribeToTopic(topic, print);
        } else {
            messaging->unsubscribeFromTopic(topic, print);
        }
    } else if (!command.empty()) {
        std::cout << "unknown command: " << line << std::endl;
    }
}

// Reads standard input on a thread of its own and hands each line to the main queue.
void readMessagingCommands() {
    std::thread([] {
        for (std::string line; std::getline(std::cin, line);) {
            dispatch::Queue::main()->async([line] { runMessagingCommand(line); });
        }
    }).detach();
}

// Starts cloud messaging as an app does and prints what it tells the app; false when there
// is no messaging instance. What it sets up lives for the rest of the process.
bool useMessaging() {
    auto messaging = VEDMessaging::messaging();
    if (!messaging) {
        std::cout << "no messaging" << std::endl;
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
        std::cout << "send-success " << note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr()
                  << std::endl;
    });
    (void)center.addObserver(VEDMessagingSendErrorNotification, {}, [](const foundation::Notification& note) {
        auto error = note.userInfo.at(kVEDMessagingSendNotificationErrorKey).objectAs<foundation::Error>();
        std::cout << "send-error " << note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr() << " "
                  << (error ? error->code : 0) << std::endl;
    });
    (void)foundation::NotificationCenter::defaultCenter().addObserver(
        VEDMessagingConnectionStateChangedNotification, {}, [](const foundation::Notification&) {
            auto messaging = VEDMessaging::messaging();
            const bool connected = messaging && messaging->isDirectChannelEstablished();
            std::cout << (connected ? "messaging connected" : "messaging disconnected") << std::endl;
        });
    uikit::UIApplication::sharedApplication()->becomeActive();
    messaging->setDelegate(delegate);
    messaging->setShouldEstablishDirectChannel(true);
    readMessagingCommands();
    return true;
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

int usage() {
    std::cerr << "usage: sdk-host --bundle DIR [--seconds N] [--ledger-url URL] [launch arguments...]\n"
                 "       sdk-host --bundle DIR --measure [--virtual-clock] [--measurement-url URL] [--ledger-url URL]\n"
                 "                [--search-ad attributed:CAMPAIGN:KEYWORD|unattributed|placeholder|error] [...]\n"
                 "       sdk-host --configure DIR [--checkin-url URL] [--register-url URL] [--wait N]\n"
                 "                [--apns-token HEX [--apns-type N]] [--seconds N] [--ledger-url URL] [...]\n"
                 "       sdk-host --bundle DIR --messaging [--checkin-url URL] [--register-url URL] [--seconds N]\n";
    return 2;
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

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    double seconds = 2.0;
    double wait = kDefaultInstanceIDWait;
    std::optional<foundation::URL> ledgerURL;
    std::optional<std::string> measurementURL;
    bool printInstanceID = false;
    bool measure = false;
    bool virtualClock = false;
    bool messaging = false;
    std::optional<std::string> checkinURL;
    std::optional<std::string> registerURL;
    std::optional<foundation::Data> apnsToken;
    long apnsType = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((argument == "--bundle" || argument == "--configure") && hasValue) {
            bundle = argv[++i];
            printInstanceID = printInstanceID || argument == "--configure";
        } else if (argument == "--measurement-url" && hasValue) {
            measurementURL = argv[++i];
        } else if (argument == "--measure") {
            measure = true;
        } else if (argument == "--virtual-clock") {
            virtualClock = true;
        } else if (argument == "--search-ad" && hasValue) {
            if (!sdk_host::registerSearchAdClient(argv[++i])) return usage();
        } else if (argument == "--messaging") {
            messaging = true;
        } else if (argument == "--checkin-url" && hasValue) {
            checkinURL = argv[++i];
        } else if (argument == "--register-url" && hasValue) {
            registerURL = argv[++i];
        } else if (argument == "--apns-token" && hasValue) {
            apnsToken = bytesFromHex(argv[++i]);
            if (!apnsToken || apnsToken->empty()) return usage();
        } else if (argument == "--apns-type" && hasValue) {
            apnsType = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--wait" && hasValue) {
            wait = std::strtod(argv[++i], nullptr);
        } else if (argument == "--seconds" && hasValue) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (argument == "--ledger-url" && hasValue) {
            ledgerURL = foundation::URL::fromString(argv[++i]);
            if (!ledgerURL) return usage();
        }
    }
    if (bundle.empty() || !(seconds >= 0) || !(wait >= 0)) return usage();

    // Read when the main bundle is first needed, so before anything else runs.
    setenv("VED_BUNDLE", bundle.c_str(), 1);
    // The endpoints are configuration: the options name them through their variables.
    if (ledgerURL) setenv(kVEDLedgerServerURLVariable, ledgerURL->absoluteString().c_str(), 1);
    if (measurementURL) setenv(kDAVMeasurementServiceURLVariable, measurementURL->c_str(), 1);
    if (checkinURL) setenv(kVIVUrudorodIZCheckinURLVariable, checkinURL->c_str(), 1);
    if (registerURL) setenv(kVIVUrudorodIZRegisterURLVariable, registerURL->c_str(), 1);
    VEDLoggerInitializeASL();
    utilities::VZULoggerEnableSTDERR();
    std::optional<runtime::ScopedClass> messagingStandIn;
    if (printInstanceID && apnsToken && !runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString)) {
        messagingStandIn.emplace(std::make_shared<runtime::Class>(kVIVUrudorodIZMessagingSDKClassString));
    }

    std::shared_ptr<foundation::VirtualClock> clock;
    if (virtualClock) {
        const double realNow =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        clock = std::make_shared<foundation::VirtualClock>(realNow, 1000.0, realNow - 1000.0);
        foundation::Clock::install(clock);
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
    if (measure) sdk_host::installHostAppDelegate();

    int status = 0;
    try {
        VAVIze::configure();
        std::cout << "configured" << std::endl;
    } catch (const foundation::Exception& exception) {
        std::cout << "configure raised " << exception.name() << ": " << exception.reason() << std::endl;
        status = 1;
    }
    if (status == 0 && measure) return sdk_host::runMeasurement(clock);
    if (status == 0 && printInstanceID) {
        auto instanceID = VIVUrudorodIZ::instanceID();
        bool printed = instanceID && printInstanceIDAndDefaultToken(*instanceID, wait);
        if (printed && apnsToken) {
            printed = announceAPNSToken(*instanceID, *apnsToken, apnsType, wait) &&
                      printInstanceIDAndDefaultToken(*instanceID, wait);
        }
        if (!printed) status = 3;
    }
    if (status == 0 && messaging && !useMessaging()) status = 3;
    if (status == 0 && pushes) uikit::UIApplication::sharedApplication()->registerForRemoteNotifications();
    foundation::RunLoop::main().runUntil([] { return quitRequested; }, seconds);
    std::cout << "done" << std::endl;
    return status;
}
