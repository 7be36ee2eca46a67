/*
 * Launches the app on the main thread and clears the shared UI state between tests.
 * UIApplicationMain sets up the shared application and its delegate, announces the launch,
 * connects a window scene from the manifest, activates the application and then blocks in the main
 * run loop. The scene step merges two sources: the configuration the app delegate answers and the
 * manifest entries, which fill only what that configuration leaves unset. Delegates are created
 * from class names, and a failure there raises an exception before the run loop starts.
 */
#include "platform/uikit/UIApplicationMain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UUID.h"
#include "platform/uikit/ClassFactory.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace uikit {
namespace {

struct ManifestEntry {
    std::optional<std::string> name;
    std::optional<std::string> delegateClassName;
    std::optional<std::string> storyboardName;
};

// Gives nullopt both for a missing key and for a value that is not a string, so a malformed
// setting counts as an absent one.
std::optional<std::string> textOf(const foundation::Value& entry, std::string_view key) {
    const foundation::Value* value = entry.find(key);
    return value && value->isString() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

// The manifest's entries for the role, in order; none without a manifest.
std::vector<ManifestEntry> manifestEntries(const std::string& role) {
    std::vector<ManifestEntry> entries;
    auto manifest = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey("UIApplicationSceneManifest");
    const foundation::Value* configurations = manifest ? manifest->find("UISceneConfigurations") : nullptr;
    const foundation::Value* forRole = configurations ? configurations->find(role) : nullptr;
    if (!forRole || !forRole->isArray()) return entries;
    for (const auto& entry : *forRole->array()) {
        // Entries that are not dictionaries are skipped, so the first entry returned may not be
        // the array's first element.
        if (!entry.isDictionary()) continue;
        entries.push_back({textOf(entry, "UISceneConfigurationName"), textOf(entry, "UISceneDelegateClassName"),
                           textOf(entry, "UISceneStoryboardFile")});
    }
    return entries;
}

void connectWindowScene(UIApplication& application) {
    auto entries = manifestEntries(UIWindowSceneSessionRoleApplication);
    // No usable entry means no scene: the delegate is not asked for a configuration, and the
    // launch goes on without one.
    if (entries.empty()) return;

    auto session =
        std::make_shared<UISceneSession>(UIWindowSceneSessionRoleApplication, foundation::UUID().UUIDString());
    UISceneConnectionOptions options;
    auto configuration =
        application.delegate() ? application.delegate()->application(application, *session, options) : nullptr;
    // Reached when there is no delegate or it answers null; front() is valid because an empty list
    // returned above.
    if (!configuration)
        configuration = UISceneConfiguration::configurationWithName(entries.front().name, session->role());
    // Only unset fields are filled, from the first entry of the same name. With entries A (class
    // X) and B (class Y), a delegate answering B without a class gets Y, while one answering B
    // with class Z keeps Z.
    for (const auto& entry : entries) {
        if (entry.name != configuration->name()) continue;
        if (!configuration->delegateClassName()) configuration->setDelegateClassName(entry.delegateClassName);
        if (!configuration->storyboardName()) configuration->setStoryboardName(entry.storyboardName);
        break;
    }
    session->setConfiguration(configuration);

    auto scene = std::make_shared<UIWindowScene>(session);
    session->setScene(scene);
    application.addConnectedScene(scene);
    if (const auto& className = configuration->delegateClassName()) {
        auto delegate = std::dynamic_pointer_cast<UISceneDelegate>(instantiateClassNamed(*className));
        // Null also results when the object made is not a UISceneDelegate, so this exception can
        // concern a class that does exist.
        if (!delegate) {
            throw foundation::Exception(
                foundation::NSInternalInconsistencyException,
                "Unable to instantiate the scene delegate. No class named " + *className + " is loaded.");
        }
        scene->setDelegate(delegate);
    }

    std::shared_ptr<UIWindow> window;
    auto windowDelegate = std::dynamic_pointer_cast<UIWindowSceneDelegate>(scene->delegate());
    // A scene delegate that is no UIWindowSceneDelegate has no setWindow() to receive a window, so
    // the storyboard is then not loaded and window stays null.
    if (const auto& storyboardName = configuration->storyboardName(); storyboardName && windowDelegate) {
        auto storyboard = UIStoryboard::storyboardWithName(*storyboardName);
        if (!storyboard) {
            throw foundation::Exception(foundation::NSInvalidArgumentException,
                                        "Could not find a storyboard named '" + *storyboardName + "' in bundle");
        }
        window = UIWindow::windowForScene(scene);
        window->setRootViewController(storyboard->instantiateInitialViewController());
        // The delegate gets the window before the connect call below, so it can work on it there;
        // the window is shown only afterwards.
        windowDelegate->setWindow(window);
    }
    if (auto delegate = scene->delegate()) delegate->scene(*scene, *session, options);
    if (window) window->makeKeyAndVisible();
    if (auto delegate = scene->delegate()) delegate->sceneWillEnterForeground(*scene);
}

}  // namespace

int UIApplicationMain(int /*argc*/, char** /*argv*/, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName) {
    if (principalClassName && *principalClassName != "UIApplication") {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    "Unable to instantiate the UIApplication subclass instance. No class named " +
                                        *principalClassName + " is loaded.");
    }
    auto application = UIApplication::sharedApplication();
    // Without a class name, a delegate already set on the shared application stays in use.
    if (delegateClassName) {
        auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(instantiateClassNamed(*delegateClassName));
        if (!delegate) {
            throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                        "Unable to instantiate the UIApplication delegate instance. No class named " +
                                            *delegateClassName + " is loaded.");
        }
        application->setDelegate(delegate);
    }

    if (auto delegate = application->delegate()) delegate->application(*application, foundation::Dictionary{});
    foundation::NotificationCenter::defaultCenter().post(UIApplicationDidFinishLaunchingNotification,
                                                         foundation::Value::object(application));
    // The scene must be in the application's list before becomeActive(), which tells the scenes'
    // delegates; connected later, it would miss that.
    connectWindowScene(*application);
    application->becomeActive();

    foundation::RunLoop::main().run();
    return 0;
}

void resetForTesting() {
    // Resigning comes before the application is reset, so whatever it triggers still runs with
    // that application in place.
    if (auto first = UIResponder::currentFirstResponder()) first->resignFirstResponder();
    if (auto key = UIWindow::keyWindow()) key->resignKeyWindow();
    UIApplication::resetForTesting();
    setDisplayObserver(nullptr);
    RemoteNotifications::resetForTesting();
    PushGatewayClient::resetForTesting();
    utilities::VZUAppDelegateSwizzler::resetForTesting();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredUIKitReset(foundation::ResetRegistry::Layer::UIKit,
                                                                &resetForTesting);
}  // namespace

}  // namespace uikit
