/*
 * Gathers a scene's windows from weak references, leaving out those already destroyed, so callers
 * receive strong pointers only.
 */
#include "platform/uikit/UIScene.h"

#include "platform/uikit/UIWindow.h"

namespace uikit {

std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
    std::vector<std::shared_ptr<UIWindow>> alive;
    for (const auto& window : windows_) {
        if (auto strong = window.lock()) alive.push_back(strong);
    }
    return alive;
}

}  // namespace uikit
