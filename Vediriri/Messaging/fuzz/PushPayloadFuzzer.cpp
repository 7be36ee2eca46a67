// Takes arbitrary bytes in as a push's JSON payload, as the push gateway hands it over, and
// gives an object through the started messaging facade's incoming path: the message ID
// saved as received, a silent push's duplicate suppression, the analytics and local-time
// notification steps and the link it carries. Nothing may crash. What the push left in the
// reliable store is taken out again, as the next login's report would, and the app's
// scheduled local notifications are dropped now and then, so that nothing grows from input
// to input. Services stay on loopback ports where nothing listens.

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/UserDefaults.h"
#include "testing/TemporaryFolder.h"

namespace {

constexpr size_t kMostLocalNotificationsKept = 1000;

std::shared_ptr<VEDMessaging>* messaging;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& folder = vedtest::useScratchContainerForProcess("push-payload-fuzzer", vedtest::Medium::memory);
    const std::string bundle = folder + "/App.bundle";
    std::filesystem::create_directories(bundle);
    if (!foundation::FileManager::writeDictionary(bundle + "/Info.plist",
                                                  {{"CFBundleIdentifier", foundation::Value("com.example.fuzz")}})) {
        std::abort();
    }
    ::setenv("VED_BUNDLE", bundle.c_str(), 1);
    ::setenv(kVIVUrudorodIZCheckinURLVariable, "http://127.0.0.1:9", 1);
    ::setenv(kVEDMessagingServerHostVariable, "127.0.0.1:9", 1);
    foundation::Clock::install(std::make_shared<foundation::VirtualClock>());
    messaging = new std::shared_ptr<VEDMessaging>(std::make_shared<VEDMessaging>(
        nullptr, VIVUrudorodIZ::instanceIDForTests(), utilities::VZUUserDefaults::standardUserDefaults()));
    (*messaging)->start();
    foundation::RunLoop::main().runFor(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto payload = foundation::Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!payload || !payload->isDictionary()) return 0;
    VEDMessaging& facade = **messaging;
    const auto status = facade.appDidReceiveMessage(*payload->dictionary()).status();
    if (status != (payload->dictionary()->empty() ? 0 : 1)) std::abort();
    foundation::RunLoop::main().runFor(0);

    const auto& rmq = facade.rmq2Manager();
    rmq->removeS2dIds(rmq->unackedS2dRmqIds());
    if (auto id = payload->dictionary()->find(kVEDMessagingMessageIDKey); id != payload->dictionary()->end()) {
        if (id->second.isString()) (void)rmq->deleteSyncMessageWithRmqID(*id->second.string());
    }
    if (auto application = uikit::UIApplication::sharedApplication();
        application && application->scheduledLocalNotifications().size() >= kMostLocalNotificationsKept) {
        uikit::UIApplication::resetForTesting();
    }
    return 0;
}
