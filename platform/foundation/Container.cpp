/*
 * Works out the container's root folder and derives the other paths from it. The root is looked up
 * anew on every call, the test override before the environment, so a change of either shows in the
 * next path. Most paths go through ensured(), which makes the folder first; the keychain path and
 * one form of the preferences path are only computed.
 */
#include "platform/foundation/Container.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace foundation {
namespace {

constinit TestSeam<std::string> rootSeam;

std::string nonEmptyEnvironment(const char* name) {
    // getenv gives null for an unset name, and a string must not be built from null. Unset and
    // empty come out alike, so callers need one test.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = nonEmptyEnvironment("HOME");
    if (!home.empty()) return home;
    // Without HOME the user database is asked; the entry is in storage that a later call may
    // overwrite, so the folder is copied out at once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

std::string defaultRoot() {
    std::string root = nonEmptyEnvironment("VED_CONTAINER");
    if (!root.empty()) return root;
    std::string dataHome = nonEmptyEnvironment("XDG_DATA_HOME");
    // With HOME=/home/a and neither variable set, the root is
    // /home/a/.local/share/vediriri/container.
    if (dataHome.empty()) dataHome = homeFolder() + "/.local/share";
    return dataHome + "/vediriri/container";
}

// keychainPath() relies on this: with "/data/c/" the suffix would give "/data/c/.keychain", inside
// the container, not "/data/c.keychain" beside it.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string unensuredRoot() {
    auto root = rootSeam.value();
    return withoutTrailingSlashes(root ? std::move(*root) : defaultRoot());
}

// Creates the folder with its parents when missing. A failure is left for the caller's
// own file operation to report with its error.
std::string ensured(std::string path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

std::string folder(const char* relative) { return ensured(unensuredRoot() + "/" + relative); }

}  // namespace

std::string Container::rootPath() { return ensured(unensuredRoot()); }
std::string Container::documentsPath() { return folder("Documents"); }
std::string Container::libraryPath() { return folder("Library"); }
std::string Container::applicationSupportPath() { return folder("Library/Application Support"); }
std::string Container::cachesPath() { return folder("Library/Caches"); }
std::string Container::preferencesPath() { return ensured(preferencesPathWithoutCreating()); }
std::string Container::preferencesPathWithoutCreating() { return unensuredRoot() + "/Library/Preferences"; }
std::string Container::temporaryPath() { return folder("tmp"); }
std::string Container::keychainPath() { return unensuredRoot() + ".keychain"; }

TestSeam<std::string>& Container::rootForTesting() { return rootSeam; }

std::string NSHomeDirectoryForTesting() { return Container::rootPath(); }
std::string NSTemporaryDirectory() { return Container::temporaryPath() + "/"; }

}  // namespace foundation
