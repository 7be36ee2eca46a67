/*
 * Makes bundles from folders and answers which bundle stands for the process or for a class name.
 * Both lookups ask an installed test seam first, then process-wide state kept behind a mutex; a
 * class name found in neither place falls back to the main bundle. Dictionary queries use what was
 * loaded when the bundle was made, while resource queries ask the file system on each call.
 */
#include "platform/foundation/Bundle.h"
#include "platform/dispatch/Mutex.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {
namespace {

struct DefaultMainBundle {
    dispatch::Mutex mutex;
    std::shared_ptr<Bundle> bundle GUARDED_BY(mutex);
    std::string variable GUARDED_BY(mutex);  // the VED_BUNDLE it was made for
};

// Created on first use, so load-time hooks may read the main bundle; never destroyed: work
// finishing while the process exits still reads it.
DefaultMainBundle& defaultMainBundle() {
    static NeverDestroyed<DefaultMainBundle> main;
    return *main;
}

struct RegisteredClassBundles {
    dispatch::Mutex mutex;
    Bundle::BundlesForClasses bundles GUARDED_BY(mutex);
};

// Created on first use, so load-time hooks in any image may register; never destroyed.
RegisteredClassBundles& registeredClassBundles() {
    static NeverDestroyed<RegisteredClassBundles> registered;
    return *registered;
}

// constinit has the seams initialised before any dynamic initialiser runs, so load-time code can
// use them whatever the order of the object files.
constinit TestSeam<std::shared_ptr<Bundle>> mainBundleSeam;
constinit TestSeam<Bundle::BundlesForClasses> bundlesForClassesSeam;
constinit TestSeam<std::string> receiptPathSeam;

// Unset and empty both come back as "", so callers treat them alike.
std::string environmentBundleVariable() {
    const char* variable = std::getenv("VED_BUNDLE");
    return variable ? variable : "";
}

// A non-empty variable is returned unchecked and wins even when it names no folder; makeBundle
// then gives the empty bundle, without trying the one beside the executable.
std::string defaultMainBundlePath(const std::string& variable) {
    if (!variable.empty()) return variable;
    char executable[4096];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length:
    // "/opt/demo" gives "/opt/demo.bundle".
    std::string candidate = std::string(executable, size_t(length)) + ".bundle";
    bool isDirectory = false;
    return FileManager::fileExistsAtPath(candidate, &isDirectory) && isDirectory ? candidate : std::string();
}

// Never returns null: an empty path, or one bundleWithPath rejects, becomes a bundle without a
// path, so mainBundle can hand out its result unchecked.
std::shared_ptr<Bundle> makeBundle(const std::string& path) {
    auto bundle = path.empty() ? nullptr : Bundle::bundleWithPath(path);
    return bundle ? bundle : std::make_shared<Bundle>(std::string(), Dictionary{});
}

}  // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    bool isDirectory = false;
    if (!FileManager::fileExistsAtPath(path, &isDirectory) || !isDirectory) return nullptr;
    const std::string infoPath = path + "/Info.plist";
    Dictionary info;
    if (FileManager::fileExistsAtPath(infoPath)) {
        if (auto dictionary = FileManager::readDictionary(infoPath)) {
            info = std::move(*dictionary);
        } else {
            NSLog("Info.plist at %@ is not a property-list dictionary; it is ignored.", infoPath);
        }
    }
    return std::make_shared<Bundle>(path, std::move(info));
}

// The checks run from the folder inwards and the first failure is the one reported.
std::optional<std::string> Bundle::problemWithFolder(const std::string& path) {
    bool isDirectory = false;
    if (!FileManager::fileExistsAtPath(path, &isDirectory)) return path + " does not exist";
    if (!isDirectory) return path + " is not a folder";
    const std::string infoPath = path + "/Info.plist";
    if (!FileManager::fileExistsAtPath(infoPath)) return infoPath + " is missing";
    if (!FileManager::readDictionary(infoPath)) return infoPath + " is not a readable property-list dictionary";
    return std::nullopt;
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    // An installed null pointer counts as nothing installed and falls through to the default
    // bundle.
    if (auto installed = mainBundleSeam.value(); installed && *installed) return *installed;
    const std::string variable = environmentBundleVariable();
    auto& main = defaultMainBundle();
    dispatch::MutexLock lock(main.mutex);
    // The bundle and the variable it came from change together under the lock. Only a changed
    // variable causes a rebuild, so a folder created later under the same setting goes unnoticed.
    // Callers holding the previous bundle keep it alive through their own pointer.
    if (!main.bundle || variable != main.variable) {
        main.bundle = makeBundle(defaultMainBundlePath(variable));
        main.variable = variable;
    }
    return main.bundle;
}

std::shared_ptr<Bundle> Bundle::bundleForClass(std::string_view className) {
    if (auto bundles = bundlesForClassesSeam.value()) {
        // A name absent from the installed map still goes on to the registered bundles.
        if (auto found = bundles->find(className); found != bundles->end()) return found->second;
    }
    {
        // The block releases this lock before mainBundle takes its own, so the two mutexes are
        // never held together here and no lock order has to be kept.
        auto& registered = registeredClassBundles();
        dispatch::MutexLock lock(registered.mutex);
        if (auto found = registered.bundles.find(className); found != registered.bundles.end()) return found->second;
    }
    return mainBundle();
}

std::shared_ptr<Bundle> Bundle::platformBundle() {
    static NeverDestroyed<std::shared_ptr<Bundle>> bundle(std::make_shared<Bundle>(std::string(), Dictionary{}));
    return *bundle;
}

void Bundle::registerBundleForClass(std::string className, std::shared_ptr<Bundle> bundle) {
    auto& registered = registeredClassBundles();
    dispatch::MutexLock lock(registered.mutex);
    registered.bundles.insert_or_assign(std::move(className), std::move(bundle));
}

TestSeam<std::shared_ptr<Bundle>>& Bundle::mainBundleForTesting() { return mainBundleSeam; }
TestSeam<Bundle::BundlesForClasses>& Bundle::bundlesForClassesForTesting() { return bundlesForClassesSeam; }
TestSeam<std::string>& Bundle::appStoreReceiptPathForTesting() { return receiptPathSeam; }

// Registered class bundles stay, as load-time hooks would not run again to restore them.
void Bundle::resetForTesting() {
    bundlesForClassesSeam.clear();
    receiptPathSeam.clear();
}

std::optional<std::string> Bundle::appStoreReceiptURL() const {
    // Asked before the path check, so an installed path answers even for a bundle without a
    // folder.
    if (auto path = receiptPathSeam.value()) return path;
    if (path_.empty()) return std::nullopt;
    return path_ + "/StoreKit/receipt";
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
    if (!value || !value->isString()) return std::nullopt;
    return *value->string();
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    if (path_.empty() || name.empty()) return std::nullopt;
    std::string path = path_ + "/" + std::string(name);
    // The type may be given with or without its dot: "icon" with "png" or ".png" both give
    // "icon.png".
    if (!type.empty()) path += (type.front() == '.' ? "" : ".") + std::string(type);
    if (!FileManager::fileExistsAtPath(path)) return std::nullopt;
    return path;
}

namespace {

// Lower-case subtags of a language identifier, "_" and "-" alike.
std::vector<std::string> localizationSubtags(std::string_view identifier) {
    // Starting with one empty subtag keeps back() here and front() in the caller valid even for an
    // empty identifier. "zh_Hant-TW" gives "zh", "hant", "tw".
    std::vector<std::string> subtags(1);
    for (char c : identifier) {
        if (c == '_' || c == '-') {
            subtags.emplace_back();
        } else {
            // tolower is undefined for negative values other than EOF, which a plain char may
            // hold; hence the cast.
            subtags.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return subtags;
}

}  // namespace

std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& candidates,
                                                                 const std::vector<std::string>& preferences) {
    std::vector<std::vector<std::string>> candidateSubtags;
    for (const auto& candidate : candidates) candidateSubtags.push_back(localizationSubtags(candidate));
    for (const auto& preference : preferences) {
        const auto wanted = localizationSubtags(preference);
        std::vector<std::string> matches;
        // Duplicates are judged by the candidate's own spelling, so "de-CH" and "de_CH" are both
        // kept although their subtags are equal.
        auto add = [&](size_t index) {
            if (std::find(matches.begin(), matches.end(), candidates[index]) == matches.end()) {
                matches.push_back(candidates[index]);
            }
        };
        // Exact matches are the run of all subtags; shorter runs follow, longest first.
        for (size_t run = wanted.size(); run >= 1; --run) {
            for (size_t i = 0; i < candidates.size(); ++i) {
                const auto& subtags = candidateSubtags[i];
                // The size test must come first: it keeps std::equal within `wanted`, which has at
                // least `run` subtags.
                if (subtags.size() == run && std::equal(subtags.begin(), subtags.end(), wanted.begin())) add(i);
            }
        }
        // For "de-CH-1996" and the candidates "de-AT", "de", "de-CH", the runs above add "de-CH"
        // and then "de"; this pass adds "de-AT" and skips the two already there.
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (candidateSubtags[i].front() == wanted.front()) add(i);
        }
        // The first preference with a match decides alone; later ones add nothing to its list.
        if (!matches.empty()) return matches;
    }
    return {};
}

}  // namespace foundation
