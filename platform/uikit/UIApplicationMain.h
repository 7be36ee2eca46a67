#pragma once
// uikit::UIApplicationMain: the app's entry into the platform.
//
// 1. Takes the application object (only the platform's own class is supported as the
//    principal class) and creates the delegate from its class name (ClassFactory.h);
//    an unknown name raises NSInternalInconsistencyException.
// 2. Calls the delegate's did-finish-launching and posts the launch notification.
// 3. When the main bundle's Info.plist has a scene manifest ("UIApplicationSceneManifest"
//    → "UISceneConfigurations" → role → entries with "UISceneConfigurationName",
//    "UISceneDelegateClassName" and "UISceneStoryboardFile"), connects one window scene:
//    asks the delegate for the configuration of the new session (the manifest's first
//    entry when it answers none), fills the configuration's delegate class and
//    storyboard from the manifest entry of its name, creates the scene delegate; with a
//    storyboard, makes the window with the storyboard's initial controller as root and
//    hands it to the scene delegate; tells the delegate the scene connects, shows the
//    window and brings the scene to the foreground.
// 4. Makes the application active and runs the main run loop until terminate().
// Answers 0 when the run loop has stopped. Runs on the main thread.

#include <optional>
#include <string>

namespace uikit {

int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName);

// Drops the platform's process-wide UI state (application, key window, first
// responder, display observer, registration overrides, push gateway connection) between
// tests; registered with foundation::ResetRegistry.
void resetForTesting();

}  // namespace uikit
