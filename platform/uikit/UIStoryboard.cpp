/*
 * Maps storyboard names to their factories in one process-wide table guarded by a mutex.
 */
#include "platform/uikit/UIStoryboard.h"

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

#include <map>

namespace uikit {
namespace {

struct Registry {
    dispatch::Mutex mutex;
    std::map<std::string, std::shared_ptr<UIStoryboard>> storyboards GUARDED_BY(mutex);
};

// Built on first use, so a registration made during static initialisation finds the table whatever
// order the files are initialised in.
Registry& registry() {
    static foundation::NeverDestroyed<Registry> instance;
    return *instance;
}

}  // namespace

void UIStoryboard::registerStoryboard(const std::string& name, InitialViewControllerFactory factory) {
    dispatch::MutexLock lock(registry().mutex);
    registry().storyboards[name] = std::make_shared<UIStoryboard>(std::move(factory));
}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name) {
    dispatch::MutexLock lock(registry().mutex);
    // Uses find() because operator[] would insert a null entry for an unknown name. The returned
    // pointer keeps its storyboard alive even if the name is registered again later.
    auto it = registry().storyboards.find(name);
    return it == registry().storyboards.end() ? nullptr : it->second;
}

}  // namespace uikit
