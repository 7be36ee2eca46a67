#include "platform/uikit/UIStoryboard.h"

#include "platform/foundation/NeverDestroyed.h"

#include <map>
#include <mutex>

namespace uikit {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<UIStoryboard>> storyboards;
};

Registry& registry() {
    static foundation::NeverDestroyed<Registry> instance;
    return *instance;
}

}  // namespace

void UIStoryboard::registerStoryboard(const std::string& name, InitialViewControllerFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().storyboards[name] = std::make_shared<UIStoryboard>(std::move(factory));
}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().storyboards.find(name);
    return it == registry().storyboards.end() ? nullptr : it->second;
}

}  // namespace uikit
