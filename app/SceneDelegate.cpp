/*
 * Makes SceneDelegate creatable by a registered name and receives the scene callbacks, which
 * assert the main queue and change no state.
 */
#include "app/SceneDelegate.h"

#include "platform/dispatch/Queue.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/ClassFactory.h"

namespace {

// Runs during static initialisation, not from a call elsewhere in the app. The text is a key of
// its own: renaming the C++ class does not change it, so whatever creates the delegate by name
// depends on this exact spelling.
const runtime::LoadHook registerSceneDelegate([] { uikit::registerCreatableClass<SceneDelegate>("SceneDelegate"); });

}  // namespace

void SceneDelegate::scene(uikit::UIScene& scene, uikit::UISceneSession&, const uikit::UISceneConnectionOptions&) {
    dispatch::Queue::main()->assertCurrent();
    // The window and its root screen come from the interface file; only a window scene is accepted.
    if (!dynamic_cast<uikit::UIWindowScene*>(&scene)) return;
}

void SceneDelegate::sceneDidDisconnect(uikit::UIScene&) { dispatch::Queue::main()->assertCurrent(); }
void SceneDelegate::sceneDidBecomeActive(uikit::UIScene&) { dispatch::Queue::main()->assertCurrent(); }
void SceneDelegate::sceneWillResignActive(uikit::UIScene&) { dispatch::Queue::main()->assertCurrent(); }
void SceneDelegate::sceneWillEnterForeground(uikit::UIScene&) { dispatch::Queue::main()->assertCurrent(); }
void SceneDelegate::sceneDidEnterBackground(uikit::UIScene&) { dispatch::Queue::main()->assertCurrent(); }
