#pragma once
// The app container: every file the system writes lives under one root folder, laid
// out as on the phone:
//
//   <root>/Documents
//   <root>/Library/Application Support
//   <root>/Library/Caches
//   <root>/Library/Preferences
//   <root>/tmp
//
// The root is the environment variable VED_CONTAINER when it is set and not empty,
// else "$XDG_DATA_HOME/vediriri/container" (XDG_DATA_HOME defaulting to
// "$HOME/.local/share"). A test installs its own root for a scope (rootForTesting).
//
// Each folder path returned here exists: it is created (with its parents) on demand,
// so deleting the whole container between two calls is safe (that is how a test or a
// person reinstalls the app).
//
// The keychain store lives beside the container, not inside it ("<root>.keychain"),
// so that deleting the container keeps the keychain, as a reinstall does on the phone.

#include <string>

#include "platform/foundation/ScopedOverride.h"

namespace foundation {

class Container {
public:
    static std::string rootPath();
    static std::string documentsPath();
    static std::string libraryPath();
    static std::string applicationSupportPath();
    static std::string cachesPath();
    static std::string preferencesPath();
    // The same path, not created here: the preferences store makes the folder itself when it
    // locks it (for a domain's first read and for each write), so finding a domain's file,
    // which every read of a setting does, costs no file-system call.
    static std::string preferencesPathWithoutCreating();
    static std::string temporaryPath();
    // Not created here: the keychain store creates it when it first writes.
    static std::string keychainPath();

    // Test seam (ScopedOverride.h): while a root is installed, it is the root for the
    // whole process instead of the environment's choice. The test fixture installs it
    // around the reset registry's resets, which leave it in place.
    static TestSeam<std::string>& rootForTesting();
};

// The container's root and its tmp folder (with a trailing slash, as the platform gives it).
std::string NSHomeDirectoryForTesting();
std::string NSTemporaryDirectory();

}  // namespace foundation
