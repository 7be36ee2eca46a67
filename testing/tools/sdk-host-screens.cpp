/*
 * Plays the app's side of a measurement run: it registers two screen classes by name, then turns
 * requests into calls on the shared application, one window and the analytics interface. A screen
 * is made from its registered name, so registration must come before the first showViewController.
 */
#include "testing/tools/sdk-host-screens.h"

#include <memory>

#include "measurement/interface/ZOROzaredide.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/ClassFactory.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace sdk_host {
namespace {

// The host's screens: plain controllers of the app's own (main bundle) classes.
struct HomeViewController : uikit::UIViewController {};
struct DetailViewController : uikit::UIViewController {};
// The app's delegate: answers none of the optional operations.
struct HostAppDelegate : runtime::Object, uikit::UIApplicationDelegate {};

template <class T>
void registerHostViewController(const char* name) {
    uikit::registerCreatableClass<T>(name)->setSuperclass(uikit::UIViewControllerClass());
}

const runtime::LoadHook registerHostClasses([] {
    registerHostViewController<HomeViewController>("HostApp.HomeViewController");
    registerHostViewController<DetailViewController>("HostApp.DetailViewController");
});

std::shared_ptr<uikit::UIWindow> hostWindow() {
    static foundation::NeverDestroyed<std::shared_ptr<uikit::UIWindow>> window(std::make_shared<uikit::UIWindow>());
    // Checked on each call, not only the first, so a window that has lost key status gets it back
    // before its root changes.
    if (!(*window)->isKeyWindow()) (*window)->makeKeyAndVisible();
    return *window;
}

}  // namespace

void installHostAppDelegate() {
    auto application = uikit::UIApplication::sharedApplication();
    // A delegate already set stays: main installs the push delegate earlier when a gateway is
    // named.
    if (!application->delegate()) application->setDelegate(std::make_shared<HostAppDelegate>());
}

void activateApplication() { uikit::UIApplication::sharedApplication()->becomeActive(); }

bool showViewController(const std::string& className) {
    auto controller = std::dynamic_pointer_cast<uikit::UIViewController>(uikit::instantiateClassNamed(className));
    // Also reached when the named class is no view controller, as the cast gives null; the window
    // and its current root stay untouched.
    if (!controller) return false;
    hostWindow()->setRootViewController(controller);
    return true;
}

void setScreen(const std::string& name, const std::string& screenClass) {
    ZOROzaredide::setScreenName(name, screenClass);
}

bool openURLInApp(const std::string& text) {
    auto url = foundation::URL::fromString(text);
    // Only unparsable text gives false; what the application answers is dropped.
    if (!url) return false;
    (void)uikit::UIApplication::sharedApplication()->openURLInApp(*url);
    return true;
}

}  // namespace sdk_host
