/*
 * Attaches reporting state to view controllers and windows as associated objects, and shortens
 * class names for use as screen classes. Both getters share one typed lookup that also clears out
 * a value of the wrong type. DAVCurrentStack builds on the window getter and setter to give the
 * key window a stack on first use.
 */
#include "measurement/reporters/DAVScreenClassName.h"

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "platform/uikit/UIApplication.h"

namespace {

// Their addresses are the association keys.
const char kDAVScreenKey = 0;
// Both keys hold 0, but as separate objects they have different addresses, which is all the lookup
// uses.
const char kDAVStackKey = 0;

// The T attached under the key; something else found there is reported with the code and dropped.
template <class T>
std::shared_ptr<T> typedAssociation(const runtime::Object& host, const char* key, int64_t unknownCode) {
    std::string otherClassName;
    auto value = runtime::associatedObject<T>(host, key, &otherClassName);
    if (!value && !otherClassName.empty()) {
        DAVMeasurement::monitor()->logWithLevel(4, unknownCode, "Found unknown associated object",
                                                foundation::Value(otherClassName));
        // Setting null clears the slot, so the next read finds nothing there and does not log the
        // same object again.
        runtime::setAssociatedObject(host, key, std::shared_ptr<T>());
    }
    return value;
}

}  // namespace

std::shared_ptr<DAVScreen> davScreen(const uikit::UIViewController& viewController) {
    return typedAssociation<DAVScreen>(viewController, &kDAVScreenKey, 36000);
}

void setDavScreen(const uikit::UIViewController& viewController, std::shared_ptr<DAVScreen> screen) {
    runtime::setAssociatedObject(viewController, &kDAVScreenKey, std::move(screen));
}

std::shared_ptr<DAVViewControllerStack> davStack(const uikit::UIWindow& window) {
    return typedAssociation<DAVViewControllerStack>(window, &kDAVStackKey, 38000);
}

void setDavStack(const uikit::UIWindow& window, std::shared_ptr<DAVViewControllerStack> stack) {
    runtime::setAssociatedObject(window, &kDAVStackKey, std::move(stack));
}

std::shared_ptr<DAVViewControllerStack> DAVCurrentStack() {
    auto application = std::dynamic_pointer_cast<uikit::UIApplication>(DAVAEU::sharedApplication());
    auto window = application ? application->keyWindow() : nullptr;
    if (!window) return nullptr;
    auto stack = davStack(*window);
    if (!stack) {
        stack = std::make_shared<DAVViewControllerStack>();
        // Attached before it is returned, so later calls for this window get the same stack and
        // see the entries added to it.
        setDavStack(*window, stack);
    }
    return stack;
}

std::string DAVUnprefixedClassName(std::string_view className) {
    const size_t dot = className.rfind('.');
    // The search is from the end, so "App.Feature.HomeView" gives "HomeView".
    if (dot == std::string_view::npos || dot + 1 >= className.size()) return std::string(className);
    return std::string(className.substr(dot + 1));
}
